// Per-model settings store (in place of a registry).
//
// A record is named by a model's short name; it holds named, typed values. Each record is one file
// in the settings directory: KYR_SETTINGS_DIR, else $XDG_CONFIG_HOME/kyrcam, else
// ~/.config/kyrcam. Record names are encoded into safe file names, never used as paths as they
// are. Writes are atomic (temp file and rename). A corrupt or foreign file reads as "no value".
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace plat::settings {

enum class Type : uint8_t { Dword = 1, Bytes = 2, Text = 3 };

// Test API: use this directory instead of the environment's (empty string: back to default).
void SetDirectory(const std::string& dir);
std::string Directory();

// How often this process has read each record file that was there, by path: comparing two of
// these tells which records were read in between (which settings a camera started from).
std::map<std::string, uint64_t> ReadCounts();

// Reads succeed only when the value exists with that type and fits the caller's buffer.
bool ReadDword(const std::string& record, const std::string& name, uint32_t* value);
// *len: in, the buffer size; out, the bytes written (or needed, when it did not fit).
bool ReadBytes(const std::string& record, const std::string& name, void* buf, size_t* len);
// Text is returned with its terminating NUL; *len counts the NUL as the registry does.
bool ReadText(const std::string& record, const std::string& name, char* buf, size_t* len);
// Reads a value whatever its stored type (for callers that ignore the type); *type (when not
// null) gets the stored type also when the buffer is too small.
bool ReadAny(const std::string& record, const std::string& name, void* buf, size_t* len,
             Type* type = nullptr);

// One stored value.
struct StoredValue {
    std::string name;
    Type type = Type::Bytes;
    std::vector<uint8_t> data;
};

// A record read once, for a caller that reads many of its values: opened like a registry key,
// then read value by value whatever type each was stored with.
class Snapshot {
public:
    // Reads the record. False, with no values, when it does not exist or is not a regular file;
    // a file that is ours but damaged opens with no values.
    bool Open(const std::string& record);
    // The value as ReadAny gives it.
    bool Read(const std::string& name, void* buf, size_t* len, Type* type = nullptr) const;

private:
    std::vector<StoredValue> values_;
};

bool WriteDword(const std::string& record, const std::string& name, uint32_t value);
bool WriteBytes(const std::string& record, const std::string& name, const void* buf, size_t len);
bool WriteText(const std::string& record, const std::string& name, const std::string& text);

bool DeleteValue(const std::string& record, const std::string& name);
bool DeleteRecord(const std::string& record);

// A batch of writes applied with one atomic file replacement.
class Writer {
public:
    explicit Writer(std::string record);
    void Dword(const std::string& name, uint32_t value);
    void Bytes(const std::string& name, const void* buf, size_t len);
    void Text(const std::string& name, const std::string& text);
    bool Commit();

private:
    struct Item {
        std::string name;
        Type type;
        std::vector<uint8_t> data;
    };
    std::string record_;
    std::vector<Item> items_;
};

}  // namespace plat::settings
