// Software binning, in place.
//
// The input frame of (bin * width) x (bin * height) pixels lies at the start of the buffer; the
// output of width x height pixels is written over it, row by row from the top. From output row 1
// on, an output row never overlaps the input rows it or any later row reads (the input of row i
// starts at least bin * width pixels after the end of row i - 1 and at or after the end of row
// i), so those rows go straight to the buffer; row 0 overlaps its own input and is built in a
// scratch row first.
//
// Mosaic-keeping binning (SoftBinBayer) combines bin x bin samples of the output pixel's own
// colour, two pixels apart. Output pixel (i, j) with a = i % 2, b = j % 2, p = i / 2, q = j / 2:
//  - inner pixels (row < 2 * ((height - 1) / 2), column < 2 * ((width - 1) / 2)): the first
//    sample is at input row 2*bin*p + a + 2*((bin*a)/2), column 2*bin*q + b + 2*((bin*b)/2);
//    8-bit: sum saturated at 255, 16-bit: sum / bin^2;
//  - edge pixels (the others): the first sample is at row 2*bin*p + a, column 2*bin*q + b; only
//    samples inside the input frame count (column inside its row as well: a sample past the end
//    of a row is not taken from the start of the next row, which has the other colours);
//    8-bit: bin^2 * (sum / taken) saturated at 255, 16-bit: sum / taken.
// (The inner odd-phase pixels start 2 * (bin / 2) rows and columns further than the edge ones;
// that placement is what the cameras' software has always produced.)
#include <algorithm>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

#include "camera/core/pixels/ImgProc.h"
#include "camera/core/pixels/ImgProcKernels.h"

#ifdef KYR_X86_AVX2
#include <immintrin.h>
#endif

namespace {

bool CheckBin(const uint8_t* buf, size_t bufBytes, int width, int height, int bin, size_t bpp) {
    // Cameras bin by 2 to 4; anything past 255 is not an image size.
    if (buf == nullptr || width <= 0 || height <= 0 || bin < 2 || bin > 255) return false;
    if (bpp == 2 && reinterpret_cast<uintptr_t>(buf) % alignof(uint16_t) != 0) return false;
    const size_t inW = static_cast<size_t>(bin) * static_cast<size_t>(width);
    const size_t inH = static_cast<size_t>(bin) * static_cast<size_t>(height);
    if (inW / static_cast<size_t>(bin) != static_cast<size_t>(width)) return false;
    const size_t pixels = inW * inH;
    return pixels / inH == inW && bufBytes / bpp >= pixels;
}

template <typename T>
inline T Saturate8(uint64_t s) {
    return static_cast<T>(s > 255u ? 255u : s);
}

template <typename T>
inline T Clamp16(uint64_t s) {
    return static_cast<T>(s > 65535u ? 65535u : s);
}

// Calls f with bin 2, 3 or 4 as a constant (std::integral_constant); false for other bins.
template <typename F>
bool WithConstantBin(int bin, F f) {
    switch (bin) {
        case 2:
            f(std::integral_constant<int, 2>{});
            return true;
        case 3:
            f(std::integral_constant<int, 3>{});
            return true;
        case 4:
            f(std::integral_constant<int, 4>{});
            return true;
        default:
            return false;
    }
}

// ---- whole-block binning -------------------------------------------------------------------

// The value of a block of Area samples that add up to s: 8-bit the sum saturated at 255, 16-bit
// the mean (a mean of 16-bit samples needs no clamp).
template <typename T, uint32_t Area, typename Sum>
inline T BlockValue(Sum s) {
    if constexpr (sizeof(T) == 1) {
        return static_cast<T>(s > 255u ? 255u : s);
    } else {
        return static_cast<T>(s / Area);
    }
}

// The sum of up to 16 samples: 16 bits hold 8-bit samples' (the narrower lanes vectorise twice as
// wide), 32 bits 16-bit samples'.
template <typename T>
using Sum_t = std::conditional_t<sizeof(T) == 1, uint16_t, uint32_t>;

// One output row of whole B x B blocks (in: the block's first input row, inW samples apart).
// With the bin a constant the block unrolls and the loop vectorises across output pixels.
template <int B, typename T>
KYR_HOT_CLONES void BinRowN(const T* __restrict in, size_t inW, T* __restrict out, int w) {
    static_assert(B >= 2 && B <= 4);
    for (int j = 0; j < w; ++j) {
        Sum_t<T> s = 0;
        const T* block = in + static_cast<size_t>(B) * static_cast<size_t>(j);
        for (int k = 0; k < B; ++k) {
            for (int t = 0; t < B; ++t)
                s += block[k * inW + t];
        }
        out[j] = BlockValue<T, B * B>(s);
    }
}

#ifdef KYR_X86_AVX2
// 8-bit sums saturate at 255 whatever the order of the saturating adds, so rows are added with
// saturation first, then neighbour pairs (pair sums of at most 510, packed with saturation).
KYR_AVX2_FN void Bin2Row8Avx2(const uint8_t* __restrict in, size_t inW, uint8_t* __restrict out,
                              int w) {
    const uint8_t* r0 = in;
    const uint8_t* r1 = in + inW;
    const __m256i ones = _mm256_set1_epi8(1);
    int j = 0;
    for (; j + 32 <= w; j += 32) {
        const __m256i v0 = _mm256_adds_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(r0 + 2 * j)),
                                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r1 + 2 * j)));
        const __m256i v1 = _mm256_adds_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(r0 + 2 * j + 32)),
                                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r1 + 2 * j + 32)));
        const __m256i p = _mm256_packus_epi16(_mm256_maddubs_epi16(v0, ones), _mm256_maddubs_epi16(v1, ones));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + j), _mm256_permute4x64_epi64(p, 0xD8));
    }
    if (j < w)
        BinRowN<2>(in + 2 * j, inW, out + j, w - j);
}

// Pair sums of 16-bit values in 32-bit lanes: low halves plus high halves.
KYR_AVX2_FN inline __m256i PairSums16(__m256i v) {
    return _mm256_add_epi32(_mm256_and_si256(v, _mm256_set1_epi32(0xFFFF)), _mm256_srli_epi32(v, 16));
}

KYR_AVX2_FN void Bin2Row16Avx2(const uint16_t* __restrict in, size_t inW, uint16_t* __restrict out,
                               int w) {
    const uint16_t* r0 = in;
    const uint16_t* r1 = in + inW;
    int j = 0;
    for (; j + 16 <= w; j += 16) {
        const __m256i a = _mm256_add_epi32(PairSums16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(r0 + 2 * j))),
                                           PairSums16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(r1 + 2 * j))));
        const __m256i b = _mm256_add_epi32(PairSums16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(r0 + 2 * j + 16))),
                                           PairSums16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(r1 + 2 * j + 16))));
        const __m256i p = _mm256_packus_epi32(_mm256_srli_epi32(a, 2), _mm256_srli_epi32(b, 2));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + j), _mm256_permute4x64_epi64(p, 0xD8));
    }
    if (j < w)
        BinRowN<2>(in + 2 * j, inW, out + j, w - j);
}
#endif

template <typename T>
void BinRowAny(const T* in, size_t inW, T* out, int w, int bin) {
    const uint64_t area = static_cast<uint64_t>(bin) * static_cast<uint64_t>(bin);
    for (int j = 0; j < w; ++j) {
        uint64_t s = 0;
        for (int k = 0; k < bin; ++k) {
            const T* row = in + k * inW + static_cast<size_t>(j) * bin;
            for (int t = 0; t < bin; ++t) s += row[t];
        }
        if constexpr (sizeof(T) == 1) {
            out[j] = Saturate8<T>(s);
        } else {
            out[j] = Clamp16<T>(s / area);
        }
    }
}

// One row of bin B, 2 to 4, whole-block or mosaic-keeping (below, after the loops).
template <bool Mosaic, int B, typename T>
void RowLoop(const T* in, size_t inW, T* out, int n);

template <typename T>
void BinRow(const T* in, size_t inW, T* out, int w, int bin) {
    if (!WithConstantBin(bin, [&](auto b) { RowLoop<false, b()>(in, inW, out, w); }))
        BinRowAny(in, inW, out, w, bin);
}

template <typename T>
bool SoftBinT(uint8_t* bytes, size_t bufBytes, int width, int height, int bin) {
    if (!CheckBin(bytes, bufBytes, width, height, bin, sizeof(T))) return false;
    T* buf = reinterpret_cast<T*>(bytes);
    const size_t inW = static_cast<size_t>(bin) * width;
    std::vector<T> row0(static_cast<size_t>(width));
    BinRow<T>(buf, inW, row0.data(), width, bin);
    std::memcpy(buf, row0.data(), row0.size() * sizeof(T));
    for (int i = 1; i < height; ++i) {
        BinRow<T>(buf + static_cast<size_t>(i) * static_cast<size_t>(bin) * inW, inW, buf + static_cast<size_t>(i) * width,
                  width, bin);
    }
    return true;
}

// ---- mosaic-keeping binning ----------------------------------------------------------------

// Inner pixels of one output row, the bin B a constant: `in` is the first sample row (the others
// 2, 4, ... rows below, inW samples a row). Pair q's even pixel takes columns 2Bq + 2t, its odd
// pixel columns 2Bq + 2(B/2) + 1 + 2t, t < B: for bin 2 columns 4q, 4q + 2 and 4q + 3, 4q + 5.
template <int B, typename T>
KYR_HOT_CLONES void BayerBinRowN(const T* __restrict in, size_t inW, T* __restrict out, int pairs) {
    static_assert(B >= 2 && B <= 4);
    using Sum = Sum_t<T>;
    if constexpr (B % 2 == 1) {
        // An odd bin's odd pixels start B columns after the even ones: pixel j at column B * j,
        // one stride for all pixels, which vectorises.
        for (int j = 0; j < 2 * pairs; ++j) {
            const T* first = in + static_cast<size_t>(B) * static_cast<size_t>(j);
            Sum s = 0;
            for (int k = 0; k < B; ++k) {
                for (int t = 0; t < B; ++t)
                    s += first[2 * k * inW + 2 * t];
            }
            out[j] = BlockValue<T, B * B>(s);
        }
    } else {
        constexpr size_t kOdd = 2 * (B / 2) + 1;
        for (int q = 0; q < pairs; ++q) {
            const T* first = in + 2 * B * static_cast<size_t>(q);
            Sum e = 0, o = 0;
            for (int k = 0; k < B; ++k) {
                for (int t = 0; t < B; ++t) {
                    e += first[2 * k * inW + 2 * t];
                    o += first[2 * k * inW + kOdd + 2 * t];
                }
            }
            out[2 * q] = BlockValue<T, B * B>(e);
            out[2 * q + 1] = BlockValue<T, B * B>(o);
        }
    }
}

#ifdef KYR_X86_AVX2
// 32 input columns (8 groups of 4) per step: E[t] = ra[t] + ra[t+2] + rb[t] + rb[t+2] saturated,
// then bytes 0 and 3 of every group of 4.
KYR_AVX2_FN void BayerBin2Row8Avx2(const uint8_t* __restrict in, size_t inW,
                                   uint8_t* __restrict out, int pairs) {
    const uint8_t* ra = in;
    const uint8_t* rb = in + 2 * inW;
    const __m256i pick = _mm256_setr_epi8(0, 3, 4, 7, 8, 11, 12, 15, -1, -1, -1, -1, -1, -1, -1, -1,
                                          0, 3, 4, 7, 8, 11, 12, 15, -1, -1, -1, -1, -1, -1, -1, -1);
    int q = 0;
    for (; q + 8 <= pairs; q += 8) {
        const uint8_t* a = ra + 4 * q;
        const uint8_t* b = rb + 4 * q;
        const __m256i e = _mm256_adds_epu8(
            _mm256_adds_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a)),
                             _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + 2))),
            _mm256_adds_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(b)),
                             _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + 2))));
        const __m256i s = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(e, pick), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * q), _mm256_castsi256_si128(s));
    }
    if (q < pairs)
        BayerBinRowN<2>(in + 4 * q, inW, out + 2 * q, pairs - q);
}

// 16 input columns (4 groups) per step, sums in 32-bit lanes: the even columns' sums from the low
// halves, the odd columns' from the high halves; columns 0, 3, 4, 7, ... are then one blend away.
KYR_AVX2_FN void BayerBin2Row16Avx2(const uint16_t* __restrict in, size_t inW,
                                    uint16_t* __restrict out, int pairs) {
    const uint16_t* ra = in;
    const uint16_t* rb = in + 2 * inW;
    const __m256i lo = _mm256_set1_epi32(0xFFFF);
    int q = 0;
    for (; q + 4 <= pairs; q += 4) {
        const uint16_t* a = ra + 4 * q;
        const uint16_t* b = rb + 4 * q;
        const __m256i v[4] = {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a)),
                              _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + 2)),
                              _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b)),
                              _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + 2))};
        __m256i even = _mm256_setzero_si256(), odd = _mm256_setzero_si256();
        for (const __m256i& x : v) {
            even = _mm256_add_epi32(even, _mm256_and_si256(x, lo));
            odd = _mm256_add_epi32(odd, _mm256_srli_epi32(x, 16));
        }
        const __m256i e = _mm256_srli_epi32(_mm256_blend_epi32(even, odd, 0xAA), 2);
        const __m256i p = _mm256_permute4x64_epi64(_mm256_packus_epi32(e, e), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * q), _mm256_castsi256_si128(p));
    }
    if (q < pairs)
        BayerBinRowN<2>(in + 4 * q, inW, out + 2 * q, pairs - q);
}

// The saturated sum of the n sample rows (2 * inW bytes apart) at p, 32 columns.
template <int N>
KYR_AVX2_FN inline __m256i SampleRows8(const uint8_t* p, size_t inW) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    for (int k = 1; k < N; ++k) {
        v = _mm256_adds_epu8(v,
                             _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 2 * k * inW)));
    }
    return v;
}

// Bytes p .. p + 15 in lane 0, p + 48 .. p + 63 in lane 1.
KYR_AVX2_FN inline __m256i Lanes48(const uint8_t* p) {
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48)), 1);
}

// Bin 3, 32 pixels a step. With V the three sample rows added (saturated), pixel j is V[3j] +
// V[3j+2] + V[3j+4]. Each 128-bit lane takes 16 pixels: 64 columns of V as four 16-byte pieces
// (lane 0 columns 0..63, lane 1 columns 48..111), the sums of each of the first three pieces with
// the columns two and four on, then every third byte of those three.
KYR_AVX2_FN void BayerBin3Row8Avx2(const uint8_t* __restrict in, size_t inW,
                                   uint8_t* __restrict out, int pairs) {
    // The same in both lanes: every third byte of a piece, each byte at its pixel's place.
    const __m256i pick[3] = {_mm256_broadcastsi128_si256(_mm_setr_epi8(
                                 0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1)),
                             _mm256_broadcastsi128_si256(_mm_setr_epi8(
                                 -1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14, -1, -1, -1, -1, -1)),
                             _mm256_broadcastsi128_si256(_mm_setr_epi8(
                                 -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1, 4, 7, 10, 13))};
    const int pixels = 2 * pairs;
    int j = 0;
    // A step reads columns up to 3j + 111, the inner pixels columns up to 3 * pixels + 1.
    for (; 3 * j + 112 <= 3 * pixels; j += 32) {
        const uint8_t* p = in + 3 * static_cast<size_t>(j);
        __m256i v[4];
        for (int k = 0; k < 4; ++k) {
            v[k] = _mm256_adds_epu8(
                _mm256_adds_epu8(Lanes48(p + 16 * k), Lanes48(p + 2 * inW + 16 * k)),
                Lanes48(p + 4 * inW + 16 * k));
        }
        __m256i o = _mm256_setzero_si256();
        for (int k = 0; k < 3; ++k) {
            const __m256i h =
                _mm256_adds_epu8(_mm256_adds_epu8(v[k], _mm256_alignr_epi8(v[k + 1], v[k], 2)),
                                 _mm256_alignr_epi8(v[k + 1], v[k], 4));
            o = _mm256_or_si256(o, _mm256_shuffle_epi8(h, pick[k]));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + j), o);
    }
    // The rest, whole pairs (j is even), by the plain loop.
    if (j < pixels)
        BayerBinRowN<3>(in + 3 * static_cast<size_t>(j), inW, out + j, pairs - j / 2);
}

// Bin 4, 16 pairs a step. With V the four sample rows added (saturated), pair q's even pixel is
// the sum of the even bytes of V's 8-byte group q (columns 8q, 8q+2, 8q+4, 8q+6) and its odd pixel
// that of the odd bytes of the group four columns on (8q+5, ..., 8q+11): each a SAD against zero.
KYR_AVX2_FN void BayerBin4Row8Avx2(const uint8_t* __restrict in, size_t inW,
                                   uint8_t* __restrict out, int pairs) {
    const __m256i evenBytes = _mm256_set1_epi16(0x00FF);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    int q = 0;
    for (; q + 16 <= pairs; q += 16) {
        __m256i eo[4];  // pairs 4m, 4m+1 in lane 0, 4m+2, 4m+3 in lane 1; 32-bit even, odd sums
        for (int m = 0; m < 4; ++m) {
            const uint8_t* p = in + 8 * static_cast<size_t>(q) + 32 * m;
            const __m256i e =
                _mm256_sad_epu8(_mm256_and_si256(SampleRows8<4>(p, inW), evenBytes), zero);
            const __m256i o =
                _mm256_sad_epu8(_mm256_andnot_si256(evenBytes, SampleRows8<4>(p + 4, inW)), zero);
            eo[m] = _mm256_or_si256(e, _mm256_slli_epi64(o, 32));
        }
        // Sums of at most 1020, packed with saturation; then the 4-byte groups into pair order.
        const __m256i b = _mm256_packus_epi16(_mm256_packus_epi32(eo[0], eo[1]),
                                              _mm256_packus_epi32(eo[2], eo[3]));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * q),
                            _mm256_permutevar8x32_epi32(b, order));
    }
    if (q < pairs)
        BayerBinRowN<4>(in + 8 * static_cast<size_t>(q), inW, out + 2 * q, pairs - q);
}
#endif

template <typename T>
T BayerInner(const T* in, size_t inW, int i, int j, int bin) {
    const size_t a = static_cast<size_t>(i % 2), b = static_cast<size_t>(j % 2);
    const size_t n = static_cast<size_t>(bin);
    const size_t row0 = 2 * n * static_cast<size_t>(i / 2) + a + 2 * ((n * a) / 2);
    const size_t col0 = 2 * n * static_cast<size_t>(j / 2) + b + 2 * ((n * b) / 2);
    uint64_t s = 0;
    for (size_t k = 0; k < n; ++k) {
        const T* row = in + (row0 + 2 * k) * inW + col0;
        for (size_t t = 0; t < n; ++t) s += row[2 * t];
    }
    if constexpr (sizeof(T) == 1) {
        return Saturate8<T>(s);
    } else {
        return Clamp16<T>(s / (n * n));
    }
}

template <typename T>
T BayerEdge(const T* in, size_t inW, size_t inH, int i, int j, int bin) {
    const size_t n = static_cast<size_t>(bin);
    const size_t row0 = 2 * n * static_cast<size_t>(i / 2) + static_cast<size_t>(i % 2);
    const size_t col0 = 2 * n * static_cast<size_t>(j / 2) + static_cast<size_t>(j % 2);
    uint64_t s = 0, taken = 0;
    for (size_t k = 0; k < n; ++k) {
        for (size_t t = 0; t < n; ++t) {
            const size_t row = row0 + 2 * k, col = col0 + 2 * t;
            if (row < inH && col < inW) {
                s += in[row * inW + col];
                ++taken;
            }
        }
    }
    if (taken == 0) return 0;
    if constexpr (sizeof(T) == 1) {
        return Saturate8<T>(n * n * (s / taken));
    } else {
        return Clamp16<T>(s / taken);
    }
}

// BayerEdge for bin 2: one or two samples per axis are inside the frame, so the count taken is a
// power of two and the mean a shift (the same value as the division).
template <typename T>
inline T BayerEdge2(const T* in, size_t inW, size_t inH, int i, int j) {
    const size_t row0 = 4 * static_cast<size_t>(i / 2) + static_cast<size_t>(i % 2);
    const size_t col0 = 4 * static_cast<size_t>(j / 2) + static_cast<size_t>(j % 2);
    if (row0 >= inH || col0 >= inW) return 0;
    const bool row2 = row0 + 2 < inH, col2 = col0 + 2 < inW;
    const T* a = in + row0 * inW + col0;
    uint64_t s = a[0] + (col2 ? a[2] : 0u);
    if (row2) s += a[2 * inW] + (col2 ? a[2 * inW + 2] : 0u);
    const uint64_t mean = s >> (static_cast<unsigned>(row2) + static_cast<unsigned>(col2));
    if constexpr (sizeof(T) == 1) {
        return Saturate8<T>(4 * mean);
    } else {
        return Clamp16<T>(mean);
    }
}

// Bin 2, an edge row's pixels [0, 2 * pairs) whose two columns are both inside the frame: the
// first sample row ra and, when inside, the second rb (else null).
template <typename T>
void BayerEdgeRow2(const T* __restrict ra, const T* __restrict rb, T* __restrict out, int pairs) {
    if (rb != nullptr) {
        for (int q = 0; q < pairs; ++q) {
            const uint32_t e = static_cast<uint32_t>(ra[4 * q]) + ra[4 * q + 2] + rb[4 * q] + rb[4 * q + 2];
            const uint32_t o = static_cast<uint32_t>(ra[4 * q + 1]) + ra[4 * q + 3] + rb[4 * q + 1] + rb[4 * q + 3];
            if constexpr (sizeof(T) == 1) {
                out[2 * q] = static_cast<T>(std::min<uint32_t>(e & ~3u, 255u));
                out[2 * q + 1] = static_cast<T>(std::min<uint32_t>(o & ~3u, 255u));
            } else {
                out[2 * q] = static_cast<T>(e >> 2);
                out[2 * q + 1] = static_cast<T>(o >> 2);
            }
        }
    } else {
        for (int q = 0; q < pairs; ++q) {
            const uint32_t e = static_cast<uint32_t>(ra[4 * q]) + ra[4 * q + 2];
            const uint32_t o = static_cast<uint32_t>(ra[4 * q + 1]) + ra[4 * q + 3];
            if constexpr (sizeof(T) == 1) {
                out[2 * q] = static_cast<T>(std::min<uint32_t>(4 * (e >> 1), 255u));
                out[2 * q + 1] = static_cast<T>(std::min<uint32_t>(4 * (o >> 1), 255u));
            } else {
                out[2 * q] = static_cast<T>(e >> 1);
                out[2 * q + 1] = static_cast<T>(o >> 1);
            }
        }
    }
}

template <typename T>
void BayerEdges(const T* in, size_t inW, size_t inH, int i, T* out, int j0, int j1, int bin) {
    if (bin == 2 && j0 == 0) {
        // Whole edge row: up to the last pair of full columns in one loop.
        const size_t row0 = 4 * static_cast<size_t>(i / 2) + static_cast<size_t>(i % 2);
        const int pairs = std::min(j1, static_cast<int>((inW / 2 - 1) / 2) * 2) / 2;
        if (row0 < inH && pairs > 0) {
            BayerEdgeRow2(in + row0 * inW, row0 + 2 < inH ? in + (row0 + 2) * inW : nullptr, out,
                          pairs);
            j0 = 2 * pairs;
        }
    }
    if (bin == 2) {
        for (int j = j0; j < j1; ++j) out[j] = BayerEdge2(in, inW, inH, i, j);
    } else {
        for (int j = j0; j < j1; ++j) out[j] = BayerEdge(in, inW, inH, i, j, bin);
    }
}

// One row of bin B: the AVX2 loop where there is one, else the plain loop. Whole-block rows
// take the block's first input row and n output pixels; mosaic-keeping rows the first sample row
// and n pairs of inner pixels.
template <bool Mosaic, int B, typename T>
void RowLoop(const T* in, size_t inW, T* out, int n) {
#ifdef KYR_X86_AVX2
    if (imgproc_detail::HaveAvx2()) {
        constexpr bool k8 = sizeof(T) == 1;
        if constexpr (!Mosaic && B == 2 && k8)
            return Bin2Row8Avx2(in, inW, out, n);
        if constexpr (!Mosaic && B == 2 && !k8)
            return Bin2Row16Avx2(in, inW, out, n);
        if constexpr (Mosaic && B == 2 && k8)
            return BayerBin2Row8Avx2(in, inW, out, n);
        if constexpr (Mosaic && B == 2 && !k8)
            return BayerBin2Row16Avx2(in, inW, out, n);
        if constexpr (Mosaic && B == 3 && k8)
            return BayerBin3Row8Avx2(in, inW, out, n);
        if constexpr (Mosaic && B == 4 && k8)
            return BayerBin4Row8Avx2(in, inW, out, n);
    }
#endif
    if constexpr (Mosaic) {
        BayerBinRowN<B>(in, inW, out, n);
    } else {
        BinRowN<B>(in, inW, out, n);
    }
}

// One output row i of the mosaic-keeping binning into out.
template <typename T>
void BayerRow(const T* in, size_t inW, size_t inH, int i, T* out, int width, int height,
              int bin) {
    const int innerH = 2 * ((height - 1) / 2);
    const int innerW = 2 * ((width - 1) / 2);
    if (i >= innerH) {
        BayerEdges(in, inW, inH, i, out, 0, width, bin);
        return;
    }
    // The first sample row of the row's phase a: 2*bin*p + a + 2*((bin*a)/2).
    const size_t a = static_cast<size_t>(i % 2), n = static_cast<size_t>(bin);
    const T* first = in + (2 * n * static_cast<size_t>(i / 2) + a + 2 * ((n * a) / 2)) * inW;
    if (!WithConstantBin(bin, [&](auto b) { RowLoop<true, b()>(first, inW, out, innerW / 2); })) {
        for (int j = 0; j < innerW; ++j)
            out[j] = BayerInner(in, inW, i, j, bin);
    }
    BayerEdges(in, inW, inH, i, out, innerW, width, bin);
}

template <typename T>
bool SoftBinBayerT(uint8_t* bytes, size_t bufBytes, int width, int height, int bin) {
    if (!CheckBin(bytes, bufBytes, width, height, bin, sizeof(T))) return false;
    T* buf = reinterpret_cast<T*>(bytes);
    const size_t inW = static_cast<size_t>(bin) * width;
    const size_t inH = static_cast<size_t>(bin) * height;
    std::vector<T> row0(static_cast<size_t>(width));
    BayerRow<T>(buf, inW, inH, 0, row0.data(), width, height, bin);
    std::memcpy(buf, row0.data(), row0.size() * sizeof(T));
    for (int i = 1; i < height; ++i) {
        BayerRow<T>(buf, inW, inH, i, buf + static_cast<size_t>(i) * width, width, height, bin);
    }
    return true;
}

}  // namespace

bool SoftBin8(uint8_t* buf, size_t bufBytes, int width, int height, int bin) {
    return SoftBinT<uint8_t>(buf, bufBytes, width, height, bin);
}

bool SoftBin16(uint8_t* buf, size_t bufBytes, int width, int height, int bin) {
    return SoftBinT<uint16_t>(buf, bufBytes, width, height, bin);
}

bool SoftBinBayer8(uint8_t* buf, size_t bufBytes, int width, int height, int bin) {
    return SoftBinBayerT<uint8_t>(buf, bufBytes, width, height, bin);
}

bool SoftBinBayer16(uint8_t* buf, size_t bufBytes, int width, int height, int bin) {
    return SoftBinBayerT<uint16_t>(buf, bufBytes, width, height, bin);
}
