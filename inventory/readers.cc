// Reply readers shared by the inventory families.
#include "inventory/readers.h"

#include <ctype.h>

#include "wbemuldari/invoke.h"

namespace inv {

// A null result has two causes: with *made false the request could not be created and no call took
// place; with *made true the invocation itself gave null.
TreePtr invokeBare(ServerInfo *server, const char *api, bool *made) {
    TreePtr req(_createElement(api, __FILE__, __LINE__));
    *made = req != nullptr;
    return TreePtr(req ? _invokeServerElement(server, req.get(), __FILE__, __LINE__) : nullptr);
}

// False means only that memory ran out; a null text succeeds and leaves *out NULL. An earlier
// value in *out is overwritten without being freed.
bool copyText(char **out, const char *text) {
    *out = nullptr;
    if (!text) return true;
    *out = wsistrdup(text);
    return *out != nullptr;
}

// The default stands in for a null parent or a missing child.
bool copyChild(char **out, const Element *parent, const char *name, const char *dflt) {
    const char *text = parent ? getStringElement(parent, name) : nullptr;
    return copyText(out, text ? text : dflt);
}

uint64_t childU64(const Element *parent, const char *name) {
    const char *text = parent ? getStringElement(parent, name) : nullptr;
    if (!text) return 0;
    while (isspace(static_cast<unsigned char>(*text))) ++text;
    if (!isdigit(static_cast<unsigned char>(*text))) return 0;
    uint64_t v = 0;
    // Parsing stops at the first non-digit, so " 42KB" gives 42.
    for (; isdigit(static_cast<unsigned char>(*text)); ++text) {
        unsigned d = static_cast<unsigned>(*text - '0');
        // A value beyond 64 bits is no size at all, not a wrapped small one.
        if (v > (UINT64_MAX - d) / 10) return 0;
        v = v * 10 + d;
    }
    return v;
}

}  // namespace inv
