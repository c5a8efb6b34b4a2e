// The registry file: records on disk, reading with repair from the backup,
// the backup copy and where the files live.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "foundation/list_ptr.h"
#include "foundation/platform.h"
#include "registry/filer.h"
#include "registry/filer_paths.h"
#include "support/file_bytes.h"

namespace fs = std::filesystem;

namespace {

// Exercises the registry from single records up to the repair of a damaged file. recordFile builds
// file contents with the real writer, the RegistryDir fixture points PEGASUS_HOME at a temporary
// folder, and loadIds runs the loader, after which the tests compare identifiers, status, posted
// messages and the bytes left on disk. Messages arrive through two sink functions that share
// gMessages. Separate tests check the record reader and writer on single streams, and the rules
// that give the registry's paths.
struct Message {
    bool debug;
    std::string source, text;
};
// Global because the sinks are plain functions and cannot reach a fixture. SetUp empties it, and
// tests that load repeatedly empty it between rounds.
std::vector<Message> gMessages;

// The two sinks differ only in the mark they store, which lets a test tell whether a text came as
// a debug message, as a warning, or as both.
int debugSink(const char *source, const char *text) {
    gMessages.push_back({true, source, text});
    return 0;
}
int warningSink(const char *source, const char *text) {
    gMessages.push_back({false, source, text});
    return 0;
}

using testsupport::slurp;
using testsupport::spit;

// The bytes of a file holding these record texts, scrambled as the host writes them.
std::string recordFile(const std::vector<std::string> &texts) {
    char *buf = nullptr;
    size_t size = 0;
    FILE *f = open_memstream(&buf, &size);
    ULDARStatus st{1, nullptr};
    // Takes a copy of each text, because basicEncode changes it in place.
    for (std::string t : texts) {
        basicEncode(t.data());
        writeFilerToDisk(&st, f, t.c_str());
    }
    // The memory stream settles buf and size only when it is flushed or closed, so this has to
    // come before they are read.
    fclose(f);
    EXPECT_EQ(checkStatus(&st), 0);
    // The size is passed on because the lengths in front of the texts contain zero bytes, at which
    // a plain C string would end.
    std::string bytes(buf, size);
    free(buf);
    return bytes;
}

// A registry folder of its own as PEGASUS_HOME, with the sinks captured.
class RegistryDir : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name into this array, so it cannot be a string literal.
        char tmpl[] = "/tmp/registry-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        // The loader takes no folder argument. It finds its files through this variable, so it
        // must be set before the first load.
        setenv("PEGASUS_HOME", dir.c_str(), 1);
        dat = dir / "cfilers.dat";
        back = dir / "cfilers.dat.back";
        err = dir / "cfilers.dat.err";
        gMessages.clear();
        setMessageFuncs(debugSink, warningSink);
        freshList();
    }
    void TearDown() override {
        // Takes the sinks out again, so that later tests do not post into this list.
        setMessageFuncs(nullptr, nullptr);
        clearULDARStatus(&st);
        unsetenv("PEGASUS_HOME");
        fs::remove_all(dir);
    }

    // The loader adds to the list it is given, so a test that loads more than once needs a new
    // list to see the result of one load alone.
    void freshList() { filers = wsi::makeList(freeFilerElement); }
    static void freeFilerElement(void *f) { freeFiler(static_cast<Filer *>(f)); }

    // Leaves the status as the load left it, for the test to judge. The identifiers come in list
    // order, which the tests rely on to see which file a record came from.
    std::vector<std::string> loadIds() {
        getFilersFromDiskFile(&st, filers.get());
        std::vector<std::string> ids;
        for (WSIList *p = WSIList_getFirst(filers.get()); p; p = WSIList_getNext(p)) {
            ids.push_back(static_cast<Filer *>(WSIList_getElement(p))->systemId);
        }
        return ids;
    }

    // Compares the whole text, line break included, and looks at one kind of message only. Without
    // the second argument that is a warning.
    bool posted(const std::string &text, bool debug = false) {
        for (const Message &m : gMessages) {
            if (m.debug == debug && m.source == "Filer Data: " && m.text == text) return true;
        }
        return false;
    }

    fs::path dir, dat, back, err;
    ULDARStatus st{1, nullptr};
    wsi::ListPtr filers;
};

const std::string kA = "A1:10.0.0.5:root:1:443:0:secret:1";
const std::string kB = "B2:fe80--1:admin:0:80:3:pw:0";
const std::string kC = "C3:filer-c:u:1:0:0:x:0";

TEST_F(RegistryDir, RecordsRoundTrip) {
    spit(dat, recordFile({kA, kB, kC}));
    EXPECT_EQ(loadIds(), (std::vector<std::string>{"A1", "B2", "C3"}));
    EXPECT_EQ(checkStatus(&st), 0);
    // The second record holds the cases worth a look: a host written with "--" and a device type
    // other than 0.
    Filer *b = static_cast<Filer *>(WSIList_getElement(WSIList_getNext(WSIList_getFirst(filers.get()))));
    EXPECT_STREQ(b->hostName, "fe80::1");
    EXPECT_STREQ(b->password, "pw");
    EXPECT_EQ(b->deviceType, 3);
    EXPECT_FALSE(fs::exists(err));
    EXPECT_TRUE(gMessages.empty());
}

TEST_F(RegistryDir, MissingOrEmptyFileGivesNothing) {
    EXPECT_TRUE(loadIds().empty());
    EXPECT_EQ(checkStatus(&st), 0);
    spit(dat, "");
    EXPECT_TRUE(loadIds().empty());
    EXPECT_EQ(checkStatus(&st), 0);
    // An empty file is no damage: it stays where it is and no ".err" file appears.
    EXPECT_TRUE(fs::exists(dat));
    EXPECT_FALSE(fs::exists(err));
}

TEST_F(RegistryDir, DamagedFileIsSetAsideAndTheBackupRestored) {
    const std::string good = recordFile({kA});
    const std::string backup = recordFile({kB, kC});
    // Each starts with the whole record A1. A record is a four-byte length, low byte first, and
    // then the scrambled text. Ten bytes are thus a length and six characters, while 00 08 00 00
    // announces 2048 characters where 1023 are allowed. The explicit sizes keep the zero bytes, at
    // which a literal would otherwise end.
    const std::string damages[] = {
        good + recordFile({kC}).substr(0, 10),  // ends inside a record text
        good + std::string("\x05\x00", 2),      // ends inside a length
        good + std::string("\x00\x08\x00\x00", 4) + std::string(2048, 'x'),  // too long
        good + recordFile({"only:three:fields"}),                            // does not decode
    };
    for (const std::string &damaged : damages) {
        SCOPED_TRACE(damaged.size());
        spit(dat, damaged);
        spit(back, backup);
        freshList();
        gMessages.clear();

        // What came before the damage stays; the backup follows in full.
        EXPECT_EQ(loadIds(), (std::vector<std::string>{"A1", "B2", "C3"}));
        EXPECT_EQ(checkStatus(&st), 0) << st.message;
        // From the second round on, an ".err" file of the round before is already there, so this
        // also shows that it is replaced.
        EXPECT_EQ(slurp(err), damaged);
        EXPECT_EQ(slurp(dat), backup);
        // The backup is still there after the repair, with the same bytes as the restored file.
        EXPECT_EQ(slurp(back), backup);
        EXPECT_TRUE(posted("Corrupt FILER_FILE, trying backup file.\n"));
    }
}

TEST_F(RegistryDir, BackupHoldingTheSameRecordsGivesEachOnce) {
    // One extra byte starts a length that never ends, so both records are read before the damage
    // is met.
    spit(dat, recordFile({kA, kB}) + "\x01");
    spit(back, recordFile({kA, kB}));
    // Records of the backup whose system is already in the list are dropped. Without that, A1 and
    // B2 would appear twice.
    EXPECT_EQ(loadIds(), (std::vector<std::string>{"A1", "B2"}));
    EXPECT_EQ(checkStatus(&st), 0);
}

TEST_F(RegistryDir, SystemsOnlyInTheDamagedFileSurviveTheRepair) {
    const std::string kOld = "OLD9:filer-old:u:1:0:0:x:0";
    // Systems registered after the backup was made, then a torn length.
    spit(dat, recordFile({kA, kB}) + std::string("\x05\x00", 2));
    spit(back, recordFile({kOld}));
    // The order shows the sources: first what was read before the damage, then what only the
    // backup holds.
    EXPECT_EQ(loadIds(), (std::vector<std::string>{"A1", "B2", "OLD9"}));
    EXPECT_EQ(checkStatus(&st), 0);

    // Both files hold C before their damage: C once, and the double damage
    // is still reported.
    freshList();
    spit(dat, recordFile({kC}) + "\x01");
    spit(back, recordFile({kC}) + "\x01");
    EXPECT_EQ(loadIds(), (std::vector<std::string>{"C3"}));
    EXPECT_STREQ(st.message, "Corrupt FILER_FILE AND FILER_BAK\n");
}

TEST_F(RegistryDir, FailedSetAsideKeepsTheBackup) {
    // The damaged file cannot be moved to ".err": a non-empty folder stands there.
    const std::string damaged = recordFile({kA}) + "\x01";
    spit(dat, damaged);
    spit(back, recordFile({kB}));
    // A file cannot be renamed onto a folder, and the content keeps the folder from being removed
    // as an empty one.
    fs::create_directories(err / "keep");
    // B2 is missing because the repair stops once the damaged file cannot be set aside. Going on
    // would overwrite it with the backup.
    EXPECT_EQ(loadIds(), (std::vector<std::string>{"A1"}));
    EXPECT_TRUE(posted("Failed to rename .dat file to .err file\n"));
    EXPECT_EQ(slurp(dat), damaged);
    EXPECT_EQ(slurp(back), recordFile({kB}));
    fs::remove_all(err);
}

TEST_F(RegistryDir, DamagedFileWithoutBackupLeavesNoRegistry) {
    const std::string damaged = recordFile({kA}) + "\x01";
    spit(dat, damaged);
    EXPECT_EQ(loadIds(), (std::vector<std::string>{"A1"}));
    // The missing backup is posted as a warning only. The call still succeeds with the record read
    // before the damage, although no registry file is left.
    EXPECT_EQ(checkStatus(&st), 0);
    EXPECT_FALSE(fs::exists(dat));
    EXPECT_EQ(slurp(err), damaged);
    EXPECT_TRUE(posted("Failed to rename FILER_BAK to FILER_FILE \n"));
}

TEST_F(RegistryDir, BothDamagedRemovesBoth) {
    // Seven bytes hold a full length and three characters, while the three bytes of the backup end
    // inside the length. Neither file gives a record.
    spit(dat, recordFile({kA}).substr(0, 7));
    spit(back, recordFile({kB}).substr(0, 3));
    EXPECT_TRUE(loadIds().empty());
    ASSERT_EQ(checkStatus(&st), 1);
    EXPECT_STREQ(st.message, "Corrupt FILER_FILE AND FILER_BAK\n");
    // This failure goes to both sinks and into the status, whereas a repair that works posts its
    // warning and leaves the status without a failure.
    EXPECT_TRUE(posted("Corrupt FILER_FILE AND FILER_BAK\n", true));
    EXPECT_TRUE(posted("Corrupt FILER_FILE AND FILER_BAK\n", false));
    EXPECT_FALSE(fs::exists(dat));
    EXPECT_FALSE(fs::exists(back));
    EXPECT_TRUE(fs::exists(err));
}

TEST_F(RegistryDir, RunningOutOfMemoryNeverTouchesTheFiles) {
    const std::string bytes = recordFile({kA, kB});
    spit(dat, bytes);
    spit(back, bytes);
    // Every failure line names an operation a host knows, never a helper.
    const std::set<std::string> operations = {
        "buildDatFilePath", "buildFilerDatPath", "buildFilerBackPath", "buildFilerErrPath",
        "getFilersFromDiskFile", "getStringAsFiler", "createFiler"};
    // Each round lets a later allocation fail, until n passes the last one and the load succeeds.
    // A failed allocation must not be taken for damage, since the repair would then set aside a
    // good file.
    for (long n = 1;; n++) {
        SCOPED_TRACE(n);
        clearULDARStatus(&st);
        freshList();
        wsi::failAllocationAt(n);
        std::vector<std::string> ids = loadIds();
        wsi::failAllocationAt(0);
        EXPECT_EQ(slurp(dat), bytes);
        EXPECT_EQ(slurp(back), bytes);
        EXPECT_FALSE(fs::exists(err));
        for (const Message &m : gMessages) {
            if (m.source != "ULDARStatus") continue;
            size_t in = m.text.find(" in "), paren = m.text.find("(): ");
            // Cuts the name out from between " in " and "(): ". The 4 is the length of " in ".
            ASSERT_TRUE(in != std::string::npos && paren != std::string::npos) << m.text;
            EXPECT_TRUE(operations.count(m.text.substr(in + 4, paren - in - 4))) << m.text;
        }
        gMessages.clear();
        if (checkStatus(&st) == 0) {
            // Success has to mean that both records were read, and not that a failure was
            // swallowed and the list left short.
            EXPECT_EQ(ids.size(), 2u);
            break;
        }
        ASSERT_LT(n, 40);
    }
}

TEST_F(RegistryDir, BackupCopyIsExactAndOwnerOnly) {
    const std::string bytes = recordFile({kA, kB});
    spit(dat, bytes);
    // With a mask of 0 the system takes no permission bits away, so 0600 below can only come from
    // copyFilerDat itself.
    mode_t old = umask(0);
    copyFilerDat(&st, dat.c_str(), back.c_str());
    umask(old);
    EXPECT_EQ(checkStatus(&st), 0);
    EXPECT_EQ(slurp(back), bytes);
    struct stat sb {};
    ASSERT_EQ(stat(back.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0600u);

    // A missing source is no failure and leaves the target alone.
    copyFilerDat(&st, (dir / "absent").c_str(), back.c_str());
    EXPECT_EQ(checkStatus(&st), 0);
    EXPECT_EQ(slurp(back), bytes);

    // The parent folder does not exist, so the target cannot be opened. The failure names the full
    // target path.
    copyFilerDat(&st, dat.c_str(), (dir / "no" / "such").c_str());
    ASSERT_EQ(checkStatus(&st), 1);
    EXPECT_EQ(std::string(st.message), "Unable to open " + (dir / "no" / "such").string());
}

TEST(RecordReader, ReadsOneRecordOrSaysWhy) {
    struct Case {
        std::string bytes;
        const char *failure;  // null: no failure
        std::string text;     // what the buffer then holds
    };
    // A stream that ends before a record is no failure, but one that ends inside a length or a
    // text is. "abcNEXT" shows that only the announced three characters are taken. FF 03 is 1023,
    // the longest text accepted; 00 04 is 1024 and leaves the buffer empty, while a text cut short
    // leaves what was read. The errno is 0 because running out of bytes is no system error.
    const Case cases[] = {
        {"", nullptr, ""},
        {std::string("\x03\x00\x00\x00" "abcNEXT", 11), nullptr, "abc"},
        {std::string("\x00\x00\x00\x00", 4), nullptr, ""},
        {std::string("\x03\x00", 2), "Unable to read string length, errno: 0", ""},
        {std::string("\x05\x00\x00\x00" "ab", 6), "Unable to read Filer string, errno: 0", "ab"},
        {std::string("\x00\x04\x00\x00", 4) + std::string(1024, 'x'),
         "Unable to read Filer string, errno: 0", ""},
        {std::string("\xff\x03\x00\x00", 4) + std::string(1023, 'y'), nullptr,
         std::string(1023, 'y')},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bytes.size());
        FILE *f = tmpfile();
        ASSERT_NE(f, nullptr);
        fwrite(c.bytes.data(), 1, c.bytes.size(), f);
        rewind(f);
        // One byte more than the reader may use. It starts as zero and is checked below, so a
        // write past the end would show.
        char buffer[FILER_RECORD_BUFFER + 1] = {};
        ULDARStatus st{1, nullptr};
        readFilerFromDisk(&st, f, buffer);
        fclose(f);
        if (c.failure) {
            ASSERT_EQ(checkStatus(&st), 1);
            EXPECT_STREQ(st.message, c.failure);
        } else {
            EXPECT_EQ(checkStatus(&st), 0) << st.message;
        }
        EXPECT_EQ(std::string(buffer), c.text);
        EXPECT_EQ(buffer[FILER_RECORD_BUFFER], '\0');
        clearULDARStatus(&st);
    }

    // No buffer: a failure, and the record stays unread for a later call.
    FILE *f = tmpfile();
    ASSERT_NE(f, nullptr);
    fwrite("\x03\x00\x00\x00" "abc", 1, 7, f);
    rewind(f);
    ULDARStatus st{1, nullptr};
    readFilerFromDisk(&st, f, nullptr);
    ASSERT_EQ(checkStatus(&st), 1);
    EXPECT_STREQ(st.message, "Unable to read Filer string, errno: 22");
    clearULDARStatus(&st);
    char buffer[FILER_RECORD_BUFFER] = {};
    // Reads the same stream without a rewind. Getting "abc" shows that the refused call had not
    // even consumed the length.
    readFilerFromDisk(&st, f, buffer);
    fclose(f);
    EXPECT_EQ(checkStatus(&st), 0);
    EXPECT_STREQ(buffer, "abc");
}

TEST(RecordWriter, RefusesWhatCannotBeWritten) {
    ULDARStatus st{1, nullptr};
    char *buf = nullptr;
    size_t size = 0;
    FILE *mem = open_memstream(&buf, &size);
    // One character above the limit of 1023 that the reader accepts, so a record that could not be
    // read back is refused on writing.
    writeFilerToDisk(&st, mem, std::string(1024, 'x').c_str());
    ASSERT_EQ(checkStatus(&st), 1);
    EXPECT_STREQ(st.message, "Unable to write string, length 1024 is above 1023");
    writeFilerToDisk(&st, mem, nullptr);
    fclose(mem);
    // Nothing was written, not even the length, which would have left a damaged file behind.
    EXPECT_EQ(size, 0u);
    free(buf);

    FILE *readOnly = fopen("/dev/null", "rb");
    ASSERT_NE(readOnly, nullptr);
    // The status still holds the earlier failure, and the new one takes its place. The stream is
    // open for reading only, so the length, which goes first, is what fails, with errno 9 (EBADF).
    writeFilerToDisk(&st, readOnly, "abc");
    fclose(readOnly);
    ASSERT_EQ(checkStatus(&st), 1);
    EXPECT_STREQ(st.message, "Unable to write string length, errno: 9");
    clearULDARStatus(&st);
}

TEST(RegistryPaths, FromPegasusHome) {
    const std::string home = "/srv/cim/" + std::string(300, 'h');  // longer than a Windows path
    setenv("PEGASUS_HOME", home.c_str(), 1);
    ULDARStatus st{1, nullptr};
    struct Builder {
        char *(*build)(ULDARStatus *);
        const char *name;
    };
    const Builder builders[] = {{buildFilerDatPath, "cfilers.dat"},
                                {buildFilerBackPath, "cfilers.dat.back"},
                                {buildFilerTmpPath, "cfilers.dat.tmp"},
                                {buildFilerErrPath, "cfilers.dat.err"}};
    for (const Builder &b : builders) {
        // The caller owns the path and releases it with wsifree.
        char *path = b.build(&st);
        ASSERT_NE(path, nullptr);
        EXPECT_EQ(std::string(path), home + "/" + b.name);
        wsifree(path);
    }
    char *d = buildDatFilePath(&st);
    EXPECT_EQ(std::string(d), home);
    wsifree(d);

    wsi::failAllocationAt(2);  // the path after the directory
    EXPECT_EQ(buildFilerDatPath(&st), nullptr);
    wsi::failAllocationAt(0);
    ASSERT_EQ(checkStatus(&st), 1);
    EXPECT_STREQ(st.message, "Insufficient meomory");
    // A failed status record on entry gives no path.
    EXPECT_EQ(buildFilerErrPath(&st), nullptr);
    clearULDARStatus(&st);
    unsetenv("PEGASUS_HOME");
}

TEST(RegistryPaths, WithoutPegasusHomeTwoLevelsAboveTheExecutable) {
    // Null stands for a variable that is not set, "" for one that is set but empty. Both must lead
    // to the folder of the executable.
    for (const char *value : {static_cast<const char *>(nullptr), ""}) {
        if (value) {
            setenv("PEGASUS_HOME", value, 1);
        } else {
            unsetenv("PEGASUS_HOME");
        }
        char exe[4096] = {};
        // readlink adds no terminator. The zeroed buffer and the byte held back supply it.
        ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
        ULDARStatus st{1, nullptr};
        char *path = buildFilerDatPath(&st);
        ASSERT_NE(path, nullptr);
        EXPECT_EQ(fs::path(path), fs::path(exe).parent_path().parent_path() / "cfilers.dat");
        wsifree(path);
    }
    unsetenv("PEGASUS_HOME");

    // The last two parts are cut off: "/A/B/bin/server" loses "server" and "bin". With too few
    // levels the result is empty, and a name without a slash comes back unchanged.
    const std::pair<const char *, const char *> cuts[] = {
        {"/A/B/bin/server", "/A/B"}, {"/bin/server", ""}, {"/server", ""}, {"server", "server"}};
    for (const auto &[exe, dir] : cuts) EXPECT_EQ(registry::dirTwoLevelsUp(exe), dir) << exe;
}

}  // namespace
