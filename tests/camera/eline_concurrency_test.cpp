// The Stov and Wemb lines under ThreadSanitizer too: the setters of several call groups during
// video and long exposures, with readout-mode restarts between them (the Stov capture thread
// re-applies exposure, gain, black level and window at each start, from its own thread).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "line_kit.h"

namespace {

class ELineConcurrency : public linekit::LineTest {
protected:
    // Setters from a thread of their own while the main thread switches the sensor's bin and the
    // high-speed readout (each a capture restart); the video still runs afterwards.
    void SettersDuringVideo(const char* cls, int longUs) {
        const int id = OpenInit(cls);
        ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 2, KYR_IMG_RAW8), KYR_SUCCESS);
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 20000, KYR_FALSE), KYR_SUCCESS);
        ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
        linekit::BackgroundReader reader(id, 320, 240, 1);
        std::atomic<bool> done{false};
        std::thread setter([&] {
            for (int i = 0; !done.load(); ++i) {
                KYRSetControlValue(id, KYR_CTRL_GAIN, (i * 37) % 600, KYR_FALSE);
                KYRSetControlValue(id, KYR_CTRL_OFFSET, i % 100, KYR_FALSE);
                KYRSetControlValue(id, KYR_CTRL_BANDWIDTH, 40 + i % 60,
                                   (i % 3) == 0 ? KYR_TRUE : KYR_FALSE);
                KYRSetControlValue(id, KYR_CTRL_WB_R, 40 + i % 20, KYR_FALSE);
                KYRSetStartPos(id, (i * 16) % 400, (i * 8) % 300);
                // Into long-exposure mode and out of it while the thread times exposures.
                KYRSetControlValue(id, KYR_CTRL_EXPOSURE, (i % 4) == 0 ? longUs : 20000, KYR_FALSE);
                plat::Sleep(20);
            }
        });
        for (int i = 0; i < 4; ++i) {
            plat::Sleep(150);
            EXPECT_EQ(
                KYRSetControlValue(id, KYR_CTRL_HARDWARE_BIN, (i % 2) == 0 ? 1 : 0, KYR_FALSE),
                KYR_SUCCESS);
            EXPECT_EQ(KYRSetControlValue(id, KYR_CTRL_HIGH_SPEED_MODE, i % 2, KYR_FALSE),
                      KYR_SUCCESS);
        }
        done = true;
        setter.join();
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 20000, KYR_FALSE), KYR_SUCCESS);
        EXPECT_TRUE(Obj(id)->IsCaptureRunning());
        EXPECT_TRUE(reader.WaitMore(2, 8000));
        EXPECT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
        EXPECT_FALSE(cam.Streaming());
    }
};

TEST_F(ELineConcurrency, StovSettersDuringVideoAndLongExposures) {
    SettersDuringVideo("CCameraSStovVyr_Pro", 2000000);
}

TEST_F(ELineConcurrency, WembSettersDuringVideoAndLongExposures) {
    SettersDuringVideo("CCameraSWembVyr_Pro", 1050000);
}

}  // namespace
