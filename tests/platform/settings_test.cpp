/*
 * Checks the settings store, which keeps named, typed values in records, one file for each record,
 * under a directory that is set for the whole process. Tests save single values or a batch through
 * Writer and Commit, then read them back one by one or through a Snapshot. Others go beneath the
 * interface: they damage or build a record's file byte by byte and use Reseal to make its checksum
 * valid again, so that the reader has to judge the structure. The fixture gives each of its tests
 * a temporary directory, so file counts start from nothing.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/settings/settings.h"
#include "support/fixtures.h"

namespace fs = std::filesystem;
namespace st = plat::settings;

namespace {

// Lists folders as well as files, at every depth, so stray temporary files and directories show up
// in the counts. Throws if `dir` does not exist.
std::vector<fs::path> FilesIn(const std::string& dir) {
    std::vector<fs::path> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        out.push_back(e.path());
    }
    return out;
}

// A file that cannot be opened gives an empty vector, not an error. The stream buffer iterator
// skips no white space, which would lose bytes of a binary file.
std::vector<uint8_t> ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Truncates first, so a shorter content leaves no tail of the old one behind. The truncation cases
// below depend on this.
void WriteFile(const fs::path& p, const std::vector<uint8_t>& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

class Settings : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so no record passes from one to the next.
    kyrtest::TempSettingsDir dir_;
};

TEST_F(Settings, EachTypeRoundTripsAndTypesDoNotMix) {
    // Zero bytes at both ends show that the length is stored and not found by looking for a NUL.
    const uint8_t blob[] = {0, 1, 2, 0xFF, 0};
    ASSERT_TRUE(st::WriteDword("KYRFluvUlb", "Exposure", 0xDEADBEEF));
    ASSERT_TRUE(st::WriteBytes("KYRFluvUlb", "AutoBL", blob, sizeof(blob)));
    // A value of no bytes is still a value: reading it succeeds with length 0, unlike a missing
    // one.
    ASSERT_TRUE(st::WriteBytes("KYRFluvUlb", "BMPPATH", nullptr, 0));
    ASSERT_TRUE(st::WriteText("KYRFluvUlb", "Name", "dark.bmp"));

    uint32_t dw = 0;
    EXPECT_TRUE(st::ReadDword("KYRFluvUlb", "Exposure", &dw));
    EXPECT_EQ(dw, 0xDEADBEEFu);

    uint8_t buf[16] = {};
    // The length goes in as the room in the buffer and comes out as the size of the value, so it
    // has to be set again before each read.
    size_t len = sizeof(buf);
    EXPECT_TRUE(st::ReadBytes("KYRFluvUlb", "AutoBL", buf, &len));
    EXPECT_EQ(len, sizeof(blob));
    EXPECT_EQ(std::memcmp(buf, blob, sizeof(blob)), 0);
    len = sizeof(buf);
    EXPECT_TRUE(st::ReadBytes("KYRFluvUlb", "BMPPATH", buf, &len));
    EXPECT_EQ(len, 0u);

    char text[16];
    len = sizeof(text);
    EXPECT_TRUE(st::ReadText("KYRFluvUlb", "Name", text, &len));
    EXPECT_EQ(len, 9u);  // with the NUL
    EXPECT_STREQ(text, "dark.bmp");

    // A value read as another type, a missing value and a missing record are all "no value".
    len = sizeof(buf);
    EXPECT_FALSE(st::ReadDword("KYRFluvUlb", "AutoBL", &dw));
    EXPECT_FALSE(st::ReadBytes("KYRFluvUlb", "Exposure", buf, &len));
    len = sizeof(text);
    EXPECT_FALSE(st::ReadText("KYRFluvUlb", "AutoBL", text, &len));
    EXPECT_FALSE(st::ReadDword("KYRFluvUlb", "Gain", &dw));
    EXPECT_FALSE(st::ReadDword("KYRLompVyr", "Exposure", &dw));

    // ReadAny ignores the type.
    st::Type type{};
    len = sizeof(buf);
    EXPECT_TRUE(st::ReadAny("KYRFluvUlb", "Exposure", buf, &len, &type));
    EXPECT_EQ(type, st::Type::Dword);
    EXPECT_EQ(len, 4u);
    // A dword is handed out low byte first: 0xDEADBEEF starts with 0xEF.
    EXPECT_EQ(buf[0], 0xEF);
}

TEST_F(Settings, TooSmallBufferIsUntouchedAndTellsTheSizeNeeded) {
    ASSERT_TRUE(st::WriteBytes("R", "b", "12345678", 8));
    ASSERT_TRUE(st::WriteText("R", "t", "abcd"));
    uint8_t buf[16];
    std::memset(buf, 0xAA, sizeof(buf));
    // One byte less than the value's 8.
    size_t len = 7;
    EXPECT_FALSE(st::ReadBytes("R", "b", buf, &len));
    EXPECT_EQ(len, 8u);
    char text[16];
    std::memset(text, 0x55, sizeof(text));
    len = 4;  // room for the characters but not the NUL
    EXPECT_FALSE(st::ReadText("R", "t", text, &len));
    EXPECT_EQ(len, 5u);
    len = 2;
    EXPECT_FALSE(st::ReadAny("R", "b", buf, &len));
    EXPECT_EQ(len, 8u);
    // Neither failed read of "b" may have written a part of the value.
    for (uint8_t b : buf) {
        ASSERT_EQ(b, 0xAA);
    }
    for (char c : text) {
        ASSERT_EQ(c, 0x55);
    }
    // Without a length the room in the buffer is unknown, so the read is refused.
    EXPECT_FALSE(st::ReadBytes("R", "b", buf, nullptr));
    EXPECT_FALSE(st::ReadDword("R", "b", nullptr));
}

TEST_F(Settings, UpdatesKeepOtherValuesAndLeaveOneFile) {
    for (uint32_t i = 0; i < 20; ++i) {
        // Names v0 to v4 are each written four times, and the last write counts: v4 gets 4, 9, 14
        // and then 19.
        ASSERT_TRUE(st::WriteDword("Model", "v" + std::to_string(i % 5), i));
    }
    st::Writer w("Model");
    w.Dword("v0", 100);
    w.Text("path", "x");
    w.Bytes("flag", "\x01", 1);
    ASSERT_TRUE(w.Commit());
    uint32_t v = 0;
    ASSERT_TRUE(st::ReadDword("Model", "v0", &v));
    EXPECT_EQ(v, 100u);
    // The batch did not name v4, so Commit has to carry it over from the record on disk.
    ASSERT_TRUE(st::ReadDword("Model", "v4", &v));
    EXPECT_EQ(v, 19u);

    EXPECT_TRUE(st::DeleteValue("Model", "v4"));
    // Deleting reports whether there was something to delete, so the second call fails.
    EXPECT_FALSE(st::DeleteValue("Model", "v4"));
    EXPECT_FALSE(st::ReadDword("Model", "v4", &v));
    EXPECT_TRUE(st::ReadDword("Model", "v3", &v));

    // Atomic replacement leaves no temp files behind.
    auto files = FilesIn(dir_.Path());
    ASSERT_EQ(files.size(), 1u);
    // The first and last dot are the same one, so the name has no second suffix such as a
    // temporary file might carry.
    EXPECT_EQ(files[0].filename().string().find('.'), files[0].filename().string().rfind('.'));

    // Deleting the record removes its file, where DeleteValue above kept it for the values left.
    EXPECT_TRUE(st::DeleteRecord("Model"));
    EXPECT_FALSE(st::ReadDword("Model", "v3", &v));
    EXPECT_TRUE(FilesIn(dir_.Path()).empty());
}

TEST_F(Settings, MissingDirectoriesAreCreated) {
    // None of the three levels exists yet, so the write has to create them all.
    std::string nested = dir_.Path() + "/a/b/c";
    st::SetDirectory(nested);
    EXPECT_EQ(st::Directory(), nested);
    ASSERT_TRUE(st::WriteDword("M", "x", 1));
    EXPECT_EQ(FilesIn(nested).size(), 1u);
}

// A folder that cannot be written loses the values, and says once which file and why.
TEST_F(Settings, AFolderThatCannotBeWrittenIsReportedOnce) {
    // A regular file stands where a folder is needed. That fails for every user, while a folder
    // without write permission would not stop root.
    WriteFile(dir_.Path() + "/afile", {1, 2, 3});
    const std::string dir = dir_.Path() + "/afile/settings";
    st::SetDirectory(dir);
    kyrtest::LogCapture log;
    st::Writer w("KYRFluvVyr");
    w.Dword("Gain", 40);
    EXPECT_FALSE(w.Commit());
    // Fails for the same file and reason as the Commit above, this time through the single-value
    // call, and must add nothing to the log.
    EXPECT_FALSE(st::WriteDword("KYRFluvVyr", "Gain", 40));
    const std::string text = log.Text();
    const std::string expected = "settings: " + dir + "/KYRFluvVyr.kset could not be written: "
                                 "cannot create the folder " + dir + " (Not a directory)\n";
    // Compares the whole log, so a second message would fail the test as surely as a wrong one.
    EXPECT_EQ(text, expected);
}

// The common reflected CRC-32, as in zlib, worked out bit by bit: the nine characters "123456789"
// give 0xCBF43926. Kept apart from the store's own code, so files made here check that code's
// checksum too.
uint32_t Crc32(const uint8_t* p, size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) {
            c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
    }
    return c ^ 0xFFFFFFFFu;
}

// Rewrites the trailing checksum so that only the structure can reject the file.
void Reseal(std::vector<uint8_t>* f) {
    // Covers everything but the last four bytes, which then take the sum low byte first. The file
    // must have at least four bytes, or the unsigned subtraction wraps.
    uint32_t crc = Crc32(f->data(), f->size() - 4);
    for (int i = 0; i < 4; ++i) {
        (*f)[f->size() - 4 + static_cast<size_t>(i)] = static_cast<uint8_t>(crc >> (8 * i));
    }
}

TEST_F(Settings, DamagedOrForeignFilesReadAsNoValue) {
    ASSERT_TRUE(st::WriteDword("M", "Gain", 7));
    auto files = FilesIn(dir_.Path());
    ASSERT_EQ(files.size(), 1u);
    const fs::path file = files[0];
    const std::vector<uint8_t> good = ReadFile(file);
    // Layout: magic 8, count 4, type 1, nameLen 2, "Gain" 4, dataLen 4, data 4, crc 4.
    ASSERT_EQ(good.size(), 31u);

    // Puts `bytes` in the place of the record's file and expects both the typed and the untyped
    // read to find nothing. The reads must go to the file each time, not to values remembered from
    // the write.
    auto readsNothing = [&](const std::vector<uint8_t>& bytes, const std::string& what) {
        WriteFile(file, bytes);
        uint32_t v = 0;
        uint8_t buf[64];
        size_t len = sizeof(buf);
        EXPECT_FALSE(st::ReadDword("M", "Gain", &v)) << what;
        EXPECT_FALSE(st::ReadAny("M", "Gain", buf, &len)) << what;
    };
    // Every length from 0 to 30, so the cut falls once at each place within each field.
    for (size_t n = 0; n < good.size(); ++n) {
        readsNothing(std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(n)),
                     "truncated to " + std::to_string(n));
    }
    for (size_t i = 0; i < good.size(); ++i) {
        auto bad = good;
        // One bit changed and the checksum left as it was. The checksum's own four bytes get their
        // turn as well.
        bad[i] ^= 0x40;
        readsNothing(bad, "byte flipped at " + std::to_string(i));
    }
    // Length, count and type fields that lie, with a valid checksum.
    struct Field {
        // Where a number sits in the file, how many bytes it takes, and the false values to try
        // there.
        size_t offset;
        size_t width;
        const char* what;
        std::vector<uint32_t> values;
    };
    // The true values are count 1, name length 4 and data length 4. Huge ones test that adding
    // them to a position cannot overflow; near misses shift what follows. With name length 5 the
    // name takes in the 0x04 after "Gain", and the next four bytes, 00 00 00 07, read as a data
    // length of 0x07000000, far past the end.
    const Field fields[] = {{8, 4, "count", {0xFFFFFFFFu, 0x7FFFFFFFu, 2u}},
                            {13, 2, "name length", {0xFFFFu, 0x4000u, 5u, 3u, 0u}},
                            {19, 4, "data length", {0xFFFFFFFFu, 0x80000000u, 5u, 2u, 0u}},
                            {12, 1, "type", {0u, 4u, 0xFFu}}};
    for (const Field& f : fields) {
        for (uint32_t value : f.values) {
            auto bad = good;
            for (size_t k = 0; k < f.width; ++k) {
                bad[f.offset + k] = static_cast<uint8_t>(value >> (8 * k));
            }
            // Has to follow the change, as the sum covers the changed bytes. Otherwise the
            // checksum would reject the file before its structure is looked at.
            Reseal(&bad);
            readsNothing(bad, std::string(f.what) + " = " + std::to_string(value));
        }
    }
    readsNothing(std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'}, "foreign text");
    readsNothing(std::vector<uint8_t>(1 << 16, 0xFF), "foreign binary");

    // A damaged record is replaced by the next write.
    ASSERT_TRUE(st::WriteDword("M", "Gain", 9));
    uint32_t v = 0;
    EXPECT_TRUE(st::ReadDword("M", "Gain", &v));
    EXPECT_EQ(v, 9u);
}

// A record that lists a name many times (made by something else): every read finds the first,
// and the next save writes each name once, whatever else it changes.
TEST_F(Settings, ASaveWritesEachNameOnce) {
    ASSERT_TRUE(st::WriteDword("M", "Offset", 3));
    const fs::path file = FilesIn(dir_.Path()).at(0);
    // A file of "Gain" 20,000 times (7 first, then 1, 2, ...) and "Offset" once.
    std::vector<uint8_t> f = ReadFile(file);
    f.resize(8);  // the magic
    // Appends the low `bytes` bytes of `v`, lowest first, as the file stores its numbers.
    auto put = [&](uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            f.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    constexpr uint32_t kCopies = 20000;
    // One more than the copies of "Gain", for the "Offset" that ends the list.
    put(kCopies + 1, 4);
    for (uint32_t i = 0; i <= kCopies; ++i) {
        const std::string name = i < kCopies ? "Gain" : "Offset";
        put(static_cast<uint8_t>(st::Type::Dword), 1);
        put(name.size(), 2);
        f.insert(f.end(), name.begin(), name.end());
        put(4, 4);
        // The first "Gain" is 7 and the later ones are 1 to 19,999. "Offset" comes at i = 20,000
        // and so holds kCopies, not the 3 written at the start.
        put(i == 0 ? 7 : i, 4);
    }
    // Room for the checksum, which Reseal fills in.
    put(0, 4);
    Reseal(&f);
    WriteFile(file, f);
    uint32_t v = 0;
    ASSERT_TRUE(st::ReadDword("M", "Gain", &v));
    EXPECT_EQ(v, 7u);

    // Both passes work on the same record. The first adds "Exposure" and has to keep the first
    // "Gain", 7, while dropping the other copies; the second sets "Gain" to 9.
    for (const bool sameName : {false, true}) {
        SCOPED_TRACE(sameName ? "Gain saved" : "another name saved");
        st::Writer w("M");
        w.Dword(sameName ? "Gain" : "Exposure", sameName ? 9 : 100);
        ASSERT_TRUE(w.Commit());
        // magic 8, count 4, three values of at most 19 bytes (1 + 2 + 8 + 4 + 4), crc 4
        EXPECT_LE(ReadFile(file).size(), 8u + 4u + 3u * 19u + 4u);
        ASSERT_TRUE(st::ReadDword("M", "Gain", &v));
        EXPECT_EQ(v, sameName ? 9u : 7u);
        ASSERT_TRUE(st::ReadDword("M", "Offset", &v));
        EXPECT_EQ(v, kCopies);
    }
    // No later copy may come to light once the value is deleted.
    EXPECT_TRUE(st::DeleteValue("M", "Gain"));
    EXPECT_FALSE(st::ReadDword("M", "Gain", &v));
}

TEST_F(Settings, SnapshotOpensOnlyAnExistingRecordAndReadsAnyType) {
    st::Snapshot snap;
    EXPECT_FALSE(snap.Open("M"));
    uint8_t buf[8] = {};
    size_t len = sizeof(buf);
    // After a failed Open the snapshot holds no values, and reading from it is allowed.
    EXPECT_FALSE(snap.Read("Gain", buf, &len));

    // The bytes of 0x12345678, lowest first. Read takes no notice of the type, so the bytes value
    // and the dword give the same four.
    const uint8_t four[4] = {0x78, 0x56, 0x34, 0x12};
    ASSERT_TRUE(st::WriteBytes("M", "Gain", four, sizeof four));
    ASSERT_TRUE(st::WriteDword("M", "Exposure", 0x12345678));
    ASSERT_TRUE(snap.Open("M"));
    for (const char* name : {"Gain", "Exposure"}) {
        len = sizeof(buf);
        ASSERT_TRUE(snap.Read(name, buf, &len)) << name;
        EXPECT_EQ(len, 4u) << name;
        EXPECT_EQ(std::memcmp(buf, four, 4), 0) << name;
    }
    st::Type type{};
    len = 2;  // too small: untouched, the size and type told
    EXPECT_FALSE(snap.Read("Exposure", buf, &len, &type));
    EXPECT_EQ(len, 4u);
    EXPECT_EQ(type, st::Type::Dword);

    // The snapshot keeps what it read; a damaged record still exists, with no values.
    ASSERT_TRUE(st::DeleteValue("M", "Gain"));
    len = sizeof(buf);
    // "Gain" is gone from the file by now but was there when the snapshot was opened.
    EXPECT_TRUE(snap.Read("Gain", buf, &len));
    WriteFile(FilesIn(dir_.Path()).at(0), {'n', 'o', 't', ' ', 'o', 'u', 'r', 's'});
    EXPECT_TRUE(snap.Open("M"));
    len = sizeof(buf);
    // The earlier Open had read "Exposure", so opening again must also drop the old values.
    EXPECT_FALSE(snap.Read("Exposure", buf, &len));
}

// Something other than a regular file in a record's place (here a FIFO, whose open for reading
// would wait for a writer for ever) reads as no record at once; a write replaces it.
TEST_F(Settings, ARecordThatIsNotARegularFileIsRefusedWithoutBlocking) {
    kyrtest::ScopedFifo fifo(dir_.Path() + "/M.kset");
    uint32_t v = 0;
    // Starts as true, so the check below also fails if the calls never get as far as Open.
    bool opened = true;
    // A blocked open would hang the whole test program, so the calls run under a time limit.
    EXPECT_TRUE(fifo.ReturnsWithin(10, [&] {
        EXPECT_FALSE(st::ReadDword("M", "Gain", &v));
        st::Snapshot snap;
        opened = snap.Open("M");
    }));
    EXPECT_FALSE(opened);
    EXPECT_TRUE(fifo.ReturnsWithin(10, [&] { EXPECT_TRUE(st::WriteDword("M", "Gain", 5)); }));
    EXPECT_TRUE(st::ReadDword("M", "Gain", &v));
    EXPECT_EQ(v, 5u);
}

TEST_F(Settings, HostileRecordNamesStayInsideTheDirectory) {
    // The store sits one level inside this test's own directory, so anything that escapes it lands
    // where nothing else writes (a shared temporary directory may hold an "x" of its own).
    const fs::path parent = dir_.Path();
    const std::string base = "store";
    const fs::path store = parent / base;
    fs::create_directory(store);
    st::SetDirectory(store.string());
    // Besides paths that climb out, the list has names that look escaped already: if a percent
    // sign were not escaped itself, "%2E%2E" could share a file with "..". The name with a NUL
    // needs its length given, or it would end at "nul".
    const std::vector<std::string> names = {"../x",
                                            "a/b",
                                            "..",
                                            ".",
                                            "/etc/passwd",
                                            "%2E%2E",
                                            "..%2F",
                                            "a\\b",
                                            std::string("nul\0in", 6),
                                            "~",
                                            "../" + base + "-escape",
                                            "KYRFluvUlb"};
    uint32_t i = 0;
    for (const auto& name : names) {
        // Each name stores its own number, 0 to 11. Two names that shared a file would leave the
        // later number for both, and the reading loop would see it.
        ASSERT_TRUE(st::WriteDword(name, "id", i++)) << name;
    }
    i = 0;
    for (const auto& name : names) {
        uint32_t v = 0xFFFF;
        EXPECT_TRUE(st::ReadDword(name, "id", &v)) << name;
        EXPECT_EQ(v, i++) << name;
    }
    auto files = FilesIn(store.string());
    // As many files as names, so no two names met in one file and none went elsewhere.
    EXPECT_EQ(files.size(), names.size());
    for (const auto& f : files) {
        EXPECT_EQ(f.parent_path(), store) << f;
        EXPECT_TRUE(fs::is_regular_file(f)) << f;
    }
    EXPECT_EQ(FilesIn(parent.string()).size(), names.size() + 1);  // the store and its files
    EXPECT_FALSE(fs::exists(parent / "x"));
    // This neighbour's path begins with the store's own path, so a plain comparison of prefixes
    // would take it for something inside.
    EXPECT_FALSE(fs::exists(parent / (base + "-escape")));

    // No file name for an empty or over-long record name.
    uint32_t v = 0;
    EXPECT_FALSE(st::WriteDword("", "id", 1));
    EXPECT_FALSE(st::ReadDword("", "id", &v));
    EXPECT_FALSE(st::WriteDword(std::string(300, '/'), "id", 1));
    EXPECT_FALSE(st::DeleteRecord(""));
    EXPECT_EQ(FilesIn(store.string()).size(), names.size());
    st::SetDirectory(dir_.Path());
}

TEST(SettingsDirectory, ComesFromTheEnvironment) {
    struct Saved {
        // The optional tells a variable that was not set from one set to nothing. The value is
        // copied, since the pointer from getenv may not survive the setenv calls below.
        const char* name;
        std::optional<std::string> value;
    };
    std::vector<Saved> saved;
    for (const char* n : {"KYR_SETTINGS_DIR", "XDG_CONFIG_HOME", "HOME"}) {
        const char* v = std::getenv(n);
        saved.push_back({n, v ? std::optional<std::string>(v) : std::nullopt});
    }
    st::SetDirectory("");
    setenv("HOME", "/home/someone", 1);
    setenv("XDG_CONFIG_HOME", "/cfg", 1);
    setenv("KYR_SETTINGS_DIR", "/explicit", 1);
    // All three variables are set here, then removed from the strongest down. KYR_SETTINGS_DIR is
    // used as it stands, while the other two get a folder added.
    EXPECT_EQ(st::Directory(), "/explicit");
    unsetenv("KYR_SETTINGS_DIR");
    EXPECT_EQ(st::Directory(), "/cfg/kyrcam");
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(st::Directory(), "/home/someone/.config/kyrcam");
    st::SetDirectory("/override");
    // A directory set by call wins over the environment, here over HOME.
    EXPECT_EQ(st::Directory(), "/override");
    st::SetDirectory("");
    // The environment belongs to the whole process, so later tests would otherwise see the made-up
    // paths.
    for (const auto& s : saved) {
        if (s.value) {
            setenv(s.name, s.value->c_str(), 1);
        } else {
            unsetenv(s.name);
        }
    }
}

// All threads save to one record, and a save has to keep the values already there. If two saves
// overlapped, the later would write back a record without the other's value, so reading, changing
// and replacing must happen as one step.
TEST(SettingsConcurrency, ParallelWritersLoseNoValue) {
    kyrtest::TempSettingsDir dir;
    constexpr int kThreads = 4;
    constexpr int kValues = 15;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([t] {
            for (int i = 0; i < kValues; ++i) {
                st::WriteDword("Shared", "t" + std::to_string(t) + "v" + std::to_string(i),
                               static_cast<uint32_t>(t * 100 + i));
                uint32_t v = 0;
                // Reads while others write. The result is not checked, as "t0v0" may not have been
                // written yet.
                st::ReadDword("Shared", "t0v0", &v);
            }
        });
    }
    for (auto& w : writers) {
        w.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kValues; ++i) {
            uint32_t v = 0;
            ASSERT_TRUE(
                st::ReadDword("Shared", "t" + std::to_string(t) + "v" + std::to_string(i), &v));
            // The number names its writer: t2v7 must hold 207.
            EXPECT_EQ(v, static_cast<uint32_t>(t * 100 + i));
        }
    }
}

}  // namespace
