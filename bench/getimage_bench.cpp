// Speed of the whole image-output road (GetImage: frame out of the ring, marker painting, the
// correction steps that are on, binning, flips and the output stage), as ratios to a memcpy of
// the same output bytes timed in the same run, call by call (counter "x_memcpy", the ratio of the
// medians; lower is better). A summary with the targets is printed at the end: the RAW8, RAW16
// and RGB24 roads within 4x; the other roads are shown for information.
//
// Each timed call takes a frame that the ring's copy thread stored beforehand (not timed), as the
// capture thread's frames are stored while the reader waits.
#include <benchmark/benchmark.h>

#include "bench/ratio_report.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "camera/core/object/CameraBase.h"
#include "camera/core/object/CirBuf.h"
#include "platform/os/clock.h"

namespace {

using Clock = std::chrono::steady_clock;

using kyrbench::kSizes;
using kyrbench::Results;
using kyrbench::Size;

// A camera with nothing but the shared colour road, a sensor of the given size and no device.
class BenchCamera : public CCameraBase {
public:
    BenchCamera(int w, int h) {
        iMaxWidth = w;
        iMaxHeight = h;
        iWidth = w;
        iHeight = h;
        iBayerPattern = 0;
        CapFlags[CAP_COLOR] = true;
        InitBuffers();
        SetGamma(50);
    }
    bool InitCamera() override { return true; }
    bool SetResolution(int, int, int, int) override { return true; }
    bool SetStartPos(int, int) override { return true; }
    bool SetGain(int, bool) override { return true; }
    void SetWB(int, int, bool) override {}
    bool SetExp(uint64_t, bool) override { return true; }
    bool GetImage(unsigned char* buf, int bytes, int waitMs) override {
        return GetImageShared(ImageBody::Colour, buf, bytes, waitMs);
    }

    // Offers a frame and waits until the copy thread has stored it.
    void Feed(std::vector<uint16_t>& frame, size_t bytes) {
        while (pCirBuf->InsertBuff(frame.data(), static_cast<uint32_t>(bytes), 0, 0, 0, 0, 0, 0) !=
               CirBuf::kAccepted) {
            plat::Sleep(0);
        }
        while (pCirBuf->Count() == 0 || pCirBuf->IsCopyBusy())
            std::this_thread::yield();
    }
};

std::vector<uint16_t> RandomFrame(size_t bytes) {
    std::vector<uint16_t> f((bytes + 1) / 2);
    std::mt19937 rng(static_cast<uint32_t>(bytes));
    for (auto& w : f)
        w = static_cast<uint16_t>(rng());
    return f;
}

double Median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

enum Road { kRaw8, kRaw16, kRgb24, kY8, kRaw8Gamma, kRaw8Bin2 };

void BM_GetImage(benchmark::State& state) {
    const Size s = kSizes[state.range(0)];
    const Road road = static_cast<Road>(state.range(1));
    static const char* const kNames[] = {"RAW8", "RAW16", "RGB24", "Y8", "RAW8_gamma", "RAW8_bin2"};
    static const double kTargets[] = {4.0, 4.0, 4.0, 0, 0, 0};

    BenchCamera cam(s.w, s.h);
    int w = s.w, h = s.h, bin = 1;
    if (road == kRaw8Bin2)
        w /= 2, h /= 2, bin = 2;
    cam.iWidth = w;
    cam.iHeight = h;
    cam.iBin = bin;
    cam.b16Bit = road == kRaw16;
    cam.iImgType = road == kRaw16 ? 4 : road == kRgb24 ? 1 : 0;
    cam.bRawOutput = road != kY8 && road != kRgb24;
    if (road == kRaw8Gamma)
        cam.SetGamma(70);

    const size_t px = static_cast<size_t>(w) * h;
    const size_t outBytes = px * (road == kRaw16 ? 2 : road == kRgb24 ? 3 : 1);
    const size_t frameBytes = static_cast<size_t>(s.w) * s.h * (road == kRaw16 ? 2 : 1);
    std::vector<uint16_t> frame = RandomFrame(frameBytes);
    std::vector<uint8_t> out(outBytes);

    // Each iteration times one call of the road and, right after it, one memcpy of the same
    // output bytes into the same buffer: both see the same machine load, and the ratio of the
    // medians is what is reported.
    std::vector<uint8_t> src(outBytes, 0x5A);
    std::vector<double> road_s, copy_s;
    for (auto _ : state) {
        state.PauseTiming();
        cam.Feed(frame, frameBytes);
        state.ResumeTiming();
        const auto t0 = Clock::now();
        const bool ok = cam.GetImage(out.data(), static_cast<int>(out.size()), 1000);
        const auto t1 = Clock::now();
        benchmark::ClobberMemory();
        if (!ok)
            state.SkipWithError("GetImage failed");
        state.PauseTiming();
        const auto t2 = Clock::now();
        std::memcpy(out.data(), src.data(), outBytes);
        benchmark::ClobberMemory();
        const auto t3 = Clock::now();
        state.ResumeTiming();
        road_s.push_back(std::chrono::duration<double>(t1 - t0).count());
        copy_s.push_back(std::chrono::duration<double>(t3 - t2).count());
    }
    const double base = Median(copy_s);
    const double ratio = base > 0 ? Median(road_s) / base : 0;
    state.counters["x_memcpy"] = ratio;
    state.counters["memcpy_us"] = base * 1e6;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(outBytes));
    Results()[std::string(kNames[road]) + "/" + std::to_string(s.w) + "x" + std::to_string(s.h)] = {
        ratio, kTargets[road]};
}

BENCHMARK(BM_GetImage)
    ->ArgsProduct({{0, 1}, {kRaw8, kRaw16, kRgb24, kY8, kRaw8Gamma, kRaw8Bin2}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return kyrbench::RunAndReport(argc, argv, "GetImage road"); }
