// Internal to the image processing: hot loops shared by its source files.
//
// The hot loops are written for the vectoriser (restrict pointers, no per-pixel branches, tables
// hoisted) and, on x86-64, compiled once per instruction-set level and picked at load time. The
// thread sanitizer cannot run the load-time resolver, so its builds keep the baseline code only.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && \
    !defined(__SANITIZE_THREAD__)
#define KYR_HOT_CLONES __attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")))
#else
#define KYR_HOT_CLONES
#endif

// Hand-written AVX2 loops where the vectoriser cannot find the instructions that pay
// (saturating byte adds, pair sums, 16-bit multiply-adds); chosen at run time.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define KYR_X86_AVX2 1
#define KYR_AVX2_FN __attribute__((target("avx2")))
#define KYR_AVX512_FN __attribute__((target("avx2,avx512f,avx512bw")))
#endif

namespace imgproc_detail {

#ifdef KYR_X86_AVX2
inline bool HaveAvx2() {
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}

inline bool HaveAvx512() {
    static const bool have = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
    return have;
}
#endif

// Luminance of one pixel from the constant tables: (T0.257[r] + T0.504[g] + T0.098[b]) >> 16.
// Written without table look-ups so that it vectorises: T_c[v] = v * I_c + ((v * Q_c) >> 16)
// for every byte v (checked at compile time against the tables).
inline constexpr uint32_t kYIntR = 16842, kYFracR = 49284;
inline constexpr uint32_t kYIntG = 33030, kYFracG = 9438;
inline constexpr uint32_t kYIntB = 6422, kYFracB = 34604;

inline uint8_t Luma(uint32_t b, uint32_t g, uint32_t r) {
    const uint32_t s = r * kYIntR + ((r * kYFracR) >> 16) + g * kYIntG + ((g * kYFracG) >> 16) +
                       b * kYIntB + ((b * kYFracB) >> 16);
    return static_cast<uint8_t>(s >> 16);
}

// One output row of interior pixels [x0, x0 + n) of an interpolated mosaic (cur points at the
// row, up/dn at the rows above and below; reads cur[x0 - 1] .. cur[x0 + n]). colourPhase is the
// parity of the columns that carry the row's colour sample (red or blue); blueRow tells which.
// wbB/wbR: gain tables, or null for identity. kind 0 writes Y8 bytes, kind 1 BGR24 triplets, to
// dst at the row's pixel x0 (dst already offset to that pixel).
void InterpolateRow(const uint8_t* up, const uint8_t* cur, const uint8_t* dn, int x0, int n,
                    int colourPhase, bool blueRow, const uint8_t* wbB, const uint8_t* wbR, int kind,
                    uint8_t* dst);

}  // namespace imgproc_detail
