// Tarv capture and trigger threads on the emulated camera: the long-exposure register timeline
// on the scaled clock, leaving long-exposure mode at the end of a pass, the DDR re-send, one
// frame per trigger edge; and, run under ThreadSanitizer too, stops that end every wait at once,
// an exposure set while the capture thread leaves long-exposure mode, and (over the Tarv, Jolv,
// Kemt, Murn and Yorl lines) a new origin during video that stops the FPGA's output around the
// sensor's row change as one step.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "line_kit.h"

namespace {

using linekit::LineTest;
using linekit::RegWrite;
using linekit::Writes;

using linekit::Mark;

// The first long exposure: FPGA registers 11 and 25 and sensor register 0x0000.
std::vector<Mark> LongExposureTimeline(const std::vector<RegWrite>& w) {
    return linekit::GateTimeline(w, {{true, 11}, {true, 25}, {false, 0x0000}});
}

class TarvThreads : public LineTest {
protected:
    // A 320 x 240 window at the given exposure.
    int Setup(const char* cls, bool usb2, int exposureUs) {
        const int id = OpenInit(cls, usb2);
        EXPECT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
        EXPECT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, exposureUs, KYR_FALSE), KYR_SUCCESS);
        return id;
    }
};

// ---------------------------------------------------------------------------------------------
// Long exposure

// A long exposure of 1000 ms: the gate opens with the sensor in its long-integration state, 50 ms
// later register 25 bit 0; 600 ms of exposure (1000 less the closing steps' 400); register 25
// falls, 150 ms, the sensor runs again, 200 ms, the gate closes.
TEST_F(TarvThreads, LongExposureTimeline) {
    kyrtest::ScopedTimeScale slower(2.0);  // room on a loaded machine for the upper bounds
    const int id = Setup("CCameraSTarvUlb", false, 1000000);
    cam.ClearRequests();
    ASSERT_EQ(KYRStartExposure(id, KYR_FALSE), KYR_SUCCESS);
    ASSERT_EQ(WaitExposure(id, 10000), KYR_EXP_SUCCESS);
    const std::vector<Mark> t = LongExposureTimeline(Writes(cam.Requests()));
    // (Register 11 is written once more before the gate closes: bit 4, which an exposure of
    // 1000 ms never raised, is cleared on a USB 3.0 host.)
    const std::vector<std::tuple<bool, uint16_t, uint8_t>> order{
        {true, 11, 0x01},      {false, 0x0000, 0x10}, {true, 25, 0x01}, {true, 25, 0x00},
        {false, 0x0000, 0x00}, {true, 11, 0x01},      {true, 11, 0x00}};
    ASSERT_EQ(t.size(), order.size());
    for (size_t i = 0; i < t.size(); ++i) {
        EXPECT_EQ(std::make_tuple(t[i].fpga, t[i].reg, t[i].value), order[i]) << i;
    }
    EXPECT_GE(t[2].ms, 50);
    EXPECT_GE(t[3].ms - t[2].ms, 600);
    EXPECT_LT(t[3].ms - t[2].ms, 950);  // not the whole exposure
    EXPECT_GE(t[4].ms - t[3].ms, 150);
    EXPECT_GE(t[6].ms - t[4].ms, 200);
}

// Beyond 1 s the exposure is waited out in 200-ms steps; at the fifth, register 11 bit 4 rises
// where the frame buffer or a USB 3.0 link takes the frame, and falls before the gate closes.
TEST_F(TarvThreads, LongExposureBit4AtTheFifthStep) {
    // A single long exposure has one pass: room on a loaded machine for its frame to arrive.
    kyrtest::ScopedTimeScale slower(2.0);
    struct Case {
        const char* cls;
        bool usb2;
        int exposureUs;
        bool bit4;
    };
    const Case cases[] = {
        {"CCameraSTarvUlb", true, 2600000, false},  // (its threshold on USB 2.0 is 2.5 s)
        {"CCameraSTarvUlb", false, 1400000, true},
        {"CCameraSTarvGT", true, 1400000, true},
        {"CCameraSTarvVyr_Pro", false, 1400000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.cls) + (c.usb2 ? " usb2" : " usb3"));
        const int id = Setup(c.cls, c.usb2, c.exposureUs);
        cam.ClearRequests();
        ASSERT_EQ(KYRStartExposure(id, KYR_FALSE), KYR_SUCCESS);
        ASSERT_EQ(WaitExposure(id, 20000), KYR_EXP_SUCCESS);
        const std::vector<Mark> t = LongExposureTimeline(Writes(cam.Requests()));
        ASSERT_FALSE(t.empty());
        EXPECT_EQ(t.back().value, 0x00);  // the gate closed with bit 4 down
        int64_t raisedAt = -1;
        for (const Mark& m : t) {
            if (m.fpga && m.reg == 11 && (m.value & 0x10) != 0 && raisedAt < 0)
                raisedAt = m.ms;
        }
        if (c.bit4) {
            EXPECT_GE(raisedAt, 50 + 4 * 200);
        } else {
            EXPECT_EQ(raisedAt, -1);
        }
        EXPECT_GE(t.back().ms, c.exposureUs / 1000);
        CloseUnplug(id);
    }
}

// Long-exposure mode during video ends at the end of the pass once the exposure is below the
// class's threshold: FPGA register 0 bits 7 and 6, and also what the exposure setter wrote for
// the long exposure (register 40 bit 1; the cooled editions' frame of one frame time) give way
// to the video exposure. At or above the threshold the mode stays.
TEST_F(TarvThreads, LeavingLongExposureDuringVideo) {
    struct Case {
        const char* cls;
        bool usb2;
        int fromUs, toUs;
        bool stays;
        int64_t vmax;  // the frame length after the pass
    };
    const Case cases[] = {
        // 100 ms at 12.5 us a line: 8000 lines + 8.
        {"CCameraSTarvGT", false, 1200000, 100000, false, 8008},
        // Below the 2.5 s of an uncooled camera on USB 2.0 (2 s at 12.5 us a line).
        {"CCameraSTarvUlb", true, 3000000, 2000000, false, 160008},
        // A cooled camera's threshold is 1 s: still long, the frame kept at its shortest.
        {"CCameraSTarvVyr_Pro", false, 3000000, 2000000, true, 295},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cls);
        const int id = Setup(c.cls, c.usb2, c.fromUs);
        CCameraBase* cb = Obj(id);
        ASSERT_TRUE(cb->bLongExpMode.load());
        ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
        ASSERT_TRUE(WaitFor([&] { return (cam.FpgaReg(11) & 1) != 0; }, 5000));
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, c.toUs, KYR_FALSE), KYR_SUCCESS);
        EXPECT_TRUE(cb->bLongExpMode.load());  // left to the capture thread
        // The pass ends at the next step; its frame comes after the thread's end-of-pass step.
        ASSERT_FALSE(NextImage(id, 320, 240, 1, 5000).empty());
        EXPECT_EQ(cb->bLongExpMode.load(), c.stays);
        EXPECT_EQ((cam.FpgaReg(0) & 0xC0) != 0, c.stays);
        EXPECT_EQ((cam.FpgaReg(40) & 0x02) != 0, c.stays);
        EXPECT_EQ(cam.FpgaReg(16) | cam.FpgaReg(17) << 8 | cam.FpgaReg(18) << 16, c.vmax);
        EXPECT_EQ(cam.SensorReg(0x000B) | cam.SensorReg(0x000C) << 8, 8);
        if (!c.stays) {
            // Video goes on at the new exposure.
            ASSERT_FALSE(FreshImage(id, 320, 240, 1).empty());
        }
        ASSERT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
        CloseUnplug(id);
    }
}

// A long-exposure frame that comes short is sent again from the DDR buffer, up to three times:
// the single exposure succeeds once a whole frame came. Without the buffer it is lost and the
// exposure fails.
TEST_F(TarvThreads, ShortLongExposureFrameSentAgainFromTheBuffer) {
    struct Case {
        const char* cls;
        int shortFrames;  // the first frame and the re-sends that come short
        KYR_EXPOSURE_STATUS result;
        int resends;
    };
    const Case cases[] = {
        {"CCameraSTarvUlb_Pro", 1, KYR_EXP_SUCCESS, 1},
        {"CCameraSTarvUlb_Pro", 3, KYR_EXP_SUCCESS, 3},
        {"CCameraSTarvUlb_Pro", 4, KYR_EXP_FAILED, 3},
        {"CCameraSTarvVyr", 1, KYR_EXP_FAILED, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cls << " short " << c.shortFrames);
        const int id = Setup(c.cls, false, 1200000);
        cam.ShortFrames(c.shortFrames);
        cam.ClearRequests();
        ASSERT_EQ(KYRStartExposure(id, KYR_FALSE), KYR_SUCCESS);
        EXPECT_EQ(WaitExposure(id, 20000), c.result);
        int resends = 0;
        for (const RegWrite& w : Writes(cam.Requests()))
            resends += w.fpga && w.reg == 24 && (w.value & 1) != 0;
        EXPECT_EQ(resends, c.resends);
        CloseUnplug(id);
    }
}

// ---------------------------------------------------------------------------------------------
// Trigger

// One frame per trigger edge, soft (mode 1) or on the wire (mode 2); an exposure beyond the
// frame marks the long frame (register 40 bit 1). The exposure cannot change while triggering.
TEST_F(TarvThreads, OneFramePerTriggerEdge) {
    struct Case {
        const char* cls;
        KYR_CAMERA_MODE mode;
        int exposureUs;
        bool longFrame;  // beyond the 3675-us frame
    };
    const Case cases[] = {
        {"CCameraSTarvUlb", KYR_MODE_TRIG_SOFT_EDGE, 20000, true},
        {"CCameraSTarvGT", KYR_MODE_TRIG_EDGE, 2000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cls);
        const int id = Setup(c.cls, false, c.exposureUs);
        ASSERT_EQ(KYRSetCameraMode(id, c.mode), KYR_SUCCESS);
        EXPECT_EQ((cam.FpgaReg(40) & 0x02) != 0, c.longFrame);
        EXPECT_NE(cam.FpgaReg(0) & 0x80, 0);
        ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
        ASSERT_TRUE(WaitFor([&] { return cam.Streaming() && (cam.FpgaReg(0) & 0x10) == 0; }, 5000));
        EXPECT_NE(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 30000, KYR_FALSE), KYR_SUCCESS);
        EXPECT_EQ(Obj(id)->lExposure.load(), static_cast<uint64_t>(c.exposureUs));
        for (int i = 0; i < 2; ++i) {
            if (c.mode == KYR_MODE_TRIG_SOFT_EDGE) {
                ASSERT_EQ(KYRSendSoftTrigger(id, KYR_TRUE), KYR_SUCCESS);
                ASSERT_EQ(KYRSendSoftTrigger(id, KYR_FALSE), KYR_SUCCESS);
            } else {
                cam.SetTriggerInput(true);
                cam.SetTriggerInput(false);
            }
            EXPECT_FALSE(NextImage(id, 320, 240, 1).empty()) << "edge " << i;
            EXPECT_TRUE(NextImage(id, 320, 240, 1, 200).empty()) << "a second frame";
        }
        ASSERT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
        CloseUnplug(id);
    }
}

// A triggered frame that comes short is asked for once more where the DDR buffer holds it; when
// that comes short too, or without the buffer, it is counted as dropped.
TEST_F(TarvThreads, ShortTriggeredFrameAskedForOnceMore) {
    struct Case {
        const char* cls;
        int shortFrames;
        bool delivered;
    };
    const Case cases[] = {
        {"CCameraSTarvGT", 1, true},
        {"CCameraSTarvGT", 2, false},
        {"CCameraSTarvUlb", 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cls << " short " << c.shortFrames);
        const int id = Setup(c.cls, false, 2000);
        ASSERT_EQ(KYRSetCameraMode(id, KYR_MODE_TRIG_SOFT_EDGE), KYR_SUCCESS);
        ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
        ASSERT_TRUE(WaitFor([&] { return cam.Streaming() && (cam.FpgaReg(0) & 0x10) == 0; }, 5000));
        cam.ShortFrames(c.shortFrames);
        cam.ClearRequests();
        ASSERT_EQ(KYRSendSoftTrigger(id, KYR_TRUE), KYR_SUCCESS);
        ASSERT_EQ(KYRSendSoftTrigger(id, KYR_FALSE), KYR_SUCCESS);
        EXPECT_EQ(NextImage(id, 320, 240, 1, c.delivered ? 5000 : 500).empty(), !c.delivered);
        int dropped = -1;
        ASSERT_TRUE(WaitFor(
            [&] {
                return KYRGetDroppedFrames(id, &dropped) == KYR_SUCCESS &&
                       dropped == (c.delivered ? 0 : 1);
            },
            2000));
        int resends = 0;
        for (const RegWrite& w : Writes(cam.Requests()))
            resends += w.fpga && w.reg == 24 && (w.value & 1) != 0;
        EXPECT_EQ(resends, c.shortFrames == 1 && !c.delivered ? 0 : 1);
        ASSERT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
        CloseUnplug(id);
    }
}

// ---------------------------------------------------------------------------------------------
// Against the callers' threads

class TarvConcurrency : public TarvThreads {};

// A stop during a 30 s exposure, or while the trigger thread waits for a trigger, returns at
// once (well within the exposure; the bound leaves a sanitised, loaded machine its time); the long
// exposure's closing steps still run (register 25 and the gate down, the sensor back in standby).
TEST_F(TarvConcurrency, StopEndsLongExposureAndTriggerWaitAtOnce) {
    const int id = Setup("CCameraSTarvVyr_Pro", false, 30000000);
    for (const bool trigger : {false, true}) {
        SCOPED_TRACE(trigger ? "trigger" : "long exposure");
        if (trigger) {
            ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 5000, KYR_FALSE), KYR_SUCCESS);
            ASSERT_EQ(KYRSetCameraMode(id, KYR_MODE_TRIG_EDGE), KYR_SUCCESS);
        }
        ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
        if (trigger) {
            ASSERT_TRUE(WaitFor([&] { return cam.Streaming(); }, 5000));
        } else {
            ASSERT_TRUE(WaitFor([&] { return (cam.FpgaReg(11) & 0x10) != 0; }, 5000));  // step 4
        }
        const uint64_t t0 = plat::GetTickCount64();
        EXPECT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
        EXPECT_LT(plat::GetTickCount64() - t0, 10000u);
        EXPECT_FALSE(cam.Streaming());
        EXPECT_EQ(cam.FpgaReg(11) & 0x11, 0);
        EXPECT_EQ(cam.FpgaReg(25) & 0x01, 0);
        EXPECT_EQ(cam.SensorReg(0x0000), 1);
    }
    CloseUnplug(id);
}

// Exposures set while the capture thread decides at the end of its passes whether to leave
// long-exposure mode: the mode always ends as the last exposure asks.
TEST_F(TarvConcurrency, ExposureSetWhileThePassLeavesLongExposure) {
    const int id = Setup("CCameraSTarvGT", false, 1200000);
    CCameraBase* cb = Obj(id);
    ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
    linekit::BackgroundReader reader(id, 320, 240, 1);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        std::atomic<bool> done{false};
        std::thread setter([&] {
            for (int i = 0; i < 40 && !done.load(); ++i) {
                KYRSetControlValue(id, KYR_CTRL_EXPOSURE, i % 2 == 0 ? 100000 : 1200000, KYR_FALSE);
                plat::Sleep(7);
            }
        });
        ASSERT_TRUE(reader.WaitMore(2, 20000));
        done = true;
        setter.join();
        const bool last = round % 2 == 0;  // long, short, long
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, last ? 1200000 : 100000, KYR_FALSE),
                  KYR_SUCCESS);
        ASSERT_TRUE(reader.WaitMore(2, 20000));  // passes that began after the last setting
        EXPECT_EQ(cb->bLongExpMode.load(), last);
        EXPECT_EQ((cam.FpgaReg(0) & 0xC0) == 0xC0, last);
    }
    EXPECT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
}

// A new origin during video stops the FPGA's output (register 0 bit 4) around the change of the
// sensor's first row and restarts it, as one step: no other request to the camera (a stream step
// of the capture thread, another caller's register access) falls between the stop and the
// restart. Another thread keeps reading an FPGA register meanwhile.
class RowPulseConcurrency : public LineTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(RowPulseConcurrency, OriginChangeDuringVideoIsOneStep) {
    const int id = OpenInit(GetParam());
    ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 20000, KYR_FALSE), KYR_SUCCESS);
    ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
    linekit::BackgroundReader reader(id, 320, 240, 1);
    ASSERT_TRUE(reader.WaitMore(1, 20000));
    CCameraBase* c = Obj(id);
    cam.ClearRequests();
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::thread other([&] {
        uint8_t v = 0;
        while (!done.load()) {
            c->ReadFPGAReg(35, &v);
            ++reads;
        }
    });
    while (reads.load() == 0)
        std::this_thread::yield();
    constexpr int kMoves = 100;
    for (int i = 0; i < kMoves; ++i)
        EXPECT_EQ(KYRSetStartPos(id, 96 + 24 * (i % 5), 48 + 12 * (i % 3)), KYR_SUCCESS);
    done = true;
    other.join();

    // Each stop of the output (a write of register 0 with bit 4 set) that the next write of
    // register 0 undoes: only the row change (sensor writes) and reads of register 0 between.
    const std::vector<emu::LoggedRequest> log = cam.Requests();
    const auto reg0 = [](const emu::LoggedRequest& r) {
        return r.request == REQ_WRITE_FPGA && r.value == 0;
    };
    int pulses = 0;
    for (size_t i = 0; i < log.size(); ++i) {
        if (!reg0(log[i]) || (log[i].index & 0x10) == 0)
            continue;
        size_t j = i + 1;
        while (j < log.size() && !reg0(log[j]))
            ++j;
        if (j == log.size() || (log[j].index & 0x10) != 0)
            continue;
        ++pulses;
        for (size_t k = i + 1; k < j; ++k) {
            const emu::LoggedRequest& r = log[k];
            const bool rowWrite = r.request == REQ_WRITE_REG8 || r.request == REQ_WRITE_REG16;
            const bool reg0Read = r.request == REQ_READ_FPGA && r.value == 0;
            EXPECT_TRUE(rowWrite || reg0Read) << "request 0x" << std::hex << int(r.request)
                                              << " value " << r.value << " inside the stop";
        }
        i = j;
    }
    EXPECT_EQ(pulses, kMoves);
    // The output runs (a stream restart of the capture thread, after passes a loaded machine
    // missed, may stop it for a moment).
    EXPECT_TRUE(WaitFor([&] { return (cam.FpgaReg(0) & 0x10) == 0; }, 5000));
    EXPECT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Lines, RowPulseConcurrency,
                         ::testing::Values("CCameraSTarvUlb", "CCameraSJolvVyr",
                                           "CCameraSKemtVyr_Pro", "CCameraSMurnVyr_Pro",
                                           "CCameraSYorlVyr"),
                         [](const auto& info) { return std::string(info.param + 8); });

}  // namespace
