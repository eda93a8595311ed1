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

// False with the reason in err when the layout is not one of the above or the file cannot be
// written: the system's own ("No space left on device", "Permission denied") where it gave one.
// The reason does not name the file; the caller does. The file appears whole or not at all: it
// is written under a temporary name in its folder and renamed when complete. Grey images go to a
// .ppm file as colour (P6).
bool WriteImage(const std::string& path, const ImageView& img, std::string& err);

// False with a message when path's type is none this writer writes (.png, .pgm, .ppm, .pnm), or
// (once the image's layout is known: bytesPerPixel not 0) when the type cannot hold the image.
bool CheckImagePath(const std::string& path, unsigned bytesPerPixel, std::string& err);

// Removes the temporary files of the writes in progress. Safe in a signal handler: a program
// that ends at once leaves no temporary file behind.
void RemovePartialFiles();

}  // namespace kyrhost
