// How the camera reads the values of its settings record: by length, not by stored type, as a
// registry value is read into a buffer of that size. A DWORD is any value of 4 bytes
// (little-endian), a byte any value of 1 byte, a path any value that fits its buffer with a NUL
// after it; a value of another length does not fit and is not used.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/settings/settings.h"

namespace kyr::stored {

bool ReadDword(const plat::settings::Snapshot& rec, const char* name, uint32_t* out);
bool ReadInt(const plat::settings::Snapshot& rec, const char* name, int* out);
bool ReadByte(const plat::settings::Snapshot& rec, const char* name, uint8_t* out);
// The value as text in buf (size bytes, size > 0), NUL-terminated; buf is only written when the
// value fits with its NUL.
bool ReadPath(const plat::settings::Snapshot& rec, const char* name, char* buf, size_t size);

}  // namespace kyr::stored
