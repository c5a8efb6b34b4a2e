// The decoded failure reason of a results element. A reply's reason arrives
// entity-encoded; it is decoded once, when the element is made or read in,
// so that threads sharing a reply tree only ever read it.
#pragma once

#include "apiclient/kestro_elem.h"

extern "C" {

// Decodes elem's "reason" attribute into its decoded reason (replacing one
// decoded before); true when done or when there is no reason. When memory runs
// out it gives false, and the attribute becomes "Can't decode error message."
// (when that can be stored) with no decoded text kept. It writes into elem:
// call it only while no other thread can see the element.
bool kestro_elem_settle_reason(kestro_elem *elem);

// Frees the compiled entity patterns, for the library's unload, when no
// thread reads replies any more; reasons read after it are left undecoded.
void kestro_reason_patterns_release(void);

}  // extern "C"
