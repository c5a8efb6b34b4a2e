// The registry file's record scrambling: every byte shifted by the text's
// length, modulo 256. The host writes the same form, so it must stay exact.
#include <string.h>

#include <wbemuldari/filer.h>

namespace {

void shift(char *text, int direction) {
    if (!text) return;
    size_t n = strlen(text);
    unsigned char step = static_cast<unsigned char>(n * direction);
    for (size_t i = 0; i < n; i++) {
        text[i] = static_cast<char>(static_cast<unsigned char>(text[i]) + step);
    }
}

}  // namespace

extern "C" {

WBEMULDARI_API void basicEncode(char *text) { shift(text, 1); }
WBEMULDARI_API void basicDecode(char *text) { shift(text, -1); }

}
