// A capture run that ends by itself, one row per kind of run that can: a reader without a
// time-out (-1) is woken, the camera no longer counts as capturing (the exposure status failed, a
// single exposure not refused as if video ran), and the next start starts a run that delivers.
// Run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "camera/core/api/CameraTable.h"
#include "kit_cams.h"
#include "line_kit.h"

namespace {

using RealClock = std::chrono::steady_clock;

double RealMs(RealClock::time_point since) {
    return std::chrono::duration<double, std::milli>(RealClock::now() - since).count();
}

// The reference line with room for one 1-MiB read a frame: a window of more than 1 MiB cannot be
// read, and a run of it ends at once.
const kyr::CaptureLine& OneReadLine() {
    static const kyr::CaptureLine line([] {
        kyr::CaptureTraits t;
        t.maxChunks = 1;
        return t;
    }());
    return line;
}

struct RunEndCase {
    const char* name;
    const char* cls;
    bool snap;         // the run is a single exposure (else video)
    int exposureUs;
    int width, height;  // the window of the run that ends
    // Makes the run end by itself; undone by the emulator's ClearFaults and the 320 x 240 window.
    std::function<void(emu::Camera&)> fault;
    bool oneReadLine = false;  // the camera runs OneReadLine
};

void PrintTo(const RunEndCase& c, std::ostream* os) {
    *os << c.name << " (" << c.cls << ")";
}

class RunEndConcurrency : public linekit::LineTest,
                          public ::testing::WithParamInterface<RunEndCase> {};

TEST_P(RunEndConcurrency, ARunThatEndsWakesItsReaderAndTheNextStartStarts) {
    const RunEndCase& c = GetParam();
    std::unique_ptr<kittest::ScopedEngineLine> line;
    if (c.oneReadLine)
        line = std::make_unique<kittest::ScopedEngineLine>(OneReadLine());
    const int id = OpenInit(c.cls);
    ASSERT_GE(id, 0);
    ASSERT_EQ(KYRSetROIFormat(id, c.width, c.height, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, c.exposureUs, KYR_FALSE), KYR_SUCCESS);
    c.fault(cam);

    // The reader comes once the run has started: it waits for the run's frames and is woken when
    // the run ends (one that comes after the end does not wait at all).
    EXPECT_EQ(c.snap ? KYRStartExposure(id, KYR_FALSE) : KYRStartVideoCapture(id), KYR_SUCCESS);
    std::atomic<int> status{-1};
    std::thread reader([&] {
        std::vector<uint8_t> img(static_cast<size_t>(c.width) * c.height);
        status = KYRGetVideoData(id, img.data(), static_cast<int32_t>(img.size()), -1);
    });

    // Far beyond what the run takes on a loaded machine; without a wake-up it waits forever.
    const auto t0 = RealClock::now();
    while (status.load() < 0 && RealMs(t0) < 10000.0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const bool woken = status.load() >= 0;
    EXPECT_EQ(status.load(), KYR_ERROR_TIMEOUT) << "the reader was not woken";
    if (!woken)
        KYRCloseCamera(id);  // releases it, so the test ends
    reader.join();
    if (!woken)
        return;

    // Woken, the reader finds nothing running any more.
    EXPECT_FALSE(Obj(id)->IsCaptureRunning());
    KYR_EXPOSURE_STATUS s = KYR_EXP_IDLE;
    ASSERT_EQ(KYRGetExpStatus(id, &s), KYR_SUCCESS);
    EXPECT_EQ(s, KYR_EXP_FAILED);
    // A single exposure starts (the fault still in place, it fails in turn).
    EXPECT_EQ(KYRStartExposure(id, KYR_FALSE), KYR_SUCCESS);
    EXPECT_EQ(WaitExposure(id, 30000), KYR_EXP_FAILED);

    // Without the fault, the next start starts and delivers.
    cam.ClearFaults();
    ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
    EXPECT_FALSE(NextImage(id, 320, 240, 1, 30000).empty()) << "the start started nothing";
    EXPECT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
    CloseUnplug(id);
}

const RunEndCase kCases[] = {
    // The model-class frame: the FPGA never catches the sensor's exposure clock.
    {"EcSyncNeverComesVideo", "CCameraSVaskVyr_Pro", false, 2000000, 320, 240,
     [](emu::Camera& c) { c.EcSyncMissStarts(-1); }},
    {"EcSyncNeverComesSnap", "CCameraSRilmVyr", true, 2000000, 320, 240,
     [](emu::Camera& c) { c.EcSyncMissStarts(-1); }},
    // The USB 2.0 frame: a single exposure that gets no frame within its second.
    {"NoFrameForASnap", "CCameraSGorbVyr", true, 10000, 320, 240,
     [](emu::Camera& c) { c.DropFrames(INT_MAX); }},
    // The engine: a frame larger than the line can read ends the run at its start.
    {"FrameTooLargeToRead", kittest::kClass, false, 10000, 1936, 1096, [](emu::Camera&) {},
     true},
};

INSTANTIATE_TEST_SUITE_P(Kinds, RunEndConcurrency, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The reference line whose runs end by themselves after their first frame (as one whose sync
// never comes), and whose last steps wait, once the stream is stopped, until the test lets them
// go: a setter can then be placed exactly between a run's decision to end and its thread's exit.
class HeldEndLine : public kyr::CaptureLine {
public:
    void StartStream(kyr::CaptureContext& c) const override {
        ++starts;
        kyr::CaptureLine::StartStream(c);
    }
    void StopStream(kyr::CaptureContext& c) const override {
        kyr::CaptureLine::StopStream(c);
        if (!ending.load() || held.exchange(true))
            return;  // only the end of the first run is held
        while (!release.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    bool JudgeFrame(kyr::CaptureContext& c, const kyr::PassFrame& f) const override {
        const bool end = kyr::CaptureLine::JudgeFrame(c, f);
        if (!f.Whole() || ending.load())
            return end;
        ending = true;
        return true;
    }
    static inline std::atomic<int> starts{0};
    static inline std::atomic<bool> ending{false}, held{false}, release{false};
};

class RunEndSetterConcurrency : public linekit::LineTest {
protected:
    // Opens the engine camera (on the held line, installed by the caller), starts video and waits
    // until its run has ended by itself and holds its last steps. The camera's ID; on a failure the
    // held end is let go.
    int StartAndHoldTheEnd() {
        HeldEndLine::starts = 0;
        HeldEndLine::ending = HeldEndLine::held = HeldEndLine::release = false;
        const int id = OpenInit(kittest::kClass);
        EXPECT_GE(id, 0);
        EXPECT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
        EXPECT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 10000, KYR_FALSE), KYR_SUCCESS);
        EXPECT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
        EXPECT_TRUE(WaitFor([] { return HeldEndLine::held.load(); }, 30000))
            << "the run did not end";
        if (HasFailure())
            HeldEndLine::release = true;  // a test that stops here leaves no end held
        return id;
    }

    // A call on a thread beside the held end. Every path lets the held end go and joins the
    // thread, so nothing outlives the test.
    class Beside {
    public:
        explicit Beside(std::function<void()> call) : t_(std::move(call)) {}
        ~Beside() { Release(); }
        Beside(const Beside&) = delete;
        Beside& operator=(const Beside&) = delete;
        void Release() {
            HeldEndLine::release = true;
            if (t_.joinable())
                t_.join();
        }

    private:
        std::thread t_;
    };
};

// A region change that comes while a run that ended by itself takes its last steps finds no
// capture to resume: it neither starts the run again nor leaves the camera capturing.
TEST_F(RunEndSetterConcurrency, ARegionChangeDuringTheLastStepsDoesNotRestartTheRun) {
    static const HeldEndLine heldLine;
    kittest::ScopedEngineLine line(heldLine);
    const int id = StartAndHoldTheEnd();
    ASSERT_FALSE(HasFailure());

    std::atomic<int> setter{-1};
    Beside change([&] { setter = KYRSetROIFormat(id, 256, 200, 1, KYR_IMG_RAW8); });
    // The setter's stop has reached the thread (its run flag cleared): its decision is taken.
    EXPECT_TRUE(WaitFor([&] { return !Obj(id)->thrWorking.IsRunRequested(); }, 30000));
    change.Release();

    EXPECT_EQ(setter.load(), KYR_SUCCESS);
    EXPECT_EQ(HeldEndLine::starts.load(), 1) << "the ended run was started again";
    EXPECT_FALSE(Obj(id)->IsCaptureRunning());
    EXPECT_FALSE(cam.Streaming());
    // The next start starts, at the new size.
    ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
    EXPECT_FALSE(NextImage(id, 256, 200, 1, 30000).empty());
    EXPECT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
    CloseUnplug(id);
}

// A single exposure asked for while a video run that ended by itself takes its last steps is not
// refused as if video ran: it waits for those steps and is served.
TEST_F(RunEndSetterConcurrency, ASingleExposureDuringTheLastStepsIsServed) {
    static const HeldEndLine heldLine;
    kittest::ScopedEngineLine line(heldLine);
    const int id = StartAndHoldTheEnd();
    ASSERT_FALSE(HasFailure());

    std::atomic<int> started{-1};
    Beside snap([&] { started = KYRStartExposure(id, KYR_FALSE); });
    // Held, the run's last steps cannot end: an answer now is one that did not wait for them.
    EXPECT_FALSE(WaitFor([&] { return started.load() >= 0; }, 200));
    snap.Release();
    EXPECT_EQ(started.load(), KYR_SUCCESS);
    EXPECT_EQ(WaitExposure(id, 30000), KYR_EXP_SUCCESS);
    CloseUnplug(id);
}

}  // namespace
