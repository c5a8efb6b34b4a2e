// What the reader fuzz targets share: a table of readers chosen by the
// input's selector byte, one run of a reader against the input's replies, and
// the checks of the readers' contract (a failure with its status set, or
// complete records).
#pragma once

#include <stdint.h>
#include <stdlib.h>

#include <string>

#include <wbemuldari/element.h>
#include <wbemuldari/list.h>
#include <wbemuldari/status.h>

#include "cache/device_nodes.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/served_replies.h"

namespace fuzz {

class Run;

// The families a reader is run for; kBoth takes the selector's low bit.
enum Family { kSeven, kCluster, kBoth };

struct Reader {
    const char *name;
    void (*run)(Run &r);
    Family family;
    bool workers = false;  // runs worker threads (a bulk run): see InstantWaits
};

class Run {
public:
    Run(ServedReplies &served, const ServedInput &input, bool cluster, bool checked)
        : served_(served), input_(input), cluster_(cluster), checked_(checked) {}
    ~Run() { clearULDARStatus(&status_); }
    Run(const Run &) = delete;
    Run &operator=(const Run &) = delete;

    Filer *filer() { return served_.filer(); }
    bool cluster() const { return cluster_; }
    // The input's text, or null when it is empty.
    const char *text() const { return input_.text.empty() ? nullptr : input_.text.c_str(); }
    ULDARStatus *status() { return &status_; }
    bool failed() { return checkStatus(&status_) != 0; }
    void clear() { clearULDARStatus(&status_); }
    // Whether the contract is checked: not while an allocation is made to fail,
    // when a reader may hand out less (each says how).
    bool checked() const { return checked_; }

    // The reply to api (with one parameter when given) that a reader of reply
    // trees is handed, asked the way its caller asks: a results element, or
    // null when no request could be made. The caller frees it.
    Element *ask(const char *api, const char *param = nullptr, const char *value = nullptr) {
        Element *request = createElement(api);
        if (!request || (param && value && !addStringElement(request, param, value))) {
            freeElement(request);
            return nullptr;
        }
        Element *reply = invokeServerElement(filer()->serverInfo, request);
        freeElement(request);
        return reply;
    }

    // A list, or no list and a failure.
    void listOrFailure(const WSIList *list) {
        if (checked_ && !list && !failed()) violated("no list and no failure");
    }
    // A complete record, or none and a failure.
    void recordOrFailure(const void *record, bool complete) {
        if (!checked_) return;
        if (record && !complete) violated("an incomplete record");
        if (!record && !failed()) violated("no record and no failure");
    }

private:
    ServedReplies &served_;
    const ServedInput &input_;
    bool cluster_;
    bool checked_;
    ULDARStatus status_{1, nullptr};
};

// A cache entry's device lists, empty but for the root volume name that
// some cluster-mode listings need.
class DeviceLists {
public:
    explicit DeviceLists(Run &r) {
        setFilerDeviceListsToDefaults(&lists_, r.status());
        lists_.rootVolumeName = wsistrdup("vol0");
    }
    ~DeviceLists() { freeFilerDeviceLists(&lists_); }
    DeviceLists(const DeviceLists &) = delete;
    DeviceLists &operator=(const DeviceLists &) = delete;
    FilerDeviceLists *get() { return &lists_; }

private:
    FilerDeviceLists lists_{};
};

// Every record of list passes complete (each reader's record type names what
// it must hold), failure or not: what a reader hands out is whole.
template <class T, class Complete>
void eachRecord(Run &r, WSIList *list, Complete complete) {
    if (!r.checked() || !list) return;
    for (WSIList *p = WSIList_getFirst(list); p; p = WSIList_getNext(p)) {
        const T *record = static_cast<const T *>(WSIList_getElement(p));
        if (!record || !complete(record)) violated("an incomplete record in a list");
    }
}

// Runs the reader the selector chooses: once with the contract checked, then
// (unless replies are being recorded) once with one allocation failing.
inline int runReaders(const Reader *readers, size_t count, const uint8_t *data, size_t size) {
    startClient();
    const ServedInput input = ServedInput::read(data, size);
    // Appending to a table keeps what the selectors of a corpus choose.
    const size_t index = input.selector >> 1;
    const Reader &reader = readers[index < count ? index : index % count];
    const bool cluster = reader.family == kBoth ? (input.selector & 1) != 0 : reader.family == kCluster;
    {
        InstantWaits waits(reader.workers);
        ServedReplies served(input.replies, cluster);
        served.recordAs(input);
        if (!served.filer()) return 0;
        Run r(served, input, cluster, true);
        reader.run(r);
    }
    if (getenv("FUZZ_FORWARD_PORT")) return 0;
    InstantWaits waits(reader.workers);
    ServedReplies served(input.replies, cluster);
    if (!served.filer()) return 0;
    // An input ends with the NUL of its last reply, so its last byte would
    // choose the same point for nearly every input: all its bytes choose it.
    long nth = 1;
    for (size_t i = 0; i < size; ++i) nth += data[i];
    FailingAllocation failing(1 + nth % 256);
    Run r(served, input, cluster, false);
    reader.run(r);
    return 0;
}

}  // namespace fuzz
