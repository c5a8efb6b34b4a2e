// Fuzz entry point for the small texts the library takes apart or makes: the
// size texts a storage system is given and the size arithmetic behind them,
// mirror locations, local-file-system names, volume directories, backing
// snapshot paths, LUN paths, MAC addresses and counter values. Each is checked
// against what it promises and run a second time with one allocation failing.
#include <ctype.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include <wbemuldari/filesystems.h>
#include <wbemuldari/luns.h>
#include <wbemuldari/mirrors.h>
#include <wbemuldari/ports.h>
#include <wbemuldari/provisioning.h>

#include "fuzz/fuzz_support.h"
#include "inventory/perf.h"
#include "provisioning/snapshots.h"
#include "provisioning/volume_size.h"

namespace {

void check(bool ok, const char *what) {
    if (!ok) fuzz::violated(what);
}

// Clears the status on every way out of a check, early returns included.
struct Status {
    ULDARStatus s{1, nullptr};
    ~Status() { clearULDARStatus(&s); }
    bool failed() { return checkStatus(&s) != 0; }
};

// A text in a buffer of its own that a splitter may write into.
struct Buffer {
    // The size + 1 makes the terminating NUL part of text, so a pointer to an empty last part
    // still counts as inside: "ab" takes 3 bytes.
    explicit Buffer(const std::string &t) : text(t.c_str(), t.size() + 1) {}
    char *data() { return &text[0]; }
    // True for null, or for a pointer to a terminated text inside the buffer.
    bool holds(const char *p) const { return !p || (p >= text.data() && p < text.data() + text.size()); }
    std::string text;
};

void sizeText(uint64_t size) {
    Status st;
    char *t = getFlexibleVolumeSizeString(size, &st.s);
    check(t || st.failed(), "size text: none and no failure");
    if (!t) return;
    // Digits, then at most one unit: never less than the size asked for.
    const char *p = t;
    // 128 bits, because a size rounded up to its unit can pass 2^64 once multiplied out.
    unsigned __int128 n = 0;
    for (; isdigit((unsigned char)*p); ++p) n = n * 10 + unsigned(*p - '0');
    check(p != t, "size text without digits");
    static const char kUnits[] = "kmgt";
    // strchr would also find the terminator of kUnits, so the end of the text is ruled out first.
    const char *unit = *p ? strchr(kUnits, *p) : nullptr;
    check(!*p || (unit && p[1] == '\0'), "size text with something after its unit");
    unsigned __int128 bytes = n;
    // One factor of 1024 for each unit up to and including the one found: "5m" is 5 * 1024 * 1024
    // = 5242880.
    if (unit)
        for (const char *u = kUnits; u <= unit; ++u) bytes *= 1024;
    check(bytes >= size, "size text names less than the size");
    wsifree(t);
}

void offsets(uint64_t v, uint64_t factor, uint64_t tenths, uint64_t addend) {
    const uint64_t total = getOffsetSize(v, factor, tenths, addend);
    // The tenths count whole tens of v only: v 25, factor 2, tenths 3 and addend 7 give 50 + 6 + 7
    // = 63.
    const unsigned __int128 exact =
        (unsigned __int128)v * factor + (unsigned __int128)(v / 10) * tenths + addend;
    const uint64_t back = getInverseOffsetSize(total, factor, tenths, addend);
    const unsigned __int128 divisor = (unsigned __int128)factor * 10 + tenths;
    // The bound is checked only where no 64-bit step can wrap and the divisor is not 0; exact ==
    // total also means that total is at least addend. With the numbers above, (63 - 7) * 10 / 23
    // rounds down to 24, which gives 48 + 6 + 7 = 61, within 63.
    if (exact == total && divisor != 0 && divisor <= UINT64_MAX && (unsigned __int128)(total - addend) * 10 <= UINT64_MAX)
        check((unsigned __int128)getOffsetSize(back, factor, tenths, addend) <= total,
              "the inverse offset size gives more than the total");
    (void)grownVolumeSize(v, factor, tenths, addend);
}

void location(const std::string &text) {
    Buffer b(text);
    char *system = nullptr, *volume = nullptr, *rest = nullptr;
    Status st;
    decodeLocationName(&st.s, b.data(), &system, &volume, &rest);
    check(b.holds(system) && b.holds(volume) && b.holds(rest), "a location part outside the location");
    // Compared with text rather than b, which the splitter may have written into.
    if (!st.failed()) check(system && volume && text.compare(0, strlen(system), system) == 0, "location parts");
}

void fsName(const std::string &text) {
    Buffer b(text);
    char *uuid = nullptr;
    LocalFSFilter filter{};
    decodeLocalFSName(b.data(), &uuid, &filter);
    const size_t colon = text.find(':');
    // A NUL before the colon ends the text as the splitter sees it, so such a colon counts as
    // none.
    if (colon == std::string::npos || memchr(text.data(), 0, colon)) {
        check(!uuid && !filter.name, "a file-system name without ':' split");
        return;
    }
    // Prefix and length together pin the part exactly; for ":x" it must be empty, not null.
    check(uuid && text.compare(0, colon, uuid) == 0 && strlen(uuid) == colon, "the part before ':'");
    check(b.holds(filter.name), "a file-system name part outside the name");
    // The split is at the first colon, so later ones stay in the name: "a:b:c" gives "b:c".
    if (filter.name) check(strcmp(filter.name, text.c_str() + colon + 1) == 0, "the part after ':'");
}

void paths(const std::string &text) {
    char *volume = nullptr, *rest = nullptr;
    // These parts are allocated and freed here, while those of decodeBackingSnapshot below point
    // into b and must not be.
    decodeVolDirName(text.c_str(), &volume, &rest);
    if (volume) check(text.rfind("/vol/", 0) == 0 && !strchr(volume, '/'), "volume of a volume directory");
    if (!volume) check(!rest, "a rest without a volume");
    wsifree(volume);
    wsifree(rest);

    Buffer b(text);
    char *vol = nullptr, *snapshot = nullptr;
    Status st;
    decodeBackingSnapshot(b.data(), &st.s, &vol, &snapshot);
    // holds accepts null, so success has to test both pointers themselves as well.
    if (st.failed()) check(!vol && !snapshot, "a backing snapshot failure with parts");
    else check(vol && snapshot && b.holds(vol) && b.holds(snapshot), "backing snapshot parts");

    Status lunStatus;
    char *lunVolume = getVolumeNameFromLUNPath(text.c_str(), &lunStatus.s);
    check(lunVolume || lunStatus.failed(), "no LUN volume and no failure");
    if (lunVolume) check(text.find(lunVolume) != std::string::npos, "a LUN volume not in the path");
    wsifree(lunVolume);
}

void numbers(const std::string &text, uint64_t multiplier) {
    char *wwn = getWWNfromMACAddress(text.c_str());
    if (wwn) {
        // The model takes the first line only, drops colons and spaces and raises a-z: "0a:1b"
        // becomes "0A1B". A null result is accepted for any text.
        std::string model;
        for (char c : text.substr(0, text.find('\n')))
            if (c != ':' && c != ' ') model += char(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        check(model == wwn, "WWN of a MAC address");
    }
    wsifree(wwn);
    (void)counterValue(text.c_str(), multiplier);
}

void runAll(fuzz::Bytes &in) {
    // The shift of 0 to 39 spreads a over many magnitudes; bits pushed past the 64th are lost.
    const uint64_t a = uint64_t(in.u32()) << (in.byte() % 40), b = in.u32(), c = in.u32(), d = in.u32();
    const std::string text = in.text();
    sizeText(a);
    // b fills the low bits, so the size need not be a whole number of units and rounding gets
    // exercised.
    sizeText((a << 24) | b);
    offsets(a, b, c, d);
    // a * b may wrap, which is harmless here: it only has to be some large v.
    offsets(a * b, c, d, a);
    location(text);
    fsName(text);
    paths(text);
    numbers(text, b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    {
        fuzz::Bytes in(data, size);
        runAll(in);
    }
    // A fresh reader over the same data gives the second run the same values. The checks stay in
    // force there, so a failed allocation has to show up as a failure, not as half a result.
    fuzz::Bytes in(data, size);
    fuzz::FailingAllocation failing(fuzz::failurePoint(data, size));
    runAll(in);
    return 0;
}
