// Writes one camera image to a PNG, PGM (grey) or PPM (colour) file, chosen by the extension.
//
// Pixel layouts accepted: 1 byte grey; 2 bytes grey (little-endian, bitDepth significant bits);
// 4 bytes blue, green, red, unused; 8 bytes four little-endian 16-bit lanes blue, green, red,
// unused (bitDepth significant bits per lane, in the high bits).
#pragma once

#include <string>

namespace kyrhost {

struct ImageView {
    const unsigned char* pixels = nullptr;
    unsigned width = 0;
    unsigned height = 0;
    unsigned bytesPerPixel = 1;
    unsigned bitDepth = 8;
};

// False with a message in err when the layout is not one of the above or the file cannot be
// written.
bool WriteImage(const std::string& path, const ImageView& img, std::string& err);

}  // namespace kyrhost
