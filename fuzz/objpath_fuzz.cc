// Fuzz entry point for object paths and instance identifiers: parseURI either
// gives a record whose parts all read back or fails with a message, and an
// identifier made by encodeInstanceID splits back into its parts.
#include <stdint.h>
#include <string.h>

#include <string>

#include <wbemuldari/objpath.h>

#include "fuzz/fuzz_support.h"

namespace {

// Parses text once and checks both outcomes: a failure must leave uri null, and a success must
// give a record whose keys can all be looked up again. A messageSize of 0 passes a null buffer, so
// parsing without a message is covered too.
void parsePath(const std::string &text, size_t messageSize) {
    ParsedURI *uri = nullptr;
    char message[256];
    // The filler holds no NUL, so a terminator found after the call was written by parseURI. It is
    // required on success as well as on failure.
    memset(message, 'x', sizeof message);
    if (messageSize > sizeof message) messageSize = sizeof message;
    int ok = parseURI(text.c_str(), &uri, messageSize ? message : nullptr, messageSize);
    if (messageSize && !memchr(message, 0, messageSize)) fuzz::violated("message not terminated within its size");
    if (!ok) {
        if (uri) fuzz::violated("a record handed out with a failure");
        return;
    }
    if (!uri || !uri->keys) fuzz::violated("no record for a parsed path");
    (void)getURIProtocol(uri);
    (void)getURIHost(uri);
    (void)getURINamespace(uri);
    (void)getURIClass(uri);
    for (WSIList *at = WSIList_getFirst(uri->keys); at; at = WSIList_getNext(at)) {
        const URIKeyValue *kv = static_cast<const URIKeyValue *>(WSIList_getElement(at));
        if (!kv || !kv->key || !kv->value) fuzz::violated("a key without its texts");
        // Only presence is checked; the value found is not compared with kv->value.
        if (!getURIKeyValue(uri, kv->key)) fuzz::violated("a parsed key cannot be found");
    }
    freeURI(uri);
}

void decodeId(std::string text) {
    ULDARStatus st{1, nullptr};
    char *system = nullptr, *name = nullptr;
    // Decoding gets a writable copy, and the parts it returns must point into that copy, so they
    // are not freed here.
    std::string id = text;
    decodeInstanceID(&st, id.data(), &system, &name);
    const char *begin = id.data(), *end = id.data() + id.size();
    if (!checkStatus(&st)) {
        if (!system || !name) fuzz::violated("decoded without parts");
        // A part equal to end sits on the closing NUL and counts as empty, not as outside.
        if (system < begin || system > end || name < begin || name > end) fuzz::violated("parts outside the text");
    }
    clearULDARStatus(&st);
}

void roundTrip(std::string system, std::string name) {
    // Encoding takes C strings, so both parts are cut at their first NUL: "ab\0c" becomes "ab".
    // Uncut, the comparison below would report a false mismatch.
    system.resize(strnlen(system.c_str(), system.size()));
    name.resize(strnlen(name.c_str(), name.size()));
    // An identifier splits at its first two separators; a system identifier
    // with one of its own cannot come back whole.
    if (system.empty() || name.empty() || system.find(':') != std::string::npos) return;
    Filer filer{};
    // The filer only borrows this buffer, so it must not be released with freeFiler.
    filer.systemId = const_cast<char *>(system.c_str());
    char *id = encodeInstanceID(&filer, name.c_str());
    if (!id) fuzz::violated("no identifier");
    ULDARStatus st{1, nullptr};
    char *gotSystem = nullptr, *gotName = nullptr;
    decodeInstanceID(&st, id, &gotSystem, &gotName);
    if (checkStatus(&st) || !gotSystem || !gotName || system != gotSystem || name != gotName)
        fuzz::violated("an encoded identifier does not decode into its parts");
    clearULDARStatus(&st);
    // The decoded parts point into id, so it is freed only after they are compared.
    wsifree(id);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Bytes in(data, size);
    size_t messageSize = in.byte();
    std::string a = in.text();
    std::string b = in.rest();
    {
        // The block ends the forced failure before the checked runs, where roundTrip would report
        // a null identifier as a violation.
        fuzz::FailingAllocation failing(fuzz::failurePoint(data, size));
        ParsedURI *uri = nullptr;
        char message[64];
        if (parseURI(a.c_str(), &uri, message, sizeof message)) freeURI(uri);
    }
    parsePath(a, messageSize);
    decodeId(a);
    roundTrip(a, b);
    return 0;
}
