#include "tools/image_writer.h"

#include <png.h>

#include <cctype>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

namespace kyrhost {
namespace {

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

bool EndsWith(const std::string& s, const char* suffix) {
    const std::string suf(suffix);
    if (s.size() < suf.size()) return false;
    for (size_t i = 0; i < suf.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[s.size() - suf.size() + i])) != suf[i]) return false;
    return true;
}

unsigned Le16(const unsigned char* p) { return p[0] | (p[1] << 8); }

// One output sample per channel: grey (1 channel) or red, green, blue (3), as 8 or 16 bits.
struct Layout {
    unsigned channels;
    unsigned sampleBits;
};

bool LayoutOf(const ImageView& img, Layout& out, std::string& err) {
    switch (img.bytesPerPixel) {
        case 1: out = {1, 8}; return true;
        case 2: out = {1, 16}; return true;
        case 4: out = {3, 8}; return true;
        case 8: out = {3, 16}; return true;
        default: err = "unsupported pixel size " + std::to_string(img.bytesPerPixel); return false;
    }
}

// Sample c of pixel x in row, as stored (grey 16-bit keeps its bitDepth range; colour 16-bit
// lanes hold their value in the high bits).
unsigned Sample(const ImageView& img, const unsigned char* row, unsigned x, unsigned c) {
    const unsigned char* p = row + size_t{x} * img.bytesPerPixel;
    switch (img.bytesPerPixel) {
        case 1: return p[0];
        case 2: return Le16(p);
        case 4: return p[2 - c];                 // stored blue, green, red
        default: return Le16(p + 2 * (2 - c));   // lanes blue, green, red
    }
}

// Grey samples of fewer than 16 significant bits are scaled to the full range, as PNG wants.
unsigned GreyShift(const ImageView& img, const Layout& lay) {
    if (lay.channels == 1 && lay.sampleBits == 16 && img.bitDepth > 0 && img.bitDepth < 16) return 16 - img.bitDepth;
    return 0;
}

void PackRow(const ImageView& img, const Layout& lay, unsigned y, unsigned greyShift, unsigned char* o) {
    const unsigned char* src = img.pixels + size_t{img.width} * img.bytesPerPixel * y;
    for (unsigned x = 0; x < img.width; ++x) {
        for (unsigned c = 0; c < lay.channels; ++c) {
            unsigned v = Sample(img, src, x, c);
            if (lay.sampleBits == 8) {
                *o++ = static_cast<unsigned char>(v);
            } else {
                v = (v << greyShift) & 0xFFFF;
                *o++ = static_cast<unsigned char>(v >> 8);  // samples are big-endian in the files
                *o++ = static_cast<unsigned char>(v);
            }
        }
    }
}

// row: room for one packed row, owned by the caller (libpng reports errors with longjmp, so this
// frame holds no object with a destructor).
bool WritePng(FILE* f, const ImageView& img, const Layout& lay, unsigned char* row, std::string& err) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) {
        err = "libpng: out of memory";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        err = "libpng: write failed";
        return false;
    }
    png_init_io(png, f);
    // The fastest compression: a sequence writes many large images, and a person waits for
    // them; the files come out about a third larger than at the default level.
    png_set_compression_level(png, 1);
    png_set_IHDR(png, info, img.width, img.height, lay.sampleBits,
                 lay.channels == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    const unsigned greyShift = GreyShift(img, lay);
    if (greyShift) {
        png_color_8 sig{};
        sig.gray = static_cast<png_byte>(img.bitDepth);
        png_set_sBIT(png, info, &sig);
    }
    png_write_info(png, info);
    for (unsigned y = 0; y < img.height; ++y) {
        PackRow(img, lay, y, greyShift, row);
        png_write_row(png, row);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

bool WritePnm(FILE* f, const ImageView& img, const Layout& lay, std::string& err) {
    unsigned maxval = 255;
    if (lay.sampleBits == 16) maxval = (lay.channels == 1 && img.bitDepth >= 1 && img.bitDepth < 16)
                                           ? (1u << img.bitDepth) - 1
                                           : 65535;
    std::fprintf(f, "P%c\n%u %u\n%u\n", lay.channels == 1 ? '5' : '6', img.width, img.height, maxval);
    std::vector<unsigned char> row(size_t{img.width} * lay.channels * (lay.sampleBits / 8));
    for (unsigned y = 0; y < img.height; ++y) {
        PackRow(img, lay, y, 0, row.data());
        if (std::fwrite(row.data(), 1, row.size(), f) != row.size()) {
            err = std::strerror(errno);
            return false;
        }
    }
    return true;
}

}  // namespace

bool WriteImage(const std::string& path, const ImageView& img, std::string& err) {
    if (!img.pixels || img.width == 0 || img.height == 0) {
        err = "no image";
        return false;
    }
    Layout lay{};
    if (!LayoutOf(img, lay, err)) return false;
    const bool png = EndsWith(path, ".png");
    const bool pnm = EndsWith(path, ".pgm") || EndsWith(path, ".ppm") || EndsWith(path, ".pnm");
    if (!png && !pnm) {
        err = "unknown image file type (use .png, .pgm or .ppm): " + path;
        return false;
    }
    if (EndsWith(path, ".pgm") && lay.channels != 1) {
        err = "a colour image needs .png or .ppm";
        return false;
    }
    // A missing folder on the way is made, as a person asking for out/seq_1.png expects.
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    std::error_code ec;
    if (!parent.empty() && !std::filesystem::is_directory(parent, ec)) {
        std::filesystem::create_directories(parent, ec);
        if (ec) {
            err = "cannot create the folder " + parent.string() + ": " + ec.message();
            return false;
        }
    }
    File f(std::fopen(path.c_str(), "wb"));
    if (!f) {
        err = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    std::vector<unsigned char> row(size_t{img.width} * lay.channels * (lay.sampleBits / 8));
    const bool ok = png ? WritePng(f.get(), img, lay, row.data(), err) : WritePnm(f.get(), img, lay, err);
    if (!ok) {
        err = "cannot write " + path + ": " + err;
        return false;
    }
    if (std::fflush(f.get()) != 0 || std::fclose(f.release()) != 0) {
        err = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace kyrhost
