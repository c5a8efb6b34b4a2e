// Object path parsing with the failure kind, for callers that tell them apart.
#pragma once

#include <stddef.h>

#include <wbemuldari/objpath.h>

namespace objpath {

enum ParseCode {
    kParsed = 0,
    kNoInput = 1,  // no text or no place for the record; no message
    kNoMemory = 2,
    kExpectedColon = 3,
    kInvalidPort = 4,
    kBadKeys = 7,
};

// parseURI, returning kParsed or the kind of failure.
int parse(const char *text, ParsedURI **uri, char *message, size_t size);

}  // namespace objpath
