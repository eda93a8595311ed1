// Opening the camera with the largest sensor, and a full-frame snap from it: time and peak memory.
//
// The model is the one of the 88 whose sensor has the most pixels. Each case runs on an emulated
// bus with the camera's default settings. Reported per case: the time of one open (KYROpenCamera
// and KYRInitCamera) or one snap (KYRStartExposure to KYRGetDataAfterExp), and the largest growth
// of the process's memory during one ("peak_MB", from the kernel's high-water mark, reset before
// each; the first snap fills the frame buffers, the later ones reuse them). The time is also given
// as a ratio to one memcpy of the sensor's 16-bit frame in the same run: the open reserves its
// frame buffers and the ring, but should not cost more than a few copies of one frame.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "KYRCamera.h"
#include "bench/ratio_report.h"
#include "emulator/emulator.h"
#include "platform/identity/products.h"
#include "platform/os/clock.h"
#include "platform/settings/settings.h"

namespace {

struct Largest {
    std::string model;  // without "CCameraS"
    int width = 0, height = 0;
};

const Largest& LargestModel() {
    static const Largest largest = [] {
        Largest l;
        auto bus = std::make_shared<emu::Bus>();
        for (const auto& p : plat::identity::kCameras) {
            emu::Camera c = bus->PlugCamera(p.className);
            const emu::ModelInfo& m = c.Model();
            if (int64_t{m.maxWidth} * m.maxHeight > int64_t{l.width} * l.height)
                l = {std::string(p.className).substr(8), m.maxWidth, m.maxHeight};
            c.Unplug();
        }
        return l;
    }();
    return largest;
}

// Peak resident memory of the process, in bytes; ResetPeak starts a new measurement.
void ResetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}
// A memory figure of the process ("VmHWM:" the peak, "VmRSS:" now), in bytes.
double StatusBytes(const std::string& key) {
    std::ifstream f("/proc/self/status");
    for (std::string line; std::getline(f, line);)
        if (line.rfind(key, 0) == 0)
            return std::stod(line.substr(key.size())) * 1024.0;
    return 0;
}
double PeakBytes() {
    return StatusBytes("VmHWM:");
}
double RssBytes() {
    return StatusBytes("VmRSS:");
}

// The largest model on a bus of its own, its settings in a folder of their own.
class Rig {
public:
    Rig() : bus_(std::make_shared<emu::Bus>()) {
        char tmpl[] = "/tmp/kyr-open-bench-XXXXXX";
        if (mkdtemp(tmpl))
            dir_ = tmpl;
        plat::settings::SetDirectory(dir_);
        emu::Install(bus_);
        emu::PlugFromList(*bus_, LargestModel().model);
        const int n = KYRGetNumOfConnectedCameras();
        for (int i = 0; i < n && id_ < 0; ++i) {
            KYR_CAMERA_INFO info{};
            if (KYRGetCameraProperty(&info, i) == KYR_SUCCESS)
                id_ = info.CameraID;
        }
    }
    ~Rig() {
        Close();
        emu::Uninstall();
        KYRGetNumOfConnectedCameras();
        plat::settings::SetDirectory("");
        if (!dir_.empty())
            std::system(("rm -rf '" + dir_ + "'").c_str());
    }
    bool Open() { return KYROpenCamera(id_) == KYR_SUCCESS && KYRInitCamera(id_) == KYR_SUCCESS; }
    void Close() {
        if (id_ >= 0)
            KYRCloseCamera(id_);
    }
    int Id() const { return id_; }

private:
    std::shared_ptr<emu::Bus> bus_;
    std::string dir_;
    int id_ = -1;
};

double g_copyNs = 0;

// The baseline: one copy of the sensor's 16-bit frame.
void BM_CopyFrame(benchmark::State& state) {
    const Largest& l = LargestModel();
    std::vector<uint8_t> from(size_t(l.width) * l.height * 2, 1), to(from.size(), 2);
    double ns = 0;
    for (auto _ : state) {
        const uint64_t t0 = plat::GetTickCountUs();
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::ClobberMemory();
        ns += double(plat::GetTickCountUs() - t0) * 1000.0;
    }
    g_copyNs = ns / state.iterations();
    state.SetLabel(l.model + " " + std::to_string(l.width) + "x" + std::to_string(l.height));
}
BENCHMARK(BM_CopyFrame)->Unit(benchmark::kMillisecond)->Iterations(5);

void Report(benchmark::State& state, const char* name, double ns, double peak) {
    state.counters["peak_MB"] = peak / 1e6;
    state.counters["ms"] = ns / 1e6;
    if (g_copyNs > 0)
        kyrbench::Results()[name] = {ns / g_copyNs, 0};
}

void BM_Open(benchmark::State& state) {
    double ns = 0, peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto rig = std::make_unique<Rig>();
        const double before = RssBytes();
        ResetPeak();
        state.ResumeTiming();
        const uint64_t t0 = plat::GetTickCountUs();
        if (!rig->Open()) {
            state.SkipWithError("open failed");
            return;
        }
        ns += double(plat::GetTickCountUs() - t0) * 1000.0;
        peak = std::max(peak, PeakBytes() - before);
        state.PauseTiming();
        rig.reset();
        state.ResumeTiming();
    }
    Report(state, "open (largest model)", ns / state.iterations(), peak);
}
BENCHMARK(BM_Open)->Unit(benchmark::kMillisecond)->Iterations(3);

// A full-frame snap in the given type, the open not counted.
void Snap(benchmark::State& state, KYR_IMG_TYPE type, int bytesPerPixel, const char* name) {
    const Largest& l = LargestModel();
    Rig rig;
    if (!rig.Open() ||
        KYRSetROIFormat(rig.Id(), l.width, l.height, 1, type) != KYR_SUCCESS) {
        state.SkipWithError("open failed");
        return;
    }
    std::vector<uint8_t> img(size_t(l.width) * l.height * bytesPerPixel);
    double ns = 0, peak = 0;
    for (auto _ : state) {
        const double before = RssBytes();
        ResetPeak();
        const uint64_t t0 = plat::GetTickCountUs();
        KYR_EXPOSURE_STATUS st = KYR_EXP_WORKING;
        KYRStartExposure(rig.Id(), KYR_FALSE);
        while (st == KYR_EXP_WORKING) {
            KYRGetExpStatus(rig.Id(), &st);
            plat::Sleep(1);
        }
        if (st != KYR_EXP_SUCCESS ||
            KYRGetDataAfterExp(rig.Id(), img.data(), static_cast<int32_t>(img.size())) !=
                KYR_SUCCESS) {
            state.SkipWithError("snap failed");
            return;
        }
        ns += double(plat::GetTickCountUs() - t0) * 1000.0;
        peak = std::max(peak, PeakBytes() - before);
    }
    Report(state, name, ns / state.iterations(), peak);
}
void BM_SnapRaw8(benchmark::State& state) { Snap(state, KYR_IMG_RAW8, 1, "snap RAW8 (largest model)"); }
void BM_SnapRgb24(benchmark::State& state) {
    Snap(state, KYR_IMG_RGB24, 3, "snap RGB24 (largest model)");
}
BENCHMARK(BM_SnapRaw8)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SnapRgb24)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    return kyrbench::RunAndReport(argc, argv, "largest model");
}
