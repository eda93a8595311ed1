// The Wesp, Vunk and Zaft cameras end to end through the exported functions on the emulated
// camera (video, single and long exposures, trigger modes refused), hardware bin 2 and the stored
// hardware-bin flag, and their capture thread from the request log and the log on the scaled
// clock: FPGA register 0 and 11 written whole, the long exposure's steps, short frames, a failed
// long single exposure, and the stream restart after empty passes.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "camera/core/Logger.h"
#include "line_kit.h"
#include "platform/settings/settings.h"

namespace {

using linekit::EndToEndCase;
using linekit::LineTest;
using linekit::RegWrite;
using linekit::Writes;
using linekit::WritesTo;

class WespZaftEndToEnd : public LineTest, public ::testing::WithParamInterface<EndToEndCase> {};

TEST_P(WespZaftEndToEnd, OpenStreamSnapLongExposureTrigger) {
    RunEndToEnd(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Classes, WespZaftEndToEnd,
    ::testing::Values(
        EndToEndCase{.cls = "CCameraSWespVyr"},
        EndToEndCase{.cls = "CCameraSWespVyr_C", .usb2Host = true, .bin = 2},
        EndToEndCase{.cls = "CCameraSVunkVyr", .bin = 2},
        EndToEndCase{.cls = "CCameraSVunkVyr_C", .usb2Host = true, .type = KYR_IMG_RAW16},
        EndToEndCase{
            .cls = "CCameraSZaftVyr", .width = 160, .height = 120, .bin = 3, .exposureUs = 50000},
        EndToEndCase{.cls = "CCameraSZaftVyr",
                     .width = 160,
                     .height = 120,
                     .bin = 4,
                     .type = KYR_IMG_RAW16}),
    [](const auto& info) {
        const EndToEndCase& c = info.param;
        return std::string(c.cls + 8) + (c.usb2Host ? "_Usb2" : "") + "_Bin" +
               std::to_string(c.bin) + (c.type == KYR_IMG_RAW16 ? "_Raw16" : "_Raw8");
    });

class WespZaftStream : public LineTest {
protected:
    void SetUp() override {
        LineTest::SetUp();
        g_bDebugPrint = true;
    }
    void TearDown() override {
        g_bDebugPrint = false;
        LineTest::TearDown();
    }
    kyrtest::LogCapture log;
};

// Hardware bin 2 on the Wesp and Vunk cameras: the sensor bins 2 x 2 and the camera sends the
// binned window (the Vunk's binned image begins 4 sensor columns right of the origin). The Zaft
// sensor never bins: a stored "HardwareBin" is dropped and bin 2 streams the whole window, binned
// in software.
TEST_F(WespZaftStream, HardwareBin2AndTheStoredFlag) {
    struct Case {
        const char* cls;
        const char* shortName;  // "HardwareBin" stored in its settings first (or none)
        bool sensorBins;
        int columnShift;  // sensor columns between the origin and the binned image
    } const cases[] = {{"CCameraSWespVyr", nullptr, true, 0},
                       {"CCameraSVunkVyr_C", nullptr, true, 4},
                       {"CCameraSZaftVyr", "KYRZaftVyr", false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cls);
        if (c.shortName != nullptr) {
            plat::settings::Writer w(c.shortName);
            const uint8_t on = 1;
            w.Bytes("HardwareBin", &on, 1);
            ASSERT_TRUE(w.Commit());
        }
        const int id = OpenInit(c.cls);
        if (c.sensorBins) {
            ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_HARDWARE_BIN, 1, KYR_FALSE), KYR_SUCCESS);
        }
        EXPECT_EQ(Obj(id)->bHardwareBin.load(), c.sensorBins);
        const int w = 160, h = 120;
        ASSERT_EQ(KYRSetROIFormat(id, w, h, 2, KYR_IMG_RAW8), KYR_SUCCESS);
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 20000, KYR_FALSE), KYR_SUCCESS);
        EXPECT_EQ(cam.FrameWidth(), c.sensorBins ? w : 2 * w);
        EXPECT_EQ(cam.FrameHeight(), c.sensorBins ? h : 2 * h);
        int x = 0, y = 0;
        ASSERT_EQ(KYRGetStartPos(id, &x, &y), KYR_SUCCESS);
        ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
        const std::vector<uint8_t> img = FreshImage(id, w, h, 1);
        ASSERT_FALSE(img.empty());
        if (c.sensorBins) {
            // The sensor's 2 x 2 bin keeps the Bayer phase: pixel i of a row shows sensor pixel
            // (i & ~1) x 2 + (i & 1) of the binned image.
            auto site = [](int i) { return static_cast<uint32_t>((i & ~1) * 2 + (i & 1)); };
            bool found = false;
            for (uint32_t f = cam.NextFrameNumber(); f + 20 > cam.NextFrameNumber() && !found;
                 --f) {
                bool all = true;
                for (int k = 0; k < 32 && all; ++k) {
                    const int col = 4 + (k * 37) % (w - 8), row = 2 + (k * 53) % (h - 4);
                    all = img[static_cast<size_t>(row) * w + col] ==
                          emu::PatternPixel(f, 2 * x + c.columnShift + site(col), 2 * y + site(row),
                                            8, true);
                }
                found = all;
                if (f == 0)
                    break;
            }
            EXPECT_TRUE(found) << "no frame of the sensor-binned window";
        } else {
            EXPECT_GE(
                linekit::FindFrame(img, cam.NextFrameNumber(), 2 * x, 2 * y, w, h, 2, false, true),
                0);
        }
        ASSERT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
        CloseUnplug(id);
    }
}

// The whole Wesp frame at 16 bits, 2,545,408 bytes (three reads, the last of 448,256 bytes), on
// the clock's own pace (a single exposure has 1 s for its frame): video and a single exposure.
TEST_F(WespZaftStream, WholeFrameAt16Bits) {
    kyrtest::ScopedTimeScale realTime{1.0};
    const int id = OpenInit("CCameraSWespVyr");
    const int w = 1304, h = 976;
    ASSERT_EQ(KYRSetROIFormat(id, w, h, 1, KYR_IMG_RAW16), KYR_SUCCESS);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 20000, KYR_FALSE), KYR_SUCCESS);
    EXPECT_EQ(cam.FrameBytes(), 2545408);
    ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
    const std::vector<uint8_t> img = FreshImage(id, w, h, 2);
    ASSERT_FALSE(img.empty());
    EXPECT_GE(linekit::FindFrame(img, cam.NextFrameNumber(), 0, 0, w, h, 1, true, true), 0);
    ASSERT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
    ASSERT_EQ(KYRStartExposure(id, KYR_FALSE), KYR_SUCCESS);
    ASSERT_EQ(WaitExposure(id, 10000), KYR_EXP_SUCCESS);
    std::vector<uint8_t> snap(img.size());
    ASSERT_EQ(KYRGetDataAfterExp(id, snap.data(), static_cast<int32_t>(snap.size())), KYR_SUCCESS);
    EXPECT_GE(linekit::FindFrame(snap, cam.NextFrameNumber(), 0, 0, w, h, 1, true, true), 0);
}

// A long single exposure from the request log: register 0 whole (stopped 0xF1, running 0xE1),
// register 11 whole around the exposure, the Wesp's 0x305C mark, the exposure's length (one pause
// up to 1 s, 200-ms steps beyond), and no FPGA register read at all.
TEST_F(WespZaftStream, LongExposureRegistersAndSteps) {
    // A mark: FPGA register 0 or 11, or the Wesp sensor's 0x305C (fpga false), its value whole.
    using Mark = std::tuple<bool, uint16_t, uint8_t>;
    const Mark stop{true, 0, 0xF1}, run{true, 0, 0xE1}, up{true, 11, 1}, down{true, 11, 0},
        mark{false, 0x305C, 0x10}, unmark{false, 0x305C, 0x20};
    struct Case {
        const char* cls;
        int exposureUs;
        std::vector<std::pair<Mark, int64_t>> marks;  // with the earliest time, ms
    };
    const Case cases[] = {
        {"CCameraSWespVyr",
         1000000,
         {{stop, 0}, {run, 0}, {mark, 0}, {up, 0}, {unmark, 1000}, {down, 1000}, {stop, 1000}}},
        {"CCameraSWespVyr_C",
         1001000,
         {{stop, 0}, {run, 0}, {mark, 0}, {up, 0}, {unmark, 1000}, {down, 1000}, {stop, 1000}}},
        {"CCameraSVunkVyr", 1000000, {{stop, 0}, {run, 0}, {up, 0}, {down, 1000}, {stop, 1000}}},
        {"CCameraSZaftVyr", 1500000, {{stop, 0}, {run, 0}, {up, 0}, {down, 1400}, {stop, 1400}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cls);
        const int id = OpenInit(c.cls);
        ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, c.exposureUs, KYR_FALSE), KYR_SUCCESS);
        cam.ClearRequests();
        ASSERT_EQ(KYRStartExposure(id, KYR_FALSE), KYR_SUCCESS);
        ASSERT_EQ(WaitExposure(id, 10000), KYR_EXP_SUCCESS);
        const auto t =
            linekit::Timeline(Writes(cam.Requests()), {{true, 0}, {true, 11}, {false, 0x305C}});
        std::vector<Mark> order, want;
        for (const linekit::Mark& m : t)
            order.emplace_back(m.fpga, m.reg, m.value);
        for (const auto& m : c.marks)
            want.push_back(m.first);
        ASSERT_EQ(order, want);
        for (size_t i = 0; i < t.size(); ++i)
            EXPECT_GE(t[i].ms, c.marks[i].second) << i;
        for (const auto& r : cam.Requests())
            EXPECT_NE(r.request, REQ_READ_FPGA) << "register " << r.value;
        CloseUnplug(id);
    }
}

// A change of the exposure ends a stepped long exposure at the next 200-ms step; an exposure of up
// to 1 s is one pause that the change does not cut short. In video both buffers take long frames
// in turn: each image is a whole, later frame.
TEST_F(WespZaftStream, LongExposureWaitAndVideo) {
    struct Case {
        int exposureUs;
        bool cut;
    } const cases[] = {{1000000, false}, {3000000, true}};
    const int id = OpenInit("CCameraSWespVyr");
    ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exposureUs);
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, c.exposureUs, KYR_FALSE), KYR_SUCCESS);
        cam.ClearRequests();
        ASSERT_EQ(KYRStartExposure(id, KYR_FALSE), KYR_SUCCESS);
        ASSERT_TRUE(WaitFor([&] { return (cam.FpgaReg(11) & 1) != 0; }, 5000));
        plat::Sleep(100);
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, c.exposureUs + 500000, KYR_FALSE),
                  KYR_SUCCESS);
        WaitExposure(id, 10000);
        const auto w = WritesTo(Writes(cam.Requests()), true, 11);
        ASSERT_EQ(w.size(), 2u);
        const uint64_t ms = (w[1].tickUs - w[0].tickUs) / 1000;
        if (c.cut) {
            EXPECT_LT(ms, 2500u);
        } else {
            EXPECT_GE(ms, 1000u);
        }
    }
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 1200000, KYR_FALSE), KYR_SUCCESS);
    int x = 0, y = 0;
    ASSERT_EQ(KYRGetStartPos(id, &x, &y), KYR_SUCCESS);
    ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
    int64_t last = -1;
    for (int i = 0; i < 3; ++i) {
        const std::vector<uint8_t> img = NextImage(id, 320, 240, 1, 10000);
        ASSERT_FALSE(img.empty()) << i;
        const int64_t f =
            linekit::FindFrame(img, cam.NextFrameNumber(), x, y, 320, 240, 1, false, true);
        ASSERT_GE(f, 0) << i;
        EXPECT_GT(f, last);
        last = f;
    }
    ASSERT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
}

// A frame that arrives short is logged twice on the Wesp camera, once on the others, and dropped.
TEST_F(WespZaftStream, ShortFrameLogged) {
    for (const auto& [cls, twice] : {std::pair{"CCameraSWespVyr", true},
                                     {"CCameraSVunkVyr", false},
                                     {"CCameraSZaftVyr", false}}) {
        SCOPED_TRACE(cls);
        const int id = OpenInit(cls);
        ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 20000, KYR_FALSE), KYR_SUCCESS);
        ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
        {
            linekit::BackgroundReader reader(id, 320, 240, 1);
            ASSERT_TRUE(reader.WaitMore(1, 5000));
            log.Clear();
            cam.ShortFrames(1);
            EXPECT_TRUE(WaitFor([&] { return log.Contains("drop frames:"); }, 5000));
            EXPECT_TRUE(reader.WaitMore(2, 5000));
        }
        ASSERT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
        const std::string text = log.Text();
        auto count = [&](const std::string& part) {
            int n = 0;
            for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
                ++n;
            return n;
        };
        EXPECT_EQ(count("frametime:"), twice ? 2 : 1);
        EXPECT_EQ(count("us waittime:"), 1);
        CloseUnplug(id);
    }
}

// A long single exposure whose frame never comes fails without a device reset; the failed waits
// of its long-exposure pass name the chunk alone.
TEST_F(WespZaftStream, FailedLongSnapWithoutDeviceReset) {
    for (const char* cls : {"CCameraSWespVyr", "CCameraSZaftVyr"}) {
        SCOPED_TRACE(cls);
        const int id = OpenInit(cls);
        ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 1200000, KYR_FALSE), KYR_SUCCESS);
        cam.DropFrames(1);
        log.Clear();
        ASSERT_EQ(KYRStartExposure(id, KYR_FALSE), KYR_SUCCESS);
        EXPECT_EQ(WaitExposure(id, 10000), KYR_EXP_FAILED);
        EXPECT_TRUE(log.Contains("wait for xfer error:0\n"));
        EXPECT_TRUE(log.Contains("snap Exp: EXP_FAILED"));
        EXPECT_FALSE(log.Contains("ResetDevice"));
        EXPECT_FALSE(cam.Streaming());
        // The next one succeeds.
        ASSERT_EQ(KYRStartExposure(id, KYR_FALSE), KYR_SUCCESS);
        EXPECT_EQ(WaitExposure(id, 10000), KYR_EXP_SUCCESS);
        CloseUnplug(id);
    }
}

// Four passes that bring nothing reset the device and restart the stream with register 0 whole:
// stopped, standby, stream off; then stream on, the sensor awake, 10 ms, running. Frames come
// again.
TEST_F(WespZaftStream, EmptyPassesRestartTheStream) {
    for (const char* cls : {"CCameraSWespVyr", "CCameraSZaftVyr"}) {
        SCOPED_TRACE(cls);
        const int id = OpenInit(cls);
        ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 20000, KYR_FALSE), KYR_SUCCESS);
        ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
        ASSERT_FALSE(NextImage(id, 320, 240, 1).empty());
        cam.ClearRequests();
        log.Clear();
        cam.Stall(true);  // every read fails at once until the device is reset
        ASSERT_TRUE(WaitFor([&] { return log.Contains("no frame more than 5, reset!"); }, 5000));
        EXPECT_TRUE(log.Contains("nothing get count:4"));
        for (int i = 0; i < 3; ++i)
            ASSERT_FALSE(NextImage(id, 320, 240, 1).empty());
        ASSERT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
        // The restart: the requests that follow the stall up to the output running again.
        struct Step {
            uint8_t request;  // 0xBD FPGA, 0xB6 sensor, else a plain request
            uint16_t reg;
            uint8_t value;
        };
        const Step want[] = {{REQ_WRITE_FPGA, 0, 0x31}, {0xB6, 0x3000, 1},
                             {REQ_STOP_STREAM, 0, 0},   {REQ_START_STREAM, 0, 0},
                             {0xB6, 0x3000, 0},         {REQ_WRITE_FPGA, 0, 0x21}};
        std::vector<emu::LoggedRequest> got;
        for (const auto& r : cam.Requests()) {
            if (r.request == REQ_WRITE_FPGA || r.request == 0xB6 || r.request == REQ_STOP_STREAM ||
                r.request == REQ_START_STREAM)
                got.push_back(r);
        }
        ASSERT_GE(got.size(), std::size(want));
        for (size_t i = 0; i < std::size(want); ++i) {
            EXPECT_EQ(got[i].request, want[i].request) << i;
            if (want[i].request == REQ_WRITE_FPGA || want[i].request == 0xB6) {
                EXPECT_EQ(got[i].value, want[i].reg) << i;
                EXPECT_EQ(got[i].index & 0xFF, want[i].value) << i;
            }
        }
        EXPECT_GE(got[5].tickUs - got[4].tickUs, 10000u);
        CloseUnplug(id);
    }
}

}  // namespace
