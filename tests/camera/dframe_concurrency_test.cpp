// The frame lines under ThreadSanitizer too: the setters of several call groups during video and
// EC-synchronised long exposures, with readout-mode restarts between them; the bits of sensor
// register 0 changed from two threads; and two cameras of one class, each changed from a thread of
// its own while both stream, keeping their own modes.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "line_kit.h"

namespace {

class DFrameConcurrency : public linekit::LineTest {};

TEST_F(DFrameConcurrency, SettersDuringVideoAndLongExposures) {
    const int id = OpenInit("CCameraSRilmVyr_Pro");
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
            KYRSetStartPos(id, (i * 16) % 400, (i * 8) % 300);
            // Into long-exposure mode and out of it while the thread times exposures.
            KYRSetControlValue(id, KYR_CTRL_EXPOSURE, (i % 4) == 0 ? 1050000 : 20000, KYR_FALSE);
            plat::Sleep(20);
        }
    });
    for (int i = 0; i < 4; ++i) {
        plat::Sleep(150);
        // The sensor's bin and the software's, through the restart routine.
        EXPECT_EQ(KYRSetControlValue(id, KYR_CTRL_HARDWARE_BIN, (i % 2) == 0 ? 1 : 0, KYR_FALSE),
                  KYR_SUCCESS);
    }
    done = true;
    setter.join();
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 20000, KYR_FALSE), KYR_SUCCESS);
    EXPECT_TRUE(Obj(id)->IsCaptureRunning());
    EXPECT_TRUE(reader.WaitMore(2, 5000));
    EXPECT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
    EXPECT_FALSE(cam.Streaming());
}

// Sensor register 0 carries bits of two threads (the capture thread's standby and start bits, the
// long exposure's bit): changed from two threads at once, neither loses the other's bit.
TEST_F(DFrameConcurrency, SensorRegister0BitsFromTwoThreads) {
    const int id = OpenInit("CCameraSCraltVyr");
    CCameraBase* c = Obj(id);
    cam.PokeSensorReg(0, 0x80);
    constexpr int kRounds = 301;  // the last round sets each bit
    std::thread other([&] {
        for (int i = 0; i < kRounds; ++i)
            c->SetSensorLongExpBit(i % 2 == 0);
    });
    for (int i = 0; i < kRounds; ++i)
        c->SetSensorStandby(i % 2 == 0);
    other.join();
    EXPECT_EQ(cam.SensorReg(0), 0x83);
    c->SetSensorStartBit();
    c->SetSensorLongExpBit(false);
    EXPECT_EQ(cam.SensorReg(0), 0x85);
}

TEST_F(DFrameConcurrency, TwoCamerasOfOneClassSideBySide) {
    const int a = OpenInit("CCameraSPruvVyr");
    emu::Camera camA = cam;
    const int b = OpenInit("CCameraSPruvVyr");
    emu::Camera camB = cam;
    ASSERT_EQ(KYRSetControlValue(a, KYR_CTRL_HARDWARE_BIN, 1, KYR_FALSE), KYR_SUCCESS);
    for (const int id : {a, b}) {
        ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 2, KYR_IMG_RAW8), KYR_SUCCESS);
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 5000, KYR_FALSE), KYR_SUCCESS);
        ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
    }
    linekit::BackgroundReader readerA(a, 320, 240, 1), readerB(b, 320, 240, 1);
    std::vector<std::thread> changers;
    for (const int id : {a, b}) {
        changers.emplace_back([id] {
            for (int i = 0; i < 30; ++i) {
                KYRSetStartPos(id, (i * 8) % 200, (i * 4) % 100);
                KYRSetControlValue(id, KYR_CTRL_BANDWIDTH, 50 + i, KYR_FALSE);
                KYRSetControlValue(id, KYR_CTRL_GAIN, i * 20, KYR_FALSE);
                plat::Sleep(5);
            }
        });
    }
    for (std::thread& t : changers)
        t.join();
    EXPECT_TRUE(readerA.WaitMore(2, 5000));
    EXPECT_TRUE(readerB.WaitMore(2, 5000));
    // Each camera kept its own mode: the sensor's bin on one, the software's on the other.
    EXPECT_EQ(TimingOf(a).minPkg, 155);
    EXPECT_EQ(TimingOf(b).minPkg, 310);
    EXPECT_EQ(camA.FpgaReg(6), 12);
    EXPECT_EQ(camB.FpgaReg(6), 22);
    EXPECT_EQ(camA.FrameWidth(), 320);
    EXPECT_EQ(camB.FrameWidth(), 640);
    for (const int id : {a, b})
        EXPECT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
}

}  // namespace
