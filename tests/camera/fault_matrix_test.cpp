// The fault matrix: one class of every capture family (and the firmware generations and USB 2.0
// hosts where a family runs differently) against every fault of the emulated hardware that
// applies to it, one cell per pair, named Family_Fault. Every cell checks, through the exports:
//  - every call returns within a bound on the scaled clock (far beyond what any call needs);
//  - a reader waiting for video without a time-out (-1) is woken: by the fault when the camera is
//    gone, else by the stop; a read begun once the run is over does not wait;
//  - every frame delivered is whole: the emulated scene of one frame, pixel for pixel;
//  - the dropped-frame count tells the frames that came broken, and never more than were lost;
//  - no thread is left once the camera is closed and unplugged;
//  - plugged in again (faults cleared), the camera is found, opened and streams.
// The cells with a reader waiting beside the calls are the suite FaultMatrixConcurrency (run
// under ThreadSanitizer too); the cells of the open and set-up are FaultMatrix.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "camera/core/api/CameraTable.h"
#include "line_kit.h"
#include "usb2_kit.h"

namespace {

using linekit::ImageLook;

// The clock of the matrix, and the bound of every exported call on it (scaled ms): the longest
// call a cell makes (an open that downloads firmware) needs about 3 s.
constexpr double kScale = 10.0;
constexpr uint64_t kCallBoundMs = 60000;
// A cell that has not ended after this much real time hangs: the program ends with the call it
// is in, rather than waiting for the test's time-out.
constexpr auto kCellHangs = std::chrono::seconds(240);

enum class Fault {
    UnplugVideo,             // the camera unplugged half-way through a frame of a video capture
    UnplugLongExposure,      // ... during a long single exposure
    UnplugTriggerWait,       // ... while the trigger thread waits for a trigger
    UnplugFirmwareDownload,  // ... between two blocks of its firmware download
    Stall,                   // the bulk endpoint stalls until it is reset
    ShortFrames,             // frames that end half-way
    CorruptHeader,           // frames whose first marker (head word or header) is wrong
    EmptyFrames,             // frames the camera does not send
    DdrNotReady,             // the frame memory never reports ready
    EcSyncMissing,           // the FPGA never catches the sensor's exposure clock
    FirmwareRefused,         // the controller refuses the firmware download (its EEPROM blocks)
};

const char* Name(Fault f) {
    switch (f) {
        case Fault::UnplugVideo: return "UnplugVideo";
        case Fault::UnplugLongExposure: return "UnplugLongExposure";
        case Fault::UnplugTriggerWait: return "UnplugTriggerWait";
        case Fault::UnplugFirmwareDownload: return "UnplugFirmwareDownload";
        case Fault::Stall: return "Stall";
        case Fault::ShortFrames: return "ShortFrames";
        case Fault::CorruptHeader: return "CorruptHeader";
        case Fault::EmptyFrames: return "EmptyFrames";
        case Fault::DdrNotReady: return "DdrNotReady";
        case Fault::EcSyncMissing: return "EcSyncMissing";
        case Fault::FirmwareRefused: return "FirmwareRefused";
    }
    return "?";
}

// The cells whose reader waits while other calls are made.
bool Concurrent(Fault f) {
    return f != Fault::UnplugFirmwareDownload && f != Fault::DdrNotReady &&
           f != Fault::FirmwareRefused;
}

// A capture family as the matrix runs it.
struct Family {
    const char* name;
    const char* cls;
    bool usb2Host = false;
    int firmware = -1;           // the firmware the camera comes with (-1: its own)
    int oldFirmware = -1;        // a version that its open replaces by a download (-1: none)
    bool longExposure = true;    // the line times exposures beyond its frames itself
    int64_t longFromUs = 1000000;  // ... from this exposure on
    bool trigger = false;        // video runs in the soft-edge trigger mode, fed with triggers
    bool ddr = false;            // the set-up checks the frame memory
    bool ecSync = false;         // the long exposure waits for the FPGA's exposure-clock sync
    // How its image road shows the scene of a window `width` wide (the mosaic is the camera's);
    // null: as the FPGA lines do.
    ImageLook (*look)(int width) = nullptr;
    bool firstRowRepaired = false;
};

// The families, one class of each capture body.
std::vector<Family> Families() {
    const auto nisp = [](int) { return usb2test::NispLook(); };
    const auto gorb = [](int) { return usb2test::GorbLook(); };
    const auto hirn = [](int width) { return usb2test::HirnLook(width, 1); };
    const auto lurpS = [](int) {
        ImageLook l;
        l.values = ImageLook::Values::High12;
        return l;
    };
    return {
        // The FPGA lines of the stepped long exposure: the reference line with and without its
        // frame memory, on a USB 2.0 host (no register 11 bit 4), and in its trigger mode.
        {.name = "Fluv", .cls = "CCameraSFluvVyr"},
        {.name = "FluvPro", .cls = "CCameraSFluvVyr_Pro", .ddr = true},
        {.name = "FluvUsb2", .cls = "CCameraSFluvVyr", .usb2Host = true},
        {.name = "FluvTrigger", .cls = "CCameraSFluvVyr", .trigger = true},
        {.name = "Jurt", .cls = "CCameraSJurtVyr_Pro", .ddr = true},
        {.name = "Dreb", .cls = "CCameraSDrebVyr"},
        {.name = "Pelk", .cls = "CCameraSPelkVyr", .longExposure = false},
        {.name = "Wesp", .cls = "CCameraSWespVyr"},
        {.name = "Klev", .cls = "CCameraSKlevUlb_Pro", .ddr = true},
        // Ruvo's two firmware generations.
        {.name = "Ruvo", .cls = "CCameraSRuvoVyr_Pro", .longFromUs = 4000000, .ddr = true},
        {.name = "RuvoOldFirmware", .cls = "CCameraSRuvoVyr", .firmware = 0x11,
         .longFromUs = 400000},
        {.name = "Selt", .cls = "CCameraSSeltVyr", .firstRowRepaired = true},
        {.name = "SeltTrigger", .cls = "CCameraSSeltVyr", .trigger = true,
         .firstRowRepaired = true},
        {.name = "Grov", .cls = "CCameraSGrovVyr"},
        {.name = "Jkm", .cls = "CCameraSJolvVyr_Pro", .ddr = true},
        {.name = "Tarv", .cls = "CCameraSTarvVyr_Pro", .ddr = true},
        {.name = "TarvUsb2", .cls = "CCameraSTarvVyr", .usb2Host = true, .longFromUs = 2500000},
        {.name = "TarvTrigger", .cls = "CCameraSTarvVyr_Pro", .trigger = true, .ddr = true},
        {.name = "Yorl", .cls = "CCameraSYorlVyr"},
        // The model-class frame: its own long exposure, the EC-synchronised one, Cralt's.
        {.name = "Pruv", .cls = "CCameraSPruvVyr_Pro", .ddr = true},
        {.name = "Rilm", .cls = "CCameraSRilmVyr_Pro", .ddr = true, .ecSync = true},
        {.name = "Cralt", .cls = "CCameraSCraltVyr_Pro", .ddr = true},
        {.name = "Stov", .cls = "CCameraSStovVyr_Pro", .longFromUs = 2000000, .ddr = true},
        {.name = "Trul", .cls = "CCameraSTrulVyr", .ddr = true},
        {.name = "Zorv", .cls = "CCameraSZorvUlb_Pro", .ddr = true, .ecSync = true},
        {.name = "ZorvTrigger", .cls = "CCameraSZorvUlb_Pro", .trigger = true, .ddr = true},
        {.name = "Yask", .cls = "CCameraSYaskUlb", .longFromUs = 2000000, .ddr = true},
        {.name = "YaskTrigger", .cls = "CCameraSYaskUlb", .trigger = true, .ddr = true},
        {.name = "Bluv", .cls = "CCameraSBluvVyr_Pro", .ddr = true},
        // The USB 2.0 frame: the one-shot form, the loop form of the three classes that load
        // their controller's firmware.
        {.name = "Hirn", .cls = "CCameraSHirnVyr", .look = hirn},
        {.name = "Nisp", .cls = "CCameraSNispUlb", .oldFirmware = 0x00,
         .look = nisp},
        {.name = "Gorb", .cls = "CCameraSGorbVyr", .oldFirmware = 0x00, .longExposure = false,
         .look = gorb},
        {.name = "Lurp", .cls = "CCameraSLurpVyr", .oldFirmware = 0x2F, .longFromUs = 4500000,
         .look = gorb},
        // The S and Mini marker road, the S on a USB 2.0 host.
        {.name = "LurpS", .cls = "CCameraSLurpVyr_S", .longFromUs = 4500000, .look = lurpS},
        {.name = "LurpSUsb2", .cls = "CCameraSLurpVyr_S", .usb2Host = true,
         .longFromUs = 4500000, .look = lurpS},
        {.name = "LurpMini", .cls = "CCameraSLurpUlb_Mini", .longFromUs = 4500000,
         .look = lurpS},
        {.name = "Fesh", .cls = "CCameraSFeshVyr", .longExposure = false},
    };
}

// Whether a fault applies to a family: the faults of video everywhere, the others where the
// family has the road they hit.
bool Applies(const Family& f, Fault fault) {
    switch (fault) {
        case Fault::UnplugVideo:
        case Fault::Stall:
        case Fault::ShortFrames:
        case Fault::CorruptHeader:
        case Fault::EmptyFrames:
            return true;
        case Fault::UnplugLongExposure:
            return f.longExposure && !f.trigger;
        case Fault::UnplugTriggerWait:
            return f.trigger;
        case Fault::UnplugFirmwareDownload:
        case Fault::FirmwareRefused:
            return f.oldFirmware >= 0;
        case Fault::DdrNotReady:
            return f.ddr && !f.trigger;
        case Fault::EcSyncMissing:
            return f.ecSync && !f.trigger;
    }
    return false;
}

struct Cell {
    Family family;
    Fault fault;
};

std::vector<Cell> Cells(bool concurrent) {
    std::vector<Cell> out;
    for (const Family& f : Families()) {
        for (int k = 0; k <= static_cast<int>(Fault::FirmwareRefused); ++k) {
            const auto fault = static_cast<Fault>(k);
            if (Applies(f, fault) && Concurrent(fault) == concurrent)
                out.push_back({f, fault});
        }
    }
    return out;
}

void PrintTo(const Cell& c, std::ostream* os) {
    *os << c.family.name << " (" << c.family.cls << ") " << Name(c.fault);
}

std::string CellName(const testing::TestParamInfo<Cell>& info) {
    return std::string(info.param.family.name) + "_" + Name(info.param.fault);
}

// The threads of this process now.
int Threads() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (const dirent* e = readdir(d))
            n += e->d_name[0] != '.' ? 1 : 0;
        closedir(d);
    }
    return n;
}

// A window of the sensor and how the image road shows it: whether an image is the scene of one
// frame, whole (the pattern's hash bits tell a pixel of another frame or place).
struct View {
    int x0 = 0, y0 = 0, w = 0, h = 0;
    bool sixteen = false, colour = false;
    double brightness = 1.0;
    ImageLook look;

    size_t Bytes() const { return static_cast<size_t>(w) * h * (sixteen ? 2 : 1); }

    uint16_t Sample(const std::vector<uint8_t>& img, int c, int r) const {
        const size_t at = static_cast<size_t>(r) * w + c;
        return sixteen ? static_cast<uint16_t>(img[2 * at] | img[2 * at + 1] << 8) : img[at];
    }
    uint16_t Expected(uint32_t frame, int c, int r) const {
        uint16_t v = emu::PatternPixel(frame, static_cast<uint32_t>(x0 + c),
                                       static_cast<uint32_t>(y0 + r), sixteen ? 16 : 8, colour,
                                       brightness, look.bayer, look.response);
        if (sixteen && look.values == ImageLook::Values::Shift6)
            v = static_cast<uint16_t>(v >> 6);
        if (sixteen && look.values == ImageLook::Values::High12)
            v = static_cast<uint16_t>(v & 0xFFF0);
        return v;
    }
    // The frame number, above `after` (or, with none, at most linekit::kFramesLookedBack below
    // next), whose scene img is, whole; -1 when none. A few pixels away from the painted markers
    // (their hash bits differ from frame to frame) choose the candidate, the frame's whole image
    // decides: a broken image costs no search of every frame.
    int64_t FrameOf(const std::vector<uint8_t>& img, uint32_t next, int64_t after) const {
        if (img.size() != Bytes() || w < 16 || h < 8)
            return -1;
        // Past the first frame the search runs down to the last one delivered, however far
        // behind a slowed reader has fallen.
        for (int64_t f = next; f > after && (after >= 0 || f + linekit::kFramesLookedBack > next);
             --f) {
            bool probes = true;
            for (int k = 0; k < 12 && probes; ++k) {
                const int c = 4 + (k * 37) % (w - 8), r = 2 + (k * 53) % (h - 4);
                probes = Sample(img, c, r) == Expected(static_cast<uint32_t>(f), c, r);
            }
            if (probes)
                return linekit::ExpectedImage(static_cast<uint32_t>(f), x0, y0, w, h, 1, sixteen,
                                              colour, brightness, 1, look) == img
                           ? f
                           : -1;
        }
        return -1;
    }
};

// A host reading video without a time-out on a thread of its own until a read fails: it checks
// every image and keeps the failure's status.
class WaitingReader {
public:
    WaitingReader(int id, View view, const emu::Camera& cam)
        : view_(std::move(view)), cam_(cam), thread_([this, id] { Run(id); }) {}
    ~WaitingReader() { Join(); }
    WaitingReader(const WaitingReader&) = delete;
    WaitingReader& operator=(const WaitingReader&) = delete;

    void Join() {
        if (thread_.joinable())
            thread_.join();
    }
    int Frames() const { return frames_.load(); }
    int Broken() const { return broken_.load(); }
    bool Ended() const { return status_.load() >= 0; }
    int Status() const { return status_.load(); }
    // The calls begun so far: a call in progress has returned once the count has grown or the
    // reader has ended.
    int Calls() const { return calls_.load(); }
    bool ReturnedSince(int calls) const { return Ended() || Calls() > calls; }

private:
    void Run(int id) {
        std::vector<uint8_t> img(view_.Bytes());
        int64_t last = -1;
        for (;;) {
            ++calls_;
            const int s = KYRGetVideoData(id, img.data(), static_cast<int32_t>(img.size()), -1);
            if (s != KYR_SUCCESS) {
                status_ = s;
                return;
            }
            const int64_t f = view_.FrameOf(img, cam_.NextFrameNumber(), last);
            if (f >= 0) {
                last = f;  // frames come in order: the next one is newer
                ++frames_;
            } else {
                ++broken_;
            }
        }
    }

    const View view_;
    emu::Camera cam_;
    std::atomic<int> frames_{0}, broken_{0}, status_{-1}, calls_{0};
    std::thread thread_;  // last: starts once the rest exists
};

// Soft triggers, one pair every periodMs, from a thread of its own while it lives.
class TriggerFeeder {
public:
    TriggerFeeder(int id, uint32_t periodMs)
        : thread_([this, id, periodMs] {
              while (!done_.load()) {
                  const uint64_t t0 = plat::GetTickCount64();
                  KYRSendSoftTrigger(id, KYR_TRUE);
                  KYRSendSoftTrigger(id, KYR_FALSE);
                  const uint64_t spent = plat::GetTickCount64() - t0;
                  uint64_t seen = longest_.load();
                  while (spent > seen && !longest_.compare_exchange_weak(seen, spent)) {
                  }
                  plat::Sleep(periodMs);
              }
          }) {}
    ~TriggerFeeder() {
        done_ = true;
        thread_.join();
    }
    TriggerFeeder(const TriggerFeeder&) = delete;
    TriggerFeeder& operator=(const TriggerFeeder&) = delete;
    // The longest pair of calls so far, scaled ms.
    uint64_t LongestMs() const { return longest_.load(); }

private:
    std::atomic<bool> done_{false};
    std::atomic<uint64_t> longest_{0};
    std::thread thread_;
};

class MatrixTest : public linekit::LineTest, public testing::WithParamInterface<Cell> {
protected:
    void SetUp() override {
        LineTest::SetUp();
        watchdog_ = std::thread([this] {
            std::unique_lock<std::mutex> lock(m_);
            if (!cv_.wait_for(lock, kCellHangs, [this] { return ended_; })) {
                std::fprintf(stderr, "fault matrix: the cell hangs in %s\n", call_);
                std::abort();
            }
        });
    }
    void TearDown() override {
        {
            std::lock_guard<std::mutex> lock(m_);
            ended_ = true;
        }
        cv_.notify_all();
        watchdog_.join();
        LineTest::TearDown();
    }

    // An exported call, which must return within the bound.
    template <class F>
    int Call(const char* what, F f) {
        {
            std::lock_guard<std::mutex> lock(m_);
            call_ = what;
        }
        const uint64_t t0 = plat::GetTickCount64();
        const int s = f();
        EXPECT_LE(plat::GetTickCount64() - t0, kCallBoundMs) << what << " took too long";
        return s;
    }

    const Family& F() const { return GetParam().family; }

    // Plugs the family's camera (firmware: the version it comes with, -1 its own) and finds its ID.
    int Plug(int firmware) {
        emu::CameraOptions o;
        o.usb2Host = F().usb2Host;
        if (firmware >= 0)
            o.firmwareVersion = static_cast<uint8_t>(firmware);
        cam = bus->PlugCamera(F().cls, o);
        EXPECT_TRUE(cam.Valid()) << F().cls;
        Call("KYRGetNumOfConnectedCameras", [] { return KYRGetNumOfConnectedCameras(); });
        return IdOf(cam.Location());
    }
    // The family's camera plugged, opened and set up.
    int OpenInit() {
        const int id = Plug(F().firmware);
        EXPECT_EQ(Call("KYROpenCamera", [&] { return KYROpenCamera(id); }), KYR_SUCCESS);
        EXPECT_EQ(Call("KYRInitCamera", [&] { return KYRInitCamera(id); }), KYR_SUCCESS);
        return id;
    }
    // A RAW8 (or RAW16) window of w x h, the exposure and, on a trigger family, the trigger mode.
    View Format(int id, int w, int h, bool sixteen, int exposureUs) {
        EXPECT_EQ(Call("KYRSetROIFormat",
                       [&] {
                           return KYRSetROIFormat(id, w, h, 1,
                                                  sixteen ? KYR_IMG_RAW16 : KYR_IMG_RAW8);
                       }),
                  KYR_SUCCESS);
        SetExposure(id, exposureUs);
        if (F().trigger) {
            EXPECT_EQ(Call("KYRSetCameraMode",
                           [&] { return KYRSetCameraMode(id, KYR_MODE_TRIG_SOFT_EDGE); }),
                      KYR_SUCCESS);
        }
        View v;
        v.x0 = Obj(id)->iStartX.load();
        v.y0 = Obj(id)->iStartY.load();
        v.w = w;
        v.h = h;
        v.sixteen = sixteen;
        v.colour = cam.Model().colour;
        v.brightness = cam.Brightness();
        if (F().look != nullptr)
            v.look = F().look(w);
        v.look.TakeSensor(cam.Model());
        if (F().firstRowRepaired)
            v.look.firstRowFrom = v.colour ? 2 : 1;
        return v;
    }
    void SetExposure(int id, int64_t us) {
        EXPECT_EQ(Call("KYRSetControlValue exposure",
                       [&] {
                           return KYRSetControlValue(id, KYR_CTRL_EXPOSURE,
                                                     static_cast<int32_t>(us), KYR_FALSE);
                       }),
                  KYR_SUCCESS);
    }
    int Dropped(int id) {
        int n = -1;
        Call("KYRGetDroppedFrames", [&] { return KYRGetDroppedFrames(id, &n); });
        return n;
    }
    // Waits (scaled) up to the bound for pred.
    template <class P>
    static bool Within(P pred) {
        return WaitFor(pred, static_cast<int>(kCallBoundMs));
    }

    // The frames stop coming and the reader is in its wait for the next one: in its call, with no
    // image for a while (a reader between two calls is not woken by what comes before its call).
    void IntoItsWait(int id, const WaitingReader& reader) {
        cam.DropFrames(INT_MAX);
        int seen = -1;
        EXPECT_TRUE(Within([&] {
            const int now = reader.Frames() + reader.Broken();
            const bool still = now == seen;
            seen = now;
            if (!still)
                plat::Sleep(300);
            return reader.Ended() ||
                   (still && kyr::Table().CallLocks.Waiters(id, 14) == 1);
        })) << "the reader does not wait";
    }

    // Closes the camera, unplugs it (if it is still plugged) and waits for its threads to end.
    void CloseUnplugAndCount(int id, int threadsBefore) {
        if (id >= 0)
            Call("KYRCloseCamera", [&] { return KYRCloseCamera(id); });
        if (cam.Plugged())
            cam.Unplug();
        Call("KYRGetNumOfConnectedCameras", [] { return KYRGetNumOfConnectedCameras(); });
        EXPECT_TRUE(Within([&] { return Threads() == threadsBefore; }))
            << Threads() - threadsBefore << " threads left after the close";
    }

    // Plugged in again with the faults cleared, the camera is found, opened and set up, and
    // streams whole frames.
    void ReplugAndStream() {
        cam.ClearFaults();
        cam.Replug();
        Call("KYRGetNumOfConnectedCameras", [] { return KYRGetNumOfConnectedCameras(); });
        const int id = IdOf(cam.Location());
        ASSERT_GE(id, 0) << "not found again";
        ASSERT_EQ(Call("KYROpenCamera", [&] { return KYROpenCamera(id); }), KYR_SUCCESS);
        ASSERT_EQ(Call("KYRInitCamera", [&] { return KYRInitCamera(id); }), KYR_SUCCESS);
        const View v = Format(id, 320, 240, false, kExposureUs);
        ASSERT_EQ(Call("KYRStartVideoCapture", [&] { return KYRStartVideoCapture(id); }),
                  KYR_SUCCESS);
        {
            std::unique_ptr<TriggerFeeder> feeder;
            if (F().trigger)
                feeder = std::make_unique<TriggerFeeder>(id, kTriggerPeriodMs);
            std::vector<uint8_t> img(v.Bytes());
            int64_t frame = -1;
            for (int i = 0; i < 3 && frame < 0; ++i) {
                if (Call("KYRGetVideoData", [&] {
                        return KYRGetVideoData(id, img.data(), static_cast<int32_t>(img.size()),
                                               10000);
                    }) == KYR_SUCCESS) {
                    frame = v.FrameOf(img, cam.NextFrameNumber(), -1);
                }
            }
            EXPECT_GE(frame, 0) << "no whole frame after the replug";
        }
        Call("KYRStopVideoCapture", [&] { return KYRStopVideoCapture(id); });
        Call("KYRCloseCamera", [&] { return KYRCloseCamera(id); });
        cam.Unplug();
    }

    // ---- the cells ----

    // Video with a reader waiting without a time-out, the fault, and what must follow it.
    void VideoCell(int id) {
        const Fault fault = GetParam().fault;
        const View v = Format(id, 320, 240, false, kExposureUs);
        ASSERT_EQ(Call("KYRStartVideoCapture", [&] { return KYRStartVideoCapture(id); }),
                  KYR_SUCCESS);
        const uint32_t producedAtStart = cam.FramesProduced();
        std::unique_ptr<TriggerFeeder> feeder;
        if (F().trigger)
            feeder = std::make_unique<TriggerFeeder>(id, kTriggerPeriodMs);
        WaitingReader reader(id, v, cam);
        EXPECT_TRUE(Within([&] { return reader.Frames() >= 2 || reader.Ended(); }))
            << "no frames before the fault";

        constexpr int kBroken = 3;
        const uint32_t produced = cam.FramesProduced();
        const int framesBefore = reader.Frames();
        const int inCall = reader.Calls();
        // Frames that reach the host broken and are lost: none where the trigger thread has the
        // frame memory send a broken frame again.
        const bool resent = F().trigger && F().ddr;
        int brokenSent = 0;
        switch (fault) {
            case Fault::UnplugVideo:
                cam.UnplugMidFrame();
                break;
            case Fault::Stall:
                cam.Stall(true);
                break;
            case Fault::ShortFrames:
                cam.ShortFrames(kBroken);
                brokenSent = resent ? 0 : kBroken;
                break;
            case Fault::CorruptHeader:
                cam.CorruptFrames(emu::Corruption::Head, kBroken);
                brokenSent = resent ? 0 : kBroken;
                break;
            case Fault::EmptyFrames:
                cam.DropFrames(kBroken);
                break;
            default:
                FAIL() << "not a video fault";
        }

        if (fault == Fault::UnplugVideo) {
            // Gone: the waiting reader is answered without a stop, and so is every later call.
            EXPECT_TRUE(Within([&] { return reader.ReturnedSince(inCall); }))
                << "the reader was not woken";
            EXPECT_TRUE(Within([&] { return reader.Ended(); }))
                << "a read waits for a gone camera" << (cam.Plugged() ? " (still plugged)" : "");
            EXPECT_NE(reader.Status(), KYR_SUCCESS);
        } else {
            // The camera goes on: whole frames again after the faulty ones.
            EXPECT_TRUE(Within([&] {
                return cam.FramesProduced() > produced + kBroken + 1 &&
                       reader.Frames() >= framesBefore + 3;
            })) << "no frames after the fault (" << reader.Frames() - framesBefore << ")";
        }
        if (!reader.Ended())
            IntoItsWait(id, reader);
        if (fault != Fault::UnplugVideo) {
            // Counted with the frames stopped and the reader waiting: nothing moves meanwhile.
            const int dropped = Dropped(id);
            // A broken frame that comes while no read waits never reaches the host: the first
            // comes while the reads wait, and at least it is counted.
            EXPECT_GE(dropped, std::min(brokenSent, 1))
                << "frames that came broken are not counted as dropped";
            const int lost =
                static_cast<int>(cam.FramesProduced() - producedAtStart) - reader.Frames();
            EXPECT_LE(dropped, lost) << "more frames counted as dropped than were lost";
        }
        feeder.reset();
        // The call in progress at the stop returns, and so does one begun after it (a frame that
        // came just before the stop): nothing fills the ring any more, as in a camera without
        // video.
        const int waiting = reader.Calls();
        Call("KYRStopVideoCapture", [&] { return KYRStopVideoCapture(id); });
        EXPECT_TRUE(Within([&] { return reader.ReturnedSince(waiting); }))
            << "the stop did not wake the reader";
        EXPECT_TRUE(Within([&] { return reader.Ended(); })) << "a read waits after the stop";
        if (!reader.Ended())
            KYRCloseCamera(id);  // releases it, so that the cell ends
        reader.Join();
        EXPECT_EQ(reader.Broken(), 0) << "frames delivered that are not whole";
    }

    // A long single exposure, a reader waiting beside it, the camera unplugged during it.
    void UnplugLongExposureCell(int id) {
        const View v = Format(id, 320, 240, false, kExposureUs);
        int32_t longest = 0;
        for (const KYR_CONTROL_CAPS& c : linekit::Controls(id)) {
            if (c.ControlType == KYR_CTRL_EXPOSURE)
                longest = c.MaxValue;
        }
        // Far longer than the bound: only the unplug can end it in time.
        const int64_t us = std::min<int64_t>(200000000, longest);
        ASSERT_GE(us, F().longFromUs);
        SetExposure(id, us);
        WaitingReader reader(id, v, cam);
        ASSERT_EQ(Call("KYRStartExposure", [&] { return KYRStartExposure(id, KYR_FALSE); }),
                  KYR_SUCCESS);
        // Into the exposure: the gate or the long-exposure line, at the latest after 2 s.
        const uint64_t t0 = plat::GetTickCount64();
        WaitFor(
            [&] {
                return (cam.Model().fpga && (cam.FpgaReg(11) & 1) != 0) || cam.LongExpLine() ||
                       plat::GetTickCount64() - t0 > 2000;
            },
            10000);
        plat::Sleep(100);
        cam.Unplug();
        KYR_EXPOSURE_STATUS st = KYR_EXP_WORKING;
        EXPECT_TRUE(Within([&] {
            const int s = Call("KYRGetExpStatus", [&] { return KYRGetExpStatus(id, &st); });
            return s != KYR_SUCCESS || st != KYR_EXP_WORKING;
        })) << "the exposure goes on without its camera";
        EXPECT_NE(st, KYR_EXP_SUCCESS);
        EXPECT_TRUE(Within([&] { return reader.Ended(); })) << "the reader was not woken";
        Call("KYRStopExposure", [&] { return KYRStopExposure(id); });
        std::vector<uint8_t> img(v.Bytes());
        EXPECT_NE(Call("KYRGetDataAfterExp",
                       [&] {
                           return KYRGetDataAfterExp(id, img.data(),
                                                     static_cast<int32_t>(img.size()));
                       }),
                  KYR_SUCCESS);
        if (!reader.Ended())
            KYRCloseCamera(id);
        reader.Join();
        EXPECT_EQ(reader.Broken(), 0);
    }

    // The trigger thread waits for a trigger that never comes, a reader waits for its frame; the
    // camera is unplugged.
    void UnplugTriggerWaitCell(int id) {
        const View v = Format(id, 320, 240, false, kExposureUs);
        ASSERT_EQ(Call("KYRStartVideoCapture", [&] { return KYRStartVideoCapture(id); }),
                  KYR_SUCCESS);
        EXPECT_TRUE(Within([&] { return Obj(id)->bTriggerReady.load(); }));
        WaitingReader reader(id, v, cam);
        EXPECT_TRUE(Within([&] { return kyr::Table().CallLocks.Waiters(id, 14) == 1; }));
        cam.Unplug();
        EXPECT_TRUE(Within([&] { return reader.Ended(); })) << "the reader was not woken";
        Call("KYRStopVideoCapture", [&] { return KYRStopVideoCapture(id); });
        if (!reader.Ended())
            KYRCloseCamera(id);
        reader.Join();
        EXPECT_EQ(reader.Frames() + reader.Broken(), 0) << "a frame without a trigger";
    }

    // The long exposure never gets the FPGA's sync: the run ends by itself, its reader returns
    // (woken in its wait, or at once when it comes after the end), and with the sync back the
    // next start delivers.
    void EcSyncMissingCell(int id) {
        const View v = Format(id, 320, 240, false, kExposureUs);
        SetExposure(id, 2 * F().longFromUs);
        cam.EcSyncMissStarts(-1);
        ASSERT_EQ(Call("KYRStartVideoCapture", [&] { return KYRStartVideoCapture(id); }),
                  KYR_SUCCESS);
        WaitingReader reader(id, v, cam);
        EXPECT_TRUE(Within([&] { return reader.Ended(); })) << "the reader was not woken";
        EXPECT_NE(reader.Status(), KYR_SUCCESS);
        if (!reader.Ended())
            KYRCloseCamera(id);
        reader.Join();
        EXPECT_EQ(reader.Frames() + reader.Broken(), 0);
        EXPECT_FALSE(Obj(id)->IsCaptureRunning());
        cam.ClearFaults();
        SetExposure(id, kExposureUs);
        ASSERT_EQ(Call("KYRStartVideoCapture", [&] { return KYRStartVideoCapture(id); }),
                  KYR_SUCCESS);
        std::vector<uint8_t> img(v.Bytes());
        EXPECT_EQ(Call("KYRGetVideoData",
                       [&] {
                           return KYRGetVideoData(id, img.data(), static_cast<int32_t>(img.size()),
                                                  10000);
                       }),
                  KYR_SUCCESS);
        EXPECT_GE(v.FrameOf(img, cam.NextFrameNumber(), -1), 0);
        Call("KYRStopVideoCapture", [&] { return KYRStopVideoCapture(id); });
    }

    void Run() {
        const Fault fault = GetParam().fault;
        const int before = Threads();
        int id = -1;
        switch (fault) {
            case Fault::FirmwareRefused:
            case Fault::UnplugFirmwareDownload: {
                id = Plug(F().oldFirmware);
                if (fault == Fault::FirmwareRefused)
                    cam.RefuseControl(-1, REQ_EEPROM);
                else
                    cam.UnplugAfterRequests(REQ_EEPROM, 1);
                EXPECT_NE(Call("KYROpenCamera", [&] { return KYROpenCamera(id); }), KYR_SUCCESS)
                    << "opened on a firmware that did not take";
                EXPECT_NE(Call("KYRInitCamera", [&] { return KYRInitCamera(id); }), KYR_SUCCESS);
                break;
            }
            case Fault::DdrNotReady: {
                id = Plug(F().firmware);
                cam.SetDdrNeverReady(true);
                EXPECT_EQ(Call("KYROpenCamera", [&] { return KYROpenCamera(id); }), KYR_SUCCESS);
                EXPECT_NE(Call("KYRInitCamera", [&] { return KYRInitCamera(id); }), KYR_SUCCESS)
                    << "set up without its frame memory";
                EXPECT_NE(Call("KYRStartVideoCapture", [&] { return KYRStartVideoCapture(id); }),
                          KYR_SUCCESS);
                break;
            }
            case Fault::UnplugLongExposure:
                id = OpenInit();
                UnplugLongExposureCell(id);
                break;
            case Fault::UnplugTriggerWait:
                id = OpenInit();
                UnplugTriggerWaitCell(id);
                break;
            case Fault::EcSyncMissing:
                id = OpenInit();
                EcSyncMissingCell(id);
                break;
            default:
                id = OpenInit();
                VideoCell(id);
                break;
        }
        CloseUnplugAndCount(id, before);
        ReplugAndStream();
    }

    static constexpr int kExposureUs = 30000;
    static constexpr uint32_t kTriggerPeriodMs = 60;

    kyrtest::ScopedTimeScale matrixClock{kScale};

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool ended_ = false;
    const char* call_ = "the set-up";
    std::thread watchdog_;
};

class FaultMatrix : public MatrixTest {};
class FaultMatrixConcurrency : public MatrixTest {};

TEST_P(FaultMatrix, CallsReturnReadersWakeFramesWholeNoThreadLeftReopens) {
    Run();
}
TEST_P(FaultMatrixConcurrency, CallsReturnReadersWakeFramesWholeNoThreadLeftReopens) {
    Run();
}

INSTANTIATE_TEST_SUITE_P(Cells, FaultMatrix, testing::ValuesIn(Cells(false)), CellName);
INSTANTIATE_TEST_SUITE_P(Cells, FaultMatrixConcurrency, testing::ValuesIn(Cells(true)), CellName);

}  // namespace
