/* A host program written from the installed headers alone: it opens a
 * connection to one storage system, asks for its version, lists its volumes
 * (7-Mode in one call, cluster mode page by page) and frees everything.
 *
 *   vrex_report HOST PORT 7-mode|cluster-mode [http|https|daemon]
 *
 * The user comes from VREX_USER (default "root") and the password from
 * VREX_PASSWORD, never from the command line, where any process list would
 * show it. For https the storage system's certificate must be trusted:
 * WBEMULDARI_CA_FILE names the CA certificate. Exit status: 0 when the system
 * answered everything, 1 when a call failed, 2 for a usage error. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <wbemuldari/wbemuldari.h>

#if WBEMULDARI_VERSION_MAJOR != 1
#error "written for the 1.x interface"
#endif

/* Warnings of the library (each failure set on a status record is one). The
 * sink may be called from several threads at once; this one only prints. */
static int warningSink(const char *source, const char *message) {
    fprintf(stderr, "warning: %s%s\n", source, message);
    return 0;
}

/* Prints what went wrong with a failed reply, then frees the text. */
static void reportFailure(const char *what, Element *reply, ServerInfo *server) {
    char *text = getErrorWithIP(reply, server);
    fprintf(stderr, "%s failed (errno %d): %s\n", what, getResultErrorNum(reply),
            text ? text : "out of memory");
    wsifree(text);
}

static int listSevenModeVolumes(ServerInfo *server) {
    Element *request = createElement("volume-list-info");
    Element *reply, *volumes, *volume;
    ElementIterator *it;

    if (!request) return 1;
    reply = invokeServerElement(server, request);
    freeElement(request);
    if (checkResultStatus(reply) != 1) {
        reportFailure("volume-list-info", reply, server);
        freeElement(reply);
        return 1;
    }
    volumes = getChildElement(reply, "volumes");
    it = createIterator(volumes);
    while (it && (volume = getNextElement(it)) != NULL)
        printf("volume %s %s\n", getStringElement(volume, "name"), getStringElement(volume, "state"));
    releaseIterator(it);
    freeElement(reply);
    return it ? 0 : 1;
}

static int listClusterVolumes(ServerInfo *server) {
    static const char *names[] = {"name", "containing-aggregate-name", NULL};
    ULDARStatus status = {1, NULL};
    Element *request = createElement("volume-get-iter");
    Element *desired, *group, *record;
    CModeVREXIter *iter;
    int failed;

    if (!request) return 1;
    /* desired-attributes/volume-attributes/volume-id-attributes/{names} */
    desired = addChildElement(request, createElement("desired-attributes"));
    group = addChildElement(desired, createElement("volume-attributes"));
    if (!group) {
        freeElement(request);
        return 1;
    }
    addVolumeAttributes(group, "volume-id-attributes", names, &status);
    /* Two records a page, so that a small system is paged too. */
    iter = newCModeVREXIter(server, request, 2, &status);
    while ((record = getNextCModeVREXIter(iter, &status)) != NULL) {
        Element *id;
        if (checkResultStatus(iter->reply) != 1) {
            reportFailure("volume-get-iter", iter->reply, server);
            setErrorULDARI(&status, iter->reply, server);
            break;
        }
        id = getChildElement(record, "volume-id-attributes");
        printf("volume %s %s\n", getStringElement(id, "name"),
               getStringElement(id, "containing-aggregate-name"));
    }
    freeCModeVREXIter(iter);
    freeElement(request);
    failed = checkStatus(&status);
    if (failed && status.message) fprintf(stderr, "%s\n", status.message);
    clearULDARStatus(&status);
    return failed;
}

static int transportNamed(const char *name) {
    if (strcmp(name, "http") == 0) return KESTRO_TRANSPORT_HTTP;
    if (strcmp(name, "https") == 0) return KESTRO_TRANSPORT_HTTPS;
    if (strcmp(name, "daemon") == 0) return KESTRO_TRANSPORT_DAEMON;
    return -1;
}

int main(int argc, char **argv) {
    const char *user = getenv("VREX_USER");
    const char *password = getenv("VREX_PASSWORD");
    char message[256] = "";
    int cluster, transport, port, failed;
    ServerInfo *server;
    Element *request, *reply;

    if (argc < 4 || argc > 5) {
        fprintf(stderr, "usage: %s HOST PORT 7-mode|cluster-mode [http|https|daemon]\n", argv[0]);
        return 2;
    }
    port = atoi(argv[2]);
    cluster = strcmp(argv[3], "cluster-mode") == 0;
    transport = transportNamed(argc == 5 ? argv[4] : "http");
    if (port <= 0 || (!cluster && strcmp(argv[3], "7-mode") != 0) || transport < 0) {
        fprintf(stderr, "usage: %s HOST PORT 7-mode|cluster-mode [http|https|daemon]\n", argv[0]);
        return 2;
    }

    /* The sinks first, then the client, before any other call. */
    setMessageFuncs(NULL, warningSink);
    if (!startULDARI(message, (int)sizeof message)) {
        fprintf(stderr, "cannot start: %s\n", message);
        return 1;
    }
    server = createServerInfo(argv[1], user ? user : "root", password,
                              cluster ? KESTRO_SERVER_CLUSTER : KESTRO_SERVER_FILER, transport, port);
    if (!server) {
        fprintf(stderr, "out of memory\n");
        return 1;
    }

    request = createElement("system-get-version");
    reply = request ? invokeServerElement(server, request) : NULL;
    freeElement(request);
    failed = checkResultStatus(reply) != 1;
    if (failed)
        reportFailure("system-get-version", reply, server);
    else
        printf("version %s\n", getStringElement(reply, "version"));
    freeElement(reply);

    if (!failed) failed = cluster ? listClusterVolumes(server) : listSevenModeVolumes(server);
    destroyServerInfo(server);
    return failed ? 1 : 0;
}
