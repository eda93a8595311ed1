// Capture threads of the Pelk and Jurt cameras against the callers' threads: the Pelk bandwidth
// step (which programs the exposure again) racing exposures across the clock switch, and the
// Jurt high-speed restart racing the gain, both sharing sensor registers. Run under
// ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "line_kit.h"

namespace {

using linekit::LineTest;

class GroupAConcurrency : public LineTest {};

// Pelk: lost frames lower the bandwidth on the capture thread (line length, then the exposure
// again) while another thread sets exposures on both sides of 500 ms (the clock switch) and
// programs the bandwidth again at its present value. Afterwards the sensor's line length is the
// member's, the clock the exposure's, and the frame length and start line those the exposure
// gives at that line.
TEST_F(GroupAConcurrency, PelkBandwidthStepRacesExposureAcrossTheClockSwitch) {
    // The step acts only within 20 s of the thread's start and 5 s of the previous loss event:
    // the clock at its own pace keeps those windows wide on a loaded machine.
    kyrtest::ScopedTimeScale realTime{1.0};
    // A wide window on a USB 2.0 link: every 4-point step below 100 % lengthens the line.
    const int id = OpenInit("CCameraSPelkVyr", /*usb2Host*/ true);
    const int w = 960, h = 240;
    ASSERT_EQ(KYRSetROIFormat(id, w, h, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 20000, KYR_FALSE), KYR_SUCCESS);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_BANDWIDTH, 100, KYR_TRUE), KYR_SUCCESS);
    ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);

    CCameraBase* c = Obj(id);
    std::atomic<bool> done{false};
    std::thread setter([&] {
        for (int i = 0; !done.load(); ++i) {
            KYRSetControlValue(id, KYR_CTRL_EXPOSURE,
                               i % 12 == 11 ? 500000 : 20000 + (i % 5) * 1000, KYR_FALSE);
            if (i % 4 == 0)
                KYRSetControlValue(id, KYR_CTRL_BANDWIDTH, c->iFPSPerc.load(), KYR_TRUE);
            plat::Sleep(3);
        }
    });
    {
        linekit::BackgroundReader reader(id, w, h, 1);
        // Every frame lost: each third loss is a bandwidth event, 4 points lower each time (a
        // pipe reset may flush frames, so no count of corrupted frames is relied on).
        cam.CorruptFrames(emu::Corruption::Counter, 1 << 20);
        EXPECT_TRUE(WaitFor([&] { return c->iFPSPerc.load() <= 76; }, 10000))
            << "the bandwidth came down to " << c->iFPSPerc.load();
        cam.CorruptFrames(emu::Corruption::Counter, 0);
        done = true;
        setter.join();
    }
    ASSERT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);

    const linekit::Timing t = TimingOf(id);
    EXPECT_EQ(cam.SensorReg(0x301B) | cam.SensorReg(0x301C) << 8, t.pkg);
    EXPECT_EQ(t.clk == 37125, c->lExposure.load() >= 500000);
    EXPECT_GE(t.pkg, t.minPkg);
    const uint16_t regs[] = {0x3018, 0x3019, 0x301A, 0x3020, 0x3021, 0x3022};
    std::vector<uint16_t> before;
    for (uint16_t r : regs)
        before.push_back(cam.SensorReg(r));
    ASSERT_TRUE(c->SetExp(c->lExposure.load(), false));
    for (size_t i = 0; i < std::size(regs); ++i)
        EXPECT_EQ(cam.SensorReg(regs[i]), before[i]) << std::hex << regs[i];
}

// Jurt: the high-speed switch (a capture restart with a readout-depth change that reads and
// writes 0x3009) while another thread sets the gain (which reads and writes 0x3009 too) and a
// reader takes frames. Afterwards 0x3009 holds both: the gain's stage bit and the readout's bits;
// video goes on.
TEST_F(GroupAConcurrency, JurtHighSpeedRacesGain) {
    const int id = OpenInit("CCameraSJurtVyr");
    ASSERT_EQ(KYRSetROIFormat(id, 640, 480, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 20000, KYR_FALSE), KYR_SUCCESS);
    ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
    std::atomic<bool> done{false};
    std::thread setter([&] {
        for (int i = 0; !done.load(); ++i) {
            KYRSetControlValue(id, KYR_CTRL_GAIN, i % 2 == 0 ? 50 : 90 + i % 7, KYR_FALSE);
            KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 20000 + (i % 3) * 1000, KYR_FALSE);
            plat::Sleep(2);
        }
    });
    {
        linekit::BackgroundReader reader(id, 640, 480, 1);
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(KYRSetControlValue(id, KYR_CTRL_HIGH_SPEED_MODE, i % 2 == 0, KYR_FALSE),
                      KYR_SUCCESS);
            plat::Sleep(20);
        }
        done = true;
        setter.join();
        EXPECT_TRUE(reader.WaitMore(2, 5000)) << "no frames after the switches";
    }
    CCameraBase* c = Obj(id);
    EXPECT_TRUE(c->IsCaptureRunning());
    ASSERT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);

    const int gain = c->iGain.load();
    const uint16_t r3009 = cam.SensorReg(0x3009);
    EXPECT_EQ((r3009 & 0x10) != 0, gain > 60);
    EXPECT_EQ(r3009 & 0x03, c->bHighSpeed.load() ? 0 : 1);  // 10-bit or 12-bit readout
    EXPECT_EQ(cam.SensorReg(0x3014) | cam.SensorReg(0x3015) << 8, gain > 60 ? gain - 60 : gain);
    EXPECT_EQ(TimingOf(id).minPkg, c->bHighSpeed.load() ? 148 : 274);
}

}  // namespace
