// A reader waiting for a frame without a time-out (-1) on every camera class: when the frames stop
// coming, a stop of the video capture ends its wait at once, on every class, also on the classes
// whose image fetch tests the next frame's header too (the wake-up must not be taken for a bad
// header and waited over). Run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <string>
#include <thread>
#include <vector>

#include "camera/core/api/CameraTable.h"
#include "line_kit.h"

namespace {

using RealClock = std::chrono::steady_clock;

class ReaderWakeConcurrency : public linekit::LineTest,
                              public ::testing::WithParamInterface<std::string> {
protected:
    // Fast for the classes' initialisation pauses, slow enough for a 50 ms exposure's frames.
    kyrtest::ScopedTimeScale fast{20.0};
};

double RealMs(RealClock::time_point since) {
    return std::chrono::duration<double, std::milli>(RealClock::now() - since).count();
}

TEST_P(ReaderWakeConcurrency, StopWakesAReaderWaitingWithoutTimeOut) {
    const int id = OpenInit(GetParam().c_str());
    ASSERT_GE(id, 0);
    ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    // Below 100 ms, where the classes that test the next frame's header wait for it.
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 50000, KYR_FALSE), KYR_SUCCESS);
    ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);

    // The reader takes frames while they come, then waits for one that does not.
    std::atomic<int> images{0}, status{-1};
    std::thread reader([&] {
        std::vector<uint8_t> img(320 * 240);
        for (;;) {
            const int s = KYRGetVideoData(id, img.data(), static_cast<int32_t>(img.size()), -1);
            if (s != KYR_SUCCESS) {
                status = s;
                return;
            }
            ++images;
        }
    });
    // Bounds far beyond what a loaded machine takes (the clock runs 20 times fast).
    const bool frames = WaitFor([&] { return images.load() > 0; }, 200000);
    EXPECT_TRUE(frames) << "no frame";
    cam.DropFrames(INT_MAX);
    // Into its wait: one call in progress for a while (200 ms of real time) without an image.
    int seen = -1;
    auto inWait = [&] {
        const int now = images.load();
        const bool still = now == seen;
        seen = now;
        if (!still)
            plat::Sleep(4000);
        return still && kyr::Table().CallLocks.Waiters(id, 14) == 1;
    };
    const bool waiting = frames && WaitFor(inWait, 200000);
    EXPECT_TRUE(waiting) << "the reader does not wait";

    const auto t0 = RealClock::now();
    EXPECT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
    while (waiting && status.load() < 0 && RealMs(t0) < 5000.0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (waiting) {
        EXPECT_EQ(status.load(), KYR_ERROR_TIMEOUT) << "the stop did not wake the reader";
    }
    // A reader still waiting is released by the close (every later wait ends too).
    KYRCloseCamera(id);
    reader.join();
    cam.Unplug();
}

INSTANTIATE_TEST_SUITE_P(AllClasses, ReaderWakeConcurrency, ::testing::ValuesIn(linekit::AllClasses()),
                         [](const auto& info) { return info.param; });

}  // namespace
