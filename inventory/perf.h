// The performance API toolkit's internal steps, shared by the space
// reservation and port readers; the exported side is wbemuldari/perf.h.
#pragma once

#include <memory>

#include <wbemuldari/perf.h>

#include "apiclient/kestro_elem.h"

// Owners of a reply tree and of a cursor over its children.
using ElementPtr = std::unique_ptr<Element, kestro::ElemDeleter>;
struct IteratorDeleter {
    void operator()(ElementIterator *it) const { releaseIterator(it); }
};
using IteratorPtr = std::unique_ptr<ElementIterator, IteratorDeleter>;

// A new "perf-object-get-instances" request for object (bare when object is
// null), one instance (may be null) and the null-terminated counters (may be
// null). On lack of memory the status is set and the element as built so far
// is returned (null when even it could not be made). Caller frees.
Element *preparePerfObjectGetInstances(const char *object, ULDARStatus *status,
                                       const char *instance, const char **counters);
// Invokes request (still the caller's) on the filer's connection. The reply,
// which the caller frees, or null with the status set. With iterator, a
// cursor over the counters of the first instance (freed with releaseIterator).
Element *callPerfObjectGetInstances(Element *request, Filer *filer, ElementIterator **iterator,
                                    uint64_t *timestamp, ULDARStatus *status);
// The next counter's name and value texts (owned by the reply): 1, or 0 at
// the end or when the counter lacks one of them (status set then).
int getNextCounterInfo(ElementIterator *iterator, ULDARStatus *status, const char **name,
                       const char **value);
// A counter value text as an unsigned 64-bit decimal times multiplier
// (wrapping); 0 when it holds no number.
uint64_t counterValue(const char *text, uint64_t multiplier);
