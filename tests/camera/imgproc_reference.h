// Plain reference implementation of the image processing, written straight from the rules and
// kept deliberately simple (one pixel or one cell at a time, in place where the rules say so).
// The library's fast paths must give the same bytes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace ref {

// Table k holds v times one luma weight in 16.16 fixed point: 0 for red, 1 for green, 2 for blue.
// The static initialiser of done fills all three on the first call, and the language runs it once
// even when threads race.
inline const int32_t (&YuvTable(int k))[256] {
    static int32_t t[3][256];
    static const bool done = [] {
        const double c[3] = {0.257, 0.504, 0.098};
        for (int i = 0; i < 3; ++i)
            for (int v = 0; v < 256; ++v) t[i][v] = static_cast<int32_t>(v * c[i] * 65536);
        return true;
    }();
    (void)done;
    return t[k];
}

// Adds the three fixed-point terms before the single shift. White gives 65.535 + 128.52 + 24.99 =
// 219.045, so 219; shifting each term first would give 65 + 128 + 24 = 217.
inline uint8_t Luma(int b, int g, int r) {
    return static_cast<uint8_t>((YuvTable(0)[r] + YuvTable(1)[g] + YuvTable(2)[b]) >> 16);
}

struct Bayer {
    // Colour at each position y*2+x of the 2x2 cell: 0 blue, 1 green, 2 red. It stays unflipped,
    // so that Sites can start from it on every call.
    int codes[4];
    int gr[2], gb[2], bl[2], rd[2];  // x, y of each site
    bool wbOn = false;
    uint8_t wbB[256], wbR[256];

    explicit Bayer(int pattern) {
        static const int kCodes[4][4] = {{2, 1, 1, 0}, {0, 1, 1, 2}, {1, 2, 0, 1}, {1, 0, 2, 1}};
        std::memcpy(codes, kCodes[pattern], sizeof(codes));
        for (int v = 0; v < 256; ++v) wbB[v] = wbR[v] = static_cast<uint8_t>(v);
        Sites(false, false);
    }

    // A gain of 50 is unity. Red 80 maps 100 to 160 and reaches 255 from 160 upwards. At 50/50
    // both tables are the identity, which is why wbOn may then be false.
    void SetWBGain(int red, int blue) {
        for (int v = 0; v < 256; ++v) {
            wbR[v] = static_cast<uint8_t>(std::min(v * red / 50, 255));
            wbB[v] = static_cast<uint8_t>(std::min(v * blue / 50, 255));
        }
        wbOn = !(red == 50 && blue == 50);
    }

    // Finds where each colour sits once the frame has been mirrored. Pattern 0 (R G / G B) with
    // flipH reads as G R / B G, so red moves from x = 0 to x = 1.
    void Sites(bool flipV, bool flipH) {
        int c[4];
        for (int k = 0; k < 4; ++k) {
            int x = k % 2, y = k / 2;
            if (flipH) x = 1 - x;
            if (flipV) y = 1 - y;
            c[k] = codes[y * 2 + x];
        }
        for (int k = 0; k < 4; ++k) {
            int* site = nullptr;
            // The two greens share code 1 and are told apart by their horizontal neighbour: next
            // to red it is gr, next to blue gb.
            if (c[k] == 0) site = bl;
            else if (c[k] == 2) site = rd;
            else site = (c[(k / 2) * 2 + 1 - k % 2] == 2) ? gr : gb;
            site[0] = k % 2;
            site[1] = k / 2;
        }
    }

    // The source must already be flipped; the flags only choose the sites and move no pixel. The
    // height must be at least 2. With an odd width the last column of d is not written by the cell
    // loop.
    void Debayer(const uint8_t* s, uint8_t* d, int w, int h, int kind, bool flipV, bool flipH) {
        Sites(flipV, flipH);
        const int we = w & ~1, he = h & ~1;
        for (int i = 0; i < he; i += 2) {
            for (int j = 0; j < we; j += 2) {
                int blk[4][3];  // per cell position y*2+x: B, G, R
                auto at = [&](const int* site) { return (i + site[1]) * w + j + site[0]; };
                auto pos = [&](const int* site) { return site[1] * 2 + site[0]; };
                // Interpolation reads one pixel around the cell, so cells on the frame's edge are
                // excluded. With an odd width the last cell still counts as interior sideways: at
                // w = 9 it starts at column 6 and may read column 8.
                const bool interior = i != 0 && j != 0 && j != w - 2 && i != h - 2;
                if (interior) {
                    int p = at(gr);
                    blk[pos(gr)][0] = (s[p - w] + s[p + w]) / 2;
                    blk[pos(gr)][1] = s[p];
                    blk[pos(gr)][2] = (s[p - 1] + s[p + 1]) / 2;
                    p = at(gb);
                    blk[pos(gb)][0] = (s[p - 1] + s[p + 1]) / 2;
                    blk[pos(gb)][1] = s[p];
                    blk[pos(gb)][2] = (s[p - w] + s[p + w]) / 2;
                    p = at(bl);
                    blk[pos(bl)][0] = s[p];
                    blk[pos(bl)][1] = (s[p - 1] + s[p + 1] + s[p - w] + s[p + w]) / 4;
                    blk[pos(bl)][2] = (s[p - w - 1] + s[p - w + 1] + s[p + w - 1] + s[p + w + 1]) / 4;
                    p = at(rd);
                    blk[pos(rd)][0] = (s[p - w - 1] + s[p - w + 1] + s[p + w - 1] + s[p + w + 1]) / 4;
                    blk[pos(rd)][1] = (s[p - 1] + s[p + 1] + s[p - w] + s[p + w]) / 4;
                    blk[pos(rd)][2] = s[p];
                    // Gains come after the averaging, on the truncated means; applying them to the
                    // samples first would round and saturate differently.
                    if (wbOn) {
                        for (auto& px : blk) {
                            px[0] = wbB[px[0]];
                            px[2] = wbR[px[2]];
                        }
                    }
                } else {
                    // An edge cell spreads its own blue and red over all four pixels and averages
                    // its two greens for the blue and red sites. The tables are used whatever wbOn
                    // says, being the identity when it is false.
                    const int g1 = s[at(gr)], g2 = s[at(gb)];
                    const int b = wbB[s[at(bl)]], r = wbR[s[at(rd)]];
                    for (auto& px : blk) {
                        px[0] = b;
                        px[2] = r;
                    }
                    blk[pos(gr)][1] = g1;
                    blk[pos(gb)][1] = g2;
                    blk[pos(bl)][1] = (g1 + g2) / 2;
                    blk[pos(rd)][1] = (g1 + g2) / 2;
                }
                for (int k = 0; k < 4; ++k) {
                    const int idx = (i + k / 2) * w + j + k % 2;
                    if (kind == 1) {
                        for (int c = 0; c < 3; ++c) d[idx * 3 + c] = static_cast<uint8_t>(blk[k][c]);
                    } else {
                        d[idx] = Luma(blk[k][0], blk[k][1], blk[k][2]);
                    }
                }
            }
        }
        // The last row of an odd height has no full cell and takes the row above, including the
        // column that an odd width leaves unwritten.
        if (h % 2 != 0) {
            const int bpp = kind == 1 ? 3 : 1;
            std::memcpy(d + (h - 1) * w * bpp, d + (h - 2) * w * bpp, static_cast<size_t>(w) * bpp);
        }
    }
};

// Whole-block binning, in place, one output pixel at a time from the top.
template <typename T>
void SoftBin(T* buf, int w, int h, int bin) {
    // The frame holds bin*w by bin*h samples, and the w by h result is packed at its start. The
    // write position never passes a sample still to be read, and samples behind the result keep
    // their old values.
    const int inW = bin * w;
    for (int i = 0; i < h; ++i) {
        for (int j = 0; j < w; ++j) {
            uint64_t sum = 0;
            for (int k = 0; k < bin; ++k)
                for (int t = 0; t < bin; ++t) sum += buf[(i * bin + k) * inW + j * bin + t];
            if (sizeof(T) == 2) sum = std::min<uint64_t>(sum / (bin * bin), 65535);
            else sum = std::min<uint64_t>(sum, 255);
            buf[i * w + j] = static_cast<T>(sum);
        }
    }
}

// Mosaic-keeping binning, in place, one output pixel at a time from the top.
template <typename T>
void SoftBinBayer(T* buf, int w, int h, int bin) {
    const int inW = bin * w;
    for (int i = 0; i < h; ++i) {
        for (int j = 0; j < w; ++j) {
            const int a = i % 2, b = j % 2, p = i / 2, q = j / 2;
            // The last cell is never inner: an odd site's inner samples reach into the next cell's
            // area. For h = 4 rows 0 and 1 are inner, for h = 5 rows 0 to 3.
            const bool inner = i < 2 * ((h - 1) / 2) && j < 2 * ((w - 1) / 2);
            uint64_t sum = 0, taken = 0;
            if (inner) {
                // Steps of 2 stay on one colour, and the odd site starts later so that its samples
                // are centred further on. With bin 3 and p = 0, a = 0 reads rows 0, 2, 4 and a = 1
                // reads rows 3, 5, 7.
                const int r0 = 2 * bin * p + a + 2 * ((bin * a) / 2);
                const int c0 = 2 * bin * q + b + 2 * ((bin * b) / 2);
                for (int k = 0; k < bin; ++k)
                    for (int t = 0; t < bin; ++t) sum += buf[(r0 + 2 * k) * inW + c0 + 2 * t];
                if (sizeof(T) == 2) sum = std::min<uint64_t>(sum / (bin * bin), 65535);
                else sum = std::min<uint64_t>(sum, 255);
            } else {
                const int r0 = 2 * bin * p + a, c0 = 2 * bin * q + b;
                for (int k = 0; k < bin; ++k) {
                    for (int t = 0; t < bin; ++t) {
                        // Only samples inside the frame, and inside their own row.
                        const int row = r0 + 2 * k, col = c0 + 2 * t;
                        if (row < bin * h && col < inW) {
                            sum += buf[row * inW + col];
                            ++taken;
                        }
                    }
                }
                // The mean is over the samples actually taken, at least one since the first is
                // always inside. 8-bit output scales it back to a full block: with bin 3, six
                // samples of 10 give 9 * 10 = 90.
                if (sizeof(T) == 2) sum = std::min<uint64_t>(sum / taken, 65535);
                else sum = std::min<uint64_t>(bin * bin * (sum / taken), 255);
            }
            buf[i * w + j] = static_cast<T>(sum);
        }
    }
}

// Flip by coordinates: out(x, y) = in(flipH ? w-1-x : x, flipV ? h-1-y : y).
template <typename T>
std::vector<T> Flip(const std::vector<T>& in, int w, int h, bool flipV, bool flipH) {
    // Writes to a separate copy, because mirroring in place would overwrite samples that are still
    // to be read.
    std::vector<T> out(in);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            out[y * w + x] = in[(flipV ? h - 1 - y : y) * w + (flipH ? w - 1 - x : x)];
    return out;
}

}  // namespace ref
