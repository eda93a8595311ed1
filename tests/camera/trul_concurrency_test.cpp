// The Trul line under ThreadSanitizer too: the setters of several call groups during video and
// long exposures (into long-exposure mode and out, which switches sensor registers the capture
// thread also writes), with format changes restarting the capture, while the cooler thread reads
// the sensor's thermometer.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "line_kit.h"

namespace {

class TrulConcurrency : public linekit::LineTest {};

TEST_F(TrulConcurrency, SettersDuringVideoAndLongExposures) {
    const int id = OpenInit("CCameraSTrulVyr");
    ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_COOLER_ON, 1, KYR_FALSE), KYR_SUCCESS);
    ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
    std::atomic<bool> done{false};
    std::thread setter([&] {
        for (int i = 0; !done.load(); ++i) {
            KYRSetControlValue(id, KYR_CTRL_GAIN, (i * 37) % 340, KYR_FALSE);
            KYRSetControlValue(id, KYR_CTRL_OFFSET, i % 100, KYR_FALSE);
            KYRSetControlValue(id, KYR_CTRL_BANDWIDTH, 40 + i % 60,
                               (i % 3) == 0 ? KYR_TRUE : KYR_FALSE);
            KYRSetControlValue(id, KYR_CTRL_WB_B, 40 + i % 20, KYR_FALSE);
            KYRSetControlValue(id, KYR_CTRL_TARGET_TEMP, i % 10, KYR_FALSE);
            KYRSetStartPos(id, (i * 16) % 400, (i * 8) % 300);
            KYRSetControlValue(id, KYR_CTRL_EXPOSURE, (i % 4) == 0 ? 600000 : 20000, KYR_FALSE);
            plat::Sleep(20);
        }
    });
    std::vector<uint8_t> img(320 * 240);
    for (int i = 0; i < 4; ++i) {
        KYRGetVideoData(id, img.data(), static_cast<int32_t>(img.size()), 200);
        // A new bin restarts the capture.
        EXPECT_EQ(KYRSetROIFormat(id, 320, 240, 1 + i % 2, KYR_IMG_RAW8), KYR_SUCCESS);
        int32_t t = 0;
        KYR_BOOL a = KYR_FALSE;
        EXPECT_EQ(KYRGetControlValue(id, KYR_CTRL_TEMPERATURE, &t, &a), KYR_SUCCESS);
    }
    done = true;
    setter.join();
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 20000, KYR_FALSE), KYR_SUCCESS);
    EXPECT_TRUE(Obj(id)->IsCaptureRunning());
    const int bin = Obj(id)->iBin.load();
    EXPECT_FALSE(NextImage(id, 320, 240, 1, 8000).empty()) << bin;
    EXPECT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
    EXPECT_FALSE(cam.Streaming());
}

}  // namespace
