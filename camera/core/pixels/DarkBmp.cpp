/*
 * Checks a BMP's two headers against the expected size, then copies its rows one by one into a new
 * top-first buffer. The first check that fails returns at once with its own fault. The headers are
 * read from the current position but the seek to the pixels is absolute, so the file must be
 * positioned at its start.
 */
#include "camera/core/pixels/DarkBmp.h"

#include <cstring>

namespace kyr::bmp {

namespace {

// Builds the value low byte first, so neither host byte order nor the alignment of p matters.
uint32_t U32(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
int32_t I32(const uint8_t* p) {
    return static_cast<int32_t>(U32(p));
}
uint16_t U16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

bool ReadExactly(std::FILE* f, void* dst, size_t n) {
    return std::fread(dst, 1, n, f) == n;
}

}  // namespace

ReadResult ReadDarkFrame(std::FILE* file, int width, int height, std::vector<uint8_t>* pixels) {
    ReadResult r;
    uint8_t fh[kFileHeaderBytes];
    if (!ReadExactly(file, fh, sizeof fh)) {
        r.fault = Fault::HeaderShort;
        return r;
    }
    if (fh[0] != 'B' || fh[1] != 'M') {
        r.fault = Fault::NotBmp;
        return r;
    }
    uint8_t ih[kInfoHeaderBytes];
    if (!ReadExactly(file, ih, sizeof ih)) {
        r.fault = Fault::InfoShort;
        return r;
    }
    const uint32_t dataOffset = U32(fh + 10);
    const uint32_t infoSize = U32(ih + 0);
    // Stored before the size checks, so a Width or Height fault carries them; earlier faults leave
    // both 0.
    r.fileWidth = I32(ih + 4);
    r.fileHeight = I32(ih + 8);
    const uint16_t bitCount = U16(ih + 14);
    const uint32_t compression = U32(ih + 16);

    if (r.fileWidth != width || width <= 0) {
        r.fault = Fault::Width;
        return r;
    }
    // A top-down file stores the height negated; INT32_MIN has no positive twin and never matches.
    const bool topDown = r.fileHeight < 0;
    // Widened before negating, because negating INT32_MIN in 32 bits would overflow.
    const int64_t absHeight = topDown ? -int64_t{r.fileHeight} : int64_t{r.fileHeight};
    if (absHeight != height || height <= 0) {
        r.fault = Fault::Height;
        return r;
    }
    if (bitCount != 8) {
        r.fault = Fault::BitCount;
        return r;
    }
    // A longer information header passes, as the seek skips its unread rest. With infoSize 40 the
    // lowest accepted offset is 54.
    if (compression != 0 || infoSize < kInfoHeaderBytes ||
        dataOffset < uint32_t{kFileHeaderBytes} + infoSize) {
        r.fault = Fault::Layout;
        return r;
    }

    const size_t w = static_cast<size_t>(width);
    const size_t h = static_cast<size_t>(height);
    // Rounds up to a multiple of 4: width 5 gives 8, width 8 stays 8.
    const size_t stride = (w + 3) & ~size_t{3};
    if (std::fseek(file, static_cast<long>(dataOffset), SEEK_SET) != 0) {
        r.fault = Fault::DataShort;
        return r;
    }
    std::vector<uint8_t> out(w * h);
    std::vector<uint8_t> row(stride);
    for (size_t i = 0; i < h; ++i) {
        // The last row need not carry its padding; every pixel byte must be there.
        const size_t want = i + 1 < h ? stride : w;
        if (!ReadExactly(file, row.data(), want)) {
            r.fault = Fault::DataShort;
            return r;
        }
        // Bottom-up with h = 3, file rows 0, 1, 2 land in rows 2, 1, 0.
        const size_t y = topDown ? i : h - 1 - i;
        std::memcpy(out.data() + y * w, row.data(), w);
    }
    pixels->swap(out);
    return r;
}

}  // namespace kyr::bmp
