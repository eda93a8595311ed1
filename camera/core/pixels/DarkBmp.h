// Reader of the dark-frame file: an uncompressed 8-bit Windows BMP of the full sensor size.
//
// The file is read as BMP files are written: a positive height stores the rows bottom-up, a
// negative one top-down, and every row is padded to a multiple of 4 bytes. The pixel bytes are
// taken as they are (no palette lookup): a dark frame is written with a grey palette. The result
// is always in sensor order, row 0 at the top. The reader trusts nothing in the file: a header or
// pixel data that ends early, a pixel offset inside the headers or a compressed file is refused.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

namespace kyr::bmp {

enum class Fault {
    None,
    HeaderShort,  // fewer than 14 bytes
    NotBmp,       // no "BM"
    InfoShort,    // fewer than 40 bytes of information header
    Width,        // width differs from the sensor
    Height,       // height (either sign) differs from the sensor
    BitCount,     // not 8 bits per pixel
    Layout,       // compressed, an information header below 40 bytes, or pixels inside headers
    DataShort,    // pixel data ends early
};

struct ReadResult {
    Fault fault = Fault::None;
    int32_t fileWidth = 0;   // as stored (for the width message)
    int32_t fileHeight = 0;  // as stored
};

inline constexpr int kFileHeaderBytes = 14;
inline constexpr int kInfoHeaderBytes = 40;

// Reads the whole dark frame from an open file into *pixels (width * height bytes, rows top
// first). *pixels is only written on success.
ReadResult ReadDarkFrame(std::FILE* file, int width, int height, std::vector<uint8_t>* pixels);

}  // namespace kyr::bmp
