// Small readers shared by the inventory families: reply values with their
// defaults, owned copies that tell a missing text from a failed copy, and the
// one way a failure is posted with the reporting function's name.
#pragma once

#include <stdint.h>

#include <memory>

#include "apiclient/kestro_elem.h"

#include "wbemuldari/element.h"
#include "wbemuldari/server.h"
#include "wbemuldari/status.h"

namespace inv {

// Owns a request or reply tree for one scope.
using TreePtr = std::unique_ptr<Element, kestro::ElemDeleter>;

// The reply of `api` asked without parameters; *made is false (and the result
// null) when the request could not be made.
TreePtr invokeBare(ServerInfo *server, const char *api, bool *made);

inline void fail(ULDARStatus *status, const char *text, const char *function) {
    _setULDARStatus(status, 0, text, function, __FILE__, __LINE__);
}

// *out = a copy of text (NULL stays NULL); false only when the copy failed.
bool copyText(char **out, const char *text);

// A copy of the child's text, or of dflt when the child is missing (dflt may be
// NULL); false only when a copy failed.
bool copyChild(char **out, const Element *parent, const char *name, const char *dflt);

// The child's text as an unsigned decimal (leading blanks allowed); 0 when the
// child is missing, holds no digits first, has a sign, or overflows 64 bits.
uint64_t childU64(const Element *parent, const char *name);

// Clamps an integer into 0..255 for the 8-bit fields.
inline uint8_t clampU8(int32_t v) { return v < 0 ? 0 : v > 255 ? 255 : static_cast<uint8_t>(v); }

}  // namespace inv
