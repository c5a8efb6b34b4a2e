/* The demo: for now, the status record and sinks of the library at work. */
#include <stdio.h>

#include <wbemuldari/status.h>

static int printSink(const char *source, const char *message) {
    printf("[%s] %s\n", source, message);
    return 0;
}

int main(void) {
    ULDARStatus status = {1, NULL};
    setMessageFuncs(printSink, printSink);
    setULDARStatus(&status, 0, "demo failure");
    printf("checkStatus: %d, message: %s\n", checkStatus(&status), status.message);
    clearULDARStatus(&status);
    return 0;
}
