// Speed of the image processing, as ratios to a memcpy measured in the same run, interleaved
// with the operation, in thread CPU time (counter "x_memcpy"; lower is better). Each ratio says
// what the memcpy copies: the operation's input or its output bytes (the same bytes for the
// operations in place), and where they lie. The small frame's buffers (2 to 6 MB) stay in the
// last-level cache between rounds, so its ratios show the work per byte against a copy at cache
// speed; the large frame's (20 to 60 MB) go through memory, where a loop that keeps up runs at
// about the speed of a copy. A summary table with the targets is printed at the end, the large
// frame's first:
//  - colour interpolation, against its output: BGR24 within 3x and 4x; luminance within 3x and
//    7x (the cached frame shows its three products a pixel);
//  - binning, against its input, which it reads once and shrinks bin^2 times: within 1.5x and 2x;
//  - flips and 8-bit look-up tables, against the same bytes: within 2x;
//  - 16-bit look-up tables on random samples, against the same bytes: within 5x and 9x (a read
//    of a 128 KiB table a pixel, most of them missing the first-level cache).
#include <benchmark/benchmark.h>

#include "bench/ratio_report.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "camera/core/pixels/ImgProc.h"

namespace {


using kyrbench::kSizes;
using kyrbench::Results;
using kyrbench::Size;

// A page-aligned buffer, filled so that every page is mapped before timing.
struct Buffer {
    explicit Buffer(size_t n) : size(n), mem(static_cast<uint8_t*>(std::aligned_alloc(4096, Round(n)))) {
        std::mt19937 rng(static_cast<uint32_t>(n));
        for (size_t k = 0; k < n; ++k) mem.get()[k] = static_cast<uint8_t>(rng() >> 24);
    }
    static size_t Round(size_t n) { return (n + 4095) / 4096 * 4096; }
    uint8_t* data() { return mem.get(); }
    size_t size;
    struct Free {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    std::unique_ptr<uint8_t, Free> mem;
};

// CPU time of this thread, in seconds: a busy machine's preemptions do not count.
double ThreadSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Best (smallest) thread CPU time of f over rounds of about 1/4 s in all, interleaved with g:
// the two are measured alike and close together, so the ratio survives a noisy machine.
template <typename F, typename G>
std::pair<double, double> BestPair(F f, G g) {
    double bestF = 1e9, bestG = 1e9, spent = 0;
    for (int round = 0; round < 200 && (round < 5 || spent < 0.25); ++round) {
        double t0 = ThreadSeconds();
        f();
        benchmark::ClobberMemory();
        double t1 = ThreadSeconds();
        g();
        benchmark::ClobberMemory();
        const double t2 = ThreadSeconds();
        bestF = std::min(bestF, t1 - t0);
        bestG = std::min(bestG, t2 - t1);
        spent += t2 - t0;
    }
    return {bestF, bestG};
}

// The most a ratio may be, on the large frame (through memory) and on the small one (cached).
struct Target {
    double memory, cached;
};
constexpr Target kDebayerBGR24{3.0, 4.0}, kDebayerY8{3.0, 7.0}, kBinning{1.5, 2.0}, kFlip{2.0, 2.0},
    kLut8{2.0, 2.0}, kLut16{5.0, 9.0}, kNone{0, 0};

// What a ratio is taken against: a memcpy of the operation's input or output bytes (the same
// bytes for the operations in place), of the cached small frame or the large one that goes
// through memory.
enum class Bytes { kInput, kOutput, kInPlace };

std::string Basis(Bytes bytes, bool cached) {
    static const char* const kBytes[] = {"input", "output", "in = out"};
    return std::string(kBytes[static_cast<int>(bytes)]) + (cached ? ", cached" : ", memory");
}

// Runs op under the benchmark loop (the library's own timing), then measures op against a memcpy
// of copyBytes into dst, interleaved, and reports the ratio.
template <typename Op>
void Measure(benchmark::State& state, const std::string& name, Target target, Bytes bytes,
             size_t copyBytes, uint8_t* dst, Op op) {
    for (auto _ : state) {
        op();
        benchmark::ClobberMemory();
    }
    Buffer src(copyBytes);
    const auto [opSec, copySec] = BestPair(op, [&] { std::memcpy(dst, src.data(), copyBytes); });
    const double ratio = opSec / copySec;
    state.counters["x_memcpy"] = ratio;
    state.counters["memcpy_us"] = copySec * 1e6;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(copyBytes));
    const bool cached = state.range(0) == 0;  // the small frame
    Results()[name] = {ratio, cached ? target.cached : target.memory, Basis(bytes, cached)};
}

std::string Name(const char* what, const Size& s, const char* extra = "") {
    return std::string(what) + "/" + std::to_string(s.w) + "x" + std::to_string(s.h) + extra;
}

void BM_Debayer(benchmark::State& state) {
    const Size s = kSizes[state.range(0)];
    const int kind = static_cast<int>(state.range(1));
    const size_t px = static_cast<size_t>(s.w) * s.h;
    Buffer src(px), dst(px * (kind ? 3 : 1));
    ImgProc ip;
    ip.SetBayerPattern(0);
    Measure(state, Name(kind ? "Debayer_BGR24" : "Debayer_Y8", s),
            kind ? kDebayerBGR24 : kDebayerY8, Bytes::kOutput, dst.size, dst.data(), [&] {
                ip.Debayer(src.data(), src.size, dst.data(), dst.size, s.w, s.h, kind, false,
                           false);
            });
}

void BM_DebayerWB(benchmark::State& state) {
    const Size s = kSizes[state.range(0)];
    const size_t px = static_cast<size_t>(s.w) * s.h;
    Buffer src(px), dst(px * 3);
    ImgProc ip;
    ip.SetBayerPattern(0);
    ip.SetWBGain(70, 40);
    Measure(state, Name("Debayer_BGR24_wb", s), kNone, Bytes::kOutput, dst.size, dst.data(), [&] {
        ip.Debayer(src.data(), src.size, dst.data(), dst.size, s.w, s.h, 1, false, false);
    });
}

// The frame is the input: (s.w / bin) x (s.h / bin) output pixels from the input's first
// bin * (s.w / bin) columns of as many rows, all of which the memcpy copies.
void BM_SoftBin(benchmark::State& state) {
    const Size s = kSizes[state.range(0)];
    const bool b16 = state.range(1) != 0;
    const bool bayer = state.range(2) != 0;
    const int bin = static_cast<int>(state.range(3));
    const size_t bpp = b16 ? 2 : 1;
    Buffer buf(static_cast<size_t>(s.w) * s.h * bpp);
    const int ow = s.w / bin, oh = s.h / bin;
    const size_t inBytes = static_cast<size_t>(ow) * bin * oh * bin * bpp;
    const std::string name =
        Name((std::string(bayer ? "SoftBinBayer" : "SoftBin") + std::to_string(bin)).c_str(), s,
             b16 ? "/16" : "/8");
    Measure(state, name, kBinning, Bytes::kInput, inBytes, buf.data(), [&] {
        if (bayer)
            ImgProc::SoftBinBayer(buf.data(), buf.size, ow, oh, bin, b16);
        else
            ImgProc::SoftBin(buf.data(), buf.size, ow, oh, bin, b16);
    });
}

void BM_Flip(benchmark::State& state) {
    const Size s = kSizes[state.range(0)];
    const bool b16 = state.range(1) != 0;
    const int how = static_cast<int>(state.range(2));  // 1 vertical, 2 horizontal, 3 both
    const size_t bpp = b16 ? 2 : 1;
    Buffer buf(static_cast<size_t>(s.w) * s.h * bpp);
    static const char* kHow[] = {"", "V", "H", "VH"};
    std::string name = Name((std::string("Flip") + kHow[how]).c_str(), s, b16 ? "/16" : "/8");
    Measure(state, name, kFlip, Bytes::kInPlace, buf.size, buf.data(), [&] {
        ImgProc::Flip(buf.data(), buf.size, s.w, s.h, b16, (how & 1) != 0, (how & 2) != 0);
    });
}

void BM_LUT(benchmark::State& state) {
    const Size s = kSizes[state.range(0)];
    const bool b16 = state.range(1) != 0;
    const size_t bpp = b16 ? 2 : 1;
    Buffer buf(static_cast<size_t>(s.w) * s.h * bpp);
    std::vector<uint8_t> lut8(256);
    std::vector<uint16_t> lut16(65536);
    for (int v = 0; v < 256; ++v) lut8[v] = static_cast<uint8_t>(255 - v);
    for (int v = 0; v < 65536; ++v) lut16[v] = static_cast<uint16_t>(65535 - v);
    Measure(state, Name("LUT", s, b16 ? "/16" : "/8"), b16 ? kLut16 : kLut8, Bytes::kInPlace,
            buf.size, buf.data(), [&] {
                if (b16)
                    ImgProc::ApplyLUT16(buf.data(), buf.size, lut16.data(), s.w, s.h);
                else
                    ImgProc::ApplyLUT8(buf.data(), buf.size, lut8.data(), s.w, s.h);
            });
}

BENCHMARK(BM_Debayer)->ArgsProduct({{0, 1}, {1, 0}})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DebayerWB)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SoftBin)
    ->ArgsProduct({{0, 1}, {0, 1}, {0, 1}, {2, 3, 4}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Flip)->ArgsProduct({{0, 1}, {0, 1}, {1, 2, 3}})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LUT)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return kyrbench::RunAndReport(argc, argv, "operation"); }
