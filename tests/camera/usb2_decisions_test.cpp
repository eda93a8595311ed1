// Through the exports, what the USB 2.0 lines do differently from a literal reading of their
// design: state kept per camera, a stored hardware-bin flag dropped, windows with an odd margin,
// no colour image from a mono camera, the Gorb line's line length and exposure registers, and the
// waits of the one-shot form's long-exposure read.
#include <gtest/gtest.h>

#include <string>

#include "camera/core/capture/LineTiming.h"
#include "camera/models/f/GorbLine.h"
#include "camera/models/f/HirnLine.h"
#include "platform/settings/settings.h"
#include "usb2_kit.h"

namespace {

using usb2test::Last;
using usb2test::SensorWrites;
using usb2test::Usb2Test;
using Writes = std::vector<std::pair<uint16_t, uint16_t>>;

class Usb2Decisions : public Usb2Test {
protected:
    // Plugs, discovers and opens (and initialises) one more camera.
    int OpenAnother(const char* model, emu::Camera* hw) {
        *hw = bus->PlugCamera(model);
        KYRGetNumOfConnectedCameras();
        const int id = IdOf(hw->Location());
        EXPECT_EQ(KYROpenCamera(id), KYR_SUCCESS);
        EXPECT_EQ(KYRInitCamera(id), KYR_SUCCESS);
        return id;
    }
};

// Two Hirn cameras: one's gain switch to the digital register does not make the other skip its
// own parking write.
TEST_F(Usb2Decisions, GainStateIsPerCamera) {
    emu::Camera a, b;
    const int idA = OpenAnother("HirnVyr", &a);
    const int idB = OpenAnother("HirnVyr", &b);
    ASSERT_EQ(KYRSetControlValue(idA, KYR_CTRL_GAIN, 81, KYR_FALSE), KYR_SUCCESS);
    b.ClearRequests();
    ASSERT_EQ(KYRSetControlValue(idB, KYR_CTRL_GAIN, 100, KYR_FALSE), KYR_SUCCESS);
    EXPECT_EQ(SensorWrites(usb2test::Reqs(b.Requests())), (Writes{{0x35, 111}, {0x80, 1279}}));
}

// Two Gorb cameras in video, both asked for the same new gain: each sensor gets it (the gain
// applied last is each camera's own).
TEST_F(Usb2Decisions, GorbGainAppliedPerCamera) {
    emu::Camera a, b;
    const int idA = OpenAnother("GorbVyr", &a);
    const int idB = OpenAnother("GorbVyr", &b);
    for (int id : {idA, idB}) {
        ASSERT_EQ(KYRSetROIFormat(id, 128, 64, 1, KYR_IMG_RAW8), KYR_SUCCESS);
        ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
    }
    linekit::BackgroundReader ra(idA, 128, 64, 1), rb(idB, 128, 64, 1);
    ASSERT_EQ(KYRSetControlValue(idA, KYR_CTRL_GAIN, 70, KYR_FALSE), KYR_SUCCESS);
    const uint16_t code = kyr::gorb::CalcGainReg(kyr::gorb::GainFactor(70));
    ASSERT_TRUE(WaitFor([&] { return a.SensorReg(0x3056) == code; }, 2000));
    ASSERT_EQ(KYRSetControlValue(idB, KYR_CTRL_GAIN, 70, KYR_FALSE), KYR_SUCCESS);
    EXPECT_TRUE(WaitFor([&] { return b.SensorReg(0x3056) == code; }, 2000));
}

// A "HardwareBin" flag in the settings of a class whose sensor never bins is dropped: the bin-2
// frame is read whole and binned once.
TEST_F(Usb2Decisions, StoredHardwareBinIgnored) {
    struct Case {
        const char* cls;
        const char* record;
        int w, h;
        linekit::ImageLook look;
    };
    const Case cases[] = {{"CCameraSNispUlb", "KYRNispUlb", 160, 128, usb2test::NispLook()},
                          {"CCameraSGorbVyr", "KYRGorbVyr", 128, 64, usb2test::GorbLook()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cls);
        const uint8_t on = 1;
        ASSERT_TRUE(plat::settings::WriteBytes(c.record, "HardwareBin", &on, 1));
        const int id = OpenInit(c.cls);
        EXPECT_FALSE(Obj(id)->bHardwareBin.load());
        EXPECT_EQ(KYRSetControlValue(id, KYR_CTRL_HARDWARE_BIN, 1, KYR_FALSE),
                  KYR_ERROR_INVALID_CONTROL_TYPE);  // not offered
        ASSERT_EQ(KYRSetROIFormat(id, c.w, c.h, 2, KYR_IMG_RAW8), KYR_SUCCESS);
        int x = 0, y = 0;
        ASSERT_EQ(KYRGetStartPos(id, &x, &y), KYR_SUCCESS);
        linekit::ImageLook look = c.look;
        look.TakeSensor(cam.Model());
        ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
        const std::vector<uint8_t> img = FreshImage(id, c.w, c.h, 1);
        ASSERT_FALSE(img.empty());
        EXPECT_GE(linekit::FindFrame(img, cam.NextFrameNumber(), 2 * x, 2 * y, c.w, c.h, 2, false,
                                     cam.Model().colour, cam.Brightness(), 1, look),
                  0);
        ASSERT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
        CloseUnplug(id);
    }
}

// The mono classes give no colour image: RGB24 is refused rather than taken and never written.
TEST_F(Usb2Decisions, MonoClassesRefuseRgb24) {
    for (const char* cls : {"CCameraSHirnUlb", "CCameraSNispUlb"}) {
        SCOPED_TRACE(cls);
        const int id = OpenInit(cls);
        EXPECT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RGB24), KYR_ERROR_INVALID_SIZE);
        EXPECT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
        CloseUnplug(id);
    }
}

// A Hirn window with an odd margin (751 x 479 is centred at (0, 0)): the column register is
// written the way the start position writes it, so the image shows the window at its origin
// with its own colours.
TEST_F(Usb2Decisions, HirnOddMarginKeepsTheOrigin) {
    const int id = OpenInit("CCameraSHirnVyr");
    ASSERT_EQ(KYRSetROIFormat(id, 751, 479, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    int x = -1, y = -1;
    ASSERT_EQ(KYRGetStartPos(id, &x, &y), KYR_SUCCESS);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    linekit::ImageLook look = usb2test::HirnLook(751, 1);
    look.TakeSensor(cam.Model());
    ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
    const std::vector<uint8_t> img = FreshImage(id, 751, 479, 1);
    ASSERT_FALSE(img.empty());
    EXPECT_GE(linekit::FindFrame(img, cam.NextFrameNumber(), 0, 0, 751, 479, 1, false, true,
                                 cam.Brightness(), 1, look),
              0);
    ASSERT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
}

// Gorb's line-length register counts two clocks: the slowest readout writes 4095 / 2, and a
// 1.1 s exposure streams at the frame time its waits expect.
TEST_F(Usb2Decisions, GorbSlowestReadoutStreams) {
    const int id = OpenInit("CCameraSGorbVyr");
    ASSERT_EQ(KYRSetROIFormat(id, 128, 64, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 1100000, KYR_FALSE), KYR_SUCCESS);
    EXPECT_EQ(cam.SensorReg(0x300C), 2047);
    ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
    linekit::BackgroundReader reader(id, 128, 64, 1);
    EXPECT_TRUE(reader.WaitMore(3, 10000));
    int dropped = -1;
    ASSERT_EQ(KYRGetDroppedFrames(id, &dropped), KYR_SUCCESS);
    EXPECT_EQ(dropped, 0);
    ASSERT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
}

// Leaving the slowest readout after a window change takes the line length of the bandwidth for
// the new window; a bandwidth change writes the exposure's own lines (no 4095-line cap that a
// single exposure would keep).
TEST_F(Usb2Decisions, GorbLineLengthAndExposureFollowTheirSettings) {
    const int id = OpenInit("CCameraSGorbVyr");
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 700000, KYR_FALSE), KYR_SUCCESS);
    ASSERT_EQ(KYRSetROIFormat(id, 256, 128, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 20000, KYR_FALSE), KYR_SUCCESS);
    // 256 x 128 at 80 %: at least 256 + 210 clocks.
    EXPECT_EQ(Obj(id)->usPkg.load(), 466);
    EXPECT_EQ(cam.SensorReg(0x300C), 233);
    EXPECT_EQ(Obj(id)->iCMOSClk.load(), 48);

    ASSERT_EQ(KYRSetROIFormat(id, 728, 512, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 300000, KYR_FALSE), KYR_SUCCESS);
    cam.ClearRequests();
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_BANDWIDTH, 60, KYR_FALSE), KYR_SUCCESS);
    const int pkg = Obj(id)->usPkg.load();
    EXPECT_EQ(Last(Log(), 0x3012), (48 * 300000 - 29) / pkg);
    EXPECT_GT(Last(Log(), 0x3012), 4095);
}

// Each line's waits of a pass: the first read's (a 50 ms frame, an exposure of 10 and of 100 ms),
// a later read's after one done or not in time (a normal pass whose first wait was 77 ms, a long
// exposure), and the extra wait of a read still pending after a 77 ms wait.
TEST_F(Usb2Decisions, PassWaitsOfEachLine) {
    struct Case {
        const char* cls;
        int64_t firstShort, firstLong;  // -1: the line's own rule, tested with it
        uint32_t nextOk, nextMissed, longOk, longMissed;
        uint32_t extra, extraLong;
    };
    const Case cases[] = {
        {"CCameraSHirnUlb", 50, 100, 77, 77, 2000, 1, 20, 0},
        {"CCameraSDulkVyr", 50, 100, 77, 77, 2000, 1, 20, 0},
        {"CCameraSNispUlb", 52, 100, 77, 77, 2000, 2000, 200, 0},
        {"CCameraSGorbVyr", 55, 1100, 200, 200, 200, 200, 77, 200},
        {"CCameraSLurpUlb", -1, -1, 77, 0, 500, 500, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cls);
        const int id = OpenInit(c.cls);
        kyr::usb2::Usb2Frame& line = *Frame(id);
        if (c.firstShort >= 0) {
            line.lExposure = 10000;
            EXPECT_EQ(line.FirstWaitMs(50000), c.firstShort);
            line.lExposure = 100000;
            EXPECT_EQ(line.FirstWaitMs(50000), c.firstLong);
        }
        auto next = [&](bool longExp, bool lastOk) {
            const uint32_t last = longExp ? 2000 : 77;
            return line.NextWaitMs(kyr::ChunkWaits{
                .firstMs = last, .lastMs = last, .lastOk = lastOk, .longExp = longExp});
        };
        EXPECT_EQ(next(false, true), c.nextOk);
        EXPECT_EQ(next(false, false), c.nextMissed);
        EXPECT_EQ(next(true, true), c.longOk);
        EXPECT_EQ(next(true, false), c.longMissed);
        EXPECT_EQ(line.ExtraWaitMs(77, false), c.extra);
        EXPECT_EQ(line.ExtraWaitMs(77, true), c.extraLong);
        CloseUnplug(id);
    }
}

// The one-shot form's long-exposure read waits 2000 ms for each read until one is not in time;
// every later read of that pass is then only polled (1 ms), also after one that was done. (A
// frame of these lines is at most two reads today, so only the hook shows the rule.)
TEST_F(Usb2Decisions, OneShotLongReadPollsEveryReadAfterOneNotInTime) {
    const int id = OpenInit("CCameraSHirnUlb");
    const kyr::ChunkWaits first{.firstMs = 2000, .lastMs = 2000, .lastOk = true, .longExp = true};
    const struct {
        uint32_t lastMs;
        bool lastOk;
        uint32_t next;
    } cases[] = {{2000, true, 2000}, {2000, false, 1}, {1, true, 1}, {1, false, 1}};
    for (const auto& c : cases) {
        kyr::ChunkWaits w = first;
        w.lastMs = c.lastMs;
        w.lastOk = c.lastOk;
        EXPECT_EQ(kyr::hirn::kCapture.NextWaitMs(*Obj(id), w), c.next)
            << c.lastMs << (c.lastOk ? " done" : " not in time");
    }
}

}  // namespace

namespace {

// A stored clock the sensor does not run at is not taken: the class's clock stays, a 2 ms exposure
// is 2 ms on the camera, and the clock stored again at the next stop is the one it runs at. A
// clock the controller gives (Dulk, Nisp) is kept.
TEST_F(Usb2Decisions, StoredClockOnlyWhenTheSensorRunsAtIt) {
    struct Case {
        const char* cls;
        const char* record;
        int clock;  // the class's own
    };
    const Case cases[] = {{"CCameraSHirnVyr", "KYRHirnVyr", 30},
                          {"CCameraSHirnUlb", "KYRHirnUlb", 30},
                          {"CCameraSDulkVyr", "KYRDulkVyr", 24},
                          {"CCameraSNispUlb", "KYRNispUlb", 48},
                          {"CCameraSGorbVyr", "KYRGorbVyr", 48},
                          {"CCameraSFeshUlb", "KYRFeshUlb", 72}};
    for (const Case& c : cases) {
        for (const uint32_t stored : {7u, 24u, 40u, 1000000u}) {
            SCOPED_TRACE(std::string(c.cls) + " Fclk " + std::to_string(stored));
            ASSERT_TRUE(plat::settings::WriteDword(c.record, "Fclk", stored));
            const int id = Open(c.cls);
            const bool runs = c.clock == 30 || c.clock == 72 ? stored == static_cast<uint32_t>(c.clock)
                                                             : stored == 24 || stored == 48;
            EXPECT_EQ(Obj(id)->iCMOSClk.load(), runs ? static_cast<int>(stored) : c.clock);
            ASSERT_EQ(KYRInitCamera(id), KYR_SUCCESS);
            ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 2000, KYR_FALSE), KYR_SUCCESS);
            EXPECT_NEAR(static_cast<double>(cam.ExposureUs()), 2000.0, 100.0);
            ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
            ASSERT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
            uint32_t saved = 0;
            ASSERT_TRUE(plat::settings::ReadDword(c.record, "Fclk", &saved));
            EXPECT_EQ(saved, static_cast<uint32_t>(Obj(id)->iCMOSClk.load()));
            EXPECT_TRUE(saved == 24 || saved == 48 || saved == static_cast<uint32_t>(c.clock));
            CloseUnplug(id);
        }
    }
}

// The lines of an exposure never wrap: beyond 32 bits of clocks, below none, beyond 64 bits.
TEST(ClockLines, WideArithmetic) {
    EXPECT_EQ(kyr::timing::ClockLines(48, 100000000, -29, 1000), (4800000000ull - 29) / 1000);
    EXPECT_EQ(kyr::timing::ClockLines(30, 2000, -4, 721), (60000u - 4) / 721);
    EXPECT_EQ(kyr::timing::ClockLines(48, 0, -29, 1000), 0u);
    EXPECT_EQ(kyr::timing::ClockLines(48, 1, 180, 0), 228u);  // a line of no clock counts as one
    EXPECT_EQ(kyr::timing::ClockLines(UINT64_MAX, UINT64_MAX, 0, 1), UINT64_MAX);
}

}  // namespace
