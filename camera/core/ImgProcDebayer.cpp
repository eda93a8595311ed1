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

#ifdef KYR_X86_AVX2
#include <immintrin.h>
#endif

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

#ifdef KYR_X86_AVX2
// Luminance of 16 pixels per step in 16-bit lanes: the fractional parts with unsigned
// multiply-high, the integer parts with two multiply-adds of (r, 2g) and (b, fractions).
KYR_AVX2_FN void PackYAvx2(const uint8_t* __restrict b, const uint8_t* __restrict g,
                           const uint8_t* __restrict r, uint8_t* __restrict dst, int n) {
    const __m256i qr = _mm256_set1_epi16(static_cast<short>(kYFracR));
    const __m256i qg = _mm256_set1_epi16(static_cast<short>(kYFracG));
    const __m256i qb = _mm256_set1_epi16(static_cast<short>(kYFracB));
    // Pairs (r, 2g) weighted (I_r, I_g / 2) and (b, f) weighted (I_b, 1).
    static_assert(kYIntG % 2 == 0 && kYIntG / 2 < 32768 && kYIntR < 32768 && kYIntB < 32768);
    const __m256i wrg = _mm256_set1_epi32(static_cast<int>((kYIntG / 2) << 16 | kYIntR));
    const __m256i wbf = _mm256_set1_epi32(static_cast<int>(1u << 16 | kYIntB));
    int x = 0;
    for (; x + 16 <= n; x += 16) {
        const __m256i r16 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r + x)));
        const __m256i g16 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(g + x)));
        const __m256i b16 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x)));
        const __m256i f = _mm256_add_epi16(
            _mm256_add_epi16(_mm256_mulhi_epu16(r16, qr), _mm256_mulhi_epu16(g16, qg)),
            _mm256_mulhi_epu16(b16, qb));
        const __m256i g2 = _mm256_add_epi16(g16, g16);
        const __m256i rgLo = _mm256_unpacklo_epi16(r16, g2), rgHi = _mm256_unpackhi_epi16(r16, g2);
        const __m256i bfLo = _mm256_unpacklo_epi16(b16, f), bfHi = _mm256_unpackhi_epi16(b16, f);
        const __m256i sLo = _mm256_add_epi32(_mm256_madd_epi16(rgLo, wrg), _mm256_madd_epi16(bfLo, wbf));
        const __m256i sHi = _mm256_add_epi32(_mm256_madd_epi16(rgHi, wrg), _mm256_madd_epi16(bfHi, wbf));
        const __m256i y16 = _mm256_packus_epi32(_mm256_srli_epi32(sLo, 16), _mm256_srli_epi32(sHi, 16));
        const __m128i y8 = _mm_packus_epi16(_mm256_castsi256_si128(y16), _mm256_extracti128_si256(y16, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), y8);
    }
    for (; x < n; ++x) dst[x] = Luma(b[x], g[x], r[x]);
}
#endif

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
#ifdef KYR_X86_AVX2
            if (HaveAvx2()) {
                PackYAvx2(b, grn, r, out, len);
                continue;
            }
#endif
            PackY(b, grn, r, out, len);
        }
    }
}

}  // namespace imgproc_detail
