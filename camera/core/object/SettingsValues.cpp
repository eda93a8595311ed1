/*
 * Typed reads from a settings snapshot: each fetches into a local buffer, checks the length that
 * comes back, and writes the caller's output only on success, so a default already held there
 * survives a missing or misfit value.
 */
#include "camera/core/object/SettingsValues.h"

#include <cstring>
#include <vector>

namespace kyr::stored {

bool ReadDword(const plat::settings::Snapshot& rec, const char* name, uint32_t* out) {
    uint8_t b[4] = {};
    size_t len = sizeof b;
    if (!rec.Read(name, b, &len) || len != sizeof b) {
        return false;
    }
    *out = uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
    return true;
}

// Negative values survive the unsigned read: stored bytes F6 FF FF FF assemble to 0xFFFFFFF6,
// which the cast turns into -10.
bool ReadInt(const plat::settings::Snapshot& rec, const char* name, int* out) {
    uint32_t v = 0;
    if (!ReadDword(rec, name, &v)) {
        return false;
    }
    *out = static_cast<int>(v);
    return true;
}

bool ReadByte(const plat::settings::Snapshot& rec, const char* name, uint8_t* out) {
    size_t len = 1;
    uint8_t b = 0;
    if (!rec.Read(name, &b, &len) || len != 1) {
        return false;
    }
    *out = b;
    return true;
}

bool ReadPath(const plat::settings::Snapshot& rec, const char* name, char* buf, size_t size) {
    if (buf == nullptr || size == 0) {
        return false;
    }
    std::vector<char> path(size);
    // Holds one byte back for the terminator: with size 260, at most 259 bytes are accepted and
    // buf[len] stays in bounds.
    size_t len = size - 1;
    if (!rec.Read(name, path.data(), &len) || len >= size) {
        return false;
    }
    std::memcpy(buf, path.data(), len);
    buf[len] = '\0';
    return true;
}

}  // namespace kyr::stored
