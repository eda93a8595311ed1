#include "emulator/frame_format.h"

#include <algorithm>
#include <bit>
#include <cmath>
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

// The test scene (see PatternPixel in emulator.h). Sizes are in sensor pixels; the scene repeats
// beyond them, so every sensor size shows it.
constexpr uint32_t kBarWidth = 240;
constexpr uint32_t kBarPeriod = 8 * kBarWidth;  // eight bars: 1920 columns
constexpr uint32_t kRampRows = 1024;            // rows from full brightness to the darkest
constexpr uint32_t kGainFull = 256;             // gain at the top of the ramp (1.0)
constexpr uint32_t kGainLow = 32;               // gain at the bottom (1/8)
constexpr uint32_t kMarkerWidth = 48;           // the moving bar
constexpr uint32_t kMarkerStep = 16;            // columns it moves per frame
constexpr uint32_t kMarkerTop = 416;            // rows [416, 480) of every ramp period show it;
constexpr uint32_t kMarkerRows = 64;            // the rest of the scene does not change
constexpr uint16_t kHashMask = 0x03FF;          // low 10 bits of the 16-bit value
constexpr uint16_t kLevelMask = 0xFC00;         // high 6 bits: the scene level

struct Rgb {
    uint8_t r, g, b;
};
constexpr Rgb kBars[8] = {
    {255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
    {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0},
};

constexpr uint16_t ColumnHash(uint32_t column) {
    return static_cast<uint16_t>(Mix32(column * 0x9E3779B1u + 0x7F4A7C15u) & kHashMask);
}
constexpr uint16_t RowHash(uint32_t row, uint32_t frame) {
    return static_cast<uint16_t>(Mix32(row * 0x27D4EB2Fu ^ Mix32(frame + 0x165667B1u)) & kHashMask);
}

// The mosaic's offset from RG (bit 0 a column, bit 1 a row) of a Bayer pattern 0 RG, 1 BG, 2 GR,
// 3 GB.
constexpr uint32_t BayerShift(int bayer) {
    switch (bayer) {
        case 1:
            return 3;
        case 2:
            return 1;
        case 3:
            return 2;
        default:
            return 0;
    }
}

// Level 0..255 of the scene at a sensor column before the row's brightness: the colour bar's red,
// green or blue (by the Bayer site: RG, so even rows carry red and green, odd rows green and blue,
// unless `shift` moves the mosaic) as the site's response takes it or, on a mono sensor, its luma;
// in the marker rows, inverted under the moving bar.
constexpr uint16_t ColumnLevel(uint32_t column, bool oddRow, bool markerRow, uint32_t frame,
                               bool colour, uint32_t shift = 0, ColourResponse response = {}) {
    const uint32_t x = column % kBarPeriod;
    const Rgb& bar = kBars[x / kBarWidth];
    const bool oddColumn = ((column ^ shift) & 1) != 0;
    oddRow = oddRow != ((shift & 2) != 0);
    uint32_t level;
    uint32_t gain = 256;
    if (!colour) {
        level = (77u * bar.r + 150u * bar.g + 29u * bar.b) >> 8;
    } else if (!oddRow) {
        level = oddColumn ? bar.g : bar.r;
        gain = oddColumn ? response.green : response.red;
    } else {
        level = oddColumn ? bar.b : bar.g;
        gain = oddColumn ? response.blue : response.green;
    }
    const uint32_t marker = static_cast<uint32_t>((uint64_t{frame} * kMarkerStep) % kBarPeriod);
    if (markerRow && (x + kBarPeriod - marker) % kBarPeriod < kMarkerWidth) {
        level = 255 - level;
    }
    return static_cast<uint16_t>(std::min<uint32_t>(level * gain / 256, 255));
}

constexpr bool MarkerRow(uint32_t row) {
    return row % (2 * kRampRows) - kMarkerTop < kMarkerRows;
}

// Brightness of a sensor row, kGainLow..kGainFull: falls over kRampRows rows, rises over the next.
constexpr uint16_t RowGain(uint32_t row) {
    const uint32_t t = row % (2 * kRampRows);
    const uint32_t d = t < kRampRows ? t : 2 * kRampRows - 1 - t;
    return static_cast<uint16_t>(kGainFull - d * (kGainFull - kGainLow) / (kRampRows - 1));
}

// The gain of a sensor row under the scene's brightness factor (1/4096 units): the ramp's gain
// times the factor, at most full scale.
constexpr uint32_t kFullScale = 0xFFFF;
constexpr uint32_t LitGain(uint16_t rowGain, uint32_t brightness) {
    return static_cast<uint32_t>(
        std::min<uint64_t>((uint64_t{rowGain} * brightness) >> 12, kFullScale));
}
// Gains up to this never take a level of 255 past full scale.
constexpr uint32_t kUnsaturatedGain = kFullScale / 255;

// level * gain, held at full scale; its top 6 bits are the scene level of the 16-bit value.
constexpr uint16_t Compose(uint16_t level, uint32_t gain, uint16_t hash) {
    const uint32_t lit = std::min<uint32_t>(level * gain, kFullScale);
    return static_cast<uint16_t>((lit & kLevelMask) | hash);
}

}  // namespace

namespace detail {

uint32_t BrightnessQ12(double factor) {
    constexpr double kMax = kUnitBrightness;  // a factor of 4096 saturates every lit pixel
    if (!(factor > 0)) {
        return 0;
    }
    return static_cast<uint32_t>(std::lround(std::min(factor, kMax) * kUnitBrightness));
}

double QuantisedBrightness(double factor) {
    return static_cast<double>(BrightnessQ12(factor)) / kUnitBrightness;
}

}  // namespace detail

uint16_t PatternPixel(uint32_t frame, uint32_t column, uint32_t row, int bits, bool colour,
                      double brightness, int bayer, ColourResponse response) {
    const uint16_t v = Compose(
        ColumnLevel(column, (row & 1) != 0, MarkerRow(row), frame, colour, BayerShift(bayer),
                    response),
        LitGain(RowGain(row), detail::BrightnessQ12(brightness)),
        ColumnHash(column) ^ RowHash(row, frame));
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

// Per-call column tables: the scene level by row kind (bit 0: odd row, bit 1: marker row) and
// the column hash.
struct Columns {
    std::vector<uint16_t> level[4];
    std::vector<uint16_t> hash;
};

void BuildColumns(const FrameSpec& f, Columns* c) {
    const int w = f.g.width;
    for (std::vector<uint16_t>& l : c->level) {
        l.resize(static_cast<size_t>(w));
    }
    c->hash.resize(static_cast<size_t>(w));
    for (int i = 0; i < w; ++i) {
        const uint32_t col = static_cast<uint32_t>(f.g.x0 + Map(i, f.g.bin, f.colour));
        for (int k = 0; k < 4; ++k) {
            c->level[k][i] = ColumnLevel(col, (k & 1) != 0, (k & 2) != 0, f.frameNo, f.colour,
                                         BayerShift(f.bayer), f.response);
        }
        c->hash[i] = ColumnHash(col);
    }
}

// Eight pixels at a time in vector registers (the build does not vectorise these loops itself);
// the values are those of Compose. Up to kUnsaturatedGain the product fits 16 bits; above, it is
// taken in 32 bits and held at full scale.
using U16x8 = uint16_t __attribute__((vector_size(16)));
using U32x8 = uint32_t __attribute__((vector_size(32)));
using U8x8 = uint8_t __attribute__((vector_size(8)));

// A 16-bit pixel v as the little-endian word whose bytes the camera sends (Packing).
template <class V>
V Packed(V v, Packing packing) {
    switch (packing) {
        case Packing::BigEndian:
            return static_cast<V>(v << 8 | v >> 8);
        case Packing::Split12: {
            const V s = v >> 4;  // the 12-bit sample
            return static_cast<V>((s >> 4) | (s & 0x0F) << 8);
        }
        default:
            return v;
    }
}

void GenerateRow(const FrameSpec& f, const Columns& c, int r, uint8_t* out) {
    const uint32_t row = static_cast<uint32_t>(f.g.y0 + Map(r, f.g.bin, f.colour));
    const uint16_t rh = RowHash(row, f.frameNo);
    const uint32_t gain = LitGain(RowGain(row), f.brightness);
    const uint16_t* lv = c.level[(row & 1) | (MarkerRow(row) ? 2 : 0)].data();
    const uint16_t* h = c.hash.data();
    const int w = f.g.width;
    int i = 0;
    if constexpr (std::endian::native == std::endian::little) {
        for (; i + 8 <= w; i += 8) {
            U16x8 l, hv;
            std::memcpy(&l, lv + i, sizeof(l));
            std::memcpy(&hv, h + i, sizeof(hv));
            U16x8 lit;
            if (gain <= kUnsaturatedGain) {
                lit = l * static_cast<uint16_t>(gain);
            } else {
                const U32x8 full = U32x8{} + kFullScale;
                const U32x8 wide = __builtin_convertvector(l, U32x8) * gain;
                lit = __builtin_convertvector(wide < full ? wide : full, U16x8);
            }
            const U16x8 v = (lit & kLevelMask) | (hv ^ rh);
            if (f.g.bpp == 2) {
                const U16x8 w = Packed(v, f.packing);
                std::memcpy(out + 2 * i, &w, sizeof(w));
            } else {
                const U8x8 b = __builtin_convertvector(v >> 8, U8x8);
                std::memcpy(out + i, &b, sizeof(b));
            }
        }
    }
    for (; i < w; ++i) {
        const uint16_t v = Compose(lv[i], gain, static_cast<uint16_t>(h[i] ^ rh));
        if (f.g.bpp == 2) {
            const uint16_t p = Packed(v, f.packing);
            out[2 * i] = static_cast<uint8_t>(p);
            out[2 * i + 1] = static_cast<uint8_t>(p >> 8);
        } else {
            out[i] = static_cast<uint8_t>(v >> 8);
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
