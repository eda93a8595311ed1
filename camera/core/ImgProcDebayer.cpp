// Interior rows of the colour interpolation.
//
// A row of the mosaic alternates one colour site (red or blue) with a green site. For every pixel
// the loop computes both candidate values of each channel and keeps one by a constant mask of the
// column parity, so the loop has no branch and vectorises:
//   colour site: own colour = sample, green = (left + right + up + down) / 4,
//                other colour = (four diagonal neighbours) / 4
//   green site:  own colour = (left + right) / 2, green = sample, other colour = (up + down) / 2
// ("own" is the colour of the row's colour site: red in a red row, blue in a blue row).
// The row is done in chunks held in small planes (in the first-level cache), then passed through
// the gain tables when white balance is on, then written as BGR24 or as luminance.
#include <array>

#include "camera/core/ImgProcKernels.h"

namespace imgproc_detail {
namespace {

constexpr int kChunk = 512;  // even, so that a chunk starts on the parity it is given

struct ParityMasks {
    alignas(64) uint8_t m[2][kChunk];
};

constexpr ParityMasks MakeMasks() {
    ParityMasks t{};
    for (int p = 0; p < 2; ++p) {
        for (int k = 0; k < kChunk; ++k) t.m[p][k] = (k % 2 == p) ? 0xFF : 0x00;
    }
    return t;
}

constexpr ParityMasks kMasks = MakeMasks();

inline void Planes(const uint8_t* __restrict up, const uint8_t* __restrict cur,
                   const uint8_t* __restrict dn, const uint8_t* __restrict mask,
                   uint8_t* __restrict own, uint8_t* __restrict grn, uint8_t* __restrict oth,
                   int n) {
    for (int x = 0; x < n; ++x) {
        const uint16_t c = cur[x];
        const uint16_t h = static_cast<uint16_t>(cur[x - 1] + cur[x + 1]);
        const uint16_t v = static_cast<uint16_t>(up[x] + dn[x]);
        const uint16_t d = static_cast<uint16_t>(up[x - 1] + up[x + 1] + dn[x - 1] + dn[x + 1]);
        const uint8_t m = mask[x];
        const uint8_t nm = static_cast<uint8_t>(~m);
        own[x] = static_cast<uint8_t>((c & m) | ((h >> 1) & nm));
        grn[x] = static_cast<uint8_t>((((h + v) >> 2) & m) | (c & nm));
        oth[x] = static_cast<uint8_t>(((d >> 2) & m) | ((v >> 1) & nm));
    }
}

inline void Lookup(uint8_t* __restrict v, const uint8_t* __restrict table, int n) {
    for (int x = 0; x < n; ++x) v[x] = table[v[x]];
}

inline void PackBGR(const uint8_t* __restrict b, const uint8_t* __restrict g,
                    const uint8_t* __restrict r, uint8_t* __restrict dst, int n) {
    for (int x = 0; x < n; ++x) {
        dst[3 * x] = b[x];
        dst[3 * x + 1] = g[x];
        dst[3 * x + 2] = r[x];
    }
}

inline void PackY(const uint8_t* __restrict b, const uint8_t* __restrict g,
                  const uint8_t* __restrict r, uint8_t* __restrict dst, int n) {
    for (int x = 0; x < n; ++x) dst[x] = Luma(b[x], g[x], r[x]);
}

}  // namespace

KYR_HOT_CLONES
void InterpolateRow(const uint8_t* up, const uint8_t* cur, const uint8_t* dn, int x0, int n,
                    int colourPhase, bool blueRow, const uint8_t* wbB, const uint8_t* wbR, int kind,
                    uint8_t* dst) {
    alignas(64) uint8_t own[kChunk];
    alignas(64) uint8_t grn[kChunk];
    alignas(64) uint8_t oth[kChunk];
    // The mask marks the colour sites; chunks start at even offsets from x0.
    const uint8_t* mask = kMasks.m[(colourPhase ^ x0) & 1];
    const uint8_t* tabOwn = blueRow ? wbB : wbR;
    const uint8_t* tabOth = blueRow ? wbR : wbB;
    const size_t bpp = kind == 1 ? 3 : 1;
    for (int done = 0; done < n; done += kChunk) {
        const int len = n - done < kChunk ? n - done : kChunk;
        const int x = x0 + done;
        Planes(up + x, cur + x, dn + x, mask, own, grn, oth, len);
        if (tabOwn != nullptr && tabOth != nullptr) {
            Lookup(own, tabOwn, len);
            Lookup(oth, tabOth, len);
        }
        const uint8_t* b = blueRow ? own : oth;
        const uint8_t* r = blueRow ? oth : own;
        uint8_t* out = dst + static_cast<size_t>(done) * bpp;
        if (kind == 1) {
            PackBGR(b, grn, r, out, len);
        } else {
            PackY(b, grn, r, out, len);
        }
    }
}

}  // namespace imgproc_detail
