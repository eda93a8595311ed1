// The capture and trigger threads of the Stov, Zorv and Wemb lines on the emulated cameras (scaled
// clock): the Stov line's FPGA register 0 through starts, stops, long-exposure mode, origin changes
// and hosts; its long exposures timed with FPGA register 11 and the sensor's hold writes; its
// re-send of a held frame; the EC synchronisation of the Wemb long exposure; the Zorv trigger
// thread (a 16-bit full frame in one read, a re-sent frame not counted as lost, a prompt stop, a
// single exposure that stays working).
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "camera/core/Logger.h"
#include "line_kit.h"

namespace {

using linekit::Mark;
using linekit::Writes;

// A register write of the log: FPGA (0xBD) or 16-bit sensor (0xA6), with its time from the first
// write kept.
struct Event {
    bool fpga;
    uint16_t reg;
    uint16_t value;
    int64_t ms;
};
bool operator==(const Event& a, const Event& b) {
    return a.fpga == b.fpga && a.reg == b.reg && a.value == b.value;
}
void PrintTo(const Event& e, std::ostream* os) {
    *os << (e.fpga ? "F" : "S") << e.reg << "=0x" << std::hex << e.value << std::dec << "@" << e.ms;
}
Event F(uint16_t reg, uint16_t value) {
    return {true, reg, value, 0};
}
Event S(uint16_t reg, uint16_t value) {
    return {false, reg, value, 0};
}

// The writes of the given registers (fpga, reg), times from the first of them.
std::vector<Event> Events(const std::vector<emu::LoggedRequest>& log,
                          const std::vector<std::pair<bool, uint16_t>>& regs) {
    std::vector<Event> out;
    uint64_t first = 0;
    for (const emu::LoggedRequest& r : log) {
        const bool fpga = r.request == 0xBD;
        if (!fpga && r.request != 0xA6)
            continue;
        if (std::find(regs.begin(), regs.end(), std::pair{fpga, r.value}) == regs.end())
            continue;
        if (out.empty())
            first = r.tickUs;
        out.push_back({fpga, r.value, r.index, static_cast<int64_t>((r.tickUs - first) / 1000)});
    }
    return out;
}

std::vector<uint16_t> Reg0Writes(const std::vector<emu::LoggedRequest>& log) {
    std::vector<uint16_t> out;
    for (const Event& e : Events(log, {{true, 0}}))
        out.push_back(e.value);
    return out;
}

int Count(const std::vector<emu::LoggedRequest>& log, uint8_t request, uint16_t value) {
    return static_cast<int>(std::count_if(log.begin(), log.end(), [&](const auto& r) {
        return r.request == request && r.value == value;
    }));
}

class ELineCapture : public linekit::LoggedLineTest {};

// ---------------------------------------------------------------------------------------------
// Stov: FPGA register 0, written whole

struct Reg0Case {
    const char* name;
    const char* cls;
    bool usb2;
    int bin;  // hardware-binned when above 1
    int exposureUs;
    std::vector<uint16_t> start, stop;
};
void PrintTo(const Reg0Case& c, std::ostream* os) {
    *os << c.name;
}

class ELineStovRegister0 : public ELineCapture, public ::testing::WithParamInterface<Reg0Case> {};

// A capture start re-applies the window (the FPGA stopped around the sensor's rows), then runs
// the FPGA; its end stops it. The running value is the host's (0x21, 0x61 on USB 2.0), with bit 1
// under hardware binning, 0xE1 in long-exposure mode; stopped is 0x31 (0xF1).
TEST_P(ELineStovRegister0, StartAndStop) {
    const Reg0Case& c = GetParam();
    const int id = OpenInit(c.cls, c.usb2);
    if (c.bin > 1) {
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_HARDWARE_BIN, 1, KYR_FALSE), KYR_SUCCESS);
    }
    ASSERT_EQ(KYRSetROIFormat(id, 320, 240, c.bin, KYR_IMG_RAW8), KYR_SUCCESS);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, c.exposureUs, KYR_FALSE), KYR_SUCCESS);
    cam.ClearRequests();
    ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
    if (c.exposureUs < 2000000) {
        ASSERT_FALSE(NextImage(id, 320, 240, 1).empty());
    } else {
        ASSERT_TRUE(WaitFor([&] { return cam.FpgaReg(11) == 1; }, 5000));
    }
    EXPECT_EQ(Reg0Writes(cam.Requests()), c.start);
    cam.ClearRequests();
    ASSERT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
    EXPECT_EQ(Reg0Writes(cam.Requests()), c.stop);
    EXPECT_FALSE(cam.Streaming());
    EXPECT_EQ(cam.SensorReg(0), 0);  // standby
}

INSTANTIATE_TEST_SUITE_P(
    Stov, ELineStovRegister0,
    ::testing::Values(
        Reg0Case{"Usb3", "CCameraSStovVyr_Pro", false, 1, 20000, {0x31, 0x21, 0x21}, {0x31}},
        Reg0Case{"Usb2", "CCameraSStovVyr_Pro", true, 1, 20000, {0x31, 0x61, 0x61}, {0x31}},
        Reg0Case{"HwBin2", "CCameraSStovUlb", false, 2, 20000, {0x31, 0x23, 0x23}, {0x31}},
        Reg0Case{"LongMode", "CCameraSStovGT", false, 1, 20000000, {0xF1, 0xE1, 0xE1}, {0xF1}},
        Reg0Case{
            "LongModeHwBin3", "CCameraSStovVyr_C", false, 3, 20000000, {0xF1, 0xE3, 0xE3}, {0xF1}}),
    [](const auto& info) { return std::string(info.param.name); });

// Long-exposure mode in and out while idle (the next start writes it again), and an origin change
// during video: the FPGA stopped while the sensor's rows change.
TEST_F(ELineCapture, StovRegister0WhileIdleAndDuringVideo) {
    const int id = OpenInit("CCameraSStovVyr_Pro");
    ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    cam.ClearRequests();
    ASSERT_TRUE(Obj(id)->SetExp(2000000, false));
    ASSERT_TRUE(Obj(id)->SetExp(1999999, false));
    EXPECT_EQ(Reg0Writes(cam.Requests()), (std::vector<uint16_t>{0xA1, 0x21}));
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 20000, KYR_FALSE), KYR_SUCCESS);
    ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
    ASSERT_FALSE(NextImage(id, 320, 240, 1).empty());
    cam.ClearRequests();
    ASSERT_EQ(KYRSetStartPos(id, 100, 50), KYR_SUCCESS);
    EXPECT_EQ(Reg0Writes(cam.Requests()), (std::vector<uint16_t>{0x31, 0x21}));
    EXPECT_EQ(cam.SensorReg(476), 50 + 32);
    const std::vector<uint8_t> img = FreshImage(id, 320, 240, 1);
    ASSERT_FALSE(img.empty());
    EXPECT_GE(linekit::FindFrame(img, cam.NextFrameNumber(), 100, 50, 320, 240, 1, false, true,
                                 cam.Brightness(), 1, {.bayer = cam.Model().bayer}),
              0);
    EXPECT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
}

// ---------------------------------------------------------------------------------------------
// Stov: long exposures

// 3 s: FPGA register 11 = 1, the sensor's hold (150 ms later with a frame memory: 17 = 0x3C40,
// 0 = 0x73; 10 ms later without: 0 = 0, after 96 = 17), fourteen 200 ms steps (one more without
// a frame memory), the sensor's restart, register 11 = 0; the first chunk waits 2 s.
TEST_F(ELineCapture, StovLongExposures) {
    struct Case {
        const char* cls;
        std::vector<Event> order;
        std::vector<int64_t> atLeastMs;  // from the register 11 pulse
    } const cases[] = {
        {"CCameraSStovUlb_Pro",
         {F(11, 1), S(17, 0x3C40), S(0, 0x73), S(0, 83), S(17, 0x3C43), S(0, 0x173), F(11, 0)},
         {0, 150, 150, 2950, 2950, 2951, 3000}},
        {"CCameraSStovVyr_C",
         {S(96, 17), F(11, 1), S(17, 0x3C40), S(0, 0), S(0, 83), S(17, 0x3C43), S(0, 0x173),
          F(11, 0)},
         {-100, 0, 10, 10, 3010, 3010, 3011, 3020}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cls);
        const int id = OpenInit(c.cls);
        ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 3000000, KYR_FALSE), KYR_SUCCESS);
        cam.ClearRequests();
        log.Clear();
        ASSERT_EQ(KYRStartExposure(id, KYR_FALSE), KYR_SUCCESS);
        ASSERT_EQ(WaitExposure(id, 15000), KYR_EXP_SUCCESS);
        std::vector<Event> t =
            Events(cam.Requests(), {{true, 11}, {false, 96}, {false, 17}, {false, 0}});
        // From the long exposure on (the stream start wakes the sensor before it).
        auto from = std::find(t.begin(), t.end(), c.order.front());
        ASSERT_NE(from, t.end());
        t.erase(t.begin(), from);
        auto to = std::find(t.begin(), t.end(), F(11, 0));
        ASSERT_NE(to, t.end());
        t.erase(to + 1, t.end());
        EXPECT_EQ(t, c.order);
        const int64_t t0 = std::find(t.begin(), t.end(), F(11, 1))->ms;
        ASSERT_EQ(t.size(), c.atLeastMs.size());
        for (size_t i = 0; i < t.size(); ++i)
            EXPECT_GE(t[i].ms - t0, c.atLeastMs[i]) << i;
        EXPECT_TRUE(log.Contains("wait:2000"));
        std::vector<uint8_t> img(320 * 240);
        EXPECT_EQ(KYRGetDataAfterExp(id, img.data(), static_cast<int32_t>(img.size())),
                  KYR_SUCCESS);
        CloseUnplug(id);
    }
}

// A stop ends the wait at the next step; the sensor restarts, the FPGA stops in long-exposure
// mode.
TEST_F(ELineCapture, StovStopDuringALongExposure) {
    const int id = OpenInit("CCameraSStovVyr");
    ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 20000000, KYR_FALSE), KYR_SUCCESS);
    ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
    ASSERT_TRUE(WaitFor([&] { return cam.FpgaReg(11) == 1; }, 5000));
    plat::Sleep(300);
    cam.ClearRequests();
    const uint64_t t0 = plat::GetTickCount64();
    ASSERT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
    EXPECT_LT(plat::GetTickCount64() - t0,
              10000u);  // not the 20 s (the stop also saves the settings)
    const std::vector<emu::LoggedRequest> requests = cam.Requests();
    const std::vector<Event> t = Events(requests, {{true, 11}, {true, 0}, {false, 0}});
    const std::vector<Event> closing{S(0, 83), S(0, 0x173), F(11, 0), F(0, 0xF1), S(0, 0)};
    ASSERT_GE(t.size(), closing.size());
    EXPECT_EQ(std::vector<Event>(t.end() - static_cast<long>(closing.size()), t.end()), closing);
    EXPECT_FALSE(cam.Streaming());
}

// A long-exposure frame that arrives short is sent again from the frame memory (register 24 = 1,
// written whole), without the status log line; the exposure is not made again.
TEST_F(ELineCapture, StovReSend) {
    const int id = OpenInit("CCameraSStovVyr_Pro");
    ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 2000000, KYR_FALSE), KYR_SUCCESS);
    cam.ShortFrames(1);
    cam.ClearRequests();
    ASSERT_EQ(KYRStartExposure(id, KYR_FALSE), KYR_SUCCESS);
    ASSERT_EQ(WaitExposure(id, 15000), KYR_EXP_SUCCESS);
    const std::vector<emu::LoggedRequest> requests = cam.Requests();
    EXPECT_EQ(Events(requests, {{true, 24}}), std::vector<Event>{F(24, 1)});
    EXPECT_EQ(Events(requests, {{true, 11}}), (std::vector<Event>{F(11, 1), F(11, 0)}));
    EXPECT_TRUE(log.Contains("Reload long exp data."));
    EXPECT_FALSE(log.Contains("Buffer status"));
    std::vector<uint8_t> img(320 * 240);
    EXPECT_EQ(KYRGetDataAfterExp(id, img.data(), static_cast<int32_t>(img.size())), KYR_SUCCESS);
}

// Each long exposure may have its frame sent again up to three times: a second exposure after
// three re-sends is sent again too.
TEST_F(ELineCapture, StovReSendsCountPerExposure) {
    const int id = OpenInit("CCameraSStovUlb_Pro");
    ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 2000000, KYR_FALSE), KYR_SUCCESS);
    cam.ShortFrames(3);  // the frame and its first two re-sends
    cam.ClearRequests();
    ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
    ASSERT_FALSE(NextImage(id, 320, 240, 1, 15000).empty());
    cam.ShortFrames(1);
    ASSERT_FALSE(NextImage(id, 320, 240, 1, 15000).empty());
    EXPECT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
    EXPECT_EQ(Events(cam.Requests(), {{true, 24}}).size(), 4u);
    EXPECT_FALSE(log.Contains("reload failed"));
}

// ---------------------------------------------------------------------------------------------
// EC synchronisation (Wemb; Zorv has the same steps on 0x19E)

struct SyncCase {
    const char* name;
    int restartsNeeded;  // FPGA starts that miss the sync (the stream's first); < 0: every one
    bool exposed;
};
void PrintTo(const SyncCase& c, std::ostream* os) {
    *os << c.name;
}

class ELineEcSync : public ELineCapture, public ::testing::WithParamInterface<SyncCase> {};

// A sync at the first to the fifth read runs the exposure (1.2 s: the hold write 0x1EE = 5 at the
// fourth step, register 25 at the fifth; at the end 0x1EE = 1); one at the sixth read does not.
TEST_P(ELineEcSync, WembSnap) {
    const SyncCase& c = GetParam();
    const int id = OpenInit("CCameraSWembVyr_Pro");
    ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 1200000, KYR_FALSE), KYR_SUCCESS);
    cam.EcSyncMissStarts(c.restartsNeeded);
    cam.ClearRequests();
    ASSERT_EQ(KYRStartExposure(id, KYR_FALSE), KYR_SUCCESS);
    EXPECT_EQ(WaitExposure(id, 10000), c.exposed ? KYR_EXP_SUCCESS : KYR_EXP_FAILED);
    const std::vector<emu::LoggedRequest> requests = cam.Requests();
    EXPECT_EQ(Count(requests, 0xBC, 35), c.exposed ? c.restartsNeeded + 1 : 6);
    EXPECT_EQ(log.Contains("Long exposure EC sync failed."), !c.exposed);
    std::vector<Mark> t =
        linekit::Timeline(Writes(requests), {{true, 11}, {true, 25}, {false, 0x1EE}});
    const auto pulse = std::find_if(t.begin(), t.end(), [](const Mark& m) {
        return m.fpga && m.reg == 11 && (m.value & 1) != 0;
    });
    ASSERT_EQ(pulse != t.end(), c.exposed);
    if (c.exposed) {
        const int64_t t0 = pulse->ms;
        t.erase(t.begin(), pulse);
        // Up to the exposure's end (the stop holds the sensor again after it).
        const auto end = std::find_if(t.begin(), t.end(), [](const Mark& m) {
            return m.fpga && m.reg == 11 && (m.value & 1) == 0;
        });
        ASSERT_NE(end, t.end());
        t.erase(end + 1, t.end());
        const std::vector<std::pair<uint16_t, int>> order{{11, 1},    {0x1EE, 5}, {25, 1}, {25, 0},
                                                          {0x1EE, 1}, {11, 1},    {11, 0}};
        const std::vector<int64_t> atLeast{0, 600, 800, 1000, 1100, 1200, 1200};
        ASSERT_EQ(t.size(), order.size());
        for (size_t i = 0; i < t.size(); ++i) {
            const uint8_t mask = !t[i].fpga ? 0xFF : t[i].reg == 11 ? 0x11 : 0x01;
            EXPECT_EQ(t[i].reg, order[i].first) << i;
            EXPECT_EQ(t[i].value & mask, order[i].second) << i;
            EXPECT_GE(t[i].ms - t0, atLeast[i]) << i;
        }
    }
    EXPECT_FALSE(cam.Streaming());
    EXPECT_EQ(cam.SensorReg(0x1EE), 5);  // held
}

INSTANTIATE_TEST_SUITE_P(Wemb, ELineEcSync,
                         ::testing::Values(SyncCase{"AtTheFirstRead", 0, true},
                                           SyncCase{"AtTheFifthRead", 4, true},
                                           SyncCase{"AtTheSixthRead", 5, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Zorv: the trigger thread

class ELineZorvTrigger : public ELineCapture {
protected:
    // Trigger mode (soft edge) and the thread started; true once the FPGA runs.
    bool StartTriggered(int id) {
        EXPECT_EQ(KYRSetCameraMode(id, KYR_MODE_TRIG_SOFT_EDGE), KYR_SUCCESS);
        EXPECT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
        return WaitFor([&] { return cam.Streaming() && (cam.FpgaReg(0) & 0x10) == 0; }, 5000);
    }
    static void Trigger(int id) {
        ASSERT_EQ(KYRSendSoftTrigger(id, KYR_TRUE), KYR_SUCCESS);
        ASSERT_EQ(KYRSendSoftTrigger(id, KYR_FALSE), KYR_SUCCESS);
    }
};

// The largest frame: 9576 x 6388 x 2 = 122,342,976 bytes, one read for the trigger's frame.
TEST_F(ELineZorvTrigger, FullSixteenBitFrame) {
    const int id = OpenInit("CCameraSZorvUlb_Pro");
    ASSERT_EQ(KYRSetROIFormat(id, 9576, 6388, 1, KYR_IMG_RAW16), KYR_SUCCESS);
    EXPECT_EQ(cam.FrameBytes(), 122342976);
    ASSERT_TRUE(StartTriggered(id));
    Trigger(id);
    const std::vector<uint8_t> img = NextImage(id, 9576, 6388, 2, 20000);
    ASSERT_FALSE(img.empty());
    const uint32_t next = cam.NextFrameNumber();
    bool found = false;
    for (uint32_t f = next; f + 5 > next && !found; --f) {
        found = true;
        for (int k = 0; k < 32 && found; ++k) {
            const int c = 5 + (k * 997) % 9560, r = 3 + (k * 331) % 6380;
            const size_t at = (static_cast<size_t>(r) * 9576 + c) * 2;
            found = (img[at] | img[at + 1] << 8) ==
                    emu::PatternPixel(f, c, r, 16, false, cam.Brightness());
        }
        if (f == 0)
            break;
    }
    EXPECT_TRUE(found);
    EXPECT_TRUE(log.Contains("Ext Trig:Get one Frame."));
    EXPECT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
}

// A frame that arrives short is sent again from the frame memory (register 24 bit 0) and does not
// count as dropped.
TEST_F(ELineZorvTrigger, ReSentFrameNotCounted) {
    const int id = OpenInit("CCameraSZorvVyr_Pro");
    ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    ASSERT_TRUE(StartTriggered(id));
    cam.ShortFrames(1);
    cam.ClearRequests();
    Trigger(id);
    EXPECT_FALSE(NextImage(id, 320, 240, 1).empty());
    int dropped = -1;
    ASSERT_EQ(KYRGetDroppedFrames(id, &dropped), KYR_SUCCESS);
    EXPECT_EQ(dropped, 0);
    const std::vector<linekit::RegWrite> resend =
        linekit::WritesTo(Writes(cam.Requests()), true, 24);
    EXPECT_EQ(
        std::count_if(resend.begin(), resend.end(), [](const auto& w) { return w.value & 1; }), 1);
    EXPECT_TRUE(log.Contains("Buffer status:"));
    EXPECT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
}

// Without a trigger nothing comes; the thread stops within a second; a single exposure in trigger
// mode stays working while the thread runs and fails once it is stopped.
TEST_F(ELineZorvTrigger, NoTriggerStopAndSingleExposure) {
    const int id = OpenInit("CCameraSZorvVyr_Pro");
    ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    ASSERT_TRUE(StartTriggered(id));
    EXPECT_TRUE(NextImage(id, 320, 240, 1, 300).empty());
    const uint64_t t0 = plat::GetTickCount64();
    ASSERT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
    EXPECT_LT(plat::GetTickCount64() - t0, 5000u);  // the stop also saves the settings
    int dropped = -1;
    ASSERT_EQ(KYRGetDroppedFrames(id, &dropped), KYR_SUCCESS);
    EXPECT_EQ(dropped, 0);
    EXPECT_EQ(cam.SensorReg(0x19E), 5);
    EXPECT_EQ(cam.SensorReg(0x00) & 1, 1);

    ASSERT_EQ(KYRStartExposure(id, KYR_FALSE), KYR_SUCCESS);
    plat::Sleep(300);
    KYR_EXPOSURE_STATUS s = KYR_EXP_IDLE;
    ASSERT_EQ(KYRGetExpStatus(id, &s), KYR_SUCCESS);
    EXPECT_EQ(s, KYR_EXP_WORKING);
    ASSERT_EQ(KYRStopExposure(id), KYR_SUCCESS);
    ASSERT_EQ(KYRGetExpStatus(id, &s), KYR_SUCCESS);
    EXPECT_EQ(s, KYR_EXP_FAILED);
}

}  // namespace
