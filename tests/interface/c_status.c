/* A C host using the status record and the sinks through the shared library. */
#include <stdio.h>
#include <string.h>

#include <wbemuldari/status.h>

static int warnings;
static int countSink(const char *source, const char *message) {
    /* The cache the library started as it was loaded may report, from its
     * own thread, that no CIM server made the ready block: not this host's. */
    if (strstr(message, "tellPegasusCacheReady")) return 7;
    if (strcmp(source, "ULDARStatus") == 0) warnings++;
    return 7;
}

int main(void) {
    ULDARStatus st = {1, NULL};
    setMessageFuncs(NULL, countSink);
    if (checkStatus(&st) != 0) return 1;
    setULDARStatusMemory(&st);
    if (checkStatus(&st) != 1 || strcmp(st.message, "Insufficient memory") != 0) return 2;
    if (warnings != 1) return 3;
    if (postWarningMessage("x", "y") != 7 || postDebugMessage("x", "y") != 0) return 4;
    clearULDARStatus(&st);
    if (st.ok != 1 || st.message != NULL) return 5;
    char *copy = wsistrdup("");
    if (!copy || copy[0] != '\0') return 6;
    wsifree(copy);
    puts("c_status: ok");
    return 0;
}
