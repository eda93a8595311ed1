// The Jolv, Kemt and Murn capture thread on the emulated camera: the long-exposure register
// timeline on the scaled clock (the sensor's run register read back and restored, the line length
// of a camera without the DDR buffer), the DDR re-send, lost frames lowering the Murn camera's
// bandwidth only; and, run under ThreadSanitizer too, a stop or a new exposure that ends the
// long-exposure wait at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "line_kit.h"

namespace {

using linekit::LineTest;
using linekit::Mark;
using linekit::RegWrite;
using linekit::Writes;

// The first long exposure: FPGA registers 11 and 25 (bit 0) and sensor register 0x0200.
std::vector<Mark> LongExposureTimeline(const std::vector<RegWrite>& w) {
    std::vector<Mark> t = linekit::GateTimeline(w, {{true, 11}, {true, 25}, {false, 0x0200}});
    for (Mark& m : t) {
        if (m.fpga)
            m.value &= 0x01;
    }
    return t;
}

class JkmThreads : public LineTest {
protected:
    // A 320 x 240 window at the given exposure.
    int Setup(const char* cls, int exposureUs, bool usb2 = false) {
        const int id = OpenInit(cls, usb2);
        EXPECT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
        EXPECT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, exposureUs, KYR_FALSE), KYR_SUCCESS);
        return id;
    }
};

// A long exposure of 1 s: the gate opens; 250 ms later the sensor's run register, read back, is
// written with bit 1 (integrating); 50 ms later register 25 bit 0; 600 ms of exposure (1000 less
// the 400 the steps take); register 25 falls, 100 ms, the run register back at the mode's start
// value, 10 ms, the gate closes. Beyond 1 s the exposure runs in 200-ms steps (10 s: 48 of them).
// A camera without the DDR buffer paces the sensor at a line of 292 clocks meanwhile.
TEST_F(JkmThreads, LongExposureTimeline) {
    kyrtest::ScopedTimeScale slower(2.0);  // room on a loaded machine for the upper bounds
    struct Case {
        const char* cls;
        int exposureMs;
        uint8_t start;  // the start value of the mode
    };
    for (const Case& c :
         {Case{"CCameraSJolvVyr_Pro", 1000, 0x04}, Case{"CCameraSJolvVyr", 10000, 0x04},
          Case{"CCameraSMurnVyr_Pro", 1000, 0x04}}) {
        SCOPED_TRACE(c.cls);
        const int id = Setup(c.cls, c.exposureMs * 1000);
        cam.ClearRequests();
        ASSERT_EQ(KYRStartExposure(id, KYR_FALSE), KYR_SUCCESS);
        ASSERT_EQ(WaitExposure(id, c.exposureMs + 10000), KYR_EXP_SUCCESS);
        const std::vector<RegWrite> w = Writes(cam.Requests());
        const std::vector<Mark> t = LongExposureTimeline(w);
        const std::vector<std::tuple<bool, uint16_t, uint8_t>> order{
            {true, 11, 0x01},         {false, 0x0200, static_cast<uint8_t>(c.start | 0x02)},
            {true, 25, 0x01},         {true, 25, 0x00},
            {false, 0x0200, c.start}, {true, 11, 0x00}};
        ASSERT_EQ(t.size(), order.size());
        for (size_t i = 0; i < t.size(); ++i)
            EXPECT_EQ(std::make_tuple(t[i].fpga, t[i].reg, t[i].value), order[i]) << i;
        EXPECT_GE(t[1].ms, 250);
        EXPECT_GE(t[2].ms - t[1].ms, 50);
        const int64_t exposed = t[3].ms - t[2].ms;
        EXPECT_GE(exposed, c.exposureMs == 1000 ? 600 : 48 * 200);
        if (c.exposureMs == 1000) {
            EXPECT_LT(exposed, 950);  // not the whole exposure (the steps' drift left out)
        }
        EXPECT_GE(t[4].ms - t[3].ms, 100);
        EXPECT_GE(t[5].ms - t[4].ms, 10);
        // The line length: 292 around the exposure, then the camera's own.
        const std::vector<RegWrite> pkg = linekit::WritesTo(w, true, 19);
        if (std::string(c.cls) == "CCameraSJolvVyr") {
            ASSERT_EQ(pkg.size(), 2u);
            EXPECT_EQ(pkg[0].value, 292 & 0xFF);
            EXPECT_EQ(pkg[1].value, Obj(id)->usPkg.load() & 0xFF);
        } else {
            EXPECT_TRUE(pkg.empty());
        }
        CloseUnplug(id);
    }
}

// A long-exposure frame that comes short is sent again from the DDR buffer, up to three times;
// without the buffer it is lost, the device is reset and the exposure fails.
TEST_F(JkmThreads, ShortLongExposureFrameSentAgainFromTheBuffer) {
    struct Case {
        const char* cls;
        int shortFrames;
        KYR_EXPOSURE_STATUS result;
        int resends;
    };
    const Case cases[] = {
        {"CCameraSKemtVyr_Pro", 3, KYR_EXP_SUCCESS, 3},
        {"CCameraSKemtVyr_Pro", 4, KYR_EXP_FAILED, 3},
        {"CCameraSJolvVyr", 1, KYR_EXP_FAILED, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cls << " short " << c.shortFrames);
        const int id = Setup(c.cls, 1200000);
        cam.ShortFrames(c.shortFrames);
        cam.ClearRequests();
        ASSERT_EQ(KYRStartExposure(id, KYR_FALSE), KYR_SUCCESS);
        EXPECT_EQ(WaitExposure(id, 30000), c.result);
        int resends = 0;
        for (const RegWrite& w : Writes(cam.Requests()))
            resends += w.fpga && w.reg == 24 && (w.value & 1) != 0;
        EXPECT_EQ(resends, c.resends);
        CloseUnplug(id);
    }
}

// Frames lost soon after the start lower the Murn camera's automatic bandwidth by 4 points at the
// third; the Jolv and Kemt cameras count them and leave the bandwidth alone.
TEST_F(JkmThreads, LostFramesLowerOnlyTheMurnBandwidth) {
    // Real time: the step needs three lost frames within 5 s of the last bandwidth event, and all
    // of it within 20 s of the start.
    kyrtest::ScopedTimeScale realTime{1.0};
    struct Case {
        const char* cls;
        int perc;
    };
    for (const Case& c : {Case{"CCameraSMurnVyr_Pro", 76}, Case{"CCameraSKemtVyr_Pro", 80}}) {
        SCOPED_TRACE(c.cls);
        const int id = Setup(c.cls, 2000);
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_BANDWIDTH, 80, KYR_TRUE), KYR_SUCCESS);
        ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
        linekit::BackgroundReader reader(id, 320, 240, 1);
        ASSERT_TRUE(reader.WaitMore(1, 10000));
        // On a loaded machine the first three losses can come later than 5 s after the start:
        // they then only start a new 5-s span. So the Murn camera loses frames until it steps
        // (spaced, so no second step follows before it is seen); the others lose at least three.
        const bool steps = c.perc != 80;
        int dropped = 0;
        ASSERT_TRUE(CorruptUntil(
            emu::Corruption::Head,
            [&] {
                return steps ? Obj(id)->iFPSPerc.load() != 80
                             : KYRGetDroppedFrames(id, &dropped) == KYR_SUCCESS && dropped >= 3;
            },
            15000));
        ASSERT_TRUE(reader.WaitMore(1, 10000));
        EXPECT_EQ(Obj(id)->iFPSPerc.load(), c.perc);
        ASSERT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
        CloseUnplug(id);
    }
}

// ---------------------------------------------------------------------------------------------
// Against the callers' threads

class JkmConcurrency : public JkmThreads {};

// A new exposure during the steps of a 30 s long exposure ends them at the next step; a stop ends
// them at once. The closing steps still run: register 25 and the gate down, the sensor in standby.
TEST_F(JkmConcurrency, ExposureChangeOrStopEndsTheLongExposure) {
    for (const bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "stop" : "exposure change");
        const int id = Setup("CCameraSMurnVyr_Pro", 30000000);
        ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
        ASSERT_TRUE(WaitFor([&] { return (cam.FpgaReg(25) & 1) != 0; }, 5000));
        const uint64_t t0 = plat::GetTickCount64();
        if (stop) {
            EXPECT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
            EXPECT_FALSE(cam.Streaming());
            EXPECT_EQ(cam.SensorReg(0x0200), 1);
        } else {
            ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 1200000, KYR_FALSE), KYR_SUCCESS);
            ASSERT_TRUE(WaitFor([&] { return (cam.FpgaReg(25) & 1) == 0; }, 10000));
            ASSERT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
        }
        EXPECT_LT(plat::GetTickCount64() - t0, 10000u);  // well within the 30 s
        EXPECT_EQ(cam.FpgaReg(11) & 0x01, 0);
        EXPECT_EQ(cam.FpgaReg(25) & 0x01, 0);
        CloseUnplug(id);
    }
}

}  // namespace
