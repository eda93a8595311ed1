// Settings store: one file per record.
//
// File format (little-endian), version 1:
//   "KYRSET" 0x00 0x01        magic and version (8 bytes)
//   uint32 count              number of values
//   count x { uint8 type, uint16 nameLen, name bytes, uint32 dataLen, data bytes }
//   uint32 crc                CRC-32 of everything before it
// Every length is checked against what is left of the file; a file that does not parse exactly
// reads as an empty record.
#include "platform/settings/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string_view>

#include "platform/os/debug_out.h"
#include "platform/os/file.h"

namespace plat::settings {
namespace {

// Turns each record into one checksummed file and back. A read takes FileLock, finds the path from
// the directory rules and the encoded record name, loads and parses the whole file, then copies
// one value out. A write does the same load, changes the values in memory and replaces the whole
// file while still holding the lock, so threads of this process don't overwrite each other's
// changes. Functions ending in Locked expect the caller to hold FileLock. Nothing is cached
// between calls except the directory override, the read counts and the set of failures already
// reported.
constexpr uint8_t kMagic[8] = {'K', 'Y', 'R', 'S', 'E', 'T', 0x00, 0x01};
// 64 MiB, applied both when loading and when storing, so a file that StoreLocked accepts is never
// too large for LoadLocked.
constexpr size_t kMaxFileSize = 64u << 20;
// Counted in bytes, and well within the 16-bit name length field of the file format.
constexpr size_t kMaxNameLen = 16383;
// Applies to the encoded name before the suffix. The temp name in StoreLocked adds a dot, the
// suffix and seven more characters, 213 in all, which still fits the usual 255-byte limit for a
// file name.
constexpr size_t kMaxFileNameLen = 200;
constexpr char kSuffix[] = ".kset";

using Value = StoredValue;
using Record = std::vector<Value>;

// One lock for all records and for the shared state below. It is not recursive, so a function that
// takes it must call only the Locked helpers, not the public functions.
std::mutex& FileLock() {
    static std::mutex m;
    return m;
}

// Guarded by FileLock; an empty string means no override.
std::string& OverrideDir() {
    static std::string dir;
    return dir;
}

// Each entry is the CRC remainder of one byte, made by eight shift steps with the bit-reversed
// polynomial. For i = 128, seven plain shifts leave 1 and the eighth gives 0xEDB88320.
constexpr std::array<uint32_t, 256> MakeCrcTable() {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) {
            c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
        t[i] = c;
    }
    return t;
}
constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

// The common CRC-32, inverted at the start and at the end: the text "123456789" gives 0xCBF43926
// and empty input gives 0.
uint32_t Crc32(const uint8_t* p, size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c = kCrcTable[(c ^ p[i]) & 0xFFu] ^ (c >> 8);
    }
    return c ^ 0xFFFFFFFFu;
}

// Parse calls this before it casts the byte to Type, so a stored 0 or 4 is refused and no
// undeclared enumerator gets into a Record.
bool ValidType(uint8_t t) {
    return t == static_cast<uint8_t>(Type::Dword) || t == static_cast<uint8_t>(Type::Bytes) ||
           t == static_cast<uint8_t>(Type::Text);
}

// Record names become file names: [A-Za-z0-9_-] stay, every other byte becomes %XX, so no name
// can form a path separator, "." or "..". Empty: no file name.
std::string FileNameFor(const std::string& record) {
    if (record.empty()) {
        return {};
    }
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    // The unsigned type keeps c >> 4 within 0..15 for bytes above 0x7F. "a b" becomes "a%20b"; '%'
    // is escaped too, so two different records can't share a file name.
    for (unsigned char c : record) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '_' || c == '-') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    // An escaped byte counts as three: 66 of them make 198 characters and pass, 67 make 201 and
    // the record has no file name.
    if (out.size() > kMaxFileNameLen) {
        return {};
    }
    return out + kSuffix;
}

// The first usable source wins: the override, then the three environment variables. The
// environment is read on each call, so a change takes effect at the next operation. An empty
// result makes PathFor and StoreLocked fail.
std::string DirectoryLocked() {
    if (!OverrideDir().empty()) {
        return OverrideDir();
    }
    const char* env = std::getenv("KYR_SETTINGS_DIR");
    if (env != nullptr && *env != '\0') {
        return env;
    }
    // Only an absolute path counts here; a relative one is passed over and HOME is tried.
    env = std::getenv("XDG_CONFIG_HOME");
    if (env != nullptr && *env == '/') {
        return std::string(env) + "/kyrcam";
    }
    env = std::getenv("HOME");
    if (env != nullptr && *env != '\0') {
        return std::string(env) + "/.config/kyrcam";
    }
    return {};
}

std::string PathFor(const std::string& record) {
    std::string dir = DirectoryLocked();
    std::string file = FileNameFor(record);
    if (dir.empty() || file.empty()) {
        return {};
    }
    return dir + "/" + file;
}

// Creates every missing level from the top: "/a/b" makes "/a", then "/a/b". Starting at 1 skips
// the empty prefix before a leading slash. On failure errno holds the reason, which StoreLocked
// puts in its message.
bool MakeDirs(const std::string& dir) {
    if (dir.empty()) {
        return false;
    }
    for (size_t pos = 1; pos <= dir.size(); ++pos) {
        if (pos == dir.size() || dir[pos] == '/') {
            std::string part = dir.substr(0, pos);
            // EEXIST also comes back when a plain file has the name, so the stat below decides
            // whether the last level really is a directory.
            if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
                return false;
            }
        }
    }
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0) {
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        // stat succeeded and left no useful errno, so the reason is set by hand for the caller's
        // message.
        errno = ENOTDIR;
        return false;
    }
    return true;
}

// --- parsing -------------------------------------------------------------------------------

class Reader {
public:
    // Keeps a pointer to the caller's bytes, which must outlive the reader. pos_ never exceeds n_.
    Reader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
    bool Take(size_t k, const uint8_t** out) {
        // Compared with what is left rather than as pos_ + k, which could wrap for a huge length
        // taken from the file.
        if (k > n_ - pos_) {
            return false;
        }
        *out = p_ + pos_;
        pos_ += k;
        return true;
    }
    // Builds the number byte by byte, so neither alignment nor the host's byte order matters: 2C
    // 01 read as uint16 gives 300. When too few bytes are left, *v stays as it was.
    template <typename T>
    bool Int(T* v) {
        const uint8_t* b = nullptr;
        if (!Take(sizeof(T), &b)) {
            return false;
        }
        uint64_t x = 0;
        for (size_t i = 0; i < sizeof(T); ++i) {
            x |= static_cast<uint64_t>(b[i]) << (8 * i);
        }
        *v = static_cast<T>(x);
        return true;
    }
    size_t Left() const { return n_ - pos_; }

private:
    const uint8_t* p_;
    size_t n_;
    size_t pos_ = 0;
};

// Fills *rec only when the whole file is accepted; on failure it is untouched, which is why
// LoadLocked clears it first.
bool Parse(const std::vector<uint8_t>& file, Record* rec) {
    // The 8 bytes are the count and the CRC. With at least 16 bytes present, neither subtraction
    // below can wrap.
    if (file.size() < sizeof(kMagic) + 8 || std::memcmp(file.data(), kMagic, sizeof(kMagic)) != 0) {
        return false;
    }
    size_t body = file.size() - 4;
    Reader crcReader(file.data() + body, 4);
    uint32_t crc = 0;
    crcReader.Int(&crc);
    if (crc != Crc32(file.data(), body)) {
        return false;
    }
    Reader r(file.data() + sizeof(kMagic), body - sizeof(kMagic));
    uint32_t count = 0;
    // Bounds the loop before any entry is read: with 20 bytes left, 20 / 7 is 2, so a count of 3
    // is refused.
    if (!r.Int(&count) || count > r.Left() / 7) {  // 7: the smallest value entry
        return false;
    }
    // One value per name, as a key holds it: a file that lists a name again (written by hand or
    // by something else) keeps the first, the one every read finds, and the next save writes
    // that one alone.
    Record out;
    // The views point into file, which outlives this set, so no name is copied just for the check.
    std::set<std::string_view> names;
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t type = 0;
        uint16_t nameLen = 0;
        uint32_t dataLen = 0;
        const uint8_t* name = nullptr;
        const uint8_t* data = nullptr;
        if (!r.Int(&type) || !ValidType(type) || !r.Int(&nameLen) || nameLen > kMaxNameLen ||
            !r.Take(nameLen, &name) || !r.Int(&dataLen) || !r.Take(dataLen, &data)) {
            return false;
        }
        if (type == static_cast<uint8_t>(Type::Dword) && dataLen != 4) {
            return false;
        }
        // The entry's bytes have already been taken, so skipping it leaves the reader at the next
        // entry.
        if (!names.insert(std::string_view(reinterpret_cast<const char*>(name), nameLen)).second)
            continue;
        out.push_back(Value{std::string(reinterpret_cast<const char*>(name), nameLen),
                            static_cast<Type>(type), std::vector<uint8_t>(data, data + dataLen)});
    }
    if (r.Left() != 0) {
        return false;
    }
    *rec = std::move(out);
    return true;
}

// The counterpart of Reader::Int: lowest byte first, and only the low bytes of v are kept. 300 in
// two bytes is 2C 01.
void PutInt(std::vector<uint8_t>* out, uint64_t v, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i) {
        out->push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
}

// The field order must match Parse. Writers check names with ValidName first, so the 16-bit length
// holds them; data too long for its 32-bit length also makes the output exceed kMaxFileSize, and
// StoreLocked refuses it.
std::vector<uint8_t> Serialize(const Record& rec) {
    std::vector<uint8_t> out(kMagic, kMagic + sizeof(kMagic));
    PutInt(&out, rec.size(), 4);
    for (const Value& v : rec) {
        out.push_back(static_cast<uint8_t>(v.type));
        PutInt(&out, v.name.size(), 2);
        out.insert(out.end(), v.name.begin(), v.name.end());
        PutInt(&out, v.data.size(), 4);
        out.insert(out.end(), v.data.begin(), v.data.end());
    }
    // The CRC argument is computed before PutInt appends anything, so it covers exactly the bytes
    // written so far, magic included.
    PutInt(&out, Crc32(out.data(), out.size()), 4);
    return out;
}

// --- files ---------------------------------------------------------------------------------

// How often each record file was read (under FileLock).
std::map<std::string, uint64_t>& ReadCountsLocked() {
    static std::map<std::string, uint64_t> counts;
    return counts;
}

// Reads the record's values into *rec (none when the file is unreadable or not ours); false when
// there is no regular file at path. The open never blocks: something else put in the record's
// place (a FIFO, a device) is refused before anything is read from it.
bool LoadLocked(const std::string& path, Record* rec) {
    // Cleared first, so each early exit below leaves an empty record rather than old values.
    rec->clear();
    const int fd = OpenRegularFile(path);
    if (fd < 0) {
        return false;
    }
    // Counts each successful open, damaged files and the load that precedes a write included.
    ++ReadCountsLocked()[path];
    struct stat st {};
    if (fstat(fd, &st) != 0 || st.st_size < 0 || static_cast<uint64_t>(st.st_size) > kMaxFileSize) {
        close(fd);
        return true;
    }
    std::vector<uint8_t> file;
    uint8_t chunk[65536];
    for (;;) {
        ssize_t n = read(fd, chunk, sizeof(chunk));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A read error ends the loop just as the end of the file does; what was read so far must
        // still pass the CRC in Parse.
        if (n <= 0) {
            break;
        }
        // The file may grow after fstat, so the limit is checked again here. Clearing the bytes
        // makes Parse refuse them.
        if (file.size() + static_cast<size_t>(n) > kMaxFileSize) {
            file.clear();
            break;
        }
        file.insert(file.end(), chunk, chunk + n);
    }
    close(fd);
    // The result isn't needed: a refused file leaves *rec empty. A write to such a record
    // therefore starts from no values.
    Parse(file, rec);
    return true;
}

// Makes no difference between a missing file and an unreadable one; both give an empty record,
// which is how the first write creates the file.
Record LoadLocked(const std::string& path) {
    Record rec;
    LoadLocked(path, &rec);
    return rec;
}

// write may take only part of the data, so it goes on from where the last call stopped. A return
// of 0 counts as failure, which keeps the loop from spinning.
bool WriteAll(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) {
            continue;
        }
        if (w <= 0) {
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// A record that could not be written is reported on the debugger output, once for each file and
// reason: settings lost without a word are found only much later.
bool ReportWriteFailureLocked(const std::string& path, const std::string& why) {
    static std::set<std::string> reported;
    const std::string text = "settings: " + path + " could not be written: " + why + "\n";
    if (reported.insert(text).second) {
        DebugOutput(text.c_str());
    }
    // Always false, so StoreLocked can report and fail in one return statement.
    return false;
}

// Reads errno when called, so call it before anything else can change errno.
std::string ErrnoText(const std::string& what) {
    return what + " (" + std::strerror(errno) + ")";
}

// Replaces the record's file atomically: a temp file in the same directory, synced, renamed.
bool StoreLocked(const std::string& record, const Record& rec) {
    std::string dir = DirectoryLocked();
    std::string file = FileNameFor(record);
    if (dir.empty() || file.empty()) {
        return false;
    }
    std::string path = dir + "/" + file;
    if (!MakeDirs(dir)) {
        return ReportWriteFailureLocked(path, ErrnoText("cannot create the folder " + dir));
    }
    std::vector<uint8_t> bytes = Serialize(rec);
    if (bytes.size() > kMaxFileSize) {
        return ReportWriteFailureLocked(path, "the record is larger than a settings file may be");
    }
    // For record "cam" the template is ".cam.kset.XXXXXX"; mkostemp fills in the last six
    // characters in place, so tmp then holds the real name for rename and unlink.
    std::string tmp = dir + "/." + file + ".XXXXXX";
    int fd = mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) {
        return ReportWriteFailureLocked(path, ErrnoText("cannot create a file in " + dir));
    }
    // The data must be on disk before the rename; otherwise a crash could leave the record's name
    // on a file with missing content.
    bool ok = WriteAll(fd, bytes.data(), bytes.size()) && fsync(fd) == 0;
    // Taken before close, which may change errno.
    std::string why = ok ? std::string() : ErrnoText("cannot write " + tmp);
    // close can still report a write error. It runs whatever ok is, so the descriptor isn't
    // leaked, but an earlier reason is kept.
    if (close(fd) != 0 && ok) {
        ok = false;
        why = ErrnoText("cannot write " + tmp);
    }
    if (ok && rename(tmp.c_str(), path.c_str()) != 0) {
        ok = false;
        why = ErrnoText("cannot replace it");
    }
    if (!ok) {
        // Only the temp file is removed; the record's previous file is still in place.
        unlink(tmp.c_str());
        return ReportWriteFailureLocked(path, why);
    }
    // Syncing the directory makes the rename itself last through a crash. The new file is already
    // in place, so a failure here isn't reported.
    int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return true;
}

// The pointer leads into rec and is good only until rec is changed or destroyed.
const Value* Find(const Record& rec, const std::string& name) {
    for (const Value& v : rec) {
        if (v.name == name) {
            return &v;
        }
    }
    return nullptr;
}

// Replaces a value of the same name where it stands, type included, and appends otherwise, so a
// record keeps one value per name.
void Put(Record* rec, const std::string& name, Type type, std::vector<uint8_t> data) {
    for (Value& v : *rec) {
        if (v.name == name) {
            v.type = type;
            v.data = std::move(data);
            return;
        }
    }
    rec->push_back(Value{name, type, std::move(data)});
}

// An empty name is allowed; only the length is limited.
bool ValidName(const std::string& name) {
    return name.size() <= kMaxNameLen;
}

// Copies the value named name of the record (any type); false when there is none.
bool Lookup(const std::string& record, const std::string& name, Value* out) {
    std::lock_guard<std::mutex> lock(FileLock());
    std::string path = PathFor(record);
    if (path.empty()) {
        return false;
    }
    Record rec = LoadLocked(path);
    const Value* v = Find(rec, name);
    if (v == nullptr) {
        return false;
    }
    *out = *v;
    return true;
}

// Copies a value out as ReadAny does.
bool CopyOut(const Value& v, void* buf, size_t* len, Type* type) {
    // The type is set before the size check, so a caller gets it even when the buffer is too
    // small.
    if (type != nullptr) {
        *type = v.type;
    }
    // A null buf asks for the size: a 10-byte value sets *len to 10 and returns false. len itself
    // must not be null; the callers check it.
    if (buf == nullptr || *len < v.data.size()) {
        *len = v.data.size();
        return false;
    }
    if (!v.data.empty()) {
        std::memcpy(buf, v.data.data(), v.data.size());
    }
    *len = v.data.size();
    return true;
}

// Load, change and store run under one lock, so two threads writing different values of a record
// both keep their change.
bool WriteOne(const std::string& record, const std::string& name, Type type,
              std::vector<uint8_t> data) {
    if (!ValidName(name)) {
        return false;
    }
    std::lock_guard<std::mutex> lock(FileLock());
    std::string path = PathFor(record);
    if (path.empty()) {
        return false;
    }
    Record rec = LoadLocked(path);
    Put(&rec, name, type, std::move(data));
    return StoreLocked(record, rec);
}

// Lowest byte first on any host, as ReadDword puts it together: 0x12345678 is stored as 78 56 34
// 12.
std::vector<uint8_t> DwordBytes(uint32_t value) {
    return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
}

std::vector<uint8_t> RawBytes(const void* buf, size_t len) {
    if (buf == nullptr || len == 0) {
        return {};
    }
    const auto* p = static_cast<const uint8_t*>(buf);
    return std::vector<uint8_t>(p, p + len);
}

}  // namespace

// Moves no files; later operations simply look in the new directory.
void SetDirectory(const std::string& dir) {
    std::lock_guard<std::mutex> lock(FileLock());
    OverrideDir() = dir;
}

std::string Directory() {
    std::lock_guard<std::mutex> lock(FileLock());
    return DirectoryLocked();
}

// Returns a copy taken under the lock, so the caller can compare it with a later one at leisure.
std::map<std::string, uint64_t> ReadCounts() {
    std::lock_guard<std::mutex> lock(FileLock());
    return ReadCountsLocked();
}

bool ReadDword(const std::string& record, const std::string& name, uint32_t* value) {
    Value v;
    if (value == nullptr || !Lookup(record, name, &v) || v.type != Type::Dword ||
        v.data.size() != 4) {
        return false;
    }
    *value = static_cast<uint32_t>(v.data[0]) | static_cast<uint32_t>(v.data[1]) << 8 |
             static_cast<uint32_t>(v.data[2]) << 16 | static_cast<uint32_t>(v.data[3]) << 24;
    return true;
}

bool ReadBytes(const std::string& record, const std::string& name, void* buf, size_t* len) {
    Value v;
    if (len == nullptr || !Lookup(record, name, &v) || v.type != Type::Bytes) {
        return false;
    }
    return CopyOut(v, buf, len, nullptr);
}

bool ReadText(const std::string& record, const std::string& name, char* buf, size_t* len) {
    Value v;
    if (len == nullptr || !Lookup(record, name, &v) || v.type != Type::Text) {
        return false;
    }
    // The NUL isn't stored but added here: "abc" needs 4 bytes, and a smaller or null buffer gets
    // *len = 4 and false.
    size_t need = v.data.size() + 1;
    if (buf == nullptr || *len < need) {
        *len = need;
        return false;
    }
    if (!v.data.empty()) {
        std::memcpy(buf, v.data.data(), v.data.size());
    }
    buf[v.data.size()] = '\0';
    *len = need;
    return true;
}

bool ReadAny(const std::string& record, const std::string& name, void* buf, size_t* len,
             Type* type) {
    Value v;
    if (len == nullptr || !Lookup(record, name, &v)) {
        return false;
    }
    return CopyOut(v, buf, len, type);
}

// Takes the lock only while loading. Later calls of Read use the copy in values_, so they touch no
// file and don't see writes made after Open.
bool Snapshot::Open(const std::string& record) {
    std::lock_guard<std::mutex> lock(FileLock());
    const std::string path = PathFor(record);
    if (path.empty()) {
        values_.clear();
        return false;
    }
    return LoadLocked(path, &values_);
}

bool Snapshot::Read(const std::string& name, void* buf, size_t* len, Type* type) const {
    const Value* v = Find(values_, name);
    return len != nullptr && v != nullptr && CopyOut(*v, buf, len, type);
}

bool WriteDword(const std::string& record, const std::string& name, uint32_t value) {
    return WriteOne(record, name, Type::Dword, DwordBytes(value));
}

bool WriteBytes(const std::string& record, const std::string& name, const void* buf, size_t len) {
    // Refused here because RawBytes would turn a null buffer into an empty value.
    if (buf == nullptr && len != 0) {
        return false;
    }
    return WriteOne(record, name, Type::Bytes, RawBytes(buf, len));
}

bool WriteText(const std::string& record, const std::string& name, const std::string& text) {
    return WriteOne(record, name, Type::Text, RawBytes(text.data(), text.size()));
}

// Rewrites the file without the value. When the value isn't there, it returns false and writes
// nothing; removing the last value leaves a file with none.
bool DeleteValue(const std::string& record, const std::string& name) {
    std::lock_guard<std::mutex> lock(FileLock());
    std::string path = PathFor(record);
    if (path.empty()) {
        return false;
    }
    Record rec = LoadLocked(path);
    for (auto it = rec.begin(); it != rec.end(); ++it) {
        if (it->name == name) {
            rec.erase(it);
            return StoreLocked(record, rec);
        }
    }
    return false;
}

// Also false when the record has no file.
bool DeleteRecord(const std::string& record) {
    std::lock_guard<std::mutex> lock(FileLock());
    std::string path = PathFor(record);
    return !path.empty() && unlink(path.c_str()) == 0;
}

Writer::Writer(std::string record) : record_(std::move(record)) {}

void Writer::Dword(const std::string& name, uint32_t value) {
    items_.push_back(Item{name, Type::Dword, DwordBytes(value)});
}

void Writer::Bytes(const std::string& name, const void* buf, size_t len) {
    items_.push_back(Item{name, Type::Bytes, RawBytes(buf, len)});
}

void Writer::Text(const std::string& name, const std::string& text) {
    items_.push_back(Item{name, Type::Text, RawBytes(text.data(), text.size())});
}

// Applies the items in the order they were added, so the last one for a name wins. One name that
// is too long refuses the whole batch before the file is touched. After a failure the items are
// kept and Commit can be called again.
bool Writer::Commit() {
    for (const Item& item : items_) {
        if (!ValidName(item.name)) {
            return false;
        }
    }
    std::lock_guard<std::mutex> lock(FileLock());
    std::string path = PathFor(record_);
    if (path.empty()) {
        return false;
    }
    Record rec = LoadLocked(path);
    for (const Item& item : items_) {
        // The data is copied, not moved, so the batch is still whole if the store fails.
        Put(&rec, item.name, item.type, item.data);
    }
    if (!StoreLocked(record_, rec)) {
        return false;
    }
    items_.clear();
    return true;
}

}  // namespace plat::settings
