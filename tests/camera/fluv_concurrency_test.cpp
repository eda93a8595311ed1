// Fluv capture threads against the callers' threads: stops and closes that end every wait at once,
// the capture thread's bandwidth step racing the exported setters, a format change stopping a
// single exposure. Run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "fluv_fixture.h"

namespace {

using fluvtest::FluvTest;
using RealClock = std::chrono::steady_clock;

class FluvConcurrency : public FluvTest {};

double RealMs(RealClock::time_point since) {
    return std::chrono::duration<double, std::milli>(RealClock::now() - since).count();
}

// A stop or close while the thread sits in a 30 s exposure, or while the trigger thread waits
// for a trigger that never comes, returns within a few scaled milliseconds: every wait of the
// threads ends when their run flag clears.
TEST_F(FluvConcurrency, StopEndsEveryWaitAtOnce) {
    enum class How { StopVideo, StopExposure, Close, StopTrigger };
    for (How how : {How::StopVideo, How::StopExposure, How::Close, How::StopTrigger}) {
        const int id = OpenInit("CCameraSFluvUlb");
        ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
        if (how == How::StopTrigger) {
            ASSERT_EQ(KYRSetCameraMode(id, KYR_MODE_TRIG_EDGE), KYR_SUCCESS);
            ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 5000, KYR_FALSE), KYR_SUCCESS);
            ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
            ASSERT_TRUE(WaitFor([&] { return cam.Streaming(); }, 5000));
        } else {
            ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 30000000, KYR_FALSE), KYR_SUCCESS);
            if (how == How::StopExposure) {
                ASSERT_EQ(KYRStartExposure(id, KYR_FALSE), KYR_SUCCESS);
            } else {
                ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
            }
            ASSERT_TRUE(WaitFor([&] { return (cam.FpgaReg(11) & 1) != 0; }, 5000)) << "no exposure";
        }
        const auto t0 = RealClock::now();
        const uint64_t s0 = plat::GetTickCount64();
        switch (how) {
            case How::StopVideo:
            case How::StopTrigger:
                EXPECT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
                break;
            case How::StopExposure:
                EXPECT_EQ(KYRStopExposure(id), KYR_SUCCESS);
                break;
            case How::Close:
                EXPECT_EQ(KYRCloseCamera(id), KYR_SUCCESS);
                break;
        }
        // The threads are gone when a stop returns: a stop that gave up on a thread after its
        // 5 s would leave it running. The bounds are generous for a loaded machine (a close also
        // saves the settings and frees the camera; the fixture's clock runs 5 times fast), far
        // below the 30 s exposure that a close would otherwise wait for.
        if (how != How::Close) {
            EXPECT_FALSE(Obj(id)->IsCaptureRunning()) << static_cast<int>(how);
        }
        EXPECT_LT(plat::GetTickCount64() - s0, 10000u) << static_cast<int>(how);
        EXPECT_LT(RealMs(t0), 2000.0) << static_cast<int>(how);
        EXPECT_FALSE(cam.Streaming());
        if (how != How::Close) {
            KYR_EXPOSURE_STATUS s = KYR_EXP_IDLE;
            ASSERT_EQ(KYRGetExpStatus(id, &s), KYR_SUCCESS);
            EXPECT_EQ(s, KYR_EXP_FAILED);
            EXPECT_EQ(cam.FpgaReg(11) & 1, 0);  // the exposure gate is closed again
            KYRCloseCamera(id);
        }
        cam.Unplug();
    }
}

// A reader waiting long for a frame that does not come (a trigger mode with no trigger) holds
// nothing up: a stop, a close, the device going away (seen by the trigger thread, or by discovery)
// each end its wait at once with status 11, and meanwhile another camera opens without waiting.
TEST_F(FluvConcurrency, AWaitingReaderHoldsNothingUp) {
    enum class How { Stop, Close, Unplug, UnplugAndDiscover };
    for (How how : {How::Stop, How::Close, How::Unplug, How::UnplugAndDiscover}) {
        SCOPED_TRACE(static_cast<int>(how));
        emu::Camera other = bus->PlugCamera("CCameraSFluvVyr");
        const int id = OpenInit("CCameraSFluvUlb");
        const int otherId = IdOf(other.Location());
        ASSERT_GE(otherId, 0);
        ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
        ASSERT_EQ(KYRSetCameraMode(id, KYR_MODE_TRIG_EDGE), KYR_SUCCESS);
        ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);

        // 60 s on the scaled clock: 12 s of real time, far beyond the bounds below.
        std::atomic<int> status{-1};
        std::thread reader([&] {
            std::vector<uint8_t> img(320 * 240);
            status = KYRGetVideoData(id, img.data(), static_cast<int32_t>(img.size()), 60000);
        });
        ASSERT_TRUE(WaitFor([&] { return kyr::Table().CallLocks.Waiters(id, 14) == 1; }, 5000));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // into its wait
        const auto t0 = RealClock::now();
        std::thread actor([&] {
            switch (how) {
                case How::Stop:
                    EXPECT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
                    break;
                case How::Close:
                    EXPECT_EQ(KYRCloseCamera(id), KYR_SUCCESS);
                    break;
                case How::Unplug:
                    cam.Unplug();
                    break;
                case How::UnplugAndDiscover:
                    cam.Unplug();
                    EXPECT_EQ(KYRGetNumOfConnectedCameras(), 1);
                    break;
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(KYROpenCamera(otherId), KYR_SUCCESS);
        EXPECT_LT(RealMs(t0), 3000.0) << "the other camera waited";
        while (status.load() < 0 && RealMs(t0) < 20000.0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_LT(RealMs(t0), 3000.0) << "the reader waited";
        EXPECT_EQ(status.load(), KYR_ERROR_TIMEOUT);
        actor.join();
        reader.join();
        KYRCloseCamera(id);
        KYRCloseCamera(otherId);
        cam.Unplug();
        other.Unplug();
        KYRGetNumOfConnectedCameras();
    }
}

// The capture thread's bandwidth step (lost frames, automatic bandwidth) and the exported
// setters of the bandwidth, exposure and gain run at once; each keeps its register groups and the
// timing members whole: afterwards the line length in the FPGA, the member and the frame time
// agree.
TEST_F(FluvConcurrency, BandwidthStepRacesSetters) {
    const int id = OpenInit("CCameraSFluvVyr");
    // 16-bit full frames: every 4-point step below 100 % lengthens the line.
    ASSERT_EQ(KYRSetROIFormat(id, 1936, 1096, 1, KYR_IMG_RAW16), KYR_SUCCESS);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 20000, KYR_FALSE), KYR_SUCCESS);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_BANDWIDTH, 100, KYR_TRUE), KYR_SUCCESS);
    ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);

    std::atomic<bool> done{false};
    std::thread setter([&] {
        for (int i = 0; !done.load(); ++i) {
            KYRSetControlValue(id, KYR_CTRL_BANDWIDTH, 60 + (i % 5) * 10,
                               (i % 3) == 0 ? KYR_TRUE : KYR_FALSE);
            KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 20000 + (i % 7) * 1000, KYR_FALSE);
            KYRSetControlValue(id, KYR_CTRL_GAIN, 100 + i % 50, KYR_FALSE);
            plat::Sleep(3);
        }
    });
    std::thread reader([&] {
        std::vector<uint8_t> img(1936 * 1096 * 2);
        while (!done.load()) {
            KYRGetVideoData(id, img.data(), static_cast<int32_t>(img.size()), 200);
        }
    });
    CCameraBase* c = Obj(id);
    int lowered = 0;
    for (int round = 0; round < 8; ++round) {
        // Automatic bandwidth back on opens a new window for the step.
        KYRSetControlValue(id, KYR_CTRL_BANDWIDTH, 100, KYR_TRUE);
        const int before = c->iFPSPerc.load();
        cam.CorruptFrames(emu::Corruption::Counter, 3);
        WaitFor([&] { return c->iFPSPerc.load() < before; }, 500);
        lowered += c->iFPSPerc.load() < before;
    }
    done = true;
    setter.join();
    reader.join();
    ASSERT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
    EXPECT_GT(lowered, 0) << "the bandwidth step never ran";

    const fluvtest::Timing t = TimingOf(id);
    EXPECT_EQ(cam.FpgaReg(19) | cam.FpgaReg(20) << 8, t.pkg);
    EXPECT_EQ(t.frameUs, static_cast<int>(static_cast<float>(t.pkg) * 1000.0f /
                                          static_cast<float>(t.clk) * 1113.0f));
    // The frame length belongs to the same line length and exposure.
    const uint32_t vmax = cam.FpgaReg(16) | cam.FpgaReg(17) << 8 | cam.FpgaReg(18) << 16;
    const float line = static_cast<float>(t.pkg) * 1000.0f / static_cast<float>(t.clk);
    const uint64_t x = c->lExposure.load();
    EXPECT_EQ(vmax, x > static_cast<uint64_t>(t.frameUs)
                        ? static_cast<uint32_t>(static_cast<float>(x) / line) + 1
                        : 1114u);
}

// A format change that restarts capture (the DDR buffer switch of the _Pro editions) during a
// single exposure ends the exposure as failed; no video capture takes its place.
TEST_F(FluvConcurrency, RestartingChangeEndsSingleExposure) {
    const int id = OpenInit("CCameraSFluvUlb_Pro");
    ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 5000000, KYR_FALSE), KYR_SUCCESS);
    ASSERT_EQ(KYRStartExposure(id, KYR_FALSE), KYR_SUCCESS);
    ASSERT_TRUE(WaitFor([&] { return (cam.FpgaReg(11) & 1) != 0; }, 5000));
    CCameraBase* c = Obj(id);
    EXPECT_TRUE(c->SetDDRBuffer(true));
    EXPECT_FALSE(c->IsCaptureRunning());
    KYR_EXPOSURE_STATUS s = KYR_EXP_IDLE;
    ASSERT_EQ(KYRGetExpStatus(id, &s), KYR_SUCCESS);
    EXPECT_EQ(s, KYR_EXP_FAILED);
    EXPECT_FALSE(cam.Streaming());
    // Video is restarted as before.
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 20000, KYR_FALSE), KYR_SUCCESS);
    ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
    EXPECT_TRUE(c->SetDDRBuffer(true));
    EXPECT_TRUE(c->IsCaptureRunning());
    std::vector<uint8_t> img(320 * 240);
    EXPECT_EQ(KYRGetVideoData(id, img.data(), static_cast<int32_t>(img.size()), 5000), KYR_SUCCESS);
    ASSERT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
}

// The first KYRInitCamera of a camera makes its gamma table and hot-pixel maps while calls of
// other groups (gamma, start position, hot-pixel correction) already use them.
TEST_F(FluvConcurrency, FirstInitRacesOtherCallGroups) {
    for (int round = 0; round < 2; ++round) {
        const int id = Open("CCameraSFluvUlb");
        std::atomic<bool> done{false};
        std::atomic<int> calls{0};
        auto loop = [&](auto call) {
            return std::thread([&, call] {
                for (int i = 0; !done.load(); ++i, ++calls)
                    call(i);
            });
        };
        std::thread threads[] = {
            loop([&](int i) { KYRSetControlValue(id, KYR_CTRL_GAMMA, 30 + i % 40, KYR_FALSE); }),
            loop([&](int i) { KYRSetStartPos(id, (i % 4) * 8, (i % 3) * 2); }),
            loop([&](int i) { KYREnableHPC(id, i % 2 == 0 ? KYR_TRUE : KYR_FALSE); }),
        };
        WaitFor([&] { return calls.load() > 3; }, 1000);
        EXPECT_EQ(KYRInitCamera(id), KYR_SUCCESS);
        plat::Sleep(20);
        done = true;
        for (std::thread& t : threads)
            t.join();
        EXPECT_EQ(KYRCloseCamera(id), KYR_SUCCESS);
        cam.Unplug();
    }
}

}  // namespace
