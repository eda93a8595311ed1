#include "emulator/frame_format.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace emu {
namespace {

// 32-bit finaliser of a well-known hash: cheap and well mixed.
constexpr uint32_t Mix32(uint32_t h) {
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    return h;
}

constexpr uint16_t kPhaseLevel[4] = {0xC000, 0x9000, 0x7000, 0x3000};

constexpr uint16_t ColumnHash(uint32_t column) {
    return static_cast<uint16_t>(Mix32(column * 0x9E3779B1u + 0x7F4A7C15u) & 0x0FFF);
}
constexpr uint16_t RowHash(uint32_t row, uint32_t frame) {
    return static_cast<uint16_t>(Mix32(row * 0x27D4EB2Fu ^ Mix32(frame + 0x165667B1u)) & 0x0FFF);
}

}  // namespace

uint16_t PatternPixel(uint32_t frame, uint32_t column, uint32_t row, int bits) {
    const uint16_t v = static_cast<uint16_t>(kPhaseLevel[(row & 1) * 2 + (column & 1)] |
                                             (ColumnHash(column) ^ RowHash(row, frame)));
    return bits == 8 ? static_cast<uint16_t>(v >> 8) : v;
}

namespace detail {
namespace {

int64_t Map(int64_t i, int bin, bool colour) {
    if (bin <= 1) {
        return i;
    }
    return colour ? (i & ~int64_t{1}) * bin + (i & 1) : i * bin;
}

// Per-call column tables: the phase level of even and odd sensor rows with the column hash.
struct Columns {
    std::vector<uint16_t> even;
    std::vector<uint16_t> odd;
};

void BuildColumns(const FrameSpec& f, Columns* c) {
    const int w = f.g.width;
    c->even.resize(static_cast<size_t>(w));
    c->odd.resize(static_cast<size_t>(w));
    for (int i = 0; i < w; ++i) {
        const uint32_t col = static_cast<uint32_t>(f.g.x0 + Map(i, f.g.bin, f.colour));
        const uint16_t h = ColumnHash(col);
        c->even[i] = static_cast<uint16_t>(kPhaseLevel[col & 1] | h);
        c->odd[i] = static_cast<uint16_t>(kPhaseLevel[2 + (col & 1)] | h);
    }
}

void GenerateRow(const FrameSpec& f, const Columns& c, int r, uint8_t* out) {
    const uint32_t row = static_cast<uint32_t>(f.g.y0 + Map(r, f.g.bin, f.colour));
    const uint16_t rh = RowHash(row, f.frameNo);
    const uint16_t* t = (row & 1) ? c.odd.data() : c.even.data();
    const int w = f.g.width;
    if (f.g.bpp == 2) {
        for (int i = 0; i < w; ++i) {
            const uint16_t v = t[i] ^ rh;
            out[2 * i] = static_cast<uint8_t>(v);
            out[2 * i + 1] = static_cast<uint8_t>(v >> 8);
        }
    } else {
        for (int i = 0; i < w; ++i) {
            out[i] = static_cast<uint8_t>((t[i] ^ rh) >> 8);
        }
    }
}

void PutBytes(uint32_t at, const uint8_t* bytes, uint32_t count, uint32_t offset, uint32_t n,
              uint8_t* dst) {
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t pos = at + i;
        if (pos >= offset && pos < offset + n) {
            dst[pos - offset] = bytes[i];
        }
    }
}

void PutWord(uint32_t word, uint16_t v, uint32_t offset, uint32_t n, uint8_t* dst) {
    const uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
    PutBytes(word * 2, b, 2, offset, n, dst);
}

}  // namespace

void FillFrame(const FrameSpec& f, uint32_t offset, uint32_t n, uint8_t* dst) {
    const uint32_t stride = static_cast<uint32_t>(f.g.width) * static_cast<uint32_t>(f.g.bpp);
    if (n == 0 || stride == 0) {
        return;
    }
    thread_local Columns cols;
    thread_local std::vector<uint8_t> rowBuf;
    BuildColumns(f, &cols);
    rowBuf.resize(stride);
    const uint32_t end = offset + n;
    for (uint32_t r = offset / stride; static_cast<uint64_t>(r) * stride < end; ++r) {
        const uint32_t rowStart = r * stride;
        const uint32_t a = std::max(offset, rowStart);
        const uint32_t b = std::min(end, rowStart + stride);
        if (a == rowStart && b == rowStart + stride) {
            GenerateRow(f, cols, static_cast<int>(r), dst + (a - offset));
        } else {
            GenerateRow(f, cols, static_cast<int>(r), rowBuf.data());
            std::memcpy(dst + (a - offset), rowBuf.data() + (a - rowStart), b - a);
        }
    }

    const uint32_t words = f.total / 2;
    if (words < 4) {
        return;
    }
    switch (f.markers) {
        case MarkerStyle::Fpga: {
            const uint16_t count = static_cast<uint16_t>(f.frameNo);
            PutWord(0, (f.corrupt & kCorruptHead) ? 0xA5E7 : 0x5A7E, offset, n, dst);
            PutWord(1, count, offset, n, dst);
            PutWord(words - 2, (f.corrupt & kCorruptCounter) ? count + 1 : count, offset, n, dst);
            PutWord(words - 1, (f.corrupt & kCorruptTail) ? 0x0F3C : 0x3CF0, offset, n, dst);
            break;
        }
        case MarkerStyle::HeadTail:
            PutWord(0, (f.corrupt & kCorruptHead) ? 0x11AB : 0xAA11, offset, n, dst);
            PutWord(words - 1, (f.corrupt & kCorruptTail) ? 0x11AB : 0x11AA, offset, n, dst);
            break;
        case MarkerStyle::Header32: {
            const uint8_t h[4] = {static_cast<uint8_t>((f.corrupt & kCorruptHead) ? 0x12 : 0x11),
                                  0xAA, 0x00, 0xBB};
            PutBytes(0, h, 4, offset, n, dst);
            break;
        }
    }
}

}  // namespace detail
}  // namespace emu
