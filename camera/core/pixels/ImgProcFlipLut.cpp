// Flips and look-up tables, in place.
#include <cstring>

#include "camera/core/pixels/ImgProc.h"
#include "camera/core/pixels/ImgProcKernels.h"

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#include <immintrin.h>
#define KYR_HAVE_VBMI_LUT 1
#endif

namespace {

// Checks by division, so that a huge width times height cannot overflow: 100 bytes at 2 bytes per
// pixel and width 10 give 100 / 2 / 10 = 5, so a height up to 5 passes. A buffer larger than the
// image passes too, and its surplus bytes stay untouched.
bool CheckImage(const uint8_t* buf, size_t bufBytes, int width, int height, size_t bpp) {
    if (buf == nullptr || width <= 0 || height <= 0) return false;
    // The 16-bit paths cast the byte pointer to uint16_t*, so an odd address is refused here,
    // before a misaligned access can happen.
    if (bpp == 2 && reinterpret_cast<uintptr_t>(buf) % alignof(uint16_t) != 0) return false;
    return bufBytes / bpp / static_cast<size_t>(width) >= static_cast<size_t>(height);
}

// lo[0..n) and hiEnd[-n..0) are disjoint: exchanges lo[k] with hiEnd[-1-k].
template <typename T>
inline void ReverseSwap(T* __restrict lo, T* __restrict hiEnd, size_t n) {
    for (size_t k = 0; k < n; ++k) {
        const T t = lo[k];
        lo[k] = hiEnd[-1 - static_cast<ptrdiff_t>(k)];
        hiEnd[-1 - static_cast<ptrdiff_t>(k)] = t;
    }
}

template <typename T>
inline void SwapRanges(T* __restrict a, T* __restrict b, size_t n) {
    for (size_t k = 0; k < n; ++k) {
        const T t = a[k];
        a[k] = b[k];
        b[k] = t;
    }
}

// Halving n leaves the middle element of an odd count in place: with n = 5, elements 0 and 4 then
// 1 and 3 change places, and element 2 stays. It also keeps the two halves disjoint, as
// ReverseSwap requires.
KYR_HOT_CLONES void Reverse8(uint8_t* p, size_t n) { ReverseSwap(p, p + n, n / 2); }
KYR_HOT_CLONES void Reverse16(uint16_t* p, size_t n) { ReverseSwap(p, p + n, n / 2); }
KYR_HOT_CLONES void ReverseRows8(uint8_t* p, size_t w, size_t h) {
    for (size_t r = 0; r < h; ++r) ReverseSwap(p + r * w, p + r * w + w, w / 2);
}
KYR_HOT_CLONES void ReverseRows16(uint16_t* p, size_t w, size_t h) {
    for (size_t r = 0; r < h; ++r) ReverseSwap(p + r * w, p + r * w + w, w / 2);
}
KYR_HOT_CLONES void SwapRows8(uint8_t* p, size_t w, size_t h) {
    // Stopping at h / 2 keeps r below h - 1 - r, so the two rows never overlap and no pair is
    // swapped back.
    for (size_t r = 0; r < h / 2; ++r) SwapRanges(p + r * w, p + (h - 1 - r) * w, w);
}
KYR_HOT_CLONES void SwapRows16(uint16_t* p, size_t w, size_t h) {
    for (size_t r = 0; r < h / 2; ++r) SwapRanges(p + r * w, p + (h - 1 - r) * w, w);
}

template <typename T>
void FlipT(T* p, size_t w, size_t h, bool flipV, bool flipH) {
    // Both flips together equal one reversal of the whole pixel sequence: index r * w + c moves to
    // (h - 1 - r) * w + (w - 1 - c), which is w * h - 1 minus the old index. With neither flag set
    // the image is left as it is.
    if (flipV && flipH) {
        if constexpr (sizeof(T) == 1) Reverse8(p, w * h); else Reverse16(p, w * h);
    } else if (flipV) {
        // Rows r and h-1-r exchanged; the middle row of an odd height stays.
        if constexpr (sizeof(T) == 1) SwapRows8(p, w, h); else SwapRows16(p, w, h);
    } else if (flipH) {
        if constexpr (sizeof(T) == 1) ReverseRows8(p, w, h); else ReverseRows16(p, w, h);
    }
}

KYR_HOT_CLONES void Lut8Scalar(uint8_t* __restrict p, const uint8_t* __restrict lut, size_t n) {
    for (size_t k = 0; k < n; ++k) p[k] = lut[p[k]];
}

#ifdef KYR_HAVE_VBMI_LUT
// 64 bytes per step: two 128-entry byte permutes and a blend by the index's top bit.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void Lut8Vbmi(uint8_t* p,
                                                                       const uint8_t* lut,
                                                                       size_t n) {
    const __m512i t0 = _mm512_loadu_si512(lut);
    const __m512i t1 = _mm512_loadu_si512(lut + 64);
    const __m512i t2 = _mm512_loadu_si512(lut + 128);
    const __m512i t3 = _mm512_loadu_si512(lut + 192);
    size_t k = 0;
    for (; k + 64 <= n; k += 64) {
        const __m512i idx = _mm512_loadu_si512(p + k);
        // The permute uses the low 7 bits of each index byte: bit 6 picks the table, bits 0 to 5
        // the entry. Index 200 has low bits 72, so hi takes entry 8 of t3, which is lut[200]; its
        // top bit is set, so the blend keeps hi over lo.
        const __m512i lo = _mm512_permutex2var_epi8(t0, idx, t1);
        const __m512i hi = _mm512_permutex2var_epi8(t2, idx, t3);
        const __mmask64 top = _mm512_movepi8_mask(idx);
        _mm512_storeu_si512(p + k, _mm512_mask_blend_epi8(top, lo, hi));
    }
    // The last n % 64 bytes go one by one, so nothing past p + n is read or written.
    for (; k < n; ++k) p[k] = lut[p[k]];
}

bool HaveVbmi() {
    static const bool have = __builtin_cpu_supports("avx512vbmi") &&
                             __builtin_cpu_supports("avx512bw");
    return have;
}
#endif

void Lut8(uint8_t* p, const uint8_t* lut, size_t n) {
#ifdef KYR_HAVE_VBMI_LUT
    if (HaveVbmi()) {
        Lut8Vbmi(p, lut, n);
        return;
    }
#endif
    Lut8Scalar(p, lut, n);
}

// The sample itself is the index and is not bounded here, so lut must have an entry for every
// value in the image: 65536 entries for full-range samples.
KYR_HOT_CLONES void Lut16(uint16_t* __restrict p, const uint16_t* __restrict lut, size_t n) {
    for (size_t k = 0; k < n; ++k) p[k] = lut[p[k]];
}

}  // namespace

bool Flip8(uint8_t* buf, size_t bufBytes, int width, int height, bool flipV, bool flipH) {
    if (!CheckImage(buf, bufBytes, width, height, 1)) return false;
    FlipT(buf, static_cast<size_t>(width), static_cast<size_t>(height), flipV, flipH);
    return true;
}

bool Flip16(uint8_t* buf, size_t bufBytes, int width, int height, bool flipV, bool flipH) {
    if (!CheckImage(buf, bufBytes, width, height, 2)) return false;
    FlipT(reinterpret_cast<uint16_t*>(buf), static_cast<size_t>(width),
          static_cast<size_t>(height), flipV, flipH);
    return true;
}

bool ImgProc::ApplyLUT8(uint8_t* buf, size_t bufBytes, const uint8_t* lut, int width,
                        int height) {
    if (lut == nullptr || !CheckImage(buf, bufBytes, width, height, 1)) return false;
    // The product cannot overflow, because CheckImage has already shown that this many pixels fit
    // in bufBytes.
    Lut8(buf, lut, static_cast<size_t>(width) * static_cast<size_t>(height));
    return true;
}

bool ImgProc::ApplyLUT16(uint8_t* buf, size_t bufBytes, const uint16_t* lut, int width,
                         int height) {
    if (lut == nullptr || !CheckImage(buf, bufBytes, width, height, 2)) return false;
    Lut16(reinterpret_cast<uint16_t*>(buf), lut,
          static_cast<size_t>(width) * static_cast<size_t>(height));
    return true;
}
