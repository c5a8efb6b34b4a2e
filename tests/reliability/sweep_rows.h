// What a row of the allocation-failure sweep is made of: how a run of its
// call ended, how it is told where the call begins and ends, and the row
// itself. alloc_sweep_test.cc holds the first families' rows and runs them
// all; library_rows.cc holds those of the inventory readers, the cache, its
// updates, provisioning, the worker pool and the crash reporting.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "wbemuldari/status.h"

namespace reliability {

// Called by a row where the call under test begins: from there on the
// allocations are counted, and the chosen one fails. A row whose call is
// followed by clean-up of its own (undoing a change on the simulated system)
// calls done() where the call ends, so the clean-up is neither counted nor
// failed.
struct Arm {
    std::function<void()> begin, end;
    void operator()() const { begin(); }
    void done() const { end(); }
};

// How one run of a call ended.
struct Outcome {
    enum Kind { Complete, Null, Failed } kind;
    std::string text;  // the failure text (status record or reply reason)
    int errnum = 0;    // the reply's errno, for a failed reply

    static Outcome complete() { return {Complete, "", 0}; }
    static Outcome null() { return {Null, "", 0}; }
    static Outcome failed(std::string t, int e = 0) { return {Failed, std::move(t), e}; }
};

std::string describe(const Outcome &o);
// The status record's failure as an outcome; the record is cleared.
Outcome statusOutcome(ULDARStatus *st);

// One family: its representative call and the failures it documents for a
// lack of memory, each as "<reason> (errno <n>)" (errno 0 for a status
// record's text), plus whether it documents a NULL result for it.
struct Family {
    const char *name;
    std::function<Outcome(const Arm &)> call;
    std::set<std::string> memoryFailures;
    bool nullAllowed;
    // The subsystem the row stands for and its call, as RELIABILITY.md shows them.
    const char *subsystem = "";
    const char *what = "";
    // Also taken as the memory failure: any text that says memory ran out in
    // one of the library's own words (isMemoryText). The readers and the cache
    // pass on the failure of whichever step ran out, in that step's words.
    bool memoryWords = false;
    // The quick form (make test) drives every point of the row; otherwise it
    // strides so as to drive about kQuickPoints of them. Each subsystem keeps
    // at least one row that drives every point.
    bool everyPointQuick = true;
    // Runs on the real time with waits ending at once (ScopedInstantWaits).
    // The fake clock moves on by every timed wait, the worker pool's
    // included, and so runs the deadlines of the calls its workers have in
    // flight out from under them: a build would lose objects to time-outs
    // that never happened.
    bool realWaits = false;
    // A fault this row has found in the library and that is still open: its
    // outcomes other than the documented ones are counted and shown in
    // RELIABILITY.md (property open_findings) instead of failing the suite,
    // until the fault is mended and this is taken out again. A crash or a
    // leak still fails.
    const char *openFinding = nullptr;
};

constexpr long kQuickPoints = 60;

// True for a failure text in which the library says that memory ran out:
// "Insufficient memory" and its variants, a failed allocation, errno 12.
bool isMemoryText(const std::string &text);

std::vector<Family> libraryFamilies();

}  // namespace reliability
