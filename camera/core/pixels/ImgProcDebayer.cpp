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
#include <algorithm>
#include <array>

#include "camera/core/pixels/ImgProcKernels.h"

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

#ifdef KYR_X86_AVX2
// 16 bytes widened to 16-bit lanes.
KYR_AVX2_FN inline __m256i ld(const uint8_t* p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// Luminance straight from the mosaic, 16 pixels per step in 16-bit lanes, without gain tables:
// the three channel candidates of every pixel (see above) are formed from nine shifted loads and
// kept by the column-parity mask, then weighted as in PackYAvx2. The output equals
// Planes + PackY exactly (same integer formulas).
KYR_AVX2_FN void InterpolateRowY8Avx2(const uint8_t* up, const uint8_t* cur, const uint8_t* dn,
                                      int x0, int n, int colourPhase, bool blueRow,
                                      uint8_t* __restrict dst) {
    // Lane 0 holds column x0 (and every step is an even number of columns): the colour sites
    // are the even lanes when x0 has the colour parity, else the odd ones.
    const bool evenColour = ((x0 ^ colourPhase) & 1) == 0;
    const __m256i m = _mm256_set1_epi32(evenColour ? 0x0000FFFF : static_cast<int>(0xFFFF0000u));
    const uint32_t iOwn = blueRow ? kYIntB : kYIntR, qOwn = blueRow ? kYFracB : kYFracR;
    const uint32_t iOth = blueRow ? kYIntR : kYIntB, qOth = blueRow ? kYFracR : kYFracB;
    const __m256i vqOwn = _mm256_set1_epi16(static_cast<short>(qOwn));
    const __m256i vqOth = _mm256_set1_epi16(static_cast<short>(qOth));
    const __m256i vqG = _mm256_set1_epi16(static_cast<short>(kYFracG));
    // Pairs (own, 2g) weighted (I_own, I_g / 2) and (other, f) weighted (I_other, 1).
    const __m256i wOg = _mm256_set1_epi32(static_cast<int>((kYIntG / 2) << 16 | iOwn));
    const __m256i wOf = _mm256_set1_epi32(static_cast<int>(1u << 16 | iOth));
    int x = 0;
    for (; x + 16 <= n; x += 16) {
        const int p = x0 + x;
        const __m256i c = ld(cur + p);
        const __m256i h = _mm256_add_epi16(ld(cur + p - 1), ld(cur + p + 1));
        const __m256i v = _mm256_add_epi16(ld(up + p), ld(dn + p));
        const __m256i d = _mm256_add_epi16(_mm256_add_epi16(ld(up + p - 1), ld(up + p + 1)),
                                           _mm256_add_epi16(ld(dn + p - 1), ld(dn + p + 1)));
        const __m256i own = _mm256_blendv_epi8(_mm256_srli_epi16(h, 1), c, m);
        const __m256i grn = _mm256_blendv_epi8(c, _mm256_srli_epi16(_mm256_add_epi16(h, v), 2), m);
        const __m256i oth = _mm256_blendv_epi8(_mm256_srli_epi16(v, 1), _mm256_srli_epi16(d, 2), m);
        const __m256i f = _mm256_add_epi16(
            _mm256_add_epi16(_mm256_mulhi_epu16(own, vqOwn), _mm256_mulhi_epu16(grn, vqG)),
            _mm256_mulhi_epu16(oth, vqOth));
        const __m256i g2 = _mm256_add_epi16(grn, grn);
        const __m256i ogLo = _mm256_unpacklo_epi16(own, g2), ogHi = _mm256_unpackhi_epi16(own, g2);
        const __m256i ofLo = _mm256_unpacklo_epi16(oth, f), ofHi = _mm256_unpackhi_epi16(oth, f);
        const __m256i sLo = _mm256_add_epi32(_mm256_madd_epi16(ogLo, wOg), _mm256_madd_epi16(ofLo, wOf));
        const __m256i sHi = _mm256_add_epi32(_mm256_madd_epi16(ogHi, wOg), _mm256_madd_epi16(ofHi, wOf));
        const __m256i y16 = _mm256_packus_epi32(_mm256_srli_epi32(sLo, 16), _mm256_srli_epi32(sHi, 16));
        const __m128i y8 = _mm_packus_epi16(_mm256_castsi256_si128(y16), _mm256_extracti128_si256(y16, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), y8);
    }
    for (; x < n; ++x) {
        const int p = x0 + x;
        const uint32_t c = cur[p], h = cur[p - 1] + cur[p + 1], v = up[p] + dn[p];
        const uint32_t d = up[p - 1] + up[p + 1] + dn[p - 1] + dn[p + 1];
        const bool colour = (p & 1) == colourPhase;
        const uint32_t own = colour ? c : h >> 1;
        const uint32_t grn = colour ? (h + v) >> 2 : c;
        const uint32_t oth = colour ? d >> 2 : v >> 1;
        dst[x] = blueRow ? Luma(own, grn, oth) : Luma(oth, grn, own);
    }
}

// The same with 32 pixels per step in AVX-512 (the parity blends by a lane mask per step). The
// all-ones masked forms of the shift and narrowing are the plain instructions; they spare
// this compiler a false warning about the unmasked forms.
KYR_AVX512_FN inline __m512i ld512(const uint8_t* p) {
    return _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}

KYR_AVX512_FN void InterpolateRowY8Avx512(const uint8_t* up, const uint8_t* cur,
                                          const uint8_t* dn, int x0, int n, int colourPhase,
                                          bool blueRow, uint8_t* __restrict dst) {
    if (n < 32) {
        InterpolateRowY8Avx2(up, cur, dn, x0, n, colourPhase, blueRow, dst);
        return;
    }
    const uint32_t iOwn = blueRow ? kYIntB : kYIntR, qOwn = blueRow ? kYFracB : kYFracR;
    const uint32_t iOth = blueRow ? kYIntR : kYIntB, qOth = blueRow ? kYFracR : kYFracB;
    const __m512i vqOwn = _mm512_set1_epi16(static_cast<short>(qOwn));
    const __m512i vqOth = _mm512_set1_epi16(static_cast<short>(qOth));
    const __m512i vqG = _mm512_set1_epi16(static_cast<short>(kYFracG));
    const __m512i wOg = _mm512_set1_epi32(static_cast<int>((kYIntG / 2) << 16 | iOwn));
    const __m512i wOf = _mm512_set1_epi32(static_cast<int>(1u << 16 | iOth));
    // The last step ends at the row's end, overlapping the one before (same values again).
    for (int x = 0;; x = std::min(x + 32, n - 32)) {
        const int p = x0 + x;
        const __mmask32 m = ((p ^ colourPhase) & 1) == 0 ? 0x55555555u : 0xAAAAAAAAu;
        const __m512i c = ld512(cur + p);
        const __m512i h = _mm512_add_epi16(ld512(cur + p - 1), ld512(cur + p + 1));
        const __m512i v = _mm512_add_epi16(ld512(up + p), ld512(dn + p));
        const __m512i d = _mm512_add_epi16(_mm512_add_epi16(ld512(up + p - 1), ld512(up + p + 1)),
                                           _mm512_add_epi16(ld512(dn + p - 1), ld512(dn + p + 1)));
        const __m512i own = _mm512_mask_blend_epi16(m, _mm512_srli_epi16(h, 1), c);
        const __m512i grn = _mm512_mask_blend_epi16(m, c, _mm512_srli_epi16(_mm512_add_epi16(h, v), 2));
        const __m512i oth = _mm512_mask_blend_epi16(m, _mm512_srli_epi16(v, 1), _mm512_srli_epi16(d, 2));
        const __m512i f = _mm512_add_epi16(
            _mm512_add_epi16(_mm512_mulhi_epu16(own, vqOwn), _mm512_mulhi_epu16(grn, vqG)),
            _mm512_mulhi_epu16(oth, vqOth));
        const __m512i g2 = _mm512_add_epi16(grn, grn);
        const __m512i sLo = _mm512_add_epi32(_mm512_madd_epi16(_mm512_unpacklo_epi16(own, g2), wOg),
                                             _mm512_madd_epi16(_mm512_unpacklo_epi16(oth, f), wOf));
        const __m512i sHi = _mm512_add_epi32(_mm512_madd_epi16(_mm512_unpackhi_epi16(own, g2), wOg),
                                             _mm512_madd_epi16(_mm512_unpackhi_epi16(oth, f), wOf));
        // Unpack and pack both work within 128-bit lanes: the pack restores the pixel order.
        const __m512i y16 = _mm512_packus_epi32(_mm512_maskz_srli_epi32(0xFFFF, sLo, 16), _mm512_maskz_srli_epi32(0xFFFF, sHi, 16));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x), _mm512_maskz_cvtepi16_epi8(0xFFFFFFFFu, y16));
        if (x + 32 >= n) break;
    }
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
#ifdef KYR_X86_AVX2
    // Luminance without gains: one fused pass.
    if (kind == 0 && (tabOwn == nullptr || tabOth == nullptr) && HaveAvx2()) {
        if (HaveAvx512()) {
            InterpolateRowY8Avx512(up, cur, dn, x0, n, colourPhase, blueRow, dst);
        } else {
            InterpolateRowY8Avx2(up, cur, dn, x0, n, colourPhase, blueRow, dst);
        }
        return;
    }
#endif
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
