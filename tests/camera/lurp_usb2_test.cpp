// The unsuffixed Lurp classes (CCameraSLurpVyr, CCameraSLurpUlb) on their emulated cameras: golden
// register values of the clock choice and set-up, how their capture thread judges frames and their
// image road takes them, the depth changed during video (end to end beside the S and Mini classes,
// in lurp_test.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "camera/core/object/CirBuf.h"
#include "camera/models/f/LurpLine.h"
#include "usb2_kit.h"

namespace {

using usb2test::Last;
using usb2test::Req;
namespace lurp = kyr::lurp;

class LurpUsb2 : public usb2test::Usb2Test {
protected:
    static LurpUsb2Line* Lurp(int id) { return As<LurpUsb2Line>(id); }
};

// ---------------------------------------------------------------------------------------------
// Golden values

// Set-up: the controller at 48 MHz and 8-bit output, the stream stopped, then the 118-entry table
// in order (pauses aside).
TEST_F(LurpUsb2, InitSequence) {
    const int id = Open("CCameraSLurpUlb");
    cam.ClearRequests();
    ASSERT_EQ(KYRInitCamera(id), KYR_SUCCESS);
    const std::vector<Req> log = Log();
    std::vector<uint8_t> plain;
    for (const Req& r : log) {
        if (!usb2test::IsSensorWrite(r))
            plain.push_back(r.request);
        else
            break;
    }
    EXPECT_EQ(plain, (std::vector<uint8_t>{REQ_CLK_48M, REQ_OUTPUT_8BIT, REQ_STOP_STREAM}));
    const auto writes = usb2test::SensorWrites(log);
    size_t at = 0;
    for (const SensorRegEntry& e : lurp::kUnsuffixedSensorInit) {
        if (e.reg == 0xFFFF)
            continue;
        ASSERT_LT(at, writes.size());
        EXPECT_EQ(writes[at], (std::pair<uint16_t, uint16_t>{e.reg, e.value})) << at;
        ++at;
    }
    EXPECT_EQ(Obj(id)->bUSB3Host.load(), false);  // its own open does not ask the host type
    CloseUnplug(id);
}

// The window rule (a pixel count of whole 1024s), the clock chosen by columns, depth and high
// speed, the bandwidth at 42 MB/s, the slow clock with the controller's clock.
TEST_F(LurpUsb2, WindowClockBandwidthAndExposure) {
    const int id = OpenInit("CCameraSLurpVyr");
    LurpUsb2Line* c = Lurp(id);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 20000, KYR_FALSE), KYR_SUCCESS);

    // 1000 x 500 is refused and changes nothing; 1000 x 512 is whole 1024s.
    EXPECT_NE(KYRSetROIFormat(id, 1000, 500, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    EXPECT_EQ(c->iWidth.load(), 1280);
    EXPECT_EQ(KYRSetROIFormat(id, 1000, 512, 1, KYR_IMG_RAW8), KYR_SUCCESS);

    struct ClockCase {
        int width, bin;
        KYR_IMG_TYPE type;
        bool highSpeed;
        int request, stored;
    };
    const ClockCase clocks[] = {
        {1280, 1, KYR_IMG_RAW16, false, 25, 12}, {1280, 1, KYR_IMG_RAW16, true, 25, 25},
        {1280, 1, KYR_IMG_RAW8, false, 50, 25},  {640, 1, KYR_IMG_RAW8, false, 80, 40},
        {320, 2, KYR_IMG_RAW16, true, 40, 40},   {448, 1, KYR_IMG_RAW16, false, 50, 25},
        {320, 1, KYR_IMG_RAW8, false, 80, 40},
    };
    for (const ClockCase& k : clocks) {
        SCOPED_TRACE(testing::Message() << k.width << " bin " << k.bin << " hs " << k.highSpeed);
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_HIGH_SPEED_MODE, k.highSpeed, KYR_FALSE),
                  KYR_SUCCESS);
        cam.ClearRequests();
        ASSERT_EQ(KYRSetROIFormat(id, k.width, 480 / k.bin, k.bin, k.type), KYR_SUCCESS);
        const std::vector<Req> log = Log();
        const lurp::ClockRow* row = lurp::ClockRowOf(k.request);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(Last(log, lurp::kClockMultiplierReg), row->multiplier);
        EXPECT_EQ(Last(log, lurp::kClockOutputDiv1Reg), row->outputDiv1);
        EXPECT_EQ(Last(log, lurp::kClockInputDivReg),
                  k.highSpeed ? row->inputDivHighSpeed : row->inputDivNormal);
        EXPECT_EQ(c->iCMOSClk.load(), k.stored);
        // The emulated sensor runs at about the stored clock: 48 x multiplier / dividers.
        const int generated = 48 * row->multiplier /
                              ((k.highSpeed ? row->inputDivHighSpeed : row->inputDivNormal) *
                               row->outputDiv1 * row->outputDiv2);
        EXPECT_NEAR(generated, k.stored, 2);
    }
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_HIGH_SPEED_MODE, 0, KYR_FALSE), KYR_SUCCESS);

    // Bandwidth: 10 % is 40 %, the line drawn from 42 MB/s.
    ASSERT_EQ(KYRSetROIFormat(id, 1280, 960, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    cam.ClearRequests();
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_BANDWIDTH, 10, KYR_FALSE), KYR_SUCCESS);
    EXPECT_EQ(c->iFPSPerc.load(), 40);
    EXPECT_EQ(Last(Log(), lurp::kLineLengthReg),
              lurp::BandwidthPkg(false, 1280, 960, 1, c->iCMOSClk.load(), 42, 40));

    // 150 ms: the slow clock, the controller at 24 MHz; 20 ms: the window's clock again, the
    // controller at 48 MHz first.
    cam.ClearRequests();
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 150000, KYR_FALSE), KYR_SUCCESS);
    EXPECT_EQ(c->iCMOSClk.load(), 24);
    EXPECT_EQ(usb2test::Count(Log(), REQ_CLK_24M), 1);
    EXPECT_NE(cam.SensorReg(lurp::kGainClockReg) & 0x4000, 0);
    cam.ClearRequests();
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 20000, KYR_FALSE), KYR_SUCCESS);
    EXPECT_EQ(c->iCMOSClk.load(), 25);
    EXPECT_EQ(usb2test::Count(Log(), REQ_CLK_48M), 1);
    EXPECT_EQ(cam.SensorReg(lurp::kGainClockReg) & 0x4000, 0);
    EXPECT_EQ(cam.SensorReg(lurp::kExposureReg), (25 * 20000 - 26) / c->usPkg.load());
    CloseUnplug(id);
}

// The thermometer: the unsuffixed classes take any reading, the S and Mini classes only one within
// -50..70 C; no reading keeps the last.
TEST_F(LurpUsb2, TemperatureRange) {
    struct Case {
        const char* cls;
        bool takesHot;
    };
    for (const Case& k : {Case{"CCameraSLurpUlb", true}, Case{"CCameraSLurpUlb_S", false}}) {
        SCOPED_TRACE(k.cls);
        const int id = OpenInit(k.cls);
        CCameraBase* c = Obj(id);
        cam.SetSensorThermometer(400);  // 20 C
        EXPECT_FLOAT_EQ(c->GetSensorTempInside(), 20.0f);
        cam.SetSensorThermometer(500);  // 95 C
        EXPECT_FLOAT_EQ(c->GetSensorTempInside(), k.takesHot ? 95.0f : 20.0f);
        cam.RefuseControl(1, REQ_READ_REG16);
        EXPECT_FLOAT_EQ(c->GetSensorTempInside(), k.takesHot ? 95.0f : 20.0f);
        CloseUnplug(id);
    }
}

// ---------------------------------------------------------------------------------------------
// Capture

// A pass's frame given straight to the judge (no ring behind it): the first good frame of a video
// run is held back, not counted; wrong headers and incomplete frames with data go through the drop
// handling, whose reset comes beyond 20 in a row; empty passes only count, up to the reset beyond
// 51; the fourth failure in a row and the wrong-header reset lengthen the line by 30 clocks.
TEST_F(LurpUsb2, JudgingInARow) {
    enum class Kind { WrongHeader, ShortWithData, Empty };
    struct Case {
        const char* name;
        Kind kind;
        int resetAt;
        std::vector<int> pkgStepsAt;
        bool counted;  // each counts as a dropped frame
    };
    const Case cases[] = {
        {"wrong header", Kind::WrongHeader, 21, {21}, true},
        {"incomplete with data", Kind::ShortWithData, 21, {4, 21}, true},
        {"empty", Kind::Empty, 52, {4}, false},
    };
    const int id = OpenInit("CCameraSLurpVyr");
    CCameraBase& obj = *Obj(id);
    const uint32_t bytes = 4096;
    std::vector<uint8_t> frame(bytes, 0);
    const uint8_t header[4] = {0x11, 0xAA, 0x00, 0xBB};
    std::memcpy(frame.data(), header, 4);
    auto pass = [&](uint64_t received, bool snap) {
        return kyr::PassFrame{frame.data(), bytes, received, true, snap, false, false, 20000, 20};
    };

    // Good frames: the first of a video run is held (no drop counted), the next is offered (the
    // judge has no ring here, so the offer is refused and counted).
    {
        std::atomic<bool> run{true};
        kyr::CaptureContext ctx(obj, &run);
        const int before = obj.iDroppedFrames.load();
        EXPECT_FALSE(lurp::kUsb2Capture.JudgeFrame(ctx, pass(bytes, false)));
        EXPECT_EQ(obj.iDroppedFrames.load(), before);
        EXPECT_FALSE(lurp::kUsb2Capture.JudgeFrame(ctx, pass(bytes, false)));
        EXPECT_EQ(obj.iDroppedFrames.load(), before + 1);
        // A single exposure's first good frame is offered at once.
        kyr::CaptureContext snap(obj, &run);
        EXPECT_FALSE(lurp::kUsb2Capture.JudgeFrame(snap, pass(bytes, true)));
        EXPECT_EQ(obj.iDroppedFrames.load(), before + 2);
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> run{true};
        kyr::CaptureContext ctx(obj, &run);
        frame[0] = c.kind == Kind::WrongHeader ? 0x12 : 0x11;
        const uint64_t received = c.kind == Kind::WrongHeader     ? bytes
                                  : c.kind == Kind::ShortWithData ? bytes / 2
                                                                  : 0;
        const int before = obj.iDroppedFrames.load();
        for (int i = 1; i <= c.resetAt; ++i) {
            cam.ClearRequests();
            const int pkg = obj.usPkg.load();
            EXPECT_FALSE(lurp::kUsb2Capture.JudgeFrame(ctx, pass(received, false)));
            const std::vector<Req> log = Log();
            const bool step =
                std::find(c.pkgStepsAt.begin(), c.pkgStepsAt.end(), i) != c.pkgStepsAt.end();
            EXPECT_EQ(Last(log, lurp::kLineLengthReg) == pkg + 30, step) << "pass " << i;
            EXPECT_EQ(usb2test::Count(log, REQ_START_STREAM) == 1, i == c.resetAt) << "pass " << i;
        }
        EXPECT_EQ(ctx.drops, 0);  // counted anew after the reset
        EXPECT_EQ(obj.iDroppedFrames.load() - before, c.counted ? c.resetAt : 0);
    }
    CloseUnplug(id);
}

// In video the first good frame is held back: the first image is a later frame than the first one
// the camera sent whole, and that frame is not counted as dropped. The frames' numbers tell, not
// the time the test looks: on a loaded machine any number of frames may come meanwhile.
TEST_F(LurpUsb2, FirstFrameOfAVideoRunHeld) {
    const int id = OpenInit("CCameraSLurpUlb");
    ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 500000, KYR_FALSE), KYR_SUCCESS);
    int x = 0, y = 0;
    ASSERT_EQ(KYRGetStartPos(id, &x, &y), KYR_SUCCESS);
    const uint32_t runStart = cam.NextFrameNumber();
    ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
    const std::vector<uint8_t> img = NextImage(id, 320, 240, 1);
    ASSERT_FALSE(img.empty());
    const int dropped = Obj(id)->iDroppedFrames.load();
    const std::vector<emu::TakenFrame> taken = cam.RecentFrames();
    const int64_t shown = linekit::FindFrame(img, cam.NextFrameNumber(), x, y, 320, 240, 1, false,
                                             false, cam.Brightness(), 1, usb2test::GorbLook());
    ASSERT_GE(shown, 0) << "the image is no frame of the window";
    ASSERT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);

    // The frames of the run the camera sent whole, in order.
    std::vector<int64_t> sent;
    for (const emu::TakenFrame& t : taken) {
        if (t.delivered && t.frameNo >= runStart)
            sent.push_back(t.frameNo);
    }
    ASSERT_FALSE(sent.empty());
    EXPECT_GT(shown, sent.front()) << "the first frame sent was not held back";
    // Frames the ring may have refused: those sent besides the held one and the one shown.
    const auto others = static_cast<int>(sent.size()) - 1 -
                        static_cast<int>(std::count(sent.begin(), sent.end(), shown));
    EXPECT_LE(dropped, others) << "the held frame was counted as dropped";
    CloseUnplug(id);
}

// Lost frames soon after the start lower the automatic bandwidth by 4 points; wrong headers never
// reach the caller.
TEST_F(LurpUsb2, LostFramesLowerTheBandwidth) {
    // Real time: the step needs its lost frames within 5 s of the start, also on a loaded machine.
    kyrtest::ScopedTimeScale realTime{1.0};
    const int id = OpenInit("CCameraSLurpVyr");
    ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 10000, KYR_FALSE), KYR_SUCCESS);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_BANDWIDTH, 80, KYR_TRUE), KYR_SUCCESS);
    CCameraBase* c = Obj(id);
    const int perc = c->iFPSPerc.load();
    int x = 0, y = 0;
    ASSERT_EQ(KYRGetStartPos(id, &x, &y), KYR_SUCCESS);
    linekit::ImageLook look = usb2test::GorbLook();
    look.TakeSensor(cam.Model());
    ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
    ASSERT_FALSE(NextImage(id, 320, 240, 1).empty());
    // The road counts lost frames in a row: every frame is corrupted until the step.
    EXPECT_TRUE(CorruptUntil(
        emu::Corruption::Head, [&] { return c->iFPSPerc.load() == perc - 4; }, 10000, 1));
    for (int i = 0; i < 3; ++i) {
        const std::vector<uint8_t> img = FreshImage(id, 320, 240, 1);
        ASSERT_FALSE(img.empty()) << i;
        EXPECT_GE(linekit::FindFrame(img, cam.NextFrameNumber(), x, y, 320, 240, 1, false, true,
                                     cam.Brightness(), 1, look),
                  0)
            << i;
    }
    ASSERT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
    CloseUnplug(id);
}

// The output depth changed while video runs: the capture restarts with the new frame size and
// the images show the window in 16 bits.
TEST_F(LurpUsb2, DepthChangedDuringVideo) {
    const int id = OpenInit("CCameraSLurpVyr");
    ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 10000, KYR_FALSE), KYR_SUCCESS);
    ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
    ASSERT_FALSE(NextImage(id, 320, 240, 1).empty());
    ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW16), KYR_SUCCESS);
    int x = 0, y = 0;
    ASSERT_EQ(KYRGetStartPos(id, &x, &y), KYR_SUCCESS);
    linekit::ImageLook look = usb2test::GorbLook();
    look.TakeSensor(cam.Model());
    const std::vector<uint8_t> img = FreshImage(id, 320, 240, 2);
    ASSERT_FALSE(img.empty());
    EXPECT_GE(linekit::FindFrame(img, cam.NextFrameNumber(), x, y, 320, 240, 1, true, true,
                                 cam.Brightness(), 1, look),
              0);
    ASSERT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
    CloseUnplug(id);
}

// The image road takes a frame at once from 100 ms of exposure; below, only once the ring's next
// frame shows the header too (waited for up to 2 x the wait + 500 ms, beyond the wait itself).
TEST_F(LurpUsb2, ShortExposuresWaitForTheNextHeader) {
    struct Case {
        const char* name;
        int exposureUs;
        bool nextFrame;
        bool delivered;
    };
    const Case cases[] = {
        {"100 ms, one frame", 100000, false, true},
        {"50 ms, one frame", 50000, false, false},
        {"50 ms, the next frame comes", 50000, true, true},
    };
    const int id = OpenInit("CCameraSLurpUlb");
    ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    CCameraBase* c = Obj(id);
    const size_t n = 320 * 240;
    // Every byte v, the header 0xBB00AA11 first.
    auto frameOf = [&](uint8_t v) {
        std::vector<uint16_t> f(n / 2, static_cast<uint16_t>(v * 0x0101));
        f[0] = 0xAA11;
        f[1] = 0xBB00;
        return f;
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, k.exposureUs, KYR_FALSE), KYR_SUCCESS);
        c->pCirBuf->ResetCirBuff();
        // The ring copies on a thread of its own: each frame stays until its copy is done.
        std::vector<uint16_t> first = frameOf(40), second = frameOf(90);
        auto offer = [&](std::vector<uint16_t>& f) {
            ASSERT_EQ(c->pCirBuf->InsertBuff(f.data(), n, 0, 0, 0, 0, 0, 0), 0);
            ASSERT_TRUE(WaitFor([&] { return !c->pCirBuf->IsCopyBusy(); }, 5000));
        };
        offer(first);
        std::thread later;
        if (k.nextFrame) {
            later = std::thread([&] {
                plat::Sleep(200);
                offer(second);
            });
        }
        std::vector<uint8_t> img(n);
        EXPECT_EQ(c->GetImage(img.data(), static_cast<int>(n), 500), k.delivered);
        if (later.joinable())
            later.join();
        if (k.delivered) {
            EXPECT_EQ(img[n / 2], 40);  // the first frame
        }
    }
    CloseUnplug(id);
}

}  // namespace
