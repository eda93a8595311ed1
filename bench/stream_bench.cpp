// Streaming speed of a whole camera: full frames from the emulated camera through the capture
// thread, the frame ring and the image road, read with KYRGetVideoData, for RAW8 and RGB24.
//
// The camera (CCameraSFluvVyr on a USB 3.0 port, high-speed readout) runs at the frame rate its
// USB 3.0 link allows for the full frame; the benchmark reports the frames per second received
// beside that link rate, and the CPU time the library spends per frame (the capture thread, the
// ring's copy thread, the automatic exposure thread and the caller's KYRGetVideoData, measured per
// thread) beside the link's frame period. The ratio "cpu_per_link_period" is the share of one
// core the library needs to keep up with the link: the library is not the bottleneck while it is
// well below 1. The emulator's own CPU time (it builds every frame) is shown apart.
//
// KYR_TIME_SCALE > 1 runs the emulated link that many times faster than real time, to see where
// the library would stop keeping up.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "KYRCamera.h"
#include "emulator/emulator.h"
#include "platform/os/clock.h"
#include "platform/settings/settings.h"

namespace {

constexpr int kWidth = 1936;
constexpr int kHeight = 1096;
// The USB 3.0 link's data rate at 100 % bandwidth, bytes per second.
constexpr double kUsb3BytesPerSecond = 360715000.0;

std::set<int> Threads() {
    std::set<int> tids;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] != '.')
                tids.insert(std::atoi(e->d_name));
        }
        closedir(d);
    }
    return tids;
}

// CPU time of a thread of this process, ns (0 once it has gone).
uint64_t ThreadCpuNs(int tid) {
    std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/schedstat");
    uint64_t run = 0;
    f >> run;
    return run;
}

uint64_t CpuNs(const std::set<int>& tids) {
    uint64_t sum = 0;
    for (int t : tids)
        sum += ThreadCpuNs(t);
    return sum;
}

uint64_t CallerCpuNs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

std::set<int> Minus(const std::set<int>& a, const std::set<int>& b) {
    std::set<int> r;
    for (int t : a) {
        if (b.count(t) == 0)
            r.insert(t);
    }
    return r;
}

// A settings directory of its own for the run, removed afterwards.
class TempSettings {
public:
    TempSettings() {
        char tmpl[] = "/tmp/kyr_stream_bench_XXXXXX";
        if (mkdtemp(tmpl) != nullptr) {
            dir_ = tmpl;
            plat::settings::SetDirectory(dir_);
        }
    }
    ~TempSettings() {
        plat::settings::SetDirectory("");
        std::error_code ec;
        if (!dir_.empty())
            std::filesystem::remove_all(dir_, ec);
    }

private:
    std::string dir_;
};

void BM_StreamFullFrames(benchmark::State& state, KYR_IMG_TYPE type) {
    TempSettings settings;
    const std::set<int> before = Threads();
    auto bus = std::make_shared<emu::Bus>();
    emu::Install(bus);
    emu::Camera cam = bus->PlugCamera("FluvVyr");
    const std::set<int> emulator = Minus(Threads(), before);

    const int bpp = type == KYR_IMG_RGB24 ? 3 : 1;
    std::vector<uint8_t> img(static_cast<size_t>(kWidth) * kHeight * bpp);
    const int32_t size = static_cast<int32_t>(img.size());
    bool ok = KYRGetNumOfConnectedCameras() == 1 && KYROpenCamera(0) == KYR_SUCCESS &&
              KYRInitCamera(0) == KYR_SUCCESS &&
              KYRSetControlValue(0, KYR_CTRL_HIGH_SPEED_MODE, 1, KYR_FALSE) == KYR_SUCCESS &&
              KYRSetControlValue(0, KYR_CTRL_BANDWIDTH, 100, KYR_FALSE) == KYR_SUCCESS &&
              KYRSetControlValue(0, KYR_CTRL_EXPOSURE, 1000, KYR_FALSE) == KYR_SUCCESS &&
              KYRSetROIFormat(0, kWidth, kHeight, 1, type) == KYR_SUCCESS &&
              KYRStartVideoCapture(0) == KYR_SUCCESS;
    for (int i = 0; ok && i < 10; ++i) {  // warm-up: every thread of the capture is running
        ok = KYRGetVideoData(0, img.data(), size, 2000) == KYR_SUCCESS;
    }
    if (!ok) {
        state.SkipWithError("the emulated camera does not stream");
        KYRCloseCamera(0);
        emu::Uninstall();
        return;
    }
    const std::set<int> library = Minus(Minus(Threads(), before), emulator);

    const double periodUs = static_cast<double>(cam.FramePeriodUs());
    const uint64_t libStart = CpuNs(library), emuStart = CpuNs(emulator);
    const uint64_t droppedStart = cam.FramesProduced() - cam.FramesDelivered();
    uint64_t callerNs = 0, frames = 0, timeouts = 0;
    const uint64_t t0 = plat::GetTickCountUs();
    for (auto _ : state) {
        const uint64_t c0 = CallerCpuNs();
        const KYR_ERROR_CODE s = KYRGetVideoData(0, img.data(), size, 1000);
        callerNs += CallerCpuNs() - c0;
        if (s == KYR_SUCCESS) {
            ++frames;
        } else {
            ++timeouts;
        }
        benchmark::DoNotOptimize(img.data());
    }
    const double scaledSeconds = static_cast<double>(plat::GetTickCountUs() - t0) / 1e6;
    const double libNs = static_cast<double>(CpuNs(library) - libStart + callerNs);
    const double emuNs = static_cast<double>(CpuNs(emulator) - emuStart);
    const uint64_t lost = cam.FramesProduced() - cam.FramesDelivered() - droppedStart;
    int dropped = 0;
    KYRGetDroppedFrames(0, &dropped);
    KYRStopVideoCapture(0);
    KYRCloseCamera(0);
    emu::Uninstall();

    // The link's frame rate for the sensor-side frame (8-bit raw whatever the output type).
    const double linkFps = kUsb3BytesPerSecond / (static_cast<double>(kWidth) * kHeight);
    const double scale = plat::TimeScale();
    const double n = static_cast<double>(std::max<uint64_t>(frames, 1));
    const double cpuUs = libNs / 1000.0 / n;
    state.counters["fps"] = static_cast<double>(frames) / scaledSeconds;  // in emulated time
    state.counters["link_fps"] = linkFps;
    state.counters["camera_period_us"] = periodUs;
    state.counters["cpu_us_per_frame"] = cpuUs;  // real CPU time
    state.counters["link_period_real_us"] = 1e6 / linkFps / scale;
    state.counters["cpu_per_link_period"] = cpuUs / (1e6 / linkFps / scale);
    state.counters["caller_cpu_us_per_frame"] = static_cast<double>(callerNs) / 1000.0 / n;
    state.counters["emulator_cpu_us_per_frame"] = emuNs / 1000.0 / n;
    state.counters["dropped_by_library"] = dropped;  // frames the ring had no room for, bad frames
    state.counters["timeouts"] = static_cast<double>(timeouts);
    state.counters["frames_lost_on_link"] = static_cast<double>(lost);
}

BENCHMARK_CAPTURE(BM_StreamFullFrames, RAW8, KYR_IMG_RAW8)
    ->Iterations(300)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StreamFullFrames, RGB24, KYR_IMG_RGB24)
    ->Iterations(300)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
