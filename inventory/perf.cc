// The performance API toolkit: requests for one object type, the counters of
// the reply, the single-counter readers and the FC target port traffic.
#include "inventory/perf.h"

#include <string.h>

#include <string>

#include <wbemuldari/invoke.h>
#include <wbemuldari/strutil.h>

namespace {

// Reads performance counters from a storage system through the "perf-object-get-instances"
// request. perfGetObjectInstanceHelper builds the request with preparePerfObjectGetInstances and
// sends it with callPerfObjectGetInstances, and the exported readers build on it. The LUN,
// aggregate, volume and disk readers follow a cursor over the first instance's counters, while
// perfGetCounter and getFCTargetPortInfo sum over the instances of the reply. Failures travel
// through the caller's ULDARStatus, which has to be free of failures on entry, because several
// steps test it to learn whether they succeeded. Counter texts and cursors point into the reply
// tree and must be used before it is freed.
void setNoMemory(ULDARStatus *status, const char *function) {
    _setULDARStatus(status, 0, "Insufficient memory", function, __FILE__, __LINE__);
}

// Walks the counters of every instance of a reply, calling visit(name, value)
// for each; a missing step or a counter without name or value stops the walk
// with the status set. Returns false then.
template <typename Visit>
bool forEachCounter(Element *reply, ULDARStatus *status, Visit visit) {
    Element *instances = getChildElement(reply, "instances");
    if (!instances) {
        setULDARStatus(status, 0, "No 'instances' returned in 'perfGetCounter");
        return false;
    }
    IteratorPtr it(createIterator(instances));
    if (!it) {
        setNoMemory(status, "perfGetCounter");
        return false;
    }
    // An "instances" element without children runs no round here, so a reply with no instances
    // counts as a complete walk and returns true.
    while (Element *data = getNextElement(it.get())) {
        Element *counters = getChildElement(data, "counters");
        if (!counters) {
            setULDARStatus(status, 0, "No 'counters' returned in 'perfGetCounter'");
            return false;
        }
        IteratorPtr ci(createIterator(counters));
        if (!ci) {
            setNoMemory(status, "perfGetCounter");
            return false;
        }
        const char *name = nullptr, *value = nullptr;
        while (getNextCounterInfo(ci.get(), status, &name, &value)) visit(name, value);
        // getNextCounterInfo returns 0 both at the end of the counters and on a malformed one, so
        // the status has to tell the two apart before the next instance is read.
        if (checkStatus(status)) return false;
    }
    return true;
}

// Asks object for one instance and one counter; the value as read of the last
// counter of exactly that name goes to *value.
int readInstanceCounter(Filer *filer, const char *object, const char *instance,
                        const char *counter, uint64_t *value, uint64_t *timestamp,
                        ULDARStatus *status) {
    // A null counter returns 0 without touching the status, so callers cannot rely on the status
    // alone to see that nothing was read.
    if (!counter) return 0;
    const char *counters[] = {counter, nullptr};
    ElementIterator *raw = nullptr;
    ElementPtr reply(perfGetObjectInstanceHelper(filer, object, counters, instance, timestamp,
                                                 &raw, status));
    // Declared after reply so that it is destroyed first: the cursor is released while the tree it
    // walks still exists.
    IteratorPtr it(raw);
    if (!reply) return 0;
    const char *name = nullptr, *text = nullptr;
    while (getNextCounterInfo(it.get(), status, &name, &text))
        if (strcmp(name, counter) == 0 && value) *value = counterValue(text, 1);
    // A result of 1 means the counters were walked to the end, not that the name was found;
    // without a match *value keeps what the caller put there.
    return checkStatus(status) ? 0 : 1;
}

}  // namespace

uint64_t counterValue(const char *text, uint64_t multiplier) {
    // The parse reports into a local status, so a bad text in one counter cannot fail the caller's
    // whole read.
    ULDARStatus unreadable = {1, nullptr};
    uint64_t v = strToUINT64Safe(text, multiplier, &unreadable);
    // An unreadable count is no failure of the read: it counts as none.
    clearULDARStatus(&unreadable);
    return v;
}

// Children are added in a chain guarded by ok: after the first failed step nothing more is
// attached and the status is set once at the end. Because the partly built request is still
// returned, a non-null result alone does not prove success; the caller must test the status too,
// as perfGetObjectInstanceHelper does.
Element *preparePerfObjectGetInstances(const char *object, ULDARStatus *status,
                                       const char *instance, const char **counters) {
    Element *request = createElement("perf-object-get-instances");
    if (!request) {
        setNoMemory(status, "preparePerfObjectGetInstances");
        return nullptr;
    }
    if (!object) return request;
    bool ok = addStringElement(request, "objectname", object) != nullptr;
    if (ok && instance) {
        Element *instances = addChildElement(request, createElement("instances"));
        ok = instances && addStringElement(instances, "instance", instance);
    }
    if (ok && counters) {
        Element *list = addChildElement(request, createElement("counters"));
        ok = list != nullptr;
        // The array needs its closing null, which is the only thing besides a failed add that ends
        // this loop.
        for (const char **c = counters; ok && *c; c++) ok = addStringElement(list, "counter", *c);
    }
    if (!ok) setNoMemory(status, "preparePerfObjectGetInstances");
    return request;
}

Element *callPerfObjectGetInstances(Element *request, Filer *filer, ElementIterator **iterator,
                                    uint64_t *timestamp, ULDARStatus *status) {
    // Cleared before anything can fail, so a caller that wraps the cursor in an owner after a null
    // reply holds null and not a stale pointer.
    if (iterator) *iterator = nullptr;
    ServerInfo *server = filer ? filer->serverInfo : nullptr;
    ElementPtr reply(invokeServerElement(server, request));
    if (checkResultStatus(reply.get()) != 1) {
        setErrorULDARI(status, reply.get(), server);
        return nullptr;
    }
    // Stored before the instances are looked at, so it can be set even when the call then returns
    // null. A reply without "timestamp" leaves the caller's value as it was.
    if (timestamp) {
        if (const char *t = getStringElement(reply.get(), "timestamp"))
            *timestamp = counterValue(t, 1);
    }
    // Without a cursor request the reply is handed over unexamined; forEachCounter does its own
    // checks for missing "instances" and "counters".
    if (!iterator) return reply.release();
    Element *instances = getChildElement(reply.get(), "instances");
    if (!instances) {
        setULDARStatus(status, 0, "No 'instances' returned in 'perfGetCounter");
        return nullptr;
    }
    Element *first = getChildElement(instances, "instance-data");
    if (!first) {
        setULDARStatus(status, 0, "no 'instance-data' returned in 'perfGetCounter");
        return nullptr;
    }
    Element *counters = getChildElement(first, "counters");
    if (!counters) {
        setULDARStatus(status, 0, "No 'counters' returned in 'perfGetCounter'");
        return nullptr;
    }
    *iterator = createIterator(counters);
    if (!*iterator) {
        setNoMemory(status, "callPerfObjectGetInstances");
        return nullptr;
    }
    // Ownership passes to the caller only here; on the earlier error returns ElementPtr frees the
    // tree. The cursor now refers to the released tree, so the caller must free the cursor before
    // the reply.
    return reply.release();
}

int getNextCounterInfo(ElementIterator *iterator, ULDARStatus *status, const char **name,
                       const char **value) {
    Element *counter = iterator ? getNextElement(iterator) : nullptr;
    if (!counter) return 0;
    const char *n = getStringElement(counter, "name");
    if (!n) {
        setULDARStatus(status, 0, "counter name not populated");
        return 0;
    }
    // Both texts are fetched before either output is written, so a malformed counter leaves *name
    // and *value as they were.
    const char *v = getStringElement(counter, "value");
    if (!v) {
        setULDARStatus(status, 0, "counter value not populated");
        return 0;
    }
    *name = n;
    *value = v;
    return 1;
}

extern "C" {

WBEMULDARI_API Element *perfGetObjectInstanceHelper(Filer *filer, const char *object,
                                                    const char **counters, const char *instance,
                                                    uint64_t *timestamp,
                                                    ElementIterator **iterator,
                                                    ULDARStatus *status) {
    if (iterator) *iterator = nullptr;
    ElementPtr request(preparePerfObjectGetInstances(object, status, instance, counters));
    // The status is tested besides the pointer because a request that ran out of memory halfway
    // comes back non-null; sending it could ask for more than the caller named.
    if (!request || checkStatus(status)) return nullptr;
    return callPerfObjectGetInstances(request.get(), filer, iterator, timestamp, status);
}

WBEMULDARI_API int perfGetObjectInstanceLUN(Filer *filer, const char *lunPath, const char *suffix,
                                            const char *counter, uint64_t *value,
                                            uint64_t *timestamp, ULDARStatus *status) {
    // Without a path no instance is named in the request, and the cursor then covers the first
    // instance of the reply.
    if (!lunPath) return readInstanceCounter(filer, "lun", nullptr, counter, value, timestamp, status);
    // The instance name is path, dash, suffix: "/vol/v1/lun0" with "abc" asks for
    // "/vol/v1/lun0-abc". The string must outlive the call because its c_str() is passed on.
    std::string instance = lunPath;
    if (suffix) instance.append("-").append(suffix);
    return readInstanceCounter(filer, "lun", instance.c_str(), counter, value, timestamp, status);
}

// Takes counter before instance, while readInstanceCounter takes them the other way round. Both
// are plain texts, so a swap would compile unnoticed; the volume and disk readers share this
// order.
WBEMULDARI_API int perfGetObjectInstanceAGGR(Filer *filer, const char *counter,
                                             const char *instance, uint64_t *value,
                                             uint64_t *timestamp, ULDARStatus *status) {
    return readInstanceCounter(filer, "aggregate", instance, counter, value, timestamp, status);
}

WBEMULDARI_API int perfGetObjectInstanceVOL(Filer *filer, const char *counter,
                                            const char *instance, uint64_t *value,
                                            uint64_t *timestamp, ULDARStatus *status) {
    return readInstanceCounter(filer, "volume", instance, counter, value, timestamp, status);
}

WBEMULDARI_API int perfGetObjectInstanceDisk(Filer *filer, const char *counter,
                                             const char *instance, uint64_t *value,
                                             uint64_t *timestamp, ULDARStatus *status) {
    return readInstanceCounter(filer, "disk", instance, counter, value, timestamp, status);
}

WBEMULDARI_API int perfGetCounter(Filer *filer, const char *object, const char *counter,
                                  uint64_t *value, uint64_t *timestamp, ULDARStatus *status) {
    if (!counter || !value) return 0;
    const char *counters[] = {counter, nullptr};
    ElementPtr reply(perfGetObjectInstanceHelper(filer, object, counters, nullptr, timestamp,
                                                 nullptr, status));
    if (!reply) return 0;
    // The sum starts from the caller's value, so calls can accumulate and a fresh count needs
    // *value set to 0 first. Working on a local copy leaves *value unchanged when the walk fails.
    uint64_t sum = *value;
    bool ok = forEachCounter(reply.get(), status, [&](const char *name, const char *text) {
        if (strcmp(name, counter) == 0) sum += counterValue(text, 8);
    });
    if (!ok) return 0;
    *value = sum;
    return 1;
}

WBEMULDARI_API uint64_t getPerfCounterValue(Element *instanceData, const char *counter,
                                            ULDARStatus *status) {
    Element *counters = getChildElement(instanceData, "counters");
    if (!counters || !counter) return 0;
    IteratorPtr it(createIterator(counters));
    if (!it) {
        setNoMemory(status, "getPerfCounterValue");
        return 0;
    }
    // Stays 0 when no counter has the name, which the caller cannot tell from a counter that reads
    // 0. If the name occurs twice, the later one wins.
    uint64_t value = 0;
    while (Element *c = getNextElement(it.get())) {
        const char *name = getStringElement(c, "name");
        if (name && strCompare(name, counter) == 0) value = counterValue(getStringElement(c, "value"), 1);
    }
    return value;
}

WBEMULDARI_API int getFCTargetPortInfo(Filer *filer, uint64_t *ops, uint64_t *readData,
                                       uint64_t *writeData, uint64_t *partnerReadOps,
                                       uint64_t *partnerWriteOps, ULDARStatus *status) {
    // Ties each counter name to its output and a running sum. Outputs may be null: their counters
    // are still summed but not stored.
    struct Slot {
        const char *counter;
        uint64_t *out;
        uint64_t sum;
    } slots[] = {{"fcp_ops", ops, 0},
                 {"fcp_read_data", readData, 0},
                 {"fcp_write_data", writeData, 0},
                 {"fcp_partner_read_ops", partnerReadOps, 0},
                 {"fcp_partner_write_ops", partnerWriteOps, 0}};
    // Zeroed before the request is sent, so the outputs hold 0 and not old numbers when no reply
    // comes back.
    for (Slot &s : slots)
        if (s.out) *s.out = 0;
    // No counter list is sent, so the reply may carry other counters too; the name comparison
    // below picks out the wanted ones.
    ElementPtr reply(perfGetObjectInstanceHelper(filer, "fcp", nullptr, nullptr, nullptr, nullptr,
                                                 status));
    if (!reply) return 0;
    bool ok = forEachCounter(reply.get(), status, [&](const char *name, const char *text) {
        for (Slot &s : slots)
            if (strcmp(name, s.counter) == 0) s.sum += counterValue(text, 1);
    });
    // The counters read before a malformed one still count.
    for (Slot &s : slots)
        if (s.out) *s.out = s.sum;
    return ok ? 1 : 0;
}

}  // extern "C"
