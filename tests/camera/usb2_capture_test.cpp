// The transfer loop of the USB 2.0 lines in both forms: how a pass's frame is judged (header,
// counts of failures in a row up to each line's resets), single exposures, lost and torn frames,
// long exposures on the scaled clock, and the automatic exposure of each form.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>

#include "camera/core/Logger.h"
#include "camera/models/f/GorbLine.h"
#include "camera/models/f/HirnLine.h"
#include "camera/models/f/NispLine.h"
#include "usb2_kit.h"

namespace {

using usb2test::Count;
using usb2test::Last;
using usb2test::Req;
using usb2test::SensorWrites;
using usb2test::Usb2Test;
using usb2test::ValuesOf;

// Requests as (request, register, value), in order.
using Seq = std::vector<std::tuple<uint8_t, uint16_t, uint16_t>>;

class Usb2Capture : public Usb2Test {
protected:
    // The requests a step of a line makes.
    Seq RequestsOf(const std::function<void()>& step) {
        cam.ClearRequests();
        step();
        Seq out;
        for (const Req& r : Log())
            out.emplace_back(r.request, r.reg, r.value);
        return out;
    }
};

// ---------------------------------------------------------------------------------------------
// Judging

// A pass's frame given straight to a line's judge (no ring, no reads behind it): the first n - 1
// failures in a row only count, the n-th resets sensor and device with the line's writes; Gorb
// lengthens the line at the third incomplete frame.
TEST_F(Usb2Capture, FailuresInARowUpToTheResets) {
    struct Case {
        const char* cls;
        const kyr::usb2::Usb2CaptureLine* line;
        bool wrongHeader;  // else incomplete frames
        int resetAt;
        Req mark;  // a write of the reset
        int pkgStepAt = 0;
    };
    const Case cases[] = {
        {"CCameraSHirnVyr", &kyr::hirn::kCapture, true, 22, {0xA6, 0x0C, 1, 0}},
        {"CCameraSHirnVyr", &kyr::hirn::kCapture, false, 22, {0xA6, 0x07, 0x188, 0}},
        {"CCameraSNispUlb", &kyr::nisp::kCapture, true, 22, {0xA6, 0x0B, 1, 0}},
        {"CCameraSNispUlb", &kyr::nisp::kCapture, false, 32, {0xA6, 0x1E, 0x8000, 0}},
        {"CCameraSGorbVyr", &kyr::gorb::kCapture, true, 51, {0xA9, 0, 0, 0}},
        {"CCameraSGorbVyr", &kyr::gorb::kCapture, false, 52, {0xA9, 0, 0, 0}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cls << (c.wrongHeader ? " header" : " short"));
        const int id = OpenInit(c.cls);
        CCameraBase& camObj = *Obj(id);
        const uint32_t bytes = 4096;
        std::vector<uint8_t> frame(bytes, 0);
        const uint8_t header[4] = {0x11, 0xAA, 0x00, 0xBB};
        std::memcpy(frame.data(), header, 4);
        if (c.wrongHeader)
            frame[0] = 0x12;
        std::atomic<bool> run{true};
        kyr::CaptureContext ctx(camObj, &run);
        const kyr::PassFrame f{frame.data(), bytes, c.wrongHeader ? bytes : bytes / 2,
                               true,         false, false,
                               false,        20000, 20};
        const int dropsBefore = camObj.iDroppedFrames.load();
        for (int i = 1; i <= c.resetAt; ++i) {
            cam.ClearRequests();
            EXPECT_FALSE(c.line->JudgeFrame(ctx, f));
            const std::vector<Req> log = Log();
            bool marked = false;
            for (const Req& r : log) {
                marked = marked ||
                         (r.request == c.mark.request &&
                          (r.request != 0xA6 || (r.reg == c.mark.reg && r.value == c.mark.value)));
            }
            EXPECT_EQ(marked, i == c.resetAt) << "pass " << i;
            if (c.pkgStepAt != 0) {
                const int pkg = camObj.usPkg.load();
                EXPECT_EQ(Last(log, 0x300C) == (pkg + 30) / 2, i == c.pkgStepAt) << "pass " << i;
            }
        }
        EXPECT_EQ(ctx.drops, 0);  // counted anew after the reset
        // A wrong header and a frame cut short alike lose the frame.
        EXPECT_EQ(camObj.iDroppedFrames.load() - dropsBefore, c.resetAt);
        CloseUnplug(id);
    }
}

// The resets' whole request sequences of each line, and the longer line of an incomplete frame:
// a sensor restart (with its settle write after incomplete frames), or a line lengthened by 30
// clocks and the stream started again; the long-exposure line let go in between.
TEST_F(Usb2Capture, ResetSequencesOfEachLine) {
    struct Case {
        const char* cls;
        Seq badHeader, shortFrames, shortFrame;  // shortFrame: at the line's step (else none)
        int stepAt;
    };
    const uint8_t w = 0xA6, start = 0xA9, longOff = 0xAF;
    const Seq hirnShort{{longOff, 0, 0}, {w, 0x0C, 1}, {w, 0x07, 0x188}};
    const Case cases[] = {
        {"CCameraSHirnVyr", {{w, 0x0C, 1}}, hirnShort, {}, 0},
        {"CCameraSDulkVyr", {{w, 0x0C, 1}}, hirnShort, {}, 0},
        {"CCameraSNispUlb",
         {{w, 0x0B, 1}},
         {{longOff, 0, 0}, {w, 0x0B, 1}, {w, 0x1E, 0x8000}},
         {},
         0},
        // The line-length register counts units of two clocks.
        {"CCameraSGorbVyr",
         {{w, 0x300C, 0}, {start, 0, 0}},
         {{longOff, 0, 0}, {start, 0, 0}},
         {{w, 0x300C, 0}},
         3},
        {"CCameraSLurpVyr",
         {{w, 0x300C, 0}, {start, 0, 0}},
         {{longOff, 0, 0}, {start, 0, 0}},
         {{w, 0x300C, 0}},
         4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cls);
        const int id = OpenInit(c.cls);
        kyr::usb2::Usb2Frame& line = *Frame(id);
        const bool halved = std::string(c.cls) == "CCameraSGorbVyr";
        const uint16_t longer = static_cast<uint16_t>((line.usPkg.load() + 30) >> (halved ? 1 : 0));
        auto expect = [&](Seq seq) {
            for (auto& [r, reg, value] : seq) {
                if (r == w && reg == 0x300C)
                    value = longer;
            }
            return seq;
        };
        std::atomic<bool> run{true};
        kyr::CaptureContext ctx(line, &run);
        EXPECT_EQ(RequestsOf([&] { line.BadHeaderReset(ctx); }), expect(c.badHeader));
        EXPECT_EQ(RequestsOf([&] { line.ShortFramesReset(ctx); }), expect(c.shortFrames));
        for (int drops = 1; drops <= 5; ++drops) {
            ctx.drops = drops;
            EXPECT_EQ(RequestsOf([&] { line.ShortFrame(ctx); }),
                      drops == c.stepAt ? expect(c.shortFrame) : Seq{})
                << drops;
        }
        CloseUnplug(id);
    }
}

// Each line's requests at a run's start: before the reads are queued (the long-exposure line let
// go, the stream stopped first where the line does) and once they are (the stream on).
TEST_F(Usb2Capture, RunStartRequestsOfEachLine) {
    struct Case {
        const char* cls;
        Seq before, streamOn;
    };
    const uint8_t w = 0xA6, start = 0xA9, stop = 0xAA, longOff = 0xAF;
    const Case cases[] = {
        {"CCameraSHirnUlb", {{longOff, 0, 0}}, {{start, 0, 0}}},
        {"CCameraSNispUlb", {{longOff, 0, 0}, {w, 0x1E, 0x8000}}, {{start, 0, 0}}},
        {"CCameraSGorbVyr", {{stop, 0, 0}, {longOff, 0, 0}}, {{start, 0, 0}}},
        {"CCameraSLurpUlb",
         {{stop, 0, 0}, {w, 0x301A, 0x10D8}, {longOff, 0, 0}},
         {{start, 0, 0}, {w, 0x301A, 0x10DC}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cls);
        const int id = OpenInit(c.cls);
        kyr::usb2::Usb2Frame& line = *Frame(id);
        std::atomic<bool> run{true};
        kyr::CaptureContext ctx(line, &run);
        EXPECT_EQ(RequestsOf([&] { line.CaptureStart(ctx); }), c.before);
        EXPECT_EQ(RequestsOf([&] { line.StreamOn(ctx); }), c.streamOn);
        CloseUnplug(id);
    }
}

// A frame with a wrong header never reaches the user: the one-shot form keeps it from the ring,
// the loop form lets it in below 100 ms and GetImage drops it. Either way it counts as dropped and
// the frames after it come whole.
TEST_F(Usb2Capture, WrongHeaderAndLostFramesThenCleanFrames) {
    // Real time: no frame may come while the reads are queued again after a bad one.
    kyrtest::ScopedTimeScale realTime{1.0};
    struct Case {
        const char* cls;
        int w, h;
        linekit::ImageLook look;
    };
    const Case cases[] = {
        {"CCameraSHirnUlb", 160, 120, usb2test::HirnLook(160, 1)},
        {"CCameraSNispUlb", 160, 128, usb2test::NispLook()},
        {"CCameraSGorbVyr", 128, 64, usb2test::GorbLook()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cls);
        const int id = OpenInit(c.cls);
        ASSERT_EQ(KYRSetROIFormat(id, c.w, c.h, 1, KYR_IMG_RAW8), KYR_SUCCESS);
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 10000, KYR_FALSE), KYR_SUCCESS);
        int x = 0, y = 0;
        ASSERT_EQ(KYRGetStartPos(id, &x, &y), KYR_SUCCESS);
        linekit::ImageLook look = c.look;
        look.TakeSensor(cam.Model());
        ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
        ASSERT_FALSE(NextImage(id, c.w, c.h, 1).empty());
        auto clean = [&](int n) {
            for (int i = 0; i < n; ++i) {
                const std::vector<uint8_t> img = FreshImage(id, c.w, c.h, 1);
                ASSERT_FALSE(img.empty()) << i;
                EXPECT_GE(linekit::FindFrame(img, cam.NextFrameNumber(), x, y, c.w, c.h, 1, false,
                                             cam.Model().colour, cam.Brightness(), 1, look),
                          0)
                    << "image " << i;
            }
        };
        cam.CorruptFrames(emu::Corruption::Head, 3);
        clean(3);
        int dropped = 0;
        ASSERT_EQ(KYRGetDroppedFrames(id, &dropped), KYR_SUCCESS);
        EXPECT_GE(dropped, 3);
        cam.DropFrames(2);  // two passes time out
        clean(2);
        cam.ShortFrames(2);
        clean(2);
        ASSERT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
        ASSERT_EQ(KYRGetDroppedFrames(id, &dropped), KYR_SUCCESS);
        EXPECT_EQ(dropped, 0);  // counted per run
        CloseUnplug(id);
    }
}

// Fast frames, a slower reader: both capture buffers in turn, so that every image is one frame
// whole, never the start of one and the end of the next. (The images are checked once all are
// read, each against every frame sent before it: a slow reader finds frames of any age in the
// ring, which keeps the oldest.)
TEST_F(Usb2Capture, NoTornFrames) {
    for (const char* cls : {"CCameraSDulkVyr", "CCameraSNispUlb"}) {
        SCOPED_TRACE(cls);
        const int id = OpenInit(cls);
        const int w = 64, h = 32;
        ASSERT_EQ(KYRSetROIFormat(id, w, h, 1, KYR_IMG_RAW8), KYR_SUCCESS);
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 100, KYR_FALSE), KYR_SUCCESS);
        int x = 0, y = 0;
        ASSERT_EQ(KYRGetStartPos(id, &x, &y), KYR_SUCCESS);
        linekit::ImageLook look =
            std::string(cls) == "CCameraSDulkVyr" ? usb2test::HirnLook(w, 1) : usb2test::NispLook();
        look.TakeSensor(cam.Model());
        ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
        std::vector<std::pair<std::vector<uint8_t>, uint32_t>> images;
        for (int i = 0; i < 20; ++i) {
            std::vector<uint8_t> img = NextImage(id, w, h, 1);
            ASSERT_FALSE(img.empty()) << i;
            images.push_back({std::move(img), cam.NextFrameNumber()});
            plat::Sleep(5);  // slower than the camera
        }
        ASSERT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
        for (size_t i = 0; i < images.size(); ++i) {
            bool whole = false;
            for (int64_t f = images[i].second; f >= 0 && !whole; --f) {
                whole = linekit::ExpectedImage(static_cast<uint32_t>(f), x, y, w, h, 1, false,
                                               cam.Model().colour, cam.Brightness(), 1,
                                               look) == images[i].first;
            }
            EXPECT_TRUE(whole) << "image " << i;
        }
        CloseUnplug(id);
    }
}

// A single exposure ends with the first good frame, or failed when none came within 1000 ms.
TEST_F(Usb2Capture, SingleExposureSuccessAndTimeOut) {
    for (const char* cls : {"CCameraSHirnVyr", "CCameraSNispUlb", "CCameraSGorbVyr"}) {
        SCOPED_TRACE(cls);
        const int id = OpenInit(cls);
        ASSERT_EQ(KYRSetROIFormat(id, 256, 128, 1, KYR_IMG_RAW8), KYR_SUCCESS);
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 20000, KYR_FALSE), KYR_SUCCESS);
        ASSERT_EQ(KYRStartExposure(id, KYR_FALSE), KYR_SUCCESS);
        EXPECT_EQ(WaitExposure(id, 5000), KYR_EXP_SUCCESS);
        EXPECT_FALSE(cam.Streaming());

        cam.DropFrames(1000);
        const uint64_t start = plat::GetTickCount64();
        ASSERT_EQ(KYRStartExposure(id, KYR_FALSE), KYR_SUCCESS);
        EXPECT_EQ(WaitExposure(id, 5000), KYR_EXP_FAILED);
        EXPECT_GE(plat::GetTickCount64() - start, 1000u);
        cam.ClearFaults();
        CloseUnplug(id);
    }
}

// ---------------------------------------------------------------------------------------------
// Long exposures

// The long exposure of each line as its registers and requests show it on the scaled clock: the
// sensor held exposing by the long-exposure line (0xAE .. 0xAF) for the exposure (Gorb: less the
// long frame's readout), after the line's set-up writes and its pause.
TEST_F(Usb2Capture, LongExposureTimelines) {
    struct Case {
        const char* cls;
        int exposureUs;
        std::vector<std::pair<uint16_t, uint16_t>> setUp;  // sensor writes before 0xAE
        int64_t pauseMs;                                   // from the last of them to 0xAE
        int64_t lessMs;                                    // the wait is shorter by this
    };
    const Case cases[] = {
        {"CCameraSHirnVyr", 2000000, {{0x0B, 0x6000}}, 100, 0},
        {"CCameraSNispUlb", 1700000, {{0x09, 0x3000}, {0x1E, 0x8100}, {0x0B, 1}}, 100, 0},
        // 4095 clocks x 0x2FFF lines at 24 MHz: the readout of 2096 ms.
        {"CCameraSGorbVyr", 12000000, {{0x3012, 0x2FFF}}, 200, 2096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cls);
        const int id = OpenInit(c.cls);
        ASSERT_EQ(KYRSetROIFormat(id, 256, 128, 1, KYR_IMG_RAW8), KYR_SUCCESS);
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, c.exposureUs, KYR_FALSE), KYR_SUCCESS);
        ASSERT_TRUE(Obj(id)->bLongExpMode.load());
        cam.ClearRequests();
        ASSERT_EQ(KYRStartExposure(id, KYR_FALSE), KYR_SUCCESS);
        ASSERT_EQ(WaitExposure(id, c.exposureUs / 1000 + 10000), KYR_EXP_SUCCESS);
        std::vector<uint8_t> img(256 * 128);
        EXPECT_EQ(KYRGetDataAfterExp(id, img.data(), static_cast<int32_t>(img.size())),
                  KYR_SUCCESS);

        const std::vector<Req> log = Log();
        size_t on = 0, off = 0;
        for (size_t i = 0; i < log.size(); ++i) {
            if (log[i].request == REQ_LONG_EXP_ON && on == 0)
                on = i;
            if (log[i].request == REQ_LONG_EXP_OFF && on != 0 && off == 0)
                off = i;
        }
        ASSERT_GT(on, 0u);
        ASSERT_GT(off, on);
        ASSERT_GE(on, c.setUp.size());
        std::vector<std::pair<uint16_t, uint16_t>> before;
        for (size_t i = on - c.setUp.size(); i < on; ++i)
            before.push_back({log[i].reg, log[i].value});
        EXPECT_EQ(before, c.setUp);
        EXPECT_GE((log[on].tickUs - log[on - 1].tickUs) / 1000, static_cast<uint64_t>(c.pauseMs));
        const int64_t held = static_cast<int64_t>((log[off].tickUs - log[on].tickUs) / 1000);
        EXPECT_GE(held, c.exposureUs / 1000 - c.lessMs);
        CloseUnplug(id);
    }
}

// A changed exposure ends the steps of the wait; a stop ends the wait at once.
TEST_F(Usb2Capture, LongExposureEndsOnChangeAndStop) {
    const int id = OpenInit("CCameraSHirnUlb");
    ASSERT_EQ(KYRSetROIFormat(id, 256, 128, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 30000000, KYR_FALSE), KYR_SUCCESS);
    ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
    ASSERT_TRUE(WaitFor([&] { return cam.LongExpLine(); }, 5000));
    plat::Sleep(600);
    // Another long exposure: the wait ends at its next step; the next pass holds again.
    uint64_t t0 = plat::GetTickCount64();
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 20000000, KYR_FALSE), KYR_SUCCESS);
    ASSERT_TRUE(WaitFor([&] { return !cam.LongExpLine(); }, 5000));
    EXPECT_LT(plat::GetTickCount64() - t0, 4000u);  // at a step, not the 30 s
    ASSERT_TRUE(WaitFor([&] { return cam.LongExpLine(); }, 5000));
    t0 = plat::GetTickCount64();
    ASSERT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
    EXPECT_LT(plat::GetTickCount64() - t0, 6000u);  // not the 20 s
    EXPECT_FALSE(cam.LongExpLine());
    EXPECT_FALSE(cam.Streaming());
}

// Leaving long-exposure mode: the capture thread writes the exposure lines itself once the
// exposure fits the register again, and the frames of the shorter exposure follow.
TEST_F(Usb2Capture, LongExposureModeLeftByTheLoop) {
    const int id = OpenInit("CCameraSNispUlb");
    ASSERT_EQ(KYRSetROIFormat(id, 256, 128, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 1200000, KYR_FALSE), KYR_SUCCESS);
    ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
    linekit::BackgroundReader reader(id, 256, 128, 1);
    ASSERT_TRUE(WaitFor([&] { return cam.LongExpLine(); }, 5000));
    cam.ClearRequests();
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 20000, KYR_FALSE), KYR_SUCCESS);
    EXPECT_TRUE(Obj(id)->bLongExpMode.load());  // the setter wrote nothing
    ASSERT_TRUE(WaitFor([&] { return !Obj(id)->bLongExpMode.load(); }, 5000));
    const std::vector<Req> log = Log();
    // Back to 48 MHz with the exposure of its lines.
    EXPECT_GE(Count(log, REQ_CLK_48M), 1);
    EXPECT_EQ(Last(log, 0x1E), 0x8000);
    EXPECT_EQ(Last(log, 0x09), (48 * 20000 + 180) / (256 + 244));
    EXPECT_TRUE(reader.WaitMore(5, 5000));
}

// Leaving long-exposure mode once a long exposure's frame is read, as each line orders it: the
// gain again first (Hirn: only when it changed meanwhile), then nothing while the exposure is
// still a long one; once it fits the register, the line's steps around the exposure lines (Hirn:
// the sensor restarted first; Nisp: its clock and the normal readout first; Gorb: the
// long-exposure line let go first, the stream started after) and the mode left.
TEST_F(Usb2Capture, LongExposureLeftInEachLinesOrder) {
    constexpr uint8_t W = REQ_WRITE_REG16;
    struct Case {
        const char* cls;
        int longUs;
        std::vector<uint16_t> gainRegs;  // the gain step's registers (and Nisp's black level)
        Seq left;  // after the gain step, once the exposure fits (the lines of 20 ms)
    };
    const Case cases[] = {
        {"CCameraSHirnVyr", 2000000, {}, {{W, 0x0C, 1}, {W, 0x0B, (30 * 20000 - 4) / 660}}},
        {"CCameraSNispUlb",
         1700000,
         {0x35, 0x62},
         {{REQ_CLK_48M, 0, 0}, {W, 0x1E, 0x8000}, {W, 0x09, (48 * 20000 + 180) / (256 + 244)}}},
        // 12 s ran at the slowest line (4095 clocks at 24 MHz), where the exit writes the lines.
        {"CCameraSGorbVyr",
         12000000,
         {0x3056, 0x305C, 0x305A, 0x3058},
         {{REQ_LONG_EXP_OFF, 0, 0},
          {W, 0x3012, (24 * 20000 - 29) / 4095},
          {REQ_START_STREAM, 0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cls);
        const int id = OpenInit(c.cls);
        ASSERT_EQ(KYRSetROIFormat(id, 256, 128, 1, KYR_IMG_RAW8), KYR_SUCCESS);
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, c.longUs, KYR_FALSE), KYR_SUCCESS);
        ASSERT_TRUE(Obj(id)->bLongExpMode.load());
        std::atomic<bool> run{true};
        kyr::CaptureContext ctx(*Obj(id), &run);
        ctx.lineState = Obj(id)->iGain.load();  // no gain change since the exposure began
        // The requests of the exit after the gain step's writes.
        const auto exitSteps = [&] {
            Seq all = RequestsOf([&] { Frame(id)->AfterLongExposure(ctx); });
            size_t gain = 0;
            while (gain < all.size() && std::get<0>(all[gain]) == W &&
                   std::find(c.gainRegs.begin(), c.gainRegs.end(), std::get<1>(all[gain])) !=
                       c.gainRegs.end())
                ++gain;
            return Seq(all.begin() + static_cast<std::ptrdiff_t>(gain), all.end());
        };
        EXPECT_EQ(exitSteps(), Seq{});
        EXPECT_TRUE(Obj(id)->bLongExpMode.load());
        // A shorter exposure, only stored in long-exposure mode.
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 20000, KYR_FALSE), KYR_SUCCESS);
        EXPECT_EQ(exitSteps(), c.left);
        EXPECT_FALSE(Obj(id)->bLongExpMode.load());
        CloseUnplug(id);
    }
}

// ---------------------------------------------------------------------------------------------
// Automatic exposure

// One-shot form: one step at a time, after more than 200 ms of frame waits since the last one,
// on the automatic-exposure thread (not one per frame).
TEST_F(Usb2Capture, OneShotStepsArePaced) {
    const int id = OpenInit("CCameraSHirnUlb");
    ASSERT_EQ(KYRSetROIFormat(id, 160, 120, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 20000, KYR_TRUE), KYR_SUCCESS);
    cam.ClearRequests();
    const uint32_t frames0 = cam.FramesDelivered();
    ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
    linekit::BackgroundReader reader(id, 160, 120, 1);
    ASSERT_TRUE(WaitFor([&] { return cam.FramesDelivered() - frames0 >= 40; }, 10000));
    ASSERT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
    const uint32_t frames = cam.FramesDelivered() - frames0;
    const size_t steps = ValuesOf(Log(), 0x0B).size();
    EXPECT_GE(steps, 1u);
    // A step per eleven 20-ms waits at most (its own exposure changes the waits a little).
    EXPECT_LE(steps, frames / 8 + 1) << frames << " frames";
}

// Gorb in video: a gain and an exposure set through the exports reach the sensor through the
// automatic-exposure thread within its next passes.
TEST_F(Usb2Capture, GorbValuesSetInVideoReachTheSensor) {
    const int id = OpenInit("CCameraSGorbVyr");
    ASSERT_EQ(KYRSetROIFormat(id, 256, 128, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
    linekit::BackgroundReader reader(id, 256, 128, 1);
    ASSERT_TRUE(reader.WaitMore(2, 5000));
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_GAIN, 70, KYR_FALSE), KYR_SUCCESS);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 50000, KYR_FALSE), KYR_SUCCESS);
    const uint16_t code = kyr::gorb::CalcGainReg(kyr::gorb::GainFactor(70));
    const int pkg = Obj(id)->usPkg.load();
    EXPECT_TRUE(WaitFor(
        [&] {
            return cam.SensorReg(0x3056) == code &&
                   cam.SensorReg(0x3012) == (48 * 50000 - 29) / pkg;
        },
        1000));
    ASSERT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
}

// The automatic white balance of the Hirn colour class on a demosaiced image whose weighted means
// are R 100, G 106, B 100: within 10 nothing changes while the exposure is automatic; otherwise
// red and blue move by 106 / 101.
TEST_F(Usb2Capture, HirnAutoWhiteBalance) {
    const int id = OpenInit("CCameraSHirnVyr");
    auto* hirn = As<HirnLine>(id);
    ASSERT_NE(hirn, nullptr);
    const int w = 752, h = 480;
    std::vector<uint8_t> bgr(static_cast<size_t>(w) * h * 3);
    for (size_t i = 0; i < bgr.size(); i += 3) {
        bgr[i] = 100;      // blue
        bgr[i + 1] = 106;  // green
        bgr[i + 2] = 100;  // red
    }
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_WB_R, 45, KYR_FALSE), KYR_SUCCESS);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_WB_B, 70, KYR_FALSE), KYR_SUCCESS);
    hirn->bAutoExp = true;
    hirn->AutoWB(bgr.data());
    EXPECT_EQ(hirn->iWB_Red.load(), 45);
    EXPECT_EQ(hirn->iWB_Blue.load(), 70);
    hirn->bAutoExp = false;
    hirn->AutoWB(bgr.data());
    EXPECT_EQ(hirn->iWB_Red.load(), 45 * 106 / 101);
    EXPECT_EQ(hirn->iWB_Blue.load(), 70 * 106 / 101);
}

// A window narrower than the balance's 16 x 16 grid: the automatic white balance leaves it alone
// (its cells would have no pixels) and video goes on.
TEST_F(Usb2Capture, AutoWhiteBalanceOnAWindowOf15By8) {
    const int id = OpenInit("CCameraSHirnVyr");
    ASSERT_EQ(KYRSetROIFormat(id, 15, 8, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 30000, KYR_TRUE), KYR_SUCCESS);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_WB_R, 45, KYR_TRUE), KYR_SUCCESS);
    ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
    linekit::BackgroundReader reader(id, 15, 8, 1);
    EXPECT_TRUE(reader.WaitMore(30, 10000));
    ASSERT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
    EXPECT_EQ(Obj(id)->iWB_Red.load(), 45);
}

}  // namespace
