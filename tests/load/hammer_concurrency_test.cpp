// The hammer: three cameras of different capture families (an FPGA line with trigger modes, DDR
// buffer and cooler; a model-class frame line with the EC-synchronised long exposure; a USB 2.0
// frame line with the automatic exposure loop and its firmware) and a filter wheel, each driven by
// several threads over every call group of the exports while the emulator unplugs and replugs
// them. Run under ThreadSanitizer and AddressSanitizer too.
//
// It fails on a frame that is not whole (every image delivered is checked against the emulated
// pattern of a window the camera had at the time), on a status a call may not return, on a thread
// left behind, and on a hang: a watchdog aborts, printing what each thread was doing, when a call
// has not returned within a bound far beyond any call's work.
//
//   KYR_HAMMER_SECONDS  how long the threads run (real seconds; default 5)
//   KYR_HAMMER_SEED     the seed of every thread's choices (default: from the clock); printed,
//                       so a failing run can be replayed with the same choices
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "KYRCamera.h"
#include "PLQFilterWheel.h"
#include "camera/line_kit.h"
#include "emulator/emulator.h"
#include "platform/os/clock.h"
#include "support/fixtures.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Run parameters

int EnvInt(const char* name, int fallback) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0')
        return fallback;
    return static_cast<int>(std::strtol(v, nullptr, 10));
}

uint64_t Seed() {
    if (const char* v = std::getenv("KYR_HAMMER_SEED"); v != nullptr && *v != '\0')
        return std::strtoull(v, nullptr, 0);
    return static_cast<uint64_t>(
        std::chrono::steady_clock::now().time_since_epoch().count());
}

// The scaled clock's speed: long exposures and the 1 s pauses of a firmware load and a
// reconnection pass five times as fast.
constexpr double kTimeScale = 5.0;
// A call that has not returned after this long (scaled) hangs: the longest waits a call makes on
// purpose (a frame after a single exposure, 10 s; a reconnection's pauses; an exposure of 2 s)
// are far below it, also on a loaded machine under a sanitizer.
constexpr uint64_t kHangMs = 300000;

// ---------------------------------------------------------------------------------------------
// Calls and their statuses

#define HAMMER_FUNCTIONS(X)                                                                      \
    X(KYRGetNumOfConnectedCameras) X(KYRGetCameraProperty) X(KYRGetCameraPropertyByID)           \
    X(KYROpenCamera) X(KYRInitCamera) X(KYRCloseCamera) X(KYRGetNumOfControls)                   \
    X(KYRGetControlCaps) X(KYRGetControlValue) X(KYRSetControlValue) X(KYRSetROIFormat)          \
    X(KYRGetROIFormat) X(KYRSetStartPos) X(KYRGetStartPos) X(KYRGetDroppedFrames)                \
    X(KYREnableDarkSubtract) X(KYRDisableDarkSubtract) X(KYRStartVideoCapture)                   \
    X(KYRStopVideoCapture) X(KYRGetVideoData) X(KYRStartExposure) X(KYRStopExposure)             \
    X(KYRGetExpStatus) X(KYRGetDataAfterExp) X(KYRPulseGuideOn) X(KYRPulseGuideOff) X(KYRGetID)  \
    X(KYRSetID) X(KYRGetSerialNumber) X(KYRGetGainOffset) X(KYRGetCameraSupportMode)             \
    X(KYRGetCameraMode) X(KYRSetCameraMode) X(KYRSendSoftTrigger) X(KYRSetTriggerOutputIOConf)   \
    X(KYRGetTriggerOutputIOConf) X(KYRGetProductIDs) X(KYRGetSDKVersion) X(KYRSaveHPCTable)      \
    X(KYRIsHPCEnable) X(KYREnableHPC) X(KYRHPCNumber) X(KYRSaveImageToCamera)                    \
    X(KYRGetSavedImageFromCamera) X(PLQGetNum) X(PLQGetID) X(PLQGetProperty) X(PLQOpen)          \
    X(PLQClose) X(PLQGetPosition) X(PLQSetPosition) X(PLQSetDirection) X(PLQGetDirection)        \
    X(PLQGetProductIDs) X(PLQCalibrate) X(PLQGetHWErrorCode) X(PLQGetSDKVersion)                 \
    X(EmuUnplug) X(EmuReplug) X(EmuUnplugMidFrame)

enum Fn : int {
#define HAMMER_ENUM(f) f##_,
    HAMMER_FUNCTIONS(HAMMER_ENUM)
#undef HAMMER_ENUM
        kFnCount
};

constexpr const char* kFnNames[] = {
#define HAMMER_NAME(f) #f,
    HAMMER_FUNCTIONS(HAMMER_NAME)
#undef HAMMER_NAME
};
static_assert(std::size(kFnNames) == kFnCount);

// Statuses 0 to 31 (a count returned in place of a status counts as 0).
constexpr int kStatuses = 32;

class Stats {
public:
    void Add(int fn, int status) {
        calls_[fn][std::clamp(status, 0, kStatuses - 1)].fetch_add(1, std::memory_order_relaxed);
    }
    uint64_t Count(int fn, int status) const { return calls_[fn][status].load(); }
    uint64_t Total() const {
        uint64_t n = 0;
        for (int f = 0; f < kFnCount; ++f) {
            for (int s = 0; s < kStatuses; ++s)
                n += calls_[f][s].load();
        }
        return n;
    }
    void Print(FILE* out) const {
        for (int f = 0; f < kFnCount; ++f) {
            uint64_t total = 0;
            std::string by;
            for (int s = 0; s < kStatuses; ++s) {
                const uint64_t n = calls_[f][s].load();
                if (n == 0)
                    continue;
                total += n;
                by += " " + std::to_string(s) + ":" + std::to_string(n);
            }
            if (total > 0)
                std::fprintf(out, "  %-28s %9" PRIu64 "  status:count%s\n", kFnNames[f], total,
                             by.c_str());
        }
    }

private:
    std::array<std::array<std::atomic<uint64_t>, kStatuses>, kFnCount> calls_{};
};

// ---------------------------------------------------------------------------------------------
// The threads and the watchdog

// What a thread is doing: the call under way (with the ID it went to and when it began), or none.
struct Worker {
    std::string name;
    std::atomic<int> fn{-1};
    std::atomic<int> id{-1};
    std::atomic<uint64_t> since{0};
    std::mt19937_64 rng;
    std::atomic<bool> done{false};  // its body has returned
    std::thread thread;

    int Rand(int lo, int hi) {  // lo to hi, both included
        return std::uniform_int_distribution<int>(lo, hi)(rng);
    }
    bool Chance(int percent) { return Rand(0, 99) < percent; }
};

// ---------------------------------------------------------------------------------------------
// The cameras

struct Geom {
    int w, h, bin;
    KYR_IMG_TYPE type;
};

struct CameraSpec {
    const char* model;  // as the emulator names it
    const char* name;   // as the camera describes itself
    std::vector<Geom> formats;
    linekit::ImageLook look;  // how its image road shows the frame (mosaic filled in at run time)
};

// A window the camera had: its format and its origin (binned pixels, as the exports report it).
struct Window {
    int w = 0, h = 0, bin = 0;
    int type = -1;
    int x = 0, y = 0;
    bool operator==(const Window&) const = default;
};

int BytesPerPixel(int type) {
    return type == KYR_IMG_RAW16 ? 2 : type == KYR_IMG_RGB24 ? 3 : 1;
}

// The largest image the hammer reads, and the untouched bytes that must follow every image.
constexpr size_t kImageBytes = 320 * 240 * 2;
constexpr size_t kCanaryBytes = 64;
constexpr uint8_t kCanary = 0xC5;

struct Cam {
    CameraSpec spec;
    emu::Camera emu;
    std::atomic<int> id{-1};
    int maxW = 0, maxH = 0;
    bool colour = false;
    bool trigger = false;

    // The windows the camera had, in order. Every change of the window (format, origin, the
    // set-up's full frame, the modes that re-apply it) is made under formatChange and recorded
    // before it is released; the list itself is guarded by historyLock.
    std::mutex formatChange;
    std::mutex historyLock;
    std::vector<Window> history;
    std::vector<std::string> historyNotes;  // who recorded each window, how and when
    std::vector<std::string> events;         // plugs, opens, closes and set-ups, in order
    // Where the camera placed each format (w, h, bin, type) it was given, as read back.
    std::map<std::array<int, 4>, std::pair<int, int>> placedAt;

    std::atomic<uint64_t> videoFrames{0}, snapFrames{0}, badFrames{0};
    std::atomic<uint64_t> movedIdFrames{0};  // whole frames of another camera (an ID that moved)
    std::atomic<int> userId{0};
    std::atomic<int> plugs{0};  // plugged in again (its frame numbers start again)

    size_t HistorySize() {
        std::lock_guard<std::mutex> g(historyLock);
        return history.size();
    }
    // Notes what happened to the camera, for the report of an image that is no whole frame.
    void Event(const std::string& what) {
        std::lock_guard<std::mutex> g(historyLock);
        events.push_back("t" + std::to_string(plat::GetTickCount64()) + " " + what + " (after window " +
                         std::to_string(history.size()) + ")");
    }
};

// ---------------------------------------------------------------------------------------------
// Frames against the emulated pattern

// The image of a window in frame f, as line_kit builds it.
std::vector<uint8_t> Expected(const Cam& c, uint32_t f, const Window& win, int x0, int y0, int w,
                              int h, const linekit::ImageLook& look) {
    return linekit::ExpectedImage(f, static_cast<int>(x0), static_cast<int>(y0), w, h, win.bin,
                                  win.type == KYR_IMG_RAW16, c.colour, 1.0, 1, look);
}

// Whether the image shows frame f of the window at three small blocks inside it (a block of
// 3 x 3 output pixels at even coordinates; its first 2 x 2, which the software bin makes from
// the block's own pixels, are compared). Cheap, so many frame numbers can be tried.
bool ProbesMatch(const Cam& c, const uint8_t* img, uint32_t f, const Window& win) {
    linekit::ImageLook bare = c.spec.look;
    bare.headBytes = 0;
    bare.tail = false;
    bare.firstRowFrom = 0;
    const int bpp = BytesPerPixel(win.type);
    const int sx = win.x * win.bin, sy = win.y * win.bin;
    const int at[3][2] = {{win.w / 4, win.h / 3}, {win.w / 2, win.h / 2},
                          {(3 * win.w) / 4, (2 * win.h) / 3}};
    for (const auto& p : at) {
        const int bx = std::min(p[0], win.w - 3) & ~1, by = std::min(p[1], win.h - 3) & ~1;
        const std::vector<uint8_t> e =
            Expected(c, f, win, sx + bx * win.bin, sy + by * win.bin, 3, 3, bare);
        for (int r = 0; r < 2; ++r) {
            const uint8_t* got = img + (static_cast<size_t>(by + r) * win.w + bx) * bpp;
            if (std::memcmp(got, e.data() + static_cast<size_t>(r) * 3 * bpp, 2 * bpp) != 0)
                return false;
        }
    }
    return true;
}

// Whether img is a whole image of one of the windows in frame f.
bool WholeFrameOf(const Cam& c, const uint8_t* img, const std::vector<Window>& windows, uint32_t f) {
    for (const Window& win : windows) {
        if (!ProbesMatch(c, img, f, win))
            continue;
        const size_t bytes = static_cast<size_t>(win.w) * win.h * BytesPerPixel(win.type);
        const std::vector<uint8_t> e =
            Expected(c, f, win, win.x * win.bin, win.y * win.bin, win.w, win.h, c.spec.look);
        if (e.size() == bytes && std::memcmp(e.data(), img, bytes) == 0)
            return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// The hammer

class HammerConcurrency : public ::testing::Test {
public:
    void SetUp() override {
        // A sanitizer's runtime starts a thread of its own with the first thread: counted here.
        std::thread([] {}).join();
        threadsBefore_ = ThreadCount();
        bus_ = std::make_shared<emu::Bus>();
        emu::Install(bus_);
    }
    void TearDown() override {
        for (int id = 0; id < 128; ++id)
            KYRCloseCamera(id);
        for (int id = 0; id < 128; ++id)
            PLQClose(id);
        emu::Uninstall();
        KYRGetNumOfConnectedCameras();
        PLQGetNum();
        bus_.reset();
    }

    // The process's threads; their names in *names.
    static int ThreadCount(std::string* names = nullptr) {
        int n = 0;
        if (DIR* d = opendir("/proc/self/task")) {
            while (const dirent* e = readdir(d)) {
                if (e->d_name[0] == '.')
                    continue;
                ++n;
                if (names == nullptr)
                    continue;
                const std::string path = std::string("/proc/self/task/") + e->d_name + "/comm";
                if (FILE* f = std::fopen(path.c_str(), "r")) {
                    char comm[32] = {};
                    if (std::fgets(comm, sizeof comm, f) != nullptr)
                        *names += " " + std::string(comm, strcspn(comm, "\n"));
                    std::fclose(f);
                }
            }
            closedir(d);
        }
        return n;
    }

    // ---- calls ----

    template <class F>
    int Call(Worker& w, Fn fn, int id, F&& f) {
        w.id.store(id);
        w.since.store(plat::GetTickCount64());
        w.fn.store(fn);
        const int s = static_cast<int>(f());
        w.fn.store(-1);
        stats_.Add(fn, s);
        return s;
    }

    // A status the call may not give: recorded (the first few in detail) and failed at the end.
    void Unexpected(Worker& w, Fn fn, int status, const std::string& what) {
        const uint64_t n = unexpected_.fetch_add(1);
        if (n < 20) {
            std::lock_guard<std::mutex> g(reportLock_);
            reports_.push_back(w.name + ": " + kFnNames[fn] + " returned " +
                               std::to_string(status) + " " + what);
        }
    }
    void Report(const std::string& line) {
        std::lock_guard<std::mutex> g(reportLock_);
        if (reports_.size() < 40)
            reports_.push_back(line);
    }

    // ---- finding, opening and setting up a camera ----

    static bool NameIs(const char* name, const char* want) {
        const size_t n = std::strlen(want);
        return std::strncmp(name, want, n) == 0 && (name[n] == '\0' || name[n] == '(');
    }

    // The camera's ID by discovery and its description (-1 when it is not listed).
    int FindId(Worker& w, Cam& c) {
        int count = 0;
        Call(w, KYRGetNumOfConnectedCameras_, -1, [&] {
            count = KYRGetNumOfConnectedCameras();
            return 0;
        });
        for (int i = 0; i < count; ++i) {
            KYR_CAMERA_INFO info{};
            const int s = Call(w, KYRGetCameraProperty_, -1,
                               [&] { return KYRGetCameraProperty(&info, i); });
            if (s == KYR_SUCCESS && NameIs(info.Name, c.spec.name))
                return info.CameraID;
        }
        return -1;
    }

    // Whether the ID still names the camera (it moves to another once its own is unplugged and
    // the cameras are listed again).
    bool IdNames(Worker& w, Cam& c, int id) {
        KYR_CAMERA_INFO info{};
        return Call(w, KYRGetCameraPropertyByID_, id,
                    [&] { return KYRGetCameraPropertyByID(id, &info); }) == KYR_SUCCESS &&
               NameIs(info.Name, c.spec.name);
    }

    // Records the window the camera has now (under c.formatChange). When it cannot be read back
    // (the camera was closed meanwhile, by a thread of its own or by discovery), a change that
    // succeeded is recorded as the window it made (`made`): its frames may still be read.
    void RecordWindow(Worker& w, Cam& c, int id, const char* after,
                      const std::optional<Window>& made = {}) {
        Window win;
        int type = -1;
        const bool back =
            Call(w, KYRGetROIFormat_, id, [&] {
                return KYRGetROIFormat(id, &win.w, &win.h, &win.bin,
                                       reinterpret_cast<KYR_IMG_TYPE*>(&type));
            }) == KYR_SUCCESS &&
            Call(w, KYRGetStartPos_, id, [&] { return KYRGetStartPos(id, &win.x, &win.y); }) ==
                KYR_SUCCESS;
        win.type = type;
        if (!back && !made)
            return;
        std::lock_guard<std::mutex> g(c.historyLock);
        if (!back)
            win = *made;
        if (c.history.empty() || !(c.history.back() == win)) {
            c.history.push_back(win);
            c.historyNotes.push_back("t" + std::to_string(plat::GetTickCount64()) + " " + w.name +
                                     " id " + std::to_string(id) + " after " + after +
                                     (back ? "" : " (not read back)"));
        }
    }

    // The window a format change makes: the format, where the camera placed it the last time
    // (centred in the sensor before any).
    static Window FormatWindow(Cam& c, const Geom& g) {
        Window win{g.w, g.h, g.bin, g.type, (c.maxW / g.bin - g.w) / 2, (c.maxH / g.bin - g.h) / 2};
        std::lock_guard<std::mutex> h(c.historyLock);
        if (const auto at = c.placedAt.find({g.w, g.h, g.bin, g.type}); at != c.placedAt.end())
            std::tie(win.x, win.y) = at->second;
        return win;
    }

    // The window an origin change makes: the last window recorded at the origin asked for, kept
    // on the sensor.
    static std::optional<Window> OriginWindow(Cam& c, int x, int y) {
        std::lock_guard<std::mutex> h(c.historyLock);
        if (c.history.empty())
            return std::nullopt;
        Window win = c.history.back();
        win.x = std::clamp(x, 0, std::max(0, c.maxW / win.bin - win.w));
        win.y = std::clamp(y, 0, std::max(0, c.maxH / win.bin - win.h));
        return win;
    }

    // A format of the camera's list and an origin inside the sensor (now and then one off it),
    // under c.formatChange.
    void ChangeWindow(Worker& w, Cam& c, int id) {
        const Geom& g = c.spec.formats[static_cast<size_t>(w.Rand(0, static_cast<int>(c.spec.formats.size()) - 1))];
        const Window made = FormatWindow(c, g);
        const int s = Call(w, KYRSetROIFormat_, id,
                           [&] { return KYRSetROIFormat(id, g.w, g.h, g.bin, g.type); });
        if (s != KYR_SUCCESS && s != KYR_ERROR_CAMERA_CLOSED && s != KYR_ERROR_INVALID_ID)
            Unexpected(w, KYRSetROIFormat_, s, "for a format the camera takes");
        RecordWindow(w, c, id, "KYRSetROIFormat",
                     s == KYR_SUCCESS ? std::optional<Window>(made) : std::nullopt);
        if (s == KYR_SUCCESS) {
            std::lock_guard<std::mutex> h(c.historyLock);
            const Window& now = c.history.back();
            if (now.w == g.w && now.h == g.h && now.bin == g.bin && now.type == g.type)
                c.placedAt[{g.w, g.h, g.bin, g.type}] = {now.x, now.y};
        }
        if (w.Chance(70)) {
            const int xs = (c.maxW / g.bin - g.w) / 16, ys = (c.maxH / g.bin - g.h) / 8;
            int x = w.Rand(0, std::max(0, xs)) * 16, y = w.Rand(0, std::max(0, ys)) * 8;
            if (w.Chance(5))
                x = c.maxW;  // off the sensor: the camera moves it in (the window read back)
            SetOrigin(w, c, id, x, y);
        }
    }

    // The origin, under c.formatChange.
    void SetOrigin(Worker& w, Cam& c, int id, int x, int y) {
        const std::optional<Window> made = OriginWindow(c, x, y);
        const int s = Call(w, KYRSetStartPos_, id, [&] { return KYRSetStartPos(id, x, y); });
        RecordWindow(w, c, id, "KYRSetStartPos", s == KYR_SUCCESS ? made : std::nullopt);
    }

    // The set-up, under c.formatChange; its status.
    int SetUp(Worker& w, Cam& c, int id) {
        const int s = Call(w, KYRInitCamera_, id, [&] { return KYRInitCamera(id); });
        // The set-up leaves the full sensor, bin 1, RAW8.
        const Window full{c.maxW, c.maxH, 1, KYR_IMG_RAW8, 0, 0};
        RecordWindow(w, c, id, "KYRInitCamera",
                     s == KYR_SUCCESS ? std::optional<Window>(full) : std::nullopt);
        return s;
    }

    // Discovery, open, set-up and a first window; the ID, or -1.
    int OpenCam(Worker& w, Cam& c) {
        const int id = FindId(w, c);
        if (id < 0)
            return -1;
        if (Call(w, KYROpenCamera_, id, [&] { return KYROpenCamera(id); }) != KYR_SUCCESS)
            return -1;
        c.Event(w.name + " opened id " + std::to_string(id));
        std::lock_guard<std::mutex> g(c.formatChange);
        if (SetUp(w, c, id) != KYR_SUCCESS)
            return -1;
        ChangeWindow(w, c, id);
        c.id.store(id);
        return id;
    }

    // ---- frames ----

    // Where a camera's windows and frames stood: an image read after it is of a window recorded
    // from then on (or shortly before: the ring may still hold a frame of the window before) and
    // of a frame from then on (the numbers start again at a plug).
    struct Mark {
        size_t history;
        uint32_t frame;
        int plugs;
        uint64_t at;  // scaled time
    };
    static Mark MarkOf(Cam& c) {
        return {c.HistorySize(), c.emu.NextFrameNumber(), c.plugs.load(), plat::GetTickCount64()};
    }

    // Whether the image in buf is whole: one frame (of the given ranges) of the windows, of the
    // camera dev, with the bytes after it untouched. The frames are tried newest first, each
    // against every distinct window that fits the image, so a whole image (mostly of a recent
    // frame) is found after a few tries however many windows the camera had.
    static bool Whole(const Cam& dev, const std::vector<uint8_t>& buf,
                      const std::vector<Window>& windows,
                      const std::vector<std::pair<uint32_t, uint32_t>>& ranges) {
        std::vector<Window> fit;
        for (const Window& win : windows) {
            const size_t bytes = static_cast<size_t>(win.w) * win.h * BytesPerPixel(win.type);
            if (win.type == KYR_IMG_RGB24 || win.type == KYR_IMG_Y8 || bytes > kImageBytes ||
                win.w < 4 || win.h < 4 || std::find(fit.begin(), fit.end(), win) != fit.end())
                continue;
            bool canary = true;
            for (size_t i = bytes; i < bytes + kCanaryBytes && canary; ++i)
                canary = buf[i] == kCanary;
            if (canary)
                fit.push_back(win);
        }
        if (fit.empty())
            return false;
        for (const auto& [hi, lo] : ranges) {
            for (uint32_t f = hi;; --f) {
                if (WholeFrameOf(dev, buf.data(), fit, f))
                    return true;
                if (f == lo || f == 0)
                    break;
            }
        }
        return false;
    }

    // Checks an image delivered into buf: it must be whole, one frame of a window the camera had
    // since `since`.
    void CheckImage(Worker& w, Cam& c, const std::vector<uint8_t>& buf, const Mark& since,
                    bool snap) {
        const std::vector<uint8_t> asReturned = buf;  // to see a write after the call returned
        std::vector<Window> cands;
        {
            std::lock_guard<std::mutex> g(c.formatChange);  // a change under way is recorded
            std::lock_guard<std::mutex> h(c.historyLock);
            const size_t from = std::min(since.history >= 3 ? since.history - 3 : 0, c.history.size());
            cands.assign(c.history.begin() + static_cast<std::ptrdiff_t>(from), c.history.end());
        }
        const uint32_t newest = c.emu.NextFrameNumber();
        const uint32_t oldest = since.frame > 64 ? since.frame - 64 : 0;
        // Frame number ranges, newest first.
        std::vector<std::pair<uint32_t, uint32_t>> ranges;
        if (c.plugs.load() != since.plugs || newest < oldest) {
            // Plugged in again (maybe more than once since the frame came): the numbers began
            // again at 0.
            ranges.push_back({std::max(newest, 2000u), 0});
            ranges.push_back({since.frame + 5000, oldest});
        } else {
            ranges.push_back({newest, newest - oldest > 20000 ? newest - 20000 : oldest});
        }
        if (Whole(c, buf, cands, ranges)) {
            (snap ? c.snapFrames : c.videoFrames).fetch_add(1);
            return;
        }
        // An ID moves to another camera once its own is unplugged and the cameras are listed
        // again: a thread still holding it (as a host would) then works another camera, and
        // another camera's thread this one's. The image may so be a frame of any camera, of a
        // window lately recorded by any camera's threads.
        std::vector<Window> recent = cands;
        for (const auto& d : cams_) {
            std::lock_guard<std::mutex> h(d->historyLock);
            const size_t n = d->history.size();
            recent.insert(recent.end(), d->history.begin() + static_cast<std::ptrdiff_t>(n > 12 ? n - 12 : 0),
                          d->history.end());
        }
        for (const auto& d : cams_) {
            const uint32_t top = d->emu.NextFrameNumber();
            const std::vector<std::pair<uint32_t, uint32_t>> any = {
                {std::max(top, 2000u), top > 2000 ? top - 2000 : 0}};
            if (Whole(*d, buf, recent, any)) {
                c.movedIdFrames.fetch_add(1);
                return;
            }
        }
        c.badFrames.fetch_add(1);
        std::string what = w.name + ": " + (snap ? "snap" : "video") +
                           " image is no whole frame of the windows";
        for (const Window& win : cands) {
            what += " [" + std::to_string(win.w) + "x" + std::to_string(win.h) + " bin " +
                    std::to_string(win.bin) + " type " + std::to_string(win.type) + " at " +
                    std::to_string(win.x) + "," + std::to_string(win.y) + "]";
        }
        for (const auto& [hi, lo] : ranges)
            what += " frames " + std::to_string(lo) + ".." + std::to_string(hi);
        size_t changed = 0, canaryLost = 0;
        for (size_t i = 0; i < buf.size(); ++i) {
            changed += buf[i] != asReturned[i];
            canaryLost += i >= kImageBytes && asReturned[i] != kCanary;
        }
        what += "; " + std::to_string(changed) + " bytes changed after the call returned, " +
                std::to_string(canaryLost) + " bytes past the buffer's size written";
        what += "; asked after window " + std::to_string(since.history) + ", frame " +
                std::to_string(since.frame) + ", at t" + std::to_string(since.at);
        what += RowMap(c, buf, cands, ranges, newest);
        what += Diagnose(c, buf, std::max(newest, since.frame + 5000), since);
        Report(what);
    }

    // Which (window, frame) each row of the image shows, as runs of rows: a torn image shows
    // two frames or windows, a shifted one no row at all. The last three windows of the image's
    // size and the newest 64 frames of each range (up to what the camera has sent) are tried:
    // each try makes a whole image.
    std::string RowMap(Cam& c, const std::vector<uint8_t>& buf, const std::vector<Window>& cands,
                       const std::vector<std::pair<uint32_t, uint32_t>>& ranges, uint32_t newest) {
        std::string out;
        size_t delivered = kImageBytes;
        while (delivered > 0 && buf[delivered - 1] == kCanary)
            --delivered;
        int tried = 0;
        for (size_t k = cands.size(); k-- > 0 && tried < 3;) {
            const Window& win = cands[k];
            const size_t row = static_cast<size_t>(win.w) * BytesPerPixel(win.type);
            if (win.type == KYR_IMG_RGB24 || win.type == KYR_IMG_Y8 || row * win.h != delivered)
                continue;
            ++tried;
            std::vector<int64_t> frameOf(static_cast<size_t>(win.h), -1);
            for (const auto& [top, lo] : ranges) {
                const uint32_t hi = std::max(lo, std::min(top, newest + 50));
                for (uint32_t f = hi; f + 64 > hi; --f) {
                    const std::vector<uint8_t> e = Expected(c, f, win, win.x * win.bin,
                                                            win.y * win.bin, win.w, win.h,
                                                            c.spec.look);
                    for (int r = 0; r < win.h; ++r) {
                        if (frameOf[r] < 0 && std::memcmp(e.data() + r * row, buf.data() + r * row, row) == 0)
                            frameOf[r] = f;
                    }
                    if (f == lo || f == 0)
                        break;
                }
            }
            if (std::all_of(frameOf.begin(), frameOf.end(), [](int64_t f) { return f < 0; }))
                continue;
            out += "; rows of window " + std::to_string(k) + ":";
            for (int r = 0; r < win.h;) {
                int e = r;
                while (e + 1 < win.h && frameOf[e + 1] == frameOf[r])
                    ++e;
                out += " " + std::to_string(r) + "-" + std::to_string(e) + ":" +
                       (frameOf[r] < 0 ? std::string("?") : std::to_string(frameOf[r]));
                r = e + 1;
            }
        }
        return out.empty() ? "; no row of any window matches" : out;
    }

    // A frame as the camera took it: "number: W x H x bytes at x0,y0 bin b".
    static std::string Describe(const emu::TakenFrame& t) {
        return std::to_string(t.frameNo) + ": " + std::to_string(t.width) + "x" +
               std::to_string(t.height) + "x" + std::to_string(t.bpp) + " at " +
               std::to_string(t.x0) + "," + std::to_string(t.y0) + " bin " + std::to_string(t.bin);
    }

    // Which of the frames the camera took lately the image is, whatever the windows recorded: the
    // window its registers gave it (an origin half-written, a window nobody asked for).
    static std::string TakenAs(const Cam& c, const std::vector<uint8_t>& buf, size_t delivered) {
        const std::vector<emu::TakenFrame> taken = c.emu.RecentFrames();
        for (size_t k = taken.size(); k-- > 0;) {
            const emu::TakenFrame& t = taken[k];
            for (int soft : {1, 2}) {
                if (t.width % soft != 0 || t.height % soft != 0 ||
                    static_cast<size_t>(t.width / soft) * (t.height / soft) * t.bpp != delivered)
                    continue;
                const std::vector<uint8_t> e = linekit::ExpectedImage(
                    t.frameNo, static_cast<int>(t.x0), static_cast<int>(t.y0), t.width / soft,
                    t.height / soft, soft * t.bin, t.bpp == 2, c.colour, 1.0, t.bin, c.spec.look);
                if (std::memcmp(e.data(), buf.data(), delivered) == 0) {
                    std::string out = "; the camera took it as frame " +
                                      std::to_string(t.frameNo) + ", binned " +
                                      std::to_string(soft) + " after; the frames it took about then:";
                    for (size_t j = k > 4 ? k - 4 : 0; j < taken.size() && j <= k + 4; ++j)
                        out += " " + Describe(taken[j]) + (j == k ? " (this one);" : ";");
                    return out;
                }
            }
        }
        // The start of a larger frame (a frame of another size or depth taken for this one)?
        for (size_t k = taken.size(), tried = 0; k-- > 0 && tried < 64;) {
            const emu::TakenFrame& t = taken[k];
            const size_t bytes = static_cast<size_t>(t.width) * t.height * t.bpp;
            if (bytes <= delivered || delivered < 64)
                continue;
            ++tried;
            const std::vector<uint8_t> e = linekit::ExpectedImage(
                t.frameNo, static_cast<int>(t.x0), static_cast<int>(t.y0), t.width, t.height,
                t.bin, t.bpp == 2, c.colour, 1.0, t.bin, c.spec.look);
            if (std::memcmp(e.data() + 16, buf.data() + 16, delivered - 32) == 0) {
                return "; it is the start of frame " + Describe(t);
            }
        }
        // Not whole: which taken frame (of the image's size, the newest 64) each row shows.
        std::string rows;
        for (int soft : {1, 2}) {
            std::vector<int64_t> frameOf;
            int h = 0;
            size_t row = 0;
            for (size_t k = taken.size(), tried = 0; k-- > 0 && tried < 64;) {
                const emu::TakenFrame& t = taken[k];
                if (t.width % soft != 0 || t.height % soft != 0 ||
                    static_cast<size_t>(t.width / soft) * (t.height / soft) * t.bpp != delivered)
                    continue;
                if (h != 0 && (h != t.height / soft || row != static_cast<size_t>(t.width / soft) * t.bpp))
                    continue;  // the rows of one shape only
                ++tried;
                h = t.height / soft;
                row = static_cast<size_t>(t.width / soft) * t.bpp;
                frameOf.resize(static_cast<size_t>(h), -1);
                const std::vector<uint8_t> e = linekit::ExpectedImage(
                    t.frameNo, static_cast<int>(t.x0), static_cast<int>(t.y0), t.width / soft,
                    h, soft * t.bin, t.bpp == 2, c.colour, 1.0, t.bin, c.spec.look);
                for (int r = 0; r < h; ++r) {
                    if (frameOf[r] < 0 &&
                        std::memcmp(e.data() + r * row, buf.data() + r * row, row) == 0)
                        frameOf[r] = static_cast<int64_t>(k);  // index into taken
                }
            }
            if (std::all_of(frameOf.begin(), frameOf.end(), [](int64_t f) { return f < 0; }))
                continue;
            rows += "; rows as taken (binned " + std::to_string(soft) + " after):";
            for (int r = 0; r < h;) {
                int e = r;
                while (e + 1 < h && frameOf[e + 1] == frameOf[r])
                    ++e;
                rows += " " + std::to_string(r) + "-" + std::to_string(e) + ":";
                if (frameOf[r] < 0) {
                    rows += "?";
                } else {
                    rows += "frame " + Describe(taken[static_cast<size_t>(frameOf[r])]);
                }
                r = e + 1;
            }
        }
        return "; it is none of the " + std::to_string(taken.size()) +
               " frames the camera took last" + rows;
    }

    // What an image that is no whole frame is after all: the closest (window, frame) of the whole
    // history, where it differs first, and what happened to the camera from that window on. The
    // search tries each distinct window of the image's size once, for at most 20 s (under a
    // sanitizer on two cores a full search over every window took minutes).
    std::string Diagnose(Cam& c, const std::vector<uint8_t>& buf, uint32_t newest, const Mark& since) {
        std::vector<Window> all;
        std::vector<std::string> notes, events;
        {
            std::lock_guard<std::mutex> h(c.historyLock);
            all = c.history;
            notes = c.historyNotes;
            events = c.events;
        }
        size_t delivered = kImageBytes;
        while (delivered > 0 && buf[delivered - 1] == kCanary)
            --delivered;
        std::string out = "; " + std::to_string(delivered) + " bytes written, from";
        for (size_t i = 0; i < 16 && i < delivered; ++i) {
            char hex[4];
            std::snprintf(hex, sizeof hex, " %02x", buf[i]);
            out += hex;
        }
        out += " ... at the middle";
        for (size_t i = delivered / 2; i < delivered / 2 + 16 && i < delivered; ++i) {
            char hex[4];
            std::snprintf(hex, sizeof hex, " %02x", buf[i]);
            out += hex;
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        bool cut = false;
        size_t bestBad = SIZE_MAX, bestAt = all.size();
        std::string best;
        for (size_t k = all.size(); k-- > 0 && !cut;) {
            const Window& win = all[k];
            const size_t bytes = static_cast<size_t>(win.w) * win.h * BytesPerPixel(win.type);
            if (bytes != delivered || win.type == KYR_IMG_RGB24 || win.type == KYR_IMG_Y8 ||
                std::find(all.begin() + static_cast<std::ptrdiff_t>(k) + 1, all.end(), win) != all.end())
                continue;
            for (uint32_t f = newest + 50; f + 8000 > newest + 50 && f != UINT32_MAX; --f) {
                if ((f & 63) == 0 && std::chrono::steady_clock::now() > until) {
                    cut = true;
                    break;
                }
                if (!ProbesMatch(c, buf.data(), f, win))
                    continue;
                const std::vector<uint8_t> e =
                    Expected(c, f, win, win.x * win.bin, win.y * win.bin, win.w, win.h, c.spec.look);
                size_t bad = 0, first = SIZE_MAX;
                for (size_t i = 0; i < bytes; ++i) {
                    if (e[i] != buf[i]) {
                        ++bad;
                        first = std::min(first, i);
                    }
                }
                if (bad < bestBad) {
                    bestBad = bad;
                    bestAt = k;
                    best = "; closest: history[" + std::to_string(k) + "/" +
                           std::to_string(all.size()) + "] frame " + std::to_string(f) + ", " +
                           std::to_string(bad) + " bytes differ, the first at " +
                           std::to_string(first);
                }
            }
        }
        out += best.empty() ? "; no window's probes match" : best;
        if (cut)
            out += " (search cut short)";
        out += TakenAs(c, buf, delivered);
        {
            // The camera's last frames as it took them.
            const std::vector<emu::TakenFrame> taken = c.emu.RecentFrames();
            out += "; its last frames:";
            for (size_t j = taken.size() > 12 ? taken.size() - 12 : 0; j < taken.size(); ++j)
                out += " " + Describe(taken[j]) + ";";
        }
        // (Through an ID that moved, the frame of another camera.)
        for (const auto& d : cams_) {
            if (d.get() != &c)
                out += " " + std::string(d->spec.model) + TakenAs(*d, buf, delivered);
        }
        // The windows from the closest one or from shortly before the mark on (or the last few),
        // and the camera's events.
        const size_t from = std::min({bestAt, all.size() > 8 ? all.size() - 8 : 0,
                                      since.history > 3 ? since.history - 3 : 0});
        for (size_t k = from; k < all.size(); ++k) {
            const Window& win = all[k];
            out += "\n    window " + std::to_string(k) + ": " + std::to_string(win.w) + "x" +
                   std::to_string(win.h) + " bin " + std::to_string(win.bin) + " type " +
                   std::to_string(win.type) + " at " + std::to_string(win.x) + "," +
                   std::to_string(win.y) + ", " + (k < notes.size() ? notes[k] : "");
        }
        for (size_t k = events.size() > 24 ? events.size() - 24 : 0; k < events.size(); ++k)
            out += "\n    event: " + events[k];
        return out;
    }

    // ---- the threads of a camera ----

    // Reads video images and checks each. The ring hands out its oldest frame: after a take,
    // what it still holds came after the take before (or later), so an image is of a frame and a
    // window from the start of the last take but one on (the reader may have been slow since).
    void Reader(Worker& w, Cam& c) {
        std::vector<uint8_t> buf(kImageBytes + kCanaryBytes);
        Mark since = MarkOf(c), last = since;
        while (Running()) {
            const int id = c.id.load();
            if (id < 0) {
                plat::Sleep(20);
                continue;
            }
            std::memset(buf.data(), kCanary, buf.size());
            static constexpr int kWaits[] = {0, 20, 100, 500, 2000, -1};
            const int wait = kWaits[w.Rand(0, w.Chance(97) ? 4 : 5)];
            const Mark now = MarkOf(c);
            // A buffer too small now and then: refused, nothing written.
            const int32_t size = w.Chance(3) ? 100 : static_cast<int32_t>(kImageBytes);
            const int s = Call(w, KYRGetVideoData_, id,
                               [&] { return KYRGetVideoData(id, buf.data(), size, wait); });
            if (s == KYR_SUCCESS) {
                CheckImage(w, c, buf, since, false);
                since = last;
                last = now;
            } else if (s != KYR_ERROR_TIMEOUT && s != KYR_ERROR_BUFFER_TOO_SMALL &&
                       s != KYR_ERROR_CAMERA_CLOSED && s != KYR_ERROR_INVALID_ID) {
                Unexpected(w, KYRGetVideoData_, s, "");
            }
            if (s != KYR_SUCCESS && buf[0] != kCanary && size == 100)
                Unexpected(w, KYRGetVideoData_, s, "and wrote into a buffer too small");
            if (s != KYR_SUCCESS)
                plat::Sleep(w.Rand(0, 5));
        }
    }

    // Starts and stops video.
    void Video(Worker& w, Cam& c) {
        while (Running()) {
            const int id = c.id.load();
            if (id >= 0) {
                const int s =
                    Call(w, KYRStartVideoCapture_, id, [&] { return KYRStartVideoCapture(id); });
                (void)s;
                plat::Sleep(w.Rand(50, 1500));
                int dropped = 0;
                Call(w, KYRGetDroppedFrames_, id, [&] { return KYRGetDroppedFrames(id, &dropped); });
                if (w.Chance(80))
                    Call(w, KYRStopVideoCapture_, id, [&] { return KYRStopVideoCapture(id); });
            }
            plat::Sleep(w.Rand(0, 300));
        }
    }

    // Controls: every one the camera lists set and read, now and then values beyond the limits
    // and controls it does not list; then the other getters and the small setters.
    void Setter(Worker& w, Cam& c) {
        while (Running()) {
            const int id = c.id.load();
            if (id < 0) {
                plat::Sleep(20);
                continue;
            }
            int n = 0;
            Call(w, KYRGetNumOfControls_, id, [&] { return KYRGetNumOfControls(id, &n); });
            std::vector<KYR_CONTROL_CAPS> caps;
            for (int i = 0; i < n; ++i) {
                KYR_CONTROL_CAPS cc{};
                if (Call(w, KYRGetControlCaps_, id, [&] { return KYRGetControlCaps(id, i, &cc); }) ==
                    KYR_SUCCESS)
                    caps.push_back(cc);
            }
            for (int k = 0; k < 8 && Running() && !caps.empty(); ++k) {
                const KYR_CONTROL_CAPS& cc = caps[static_cast<size_t>(w.Rand(0, static_cast<int>(caps.size()) - 1))];
                const KYR_CONTROL_TYPE type = cc.ControlType;
                int32_t v = 0;
                KYR_BOOL a = KYR_FALSE;
                Call(w, KYRGetControlValue_, id, [&] { return KYRGetControlValue(id, type, &v, &a); });
                if (!cc.IsWritable)
                    continue;
                // The window's modes belong to the region thread; the picture stays the
                // pattern's (no flip, no mono bin).
                if (type == KYR_CTRL_HARDWARE_BIN || type == KYR_CTRL_HIGH_SPEED_MODE ||
                    type == KYR_CTRL_FLIP || type == KYR_CTRL_MONO_BIN)
                    continue;
                int64_t lo = cc.MinValue, hi = cc.MaxValue;
                if (type == KYR_CTRL_EXPOSURE) {
                    // Mostly short exposures; now and then one long enough for the long mode.
                    hi = std::min<int64_t>(hi, w.Chance(90) ? 50000 : 2000000);
                }
                int64_t value = lo + static_cast<int64_t>(w.rng() % static_cast<uint64_t>(hi - lo + 1));
                if (w.Chance(3))
                    value = w.Chance(50) ? int64_t{cc.MinValue} - 1 : int64_t{cc.MaxValue} + 1;
                if (type == KYR_CTRL_EXPOSURE && value > 2000000)
                    value = 2000000;
                const KYR_BOOL autoVal = cc.IsAutoSupported && w.Chance(20) ? KYR_TRUE : KYR_FALSE;
                Call(w, KYRSetControlValue_, id, [&] {
                    return KYRSetControlValue(id, type, static_cast<int32_t>(value), autoVal);
                });
                plat::Sleep(w.Rand(0, 10));
            }
            // A control the camera does not list is refused (but the fan, which a cooled camera
            // takes without listing it).
            for (int t = KYR_CTRL_GAIN; t <= KYR_CTRL_ANTI_DEW_HEATER + 1; ++t) {
                if (t == KYR_CTRL_FAN_ON)
                    continue;
                const bool listed = std::any_of(caps.begin(), caps.end(), [&](const KYR_CONTROL_CAPS& cc) {
                    return cc.ControlType == t;
                });
                // (Only with the whole list in hand.)
                if (listed || caps.empty() || static_cast<int>(caps.size()) != n || !w.Chance(10))
                    continue;
                // The window's modes at their off value: an ID that moved to a camera that lists
                // them leaves its picture as it is.
                const bool mode = t == KYR_CTRL_HARDWARE_BIN || t == KYR_CTRL_HIGH_SPEED_MODE ||
                                  t == KYR_CTRL_FLIP || t == KYR_CTRL_MONO_BIN;
                const int s = Call(w, KYRSetControlValue_, id, [&] {
                    return KYRSetControlValue(id, static_cast<KYR_CONTROL_TYPE>(t), mode ? 0 : 1,
                                              KYR_FALSE);
                });
                if (s != KYR_ERROR_INVALID_CONTROL_TYPE && s != KYR_ERROR_CAMERA_CLOSED &&
                    s != KYR_ERROR_INVALID_ID && IdNames(w, c, id))
                    Unexpected(w, KYRSetControlValue_, s, "for control " + std::to_string(t) +
                                                              " the camera does not list");
            }
            Getters(w, c, id);
            plat::Sleep(w.Rand(0, 20));
        }
    }

    void Getters(Worker& w, Cam& c, int id) {
        KYR_CAMERA_INFO info{};
        Call(w, KYRGetCameraPropertyByID_, id, [&] { return KYRGetCameraPropertyByID(id, &info); });
        int g[4];
        Call(w, KYRGetGainOffset_, id, [&] { return KYRGetGainOffset(id, &g[0], &g[1], &g[2], &g[3]); });
        KYR_SERIAL_NUMBER sn{};
        Call(w, KYRGetSerialNumber_, id, [&] { return KYRGetSerialNumber(id, &sn); });
        KYR_ID uid{};
        Call(w, KYRGetID_, id, [&] { return KYRGetID(id, &uid); });
        int dropped = 0;
        Call(w, KYRGetDroppedFrames_, id, [&] { return KYRGetDroppedFrames(id, &dropped); });
        KYR_BOOL hpc = KYR_FALSE;
        Call(w, KYRIsHPCEnable_, id, [&] { return KYRIsHPCEnable(id, &hpc); });
        int hpcCount = 0;
        Call(w, KYRHPCNumber_, id, [&] { return KYRHPCNumber(id, &hpcCount); });
        if (w.Chance(20)) {
            const auto dir = static_cast<KYR_GUIDE_DIRECTION>(w.Rand(0, 3));
            Call(w, KYRPulseGuideOn_, id, [&] { return KYRPulseGuideOn(id, dir); });
            Call(w, KYRPulseGuideOff_, id, [&] { return KYRPulseGuideOff(id, dir); });
        }
        if (w.Chance(10)) {
            char path[] = "/nonexistent/hammer-dark.bmp";
            const int s = Call(w, KYREnableDarkSubtract_, id, [&] { return KYREnableDarkSubtract(id, path); });
            if (s == KYR_SUCCESS)
                Unexpected(w, KYREnableDarkSubtract_, s, "for a file that does not exist");
            Call(w, KYRDisableDarkSubtract_, id, [&] { return KYRDisableDarkSubtract(id); });
        }
        if (w.Chance(10))
            Call(w, KYREnableHPC_, id, [&] { return KYREnableHPC(id, KYR_FALSE); });
        if (w.Chance(2)) {
            // The user ID and the flash's image block: slow flash work beside everything else.
            KYR_ID mine{};
            std::snprintf(reinterpret_cast<char*>(mine.id), sizeof mine.id, "h%d", c.userId.fetch_add(1) % 100);
            Call(w, KYRSetID_, id, [&] { return KYRSetID(id, mine); });
        }
        if (w.Chance(1)) {
            std::vector<uint8_t> block(256);
            for (size_t i = 0; i < block.size(); ++i)
                block[i] = static_cast<uint8_t>(i * 7);
            Call(w, KYRSaveImageToCamera_, id, [&] {
                return KYRSaveImageToCamera(id, block.data(), static_cast<int32_t>(block.size()));
            });
            std::vector<uint8_t> back(256);
            Call(w, KYRGetSavedImageFromCamera_, id, [&] {
                return KYRGetSavedImageFromCamera(id, back.data(), static_cast<int32_t>(back.size()));
            });
        }
        if (w.Chance(5)) {
            int pids[256];
            Call(w, KYRGetProductIDs_, -1, [&] { return 0 * KYRGetProductIDs(pids); });
            Call(w, KYRGetSDKVersion_, -1, [] { return KYRGetSDKVersion() == nullptr ? 16 : 0; });
        }
    }

    // The window: formats, origins and the modes that re-apply it.
    void Region(Worker& w, Cam& c) {
        while (Running()) {
            const int id = c.id.load();
            if (id < 0) {
                plat::Sleep(20);
                continue;
            }
            {
                std::lock_guard<std::mutex> g(c.formatChange);
                const int what = w.Rand(0, 9);
                if (what < 6) {
                    ChangeWindow(w, c, id);
                } else if (what < 8) {
                    const int x = w.Rand(0, c.maxW / 64) * 16, y = w.Rand(0, c.maxH / 32) * 8;
                    SetOrigin(w, c, id, x, y);
                } else {
                    // A mode that re-applies the window (through the restart routine) while
                    // leaving the picture as it is.
                    static constexpr KYR_CONTROL_TYPE kModes[] = {KYR_CTRL_HIGH_SPEED_MODE,
                                                                  KYR_CTRL_HARDWARE_BIN,
                                                                  KYR_CTRL_FLIP, KYR_CTRL_MONO_BIN};
                    const KYR_CONTROL_TYPE t = kModes[w.Rand(0, 3)];
                    const int v = t == KYR_CTRL_HIGH_SPEED_MODE ? w.Rand(0, 1) : 0;
                    Call(w, KYRSetControlValue_, id, [&] { return KYRSetControlValue(id, t, v, KYR_FALSE); });
                    RecordWindow(w, c, id, "a mode that re-applies the window");
                }
            }
            int ww = 0, hh = 0, bb = 0;
            KYR_IMG_TYPE tt{};
            Call(w, KYRGetROIFormat_, id, [&] { return KYRGetROIFormat(id, &ww, &hh, &bb, &tt); });
            int x = 0, y = 0;
            Call(w, KYRGetStartPos_, id, [&] { return KYRGetStartPos(id, &x, &y); });
            plat::Sleep(w.Rand(20, 600));
        }
    }

    // Single exposures and the trigger modes with their soft triggers.
    void Snapper(Worker& w, Cam& c) {
        std::vector<uint8_t> buf(kImageBytes + kCanaryBytes);
        while (Running()) {
            const int id = c.id.load();
            if (id < 0) {
                plat::Sleep(20);
                continue;
            }
            KYR_SUPPORTED_MODE modes{};
            Call(w, KYRGetCameraSupportMode_, id, [&] { return KYRGetCameraSupportMode(id, &modes); });
            KYR_CAMERA_MODE mode{};
            Call(w, KYRGetCameraMode_, id, [&] { return KYRGetCameraMode(id, &mode); });
            if (c.trigger && w.Chance(30)) {
                // Normal or a soft trigger mode; the wire modes now and then (nothing triggers).
                static constexpr KYR_CAMERA_MODE kModes[] = {
                    KYR_MODE_NORMAL, KYR_MODE_NORMAL, KYR_MODE_TRIG_SOFT_EDGE,
                    KYR_MODE_TRIG_SOFT_LEVEL, KYR_MODE_TRIG_EDGE, KYR_MODE_TRIG_LEVEL_INV};
                const KYR_CAMERA_MODE m = kModes[w.Rand(0, 5)];
                Call(w, KYRSetCameraMode_, id, [&] { return KYRSetCameraMode(id, m); });
            } else if (!c.trigger && w.Chance(5)) {
                const int s = Call(w, KYRSetCameraMode_, id,
                                   [&] { return KYRSetCameraMode(id, KYR_MODE_TRIG_SOFT_EDGE); });
                // (Through an ID that has moved to a camera with trigger modes it may succeed.)
                if (s == KYR_SUCCESS && IdNames(w, c, id))
                    Unexpected(w, KYRSetCameraMode_, s, "for a trigger mode on a camera without");
            }
            if (c.trigger && w.Chance(20)) {
                const auto pin = static_cast<KYR_TRIG_OUTPUT_PIN>(w.Rand(0, 1));
                const int32_t delay = w.Rand(0, 1000), duration = w.Rand(0, 1000);
                const KYR_BOOL high = w.Chance(50) ? KYR_TRUE : KYR_FALSE;
                Call(w, KYRSetTriggerOutputIOConf_, id,
                     [&] { return KYRSetTriggerOutputIOConf(id, pin, high, delay, duration); });
                KYR_BOOL h = KYR_FALSE;
                int32_t d = 0, u = 0;
                Call(w, KYRGetTriggerOutputIOConf_, id,
                     [&] { return KYRGetTriggerOutputIOConf(id, pin, &h, &d, &u); });
            }
            // Soft triggers for a trigger capture that may run (a video reader takes the frames).
            for (int k = w.Rand(0, 4); k > 0 && Running(); --k) {
                const bool level = w.Chance(50);
                Call(w, KYRSendSoftTrigger_, id, [&] { return KYRSendSoftTrigger(id, KYR_TRUE); });
                plat::Sleep(level ? w.Rand(1, 30) : 0);
                Call(w, KYRSendSoftTrigger_, id, [&] { return KYRSendSoftTrigger(id, KYR_FALSE); });
                plat::Sleep(w.Rand(5, 60));
            }
            if (w.Chance(50)) {
                const Mark since = MarkOf(c);
                const int s =
                    Call(w, KYRStartExposure_, id, [&] { return KYRStartExposure(id, KYR_FALSE); });
                if (s == KYR_SUCCESS) {
                    const bool stopEarly = w.Chance(10);
                    KYR_EXPOSURE_STATUS st = KYR_EXP_WORKING;
                    const uint64_t end = plat::GetTickCount64() + 8000;
                    while (Running() && plat::GetTickCount64() < end) {
                        if (c.trigger) {
                            Call(w, KYRSendSoftTrigger_, id, [&] { return KYRSendSoftTrigger(id, KYR_TRUE); });
                            Call(w, KYRSendSoftTrigger_, id, [&] { return KYRSendSoftTrigger(id, KYR_FALSE); });
                        }
                        if (stopEarly) {
                            plat::Sleep(w.Rand(0, 50));
                            Call(w, KYRStopExposure_, id, [&] { return KYRStopExposure(id); });
                        }
                        if (Call(w, KYRGetExpStatus_, id, [&] { return KYRGetExpStatus(id, &st); }) != KYR_SUCCESS ||
                            st != KYR_EXP_WORKING)
                            break;
                        plat::Sleep(w.Rand(5, 40));
                    }
                    if (st == KYR_EXP_SUCCESS) {
                        std::memset(buf.data(), kCanary, buf.size());
                        const int d = Call(w, KYRGetDataAfterExp_, id, [&] {
                            return KYRGetDataAfterExp(id, buf.data(), static_cast<int32_t>(kImageBytes));
                        });
                        if (d == KYR_SUCCESS)
                            CheckImage(w, c, buf, since, true);
                    } else if (st == KYR_EXP_WORKING) {
                        Call(w, KYRStopExposure_, id, [&] { return KYRStopExposure(id); });
                    }
                }
            }
            plat::Sleep(w.Rand(0, 100));
        }
    }

    // Discovery, descriptions, closes and reopens, set-ups.
    void Lifecycle(Worker& w, Cam& c) {
        while (Running()) {
            int id = c.id.load();
            KYR_CAMERA_INFO info{};
            const int s = id < 0 ? KYR_ERROR_INVALID_ID
                                 : Call(w, KYRGetCameraPropertyByID_, id,
                                        [&] { return KYRGetCameraPropertyByID(id, &info); });
            if (s == KYR_ERROR_INVALID_ID || s == KYR_ERROR_CAMERA_CLOSED ||
                (s == KYR_SUCCESS && !NameIs(info.Name, c.spec.name))) {
                // Gone, closed by discovery, or the ID went to another camera: find it again.
                c.id.store(-1);
                if (s == KYR_ERROR_CAMERA_CLOSED) {
                    c.Event(w.name + " closes id " + std::to_string(id) + ": closed by discovery");
                    Call(w, KYRCloseCamera_, id, [&] { return KYRCloseCamera(id); });
                }
                OpenCam(w, c);
                plat::Sleep(w.Rand(20, 200));
                continue;
            }
            const int what = w.Rand(0, 99);
            if (what < 8) {
                // Closed under the other threads' calls, then opened again.
                c.Event(w.name + " closes id " + std::to_string(id));
                Call(w, KYRCloseCamera_, id, [&] { return KYRCloseCamera(id); });
                plat::Sleep(w.Rand(0, 100));
                OpenCam(w, c);
            } else if (what < 12) {
                // Set up again under the other threads' calls.
                std::lock_guard<std::mutex> g(c.formatChange);
                SetUp(w, c, id);
                ChangeWindow(w, c, id);
            } else if (what < 40) {
                FindId(w, c);
            } else if (what < 45) {
                // An open of an open ID succeeds and changes nothing.
                const int o = Call(w, KYROpenCamera_, id, [&] { return KYROpenCamera(id); });
                if (o != KYR_SUCCESS && o != KYR_ERROR_INVALID_ID && o != KYR_ERROR_OPEN_FAILED)
                    Unexpected(w, KYROpenCamera_, o, "for an open ID");
            }
            plat::Sleep(w.Rand(50, 400));
        }
    }

    // ---- the wheel ----

    void WheelMover(Worker& w) {
        int id = -1;
        while (Running()) {
            if (id < 0) {
                int n = 0;
                Call(w, PLQGetNum_, -1, [&] {
                    n = PLQGetNum();
                    return 0;
                });
                if (n > 0 &&
                    Call(w, PLQGetID_, -1, [&] { return PLQGetID(0, &id); }) != PLQ_SUCCESS)
                    id = -1;
                if (id >= 0 && Call(w, PLQOpen_, id, [&] { return PLQOpen(id); }) != PLQ_SUCCESS)
                    id = -1;
                wheelId_.store(id);
                if (id < 0) {
                    plat::Sleep(50);
                    continue;
                }
            }
            PLQ_INFO info{};
            Call(w, PLQGetProperty_, id, [&] { return PLQGetProperty(id, &info); });
            const int slots = std::max(1, static_cast<int>(info.SlotNum));
            const int what = w.Rand(0, 99);
            int s = PLQ_SUCCESS;
            if (what < 60) {
                const int slot = w.Chance(5) ? slots : w.Rand(0, slots - 1);
                s = Call(w, PLQSetPosition_, id, [&] { return PLQSetPosition(id, slot); });
                if (slot >= slots && s == PLQ_SUCCESS && info.SlotNum > 0)
                    Unexpected(w, PLQSetPosition_, s, "for a slot the wheel lacks");
            } else if (what < 70) {
                const bool oneWay = w.Chance(50);
                s = Call(w, PLQSetDirection_, id, [&] { return PLQSetDirection(id, oneWay); });
            } else if (what < 73) {
                s = Call(w, PLQCalibrate_, id, [&] { return PLQCalibrate(id); });
            } else if (what < 78) {
                s = Call(w, PLQClose_, id, [&] { return PLQClose(id); });
                id = -1;
            }
            if (s == PLQ_ERROR_REMOVED || s == PLQ_ERROR_INVALID_ID || s == PLQ_ERROR_CLOSED)
                id = -1;
            plat::Sleep(w.Rand(10, 300));
        }
    }

    void WheelWatcher(Worker& w) {
        while (Running()) {
            const int id = wheelId_.load();
            if (id >= 0) {
                int pos = 0, code = 0;
                bool oneWay = false;
                Call(w, PLQGetPosition_, id, [&] { return PLQGetPosition(id, &pos); });
                Call(w, PLQGetHWErrorCode_, id, [&] { return PLQGetHWErrorCode(id, &code); });
                Call(w, PLQGetDirection_, id, [&] { return PLQGetDirection(id, &oneWay); });
                PLQ_INFO info{};
                Call(w, PLQGetProperty_, id, [&] { return PLQGetProperty(id, &info); });
            }
            if (w.Chance(10)) {
                Call(w, PLQGetNum_, -1, [] { return 0 * PLQGetNum(); });
                int pids[2];
                Call(w, PLQGetProductIDs_, -1, [&] { return 0 * PLQGetProductIDs(pids); });
                Call(w, PLQGetSDKVersion_, -1, [] { return PLQGetSDKVersion() == nullptr ? 7 : 0; });
            }
            plat::Sleep(w.Rand(5, 100));
        }
    }

    // ---- the bus ----

    // Unplugs a camera or the wheel, at once or half-way through its next frame, and plugs it
    // in again at its port.
    void Plugger(Worker& w) {
        while (Running()) {
            plat::Sleep(w.Rand(300, 2500));
            if (!Running())
                break;
            const int which = w.Rand(0, static_cast<int>(cams_.size()));
            if (which == static_cast<int>(cams_.size())) {
                Call(w, EmuUnplug_, -1, [&] { wheel_.Unplug(); return 0; });
                plat::Sleep(w.Rand(0, 500));
                Call(w, EmuReplug_, -1, [&] { wheel_.Replug(); return 0; });
                continue;
            }
            emu::Camera& cam = cams_[static_cast<size_t>(which)]->emu;
            if (w.Chance(30)) {
                cams_[static_cast<size_t>(which)]->Event("unplugged half-way through a frame");
                Call(w, EmuUnplugMidFrame_, -1, [&] { cam.UnplugMidFrame(); return 0; });
                plat::Sleep(w.Rand(100, 800));
            } else {
                cams_[static_cast<size_t>(which)]->Event("unplugged");
                Call(w, EmuUnplug_, -1, [&] { cam.Unplug(); return 0; });
                plat::Sleep(w.Rand(0, 800));
            }
            Call(w, EmuReplug_, -1, [&] {
                cam.ClearFaults();
                if (!cam.Plugged()) {
                    cams_[static_cast<size_t>(which)]->plugs.fetch_add(1);
                    cam.Replug();
                    cams_[static_cast<size_t>(which)]->Event("plugged in again");
                }
                return 0;
            });
        }
    }

    // Aborts with what every thread was doing when a call has not returned for kHangMs.
    void Watchdog() {
        while (!watchdogDone_.load()) {
            plat::Sleep(250);
            const uint64_t now = plat::GetTickCount64();
            std::lock_guard<std::mutex> g(workersLock_);
            for (const auto& w : workers_) {
                const int fn = w->fn.load();
                const uint64_t since = w->since.load();  // may be later than now
                if (fn >= 0 && now > since && now - since > kHangMs)
                    DumpAndAbort(*w, fn);
            }
        }
    }

    // (Under workersLock_.)
    [[noreturn]] void DumpAndAbort(const Worker& hung, int hungFn) {
        const uint64_t now = plat::GetTickCount64();
        std::fprintf(stderr, "\nHAMMER: %s has not returned from %s for %" PRIu64
                             " ms (scaled; seed %" PRIu64 ")\n",
                     hung.name.c_str(), kFnNames[hungFn], now - hung.since.load(), seed_);
        for (const auto& w : workers_) {
            const int fn = w->fn.load();
            if (fn >= 0) {
                std::fprintf(stderr, "  %-14s in %s(id %d) for %" PRId64 " ms\n", w->name.c_str(),
                             kFnNames[fn], w->id.load(),
                             static_cast<int64_t>(now - w->since.load()));
            } else {
                std::fprintf(stderr, "  %-14s between calls\n", w->name.c_str());
            }
        }
        stats_.Print(stderr);
        std::fflush(stderr);
        std::abort();
    }

    bool Running() const { return plat::GetTickCount64() < end_; }

    Worker& AddWorker(const std::string& name) {
        std::lock_guard<std::mutex> g(workersLock_);  // the watchdog reads the list
        workers_.push_back(std::make_unique<Worker>());
        Worker& w = *workers_.back();
        w.name = name;
        w.rng.seed(seed_ + 0x9E3779B97F4A7C15ull * workers_.size());
        return w;
    }

    kyrtest::TempSettingsDir settings_;
    kyrtest::ScopedTimeScale scale_{kTimeScale};
    std::shared_ptr<emu::Bus> bus_;
    int threadsBefore_ = 0;
    uint64_t seed_ = 0;
    uint64_t end_ = 0;
    std::vector<std::unique_ptr<Cam>> cams_;
    emu::Wheel wheel_;
    std::atomic<int> wheelId_{-1};
    std::mutex workersLock_;
    std::vector<std::unique_ptr<Worker>> workers_;  // added by the test's thread alone
    std::atomic<bool> watchdogDone_{false};
    Stats stats_;
    std::atomic<uint64_t> unexpected_{0};
    std::mutex reportLock_;
    std::vector<std::string> reports_;
};

TEST_F(HammerConcurrency, ThreeCamerasAndAWheelUnderEveryCallWhilePluggedInAndOut) {
    seed_ = Seed();
    const int seconds = std::max(1, EnvInt("KYR_HAMMER_SECONDS", 5));
    std::printf("HAMMER: seed %" PRIu64 " (KYR_HAMMER_SEED=%" PRIu64 " replays its choices), %d s\n",
                seed_, seed_, seconds);
    std::fflush(stdout);

    linekit::ImageLook gorb;
    gorb.headBytes = 8;
    gorb.tail = false;
    gorb.values = linekit::ImageLook::Values::High12;
    const CameraSpec specs[] = {
        {"FluvVyr_Pro", "Oxlen KYRFluvVyr-Pro",
         {{320, 240, 1, KYR_IMG_RAW8}, {160, 120, 2, KYR_IMG_RAW8}, {320, 240, 1, KYR_IMG_RAW16},
          {160, 120, 2, KYR_IMG_RAW16}, {256, 192, 1, KYR_IMG_RAW8}},
         {}},
        {"RilmVyr", "Oxlen KYRRilmVyr",
         {{320, 240, 1, KYR_IMG_RAW8}, {160, 120, 2, KYR_IMG_RAW8}, {320, 240, 1, KYR_IMG_RAW16},
          {160, 120, 2, KYR_IMG_RAW16}},
         {}},
        {"GorbVyr", "Oxlen KYRGorbVyr",
         {{256, 128, 2, KYR_IMG_RAW8}, {128, 64, 1, KYR_IMG_RAW8}, {320, 240, 1, KYR_IMG_RAW8},
          {160, 120, 2, KYR_IMG_RAW16}},
         gorb},
    };
    for (const CameraSpec& s : specs) {
        auto c = std::make_unique<Cam>();
        c->spec = s;
        c->emu = bus_->PlugCamera(s.model);
        ASSERT_TRUE(c->emu.Valid()) << s.model;
        c->colour = c->emu.Model().colour;
        c->spec.look.TakeSensor(c->emu.Model());
        c->maxW = c->emu.Model().maxWidth;
        c->maxH = c->emu.Model().maxHeight;
        cams_.push_back(std::move(c));
    }
    wheel_ = bus_->PlugWheel({.slots = 7});

    // Each camera open, set up and with a window before the threads start.
    {
        Worker& setup = AddWorker("setup");
        for (auto& c : cams_) {
            ASSERT_GE(OpenCam(setup, *c), 0) << c->spec.model;
            KYR_CAMERA_INFO info{};
            ASSERT_EQ(KYRGetCameraPropertyByID(c->id.load(), &info), KYR_SUCCESS);
            c->trigger = info.IsTriggerCamera == KYR_TRUE;
        }
        EXPECT_TRUE(cams_[0]->trigger) << "the FPGA line's camera has trigger modes";
    }

    end_ = plat::GetTickCount64() + static_cast<uint64_t>(seconds * 1000.0 * plat::TimeScale());
    std::thread watchdog([this] { Watchdog(); });
    using Body = void (HammerConcurrency::*)(Worker&, Cam&);
    const std::pair<const char*, Body> bodies[] = {
        {"reader", &HammerConcurrency::Reader},   {"video", &HammerConcurrency::Video},
        {"setter", &HammerConcurrency::Setter},   {"region", &HammerConcurrency::Region},
        {"snap", &HammerConcurrency::Snapper},    {"lifecycle", &HammerConcurrency::Lifecycle},
    };
    for (auto& c : cams_) {
        for (const auto& [name, body] : bodies) {
            Worker& w = AddWorker(std::string(c->spec.model).substr(0, 4) + "." + name);
            Cam* cam = c.get();
            w.thread = std::thread([this, &w, cam, body = body] {
                (this->*body)(w, *cam);
                w.done = true;
            });
        }
    }
    Worker& mover = AddWorker("wheel.mover");
    mover.thread = std::thread([this, &mover] { WheelMover(mover); });
    Worker& watcher = AddWorker("wheel.watcher");
    watcher.thread = std::thread([this, &watcher] { WheelWatcher(watcher); });
    Worker& plugger = AddWorker("plugger");
    plugger.thread = std::thread([this, &plugger] { Plugger(plugger); });
    // A reader may be in a wait without end for a video that no thread starts any more: the
    // video stops (which wakes every reader) until each has come back.
    const auto readersBack = [this] {
        return std::all_of(workers_.begin(), workers_.end(), [](const auto& w) {
            return w->done.load() || w->name.find(".reader") == std::string::npos;
        });
    };
    while (!readersBack()) {
        for (auto& c : cams_) {
            if (const int id = c->id.load(); id >= 0)
                KYRStopVideoCapture(id);
        }
        plat::Sleep(50);
    }
    for (auto& w : workers_) {
        if (w->thread.joinable())
            w->thread.join();
    }

    // Everything plugged in again, closed, and no thread of the library or the emulator left.
    Worker& teardown = AddWorker("teardown");
    for (auto& c : cams_) {
        c->emu.ClearFaults();
        if (!c->emu.Plugged())
            c->emu.Replug();
    }
    if (!wheel_.Plugged())
        wheel_.Replug();
    for (int id = 0; id < 128; ++id)
        Call(teardown, KYRCloseCamera_, id, [&] { return KYRCloseCamera(id); });
    for (int id = 0; id < 128; ++id)
        Call(teardown, PLQClose_, id, [&] { return PLQClose(id); });
    watchdogDone_ = true;
    watchdog.join();

    std::printf("HAMMER: %" PRIu64 " calls (seed %" PRIu64 ")\n", stats_.Total(), seed_);
    stats_.Print(stdout);
    for (const auto& c : cams_) {
        std::printf("  %-12s frames: %" PRIu64 " video, %" PRIu64 " single exposures, %" PRIu64
                    " through a moved ID, %" PRIu64 " not whole; %u produced by the camera\n",
                    c->spec.model, c->videoFrames.load(), c->snapFrames.load(),
                    c->movedIdFrames.load(), c->badFrames.load(), c->emu.FramesProduced());
    }
    std::fflush(stdout);
    for (const std::string& r : reports_)
        ADD_FAILURE() << r;
    // The check saw frames (a slow camera on a loaded machine may deliver none of its own in a
    // short run: the cameras together do).
    uint64_t checked = 0;
    for (const auto& c : cams_) {
        EXPECT_EQ(c->badFrames.load(), 0u) << c->spec.model;
        checked += c->videoFrames.load() + c->snapFrames.load();
    }
    EXPECT_GT(checked, 0u) << "no image was checked";
    EXPECT_EQ(unexpected_.load(), 0u);

    cams_.clear();
    wheel_ = emu::Wheel();
    emu::Uninstall();
    KYRGetNumOfConnectedCameras();
    PLQGetNum();
    bus_.reset();
    // A thread that has been joined may still be listed for a moment.
    int now = ThreadCount();
    for (int i = 0; i < 500 && now > threadsBefore_; ++i) {
        plat::Sleep(10);
        now = ThreadCount();
    }
    std::string names;
    now = ThreadCount(&names);
    EXPECT_LE(now, threadsBefore_) << "threads left behind; the process's threads:" << names;
}

}  // namespace

