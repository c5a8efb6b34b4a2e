/* A C host that defines functions of its own under names the library also
 * exports, as a CIM server that loads many providers may. The library must go
 * on calling its own: the host's are never called by the library, and the
 * library behaves as before. */
#include <stdio.h>
#include <string.h>

#include <wbemuldari/element.h>
#include <wbemuldari/invoke.h>
#include <wbemuldari/status.h>
#include <wbemuldari/strutil.h>

static int hostCompares, hostDebugPosts, hostWarningPosts;
static int sinkDebug, sinkWarning;
static char lastWarning[256];

/* The host's own, deliberately unlike the library's: everything is equal,
 * and nothing is posted. */
int strCompare(const char *a, const char *b) {
    (void)a;
    (void)b;
    hostCompares++;
    return 0;
}

int postDebugMessage(const char *source, const char *message) {
    (void)source;
    (void)message;
    hostDebugPosts++;
    return 0;
}

int postWarningMessage(const char *source, const char *message) {
    (void)source;
    (void)message;
    hostWarningPosts++;
    return 0;
}

static int debugSink(const char *source, const char *message) {
    (void)source;
    (void)message;
    sinkDebug++;
    return 0;
}

static int warningSink(const char *source, const char *message) {
    (void)source;
    /* The cache the library started as it was loaded may report, from its
     * own thread, that no CIM server made the ready block: not this host's. */
    if (strstr(message, "tellPegasusCacheReady")) return 0;
    snprintf(lastWarning, sizeof lastWarning, "%s", message);
    sinkWarning++;
    return 0;
}

int main(void) {
    ULDARStatus st = {1, NULL};
    Element *request;
    setMessageFuncs(debugSink, warningSink);

    /* The library's comparisons are its own (case aside, unequal texts differ). */
    if (passesStringFilter("vol0", "VOL0") != 1) return 1;
    if (passesStringFilter("vol0", "vol1") != 0) return 2;
    {
        const char *names[] = {"size", "name", NULL};
        if (isPropertyPresent("NAME", names) != 1 || isPropertyPresent("uuid", names) != 0) return 3;
    }

    /* A failure posts its warning through the library's own poster, to the sink. */
    _setULDARStatus(&st, 0, "boom", "main", "host.c", 7);
    if (sinkWarning != 1 || !strstr(lastWarning, "boom")) return 4;
    clearULDARStatus(&st);

    /* An invocation without a handle posts its debug messages the same way. */
    request = createElement("system-get-version");
    if (!request) return 5;
    if (_invokeServerElement(NULL, request, "host.c", 9) != NULL) return 6;
    freeElement(request);
    if (sinkDebug == 0) return 7;

    if (hostCompares || hostDebugPosts || hostWarningPosts) {
        fprintf(stderr, "the library called the host's functions: %d compares, %d debug, %d warning posts\n",
                hostCompares, hostDebugPosts, hostWarningPosts);
        return 8;
    }
    /* The host's own calls reach its own definitions. */
    if (strCompare("a", "b") != 0 || hostCompares != 1) return 9;
    setMessageFuncs(NULL, NULL);
    puts("the library kept to its own functions");
    return 0;
}
