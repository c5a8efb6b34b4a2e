// Registry damage: a registry file of three records, cut at every length and
// with a bit flipped in every byte, read with and without a sound backup.
//
// "Never lost" means, for each record whose own bytes the damage left alone
// (a sound record): it is read, exactly once and with every field as
// written; or, when there is no backup and the damage stands before it so
// that no reader can find where it starts, its bytes are kept untouched in
// the set-aside file (cfilers.dat.err) for a person to recover. A record
// whose own bytes were hit is not sound: the file format has no checksum, so
// a flip inside its text may read as a record with one field changed, and
// nothing can tell.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <algorithm>
#include <string>
#include <vector>

#include "foundation/list_ptr.h"
#include "reliability/sweep_env.h"
#include "support/file_bytes.h"
#include "support/test_certs.h"
#include "wbemuldari/filer.h"

namespace fs = std::filesystem;

namespace reliability {
namespace {

const std::vector<std::string> kRecords = {"A1:127.0.0.1:root:1:443:0:secret:1",
                                           "B2:fe80--1:admin:0:80:4:pw:1", "C3:filer-c:u:0:0:0:x:0"};

using testsupport::slurp;
using testsupport::spit;

// The registry file of kRecords as the host writes it, and where each record's
// bytes (its length and its text) begin and end.
struct RegistryBytes {
    std::string bytes;
    std::vector<std::pair<size_t, size_t>> spans;
};

RegistryBytes writeRecords() {
    RegistryBytes r;
    char *buf = nullptr;
    size_t size = 0;
    FILE *f = open_memstream(&buf, &size);
    ULDARStatus st{1, nullptr};
    for (std::string t : kRecords) {
        fflush(f);
        size_t start = size;
        basicEncode(t.data());
        writeFilerToDisk(&st, f, t.c_str());
        fflush(f);
        r.spans.push_back({start, size});
    }
    fclose(f);
    EXPECT_EQ(checkStatus(&st), 0);
    r.bytes.assign(buf, size);
    free(buf);
    return r;
}

// A record read back in the text form it was written in.
std::string asText(const Filer *f) {
    std::string host = f->hostName ? f->hostName : "<null>";
    for (char &c : host)
        if (c == ':') c = '-';
    auto s = [](const char *t) { return std::string(t ? t : "<null>"); };
    return s(f->systemId) + ":" + host + ":" + s(f->userName) + ":" + std::to_string(f->comType) + ":" +
           std::to_string(f->port) + ":" + std::to_string(f->deviceType) + ":" + s(f->password) + ":" +
           std::to_string(f->filerType);
}

struct Damage {
    std::string label;
    std::string bytes;
    // Which records the damage left alone.
    std::vector<bool> sound;
};

std::vector<Damage> damages(const RegistryBytes &r, bool everyBit) {
    std::vector<Damage> out;
    for (size_t len = 0; len < r.bytes.size(); ++len) {
        Damage d{"cut at " + std::to_string(len), r.bytes.substr(0, len), {}};
        for (auto [b, e] : r.spans) d.sound.push_back(e <= len);
        out.push_back(std::move(d));
    }
    for (size_t at = 0; at < r.bytes.size(); ++at) {
        for (int bit = 0; bit < 8; ++bit) {
            if (!everyBit && bit != (int)(at % 8)) continue;
            Damage d{"bit " + std::to_string(bit) + " of byte " + std::to_string(at), r.bytes, {}};
            d.bytes[at] = (char)(d.bytes[at] ^ (1 << bit));
            for (auto [b, e] : r.spans) d.sound.push_back(at < b || at >= e);
            out.push_back(std::move(d));
        }
    }
    return out;
}

TEST(RegistryDamage, NoSoundRecordIsEverLost) {
    const RegistryBytes reg = writeRecords();
    const fs::path dir = testsupport::makeTempDir("registry-damage");
    setenv("PEGASUS_HOME", dir.c_str(), 1);
    const fs::path dat = dir / "cfilers.dat", back = dir / "cfilers.dat.back", err = dir / "cfilers.dat.err";
    int cases = 0, repaired = 0, keptAside = 0;
    for (const Damage &d : damages(reg, fullSweep())) {
        for (bool withBackup : {true, false}) {
            SCOPED_TRACE(d.label + (withBackup ? ", with a backup" : ", without a backup"));
            fs::remove(dat), fs::remove(back), fs::remove(err);
            spit(dat, d.bytes);
            if (withBackup) spit(back, reg.bytes);
            ++cases;

            wsi::ListPtr filers = wsi::makeList([](void *f) { freeFiler(static_cast<Filer *>(f)); });
            ULDARStatus st{1, nullptr};
            getFilersFromDiskFile(&st, filers.get());
            std::vector<std::string> read;
            for (WSIList *p = WSIList_getFirst(filers.get()); p; p = WSIList_getNext(p))
                read.push_back(asText(static_cast<Filer *>(WSIList_getElement(p))));
            // With a sound backup at hand, damage is always repaired without failure.
            if (withBackup) {
                EXPECT_EQ(checkStatus(&st), 0) << st.message;
            }
            clearULDARStatus(&st);

            const bool setAside = fs::exists(err);
            if (setAside) {
                EXPECT_EQ(slurp(err), d.bytes) << "the damaged file is set aside as it was";
                ++keptAside;
                if (withBackup) {
                    EXPECT_EQ(slurp(dat), reg.bytes) << "the backup is restored";
                    ++repaired;
                }
            }
            for (size_t i = 0; i < kRecords.size(); ++i) {
                if (!d.sound[i]) continue;
                const long n = std::count(read.begin(), read.end(), kRecords[i]);
                if (n == 0 && !withBackup && setAside) continue;  // its bytes are in the .err file
                EXPECT_EQ(n, 1) << "record " << kRecords[i];
            }
            // Nothing read is a record that was never written, unless the
            // damage hit a record's own text.
            bool allSound = std::all_of(d.sound.begin(), d.sound.end(), [](bool s) { return s; });
            if (allSound) {
                EXPECT_EQ(read, std::vector<std::string>(kRecords.begin(), kRecords.end()));
            }
        }
    }
    unsetenv("PEGASUS_HOME");
    RecordProperty("damage_cases", std::to_string(cases));
    RecordProperty("repaired_from_backup", std::to_string(repaired));
    RecordProperty("set_aside", std::to_string(keptAside));
}

}  // namespace
}  // namespace reliability
