// The Fesh high-speed switch while video runs: the switch stops the readout and the FPGA, uploads
// the other program and starts both again without stopping the capture thread, which sees at worst
// a pass without data; frames keep coming, and a stop and close while switches run end cleanly.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "line_kit.h"

namespace {

class FeshConcurrency : public linekit::LineTest {};

TEST_F(FeshConcurrency, HighSpeedSwitchesWhileVideoRuns) {
    const int id = OpenInit("CCameraSFeshVyr");
    ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 5000, KYR_FALSE), KYR_SUCCESS);
    ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
    {
        linekit::BackgroundReader reader(id, 320, 240, 1);
        ASSERT_TRUE(reader.WaitMore(3, 10000));
        std::atomic<int> fails{0};
        std::thread switcher([&] {
            for (int i = 0; i < 6; ++i) {
                if (KYRSetControlValue(id, KYR_CTRL_HIGH_SPEED_MODE, i % 2 == 0 ? 1 : 0,
                                       KYR_FALSE) != KYR_SUCCESS)
                    ++fails;
                plat::Sleep(20);
            }
        });
        switcher.join();
        EXPECT_EQ(fails.load(), 0);
        EXPECT_TRUE(reader.WaitMore(3, 10000)) << "frames after the switches";
    }
    // The last switch turned high speed off: the normal program runs, and so does the readout.
    EXPECT_EQ(cam.SensorReg(220) >> 8 & 0x7F, 57);
    EXPECT_EQ(cam.SensorReg(192) & 1, 1);

    // Switches racing the stop and the close.
    std::thread late([&] {
        for (int i = 0; i < 4; ++i)
            KYRSetControlValue(id, KYR_CTRL_HIGH_SPEED_MODE, i % 2, KYR_FALSE);
    });
    EXPECT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
    late.join();
    EXPECT_EQ(KYRCloseCamera(id), KYR_SUCCESS);
    EXPECT_FALSE(cam.Streaming());
    EXPECT_EQ(cam.SensorReg(192) & 1, 0) << "closed with the readout stopped";
}

}  // namespace
