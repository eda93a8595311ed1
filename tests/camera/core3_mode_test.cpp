// Camera modes, trigger outputs, soft trigger, guide pulses and the end of a single exposure,
// through the exported functions on an emulated camera.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core3_fixture.h"

using core3test::EmuCamera;
using core3test::FpgaWrites;
using core3test::RequestsOf;
using core3test::ThreadKind;

namespace {

// An emulated colour camera whose FPGA version byte (register 28) is `fpga`.
class ModeCamera : public EmuCamera<CCameraBase> {
public:
    // The version goes in through the base's beforeOpen hook, which runs after the camera is
    // plugged and before it is enumerated, opened and initialised. Poking register 28 on an
    // already constructed camera would come too late for whatever reads it while opening.
    explicit ModeCamera(uint8_t fpga, ThreadKind threads = ThreadKind::Idle)
        : EmuCamera(
              "FluvVyr", {}, [fpga](emu::Camera& c) { c.PokeFpgaReg(28, fpga); }, threads) {}
};

// Returns the reported modes up to and including the KYR_MODE_END terminator, which is why the
// expected lists end in -1. If the terminator is missing, the whole array comes back and the
// comparison fails.
std::vector<int> SupportedModes(int id) {
    KYR_SUPPORTED_MODE m{};
    // 99 is no mode, so an entry the call leaves unwritten shows up; left at zero it would pass
    // for mode 0.
    for (auto& v : m.SupportedCameraMode)
        v = 99;
    EXPECT_EQ(KYRGetCameraSupportMode(id, &m), KYR_SUCCESS);
    std::vector<int> out;
    for (int v : m.SupportedCameraMode) {
        out.push_back(v);
        if (v == KYR_MODE_END)
            break;
    }
    return out;
}

struct SupportCase {
    uint8_t fpga;
    std::vector<int> modes;
    // Need not be complete: the 0xA0 row, for instance, leaves out -1.
    std::vector<int> refused;  // modes answered with KYR_ERROR_INVALID_MODE
};

TEST(CameraModeSupport, FpgaVersionDecidesTheModes) {
    // 0x9F and 0xA0 sit on either side of a boundary: one step of the version byte adds modes 1 to
    // 3. 0xB0 still gives the same list as 0xA0, and 0xC0 adds modes 4 to 6.
    const SupportCase cases[] = {
        {0x9F, {0, -1}, {1, 2, 3, 4, 5, 6, 7, -1}},
        {0xA0, {0, 1, 2, 3, -1}, {4, 5, 6, 7}},
        {0xB0, {0, 1, 2, 3, -1}, {4, 5, 6, 7, 100}},
        {0xC0, {0, 1, 2, 3, 4, 5, 6, -1}, {7, -1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "FPGA 0x" << std::hex << int(c.fpga));
        ModeCamera cam(c.fpga);
        ASSERT_TRUE(cam.Opened());
        EXPECT_EQ(SupportedModes(cam.Id()), c.modes);
        // Cleared once before both the refused modes and the change to mode 0, so the empty log
        // below proves that neither sent a request.
        cam.Emu().ClearRequests();
        for (int m : c.refused) {
            EXPECT_EQ(KYRSetCameraMode(cam.Id(), static_cast<KYR_CAMERA_MODE>(m)),
                      KYR_ERROR_INVALID_MODE)
                << m;
        }
        // Mode 0 on a camera in mode 0: accepted, nothing sent.
        EXPECT_EQ(KYRSetCameraMode(cam.Id(), KYR_MODE_NORMAL), KYR_SUCCESS);
        EXPECT_TRUE(cam.Emu().Requests().empty());
        // Starts from a value the camera must not report, so a call that succeeds without writing
        // the mode fails the next check.
        KYR_CAMERA_MODE mode = KYR_MODE_END;
        EXPECT_EQ(KYRGetCameraMode(cam.Id(), &mode), KYR_SUCCESS);
        EXPECT_EQ(mode, KYR_MODE_NORMAL);
    }
}

// Register 40 bits of each mode: 0 external, 2 trigger, 4 family B, 5 inverted.
constexpr uint8_t kReg40Bits[7] = {0x00, 0x04, 0x05, 0x25, 0x14, 0x15, 0x35};

TEST(CameraModeRegisters, EveryTransitionProgramsRegisters0And40) {
    // One camera serves all 42 ordered pairs, so registers carry over from pair to pair and bits
    // left behind by an earlier mode would be noticed.
    ModeCamera cam(0xC0);
    ASSERT_TRUE(cam.Opened());
    const int id = cam.Id();
    for (int from = 0; from <= 6; ++from) {
        for (int to = 0; to <= 6; ++to) {
            if (from == to)
                continue;
            SCOPED_TRACE(testing::Message() << from << " -> " << to);
            ASSERT_EQ(KYRSetCameraMode(id, static_cast<KYR_CAMERA_MODE>(from)), KYR_SUCCESS);
            // Read after the change to the starting mode, so only the transition under test is
            // counted.
            const int expBefore = cam.Cam().expCalls.load();
            ASSERT_EQ(KYRSetCameraMode(id, static_cast<KYR_CAMERA_MODE>(to)), KYR_SUCCESS);
            const uint8_t r40 = cam.Emu().FpgaReg(40);
            const uint8_t r0 = cam.Emu().FpgaReg(0);
            if (to == 0) {
                // Back to free running: trigger and input cleared, family and polarity kept.
                EXPECT_EQ(r40 & 0x05, 0);
                // Example: from mode 6 (0x35) to mode 0, bits 0 and 2 go and 0x30 stays.
                EXPECT_EQ(r40 & 0x30, kReg40Bits[from] & 0x30);
                EXPECT_EQ(r0 & 0x80, 0);
            } else {
                // Equality under the mask checks cleared bits as well as set ones: from mode 6 to
                // mode 1, 0x35 must become 0x04. Bit 1 is outside the mask because it does not
                // belong to the mode.
                EXPECT_EQ(r40 & 0x35, kReg40Bits[to]);
                EXPECT_EQ(r0 & 0x80, 0x80);
            }
            EXPECT_EQ(r0 & 0x10, 0x10);                           // the FPGA's output is stopped
            EXPECT_EQ(cam.Cam().expCalls.load(), expBefore + 1);  // exposure re-programmed
            KYR_CAMERA_MODE mode = KYR_MODE_END;
            KYRGetCameraMode(id, &mode);
            EXPECT_EQ(mode, to);
        }
    }
}

TEST(CameraModeRegisters, SequenceIsStopThenRegister0ThenRegister40BitByBit) {
    ModeCamera cam(0xC0);
    ASSERT_TRUE(cam.Opened());
    cam.Emu().PokeFpgaReg(40, 0x02);  // bit 1 belongs to the exposure setting: left alone
    cam.Emu().ClearRequests();
    ASSERT_EQ(KYRSetCameraMode(cam.Id(), KYR_MODE_TRIG_LEVEL_INV), KYR_SUCCESS);
    const auto log = cam.Emu().Requests();
    std::vector<std::pair<int, uint8_t>> writes;  // (register, value) of the writes to 0 and 40
    for (const auto& r : log) {
        // In a 0xBD request the value field holds the register number and the index field the byte
        // written.
        if (r.request == 0xBD && (r.value == 0 || r.value == 40))
            writes.push_back({r.value, r.index & 0xFF});
    }
    // Two writes to register 0 and four to register 40. This has to be an ASSERT, because the
    // checks below index into the vector.
    ASSERT_EQ(writes.size(), 6u);
    // Register 0: the stop bit first, then the trigger bit on top of it.
    EXPECT_EQ(writes[0].first, 0);
    // Mask 0x90 covers the stop bit (0x10) and the trigger bit (0x80): the first write must stop
    // the output while the trigger bit is still clear.
    EXPECT_EQ(writes[0].second & 0x90, 0x10);
    EXPECT_EQ(writes[1].first, 0);
    EXPECT_EQ(writes[1].second, writes[0].second | 0x80);
    // Register 40: one bit per write, in bit order 0, 2, 4, 5.
    using Writes = std::vector<std::pair<int, uint8_t>>;
    // From the poked 0x02: adding 0x01 gives 0x03, 0x04 gives 0x07, 0x10 gives 0x17 and 0x20 gives
    // 0x37. Bit 1 survives every step.
    const Writes reg40 = {{40, 0x03}, {40, 0x07}, {40, 0x17}, {40, 0x37}};
    EXPECT_EQ(Writes(writes.begin() + 2, writes.end()), reg40);
    // Each write is preceded by a read of its register (read-modify-write).
    EXPECT_EQ(RequestsOf(log, 0xBC).size(), 6u);
}

TEST(CameraModeRegisters, NormalModeFollowsLongExposureInRegister0) {
    ModeCamera cam(0xC0);
    ASSERT_TRUE(cam.Opened());
    ASSERT_EQ(KYRSetCameraMode(cam.Id(), KYR_MODE_TRIG_EDGE), KYR_SUCCESS);
    // Set by hand, because TestCam's SetExp only stores the exposure and leaves this flag alone.
    // With it set, bit 7 of register 0 must stay on in normal mode, whereas the transition test
    // above expects it cleared.
    cam.Cam().bLongExpMode = true;
    ASSERT_EQ(KYRSetCameraMode(cam.Id(), KYR_MODE_NORMAL), KYR_SUCCESS);
    EXPECT_EQ(cam.Emu().FpgaReg(0) & 0x80, 0x80);
}

TEST(CameraModeCapture, ChangeRefusedWhileCapturing) {
    ModeCamera cam(0xC0);
    ASSERT_TRUE(cam.Opened());
    ASSERT_EQ(KYRStartVideoCapture(cam.Id()), KYR_SUCCESS);
    // Drops whatever starting the capture sent, so a write to register 40 found below could only
    // come from the refused mode change.
    cam.Emu().ClearRequests();
    EXPECT_EQ(KYRSetCameraMode(cam.Id(), KYR_MODE_TRIG_EDGE_INV), KYR_ERROR_CAPTURE_RUNNING);
    EXPECT_TRUE(FpgaWrites(cam.Emu().Requests(), 40).empty());
    KYR_CAMERA_MODE mode = KYR_MODE_END;
    KYRGetCameraMode(cam.Id(), &mode);
    EXPECT_EQ(mode, KYR_MODE_NORMAL);
    EXPECT_EQ(KYRStopVideoCapture(cam.Id()), KYR_SUCCESS);
    // The same change is accepted once the capture has stopped, so the refusal came from the
    // capture and not from the mode.
    EXPECT_EQ(KYRSetCameraMode(cam.Id(), KYR_MODE_TRIG_EDGE_INV), KYR_SUCCESS);
}

TEST(CameraModeCapture, TriggerModeCaptureRunsOnTheTriggerThread) {
    ModeCamera cam(0xC0);
    ASSERT_TRUE(cam.Opened());
    ASSERT_EQ(KYRSetCameraMode(cam.Id(), KYR_MODE_TRIG_SOFT_EDGE), KYR_SUCCESS);
    ASSERT_EQ(KYRStartVideoCapture(cam.Id()), KYR_SUCCESS);
    EXPECT_TRUE(cam.Cam().thrTrigger.IsActive());
    EXPECT_FALSE(cam.Cam().thrWorking.IsActive());
    // The refusal must also hold when the capture runs on the trigger thread and the working
    // thread is inactive.
    EXPECT_EQ(KYRSetCameraMode(cam.Id(), KYR_MODE_NORMAL), KYR_ERROR_CAPTURE_RUNNING);
    EXPECT_EQ(KYRStopVideoCapture(cam.Id()), KYR_SUCCESS);
}

// ---------------------------------------------------------------------------------------------
// A single exposure always ends

KYR_EXPOSURE_STATUS ExpStatus(int id) {
    KYR_EXPOSURE_STATUS s = KYR_EXP_IDLE;
    EXPECT_EQ(KYRGetExpStatus(id, &s), KYR_SUCCESS);
    return s;
}

TEST(SingleExposureEnd, StoppedTriggerModeExposureReportsFailed) {
    ModeCamera cam(0xC0);
    ASSERT_TRUE(cam.Opened());
    ASSERT_EQ(KYRSetCameraMode(cam.Id(), KYR_MODE_TRIG_SOFT_EDGE), KYR_SUCCESS);
    // The idle trigger body never records a result, so the exposure stays in progress until it is
    // stopped.
    ASSERT_EQ(KYRStartExposure(cam.Id(), KYR_FALSE), KYR_SUCCESS);
    EXPECT_EQ(ExpStatus(cam.Id()), KYR_EXP_WORKING);  // waiting for the trigger
    ASSERT_EQ(KYRStopExposure(cam.Id()), KYR_SUCCESS);
    // The camera takes video at once, without anybody having asked for the status first.
    EXPECT_EQ(KYRStartVideoCapture(cam.Id()), KYR_SUCCESS);
    EXPECT_EQ(KYRStopVideoCapture(cam.Id()), KYR_SUCCESS);
    ASSERT_EQ(KYRStartExposure(cam.Id(), KYR_FALSE), KYR_SUCCESS);
    ASSERT_EQ(KYRStopExposure(cam.Id()), KYR_SUCCESS);
    EXPECT_EQ(ExpStatus(cam.Id()), KYR_EXP_FAILED);
    // Asked twice on purpose: reading the status must not use up or reset the failure.
    EXPECT_EQ(ExpStatus(cam.Id()), KYR_EXP_FAILED);
}

TEST(SingleExposureEnd, ThreadThatEndsWithoutResultReportsFailedInEveryMode) {
    // Normal mode and one trigger mode of each family (bit 4 of register 40 clear and set).
    // EndBody is installed on both threads, so the exposure ends without a result whichever thread
    // runs it.
    for (int mode : {0, 1, 4}) {
        SCOPED_TRACE(mode);
        ModeCamera cam(0xC0, ThreadKind::EndAtOnce);
        ASSERT_TRUE(cam.Opened());
        ASSERT_EQ(KYRSetCameraMode(cam.Id(), static_cast<KYR_CAMERA_MODE>(mode)), KYR_SUCCESS);
        ASSERT_EQ(KYRStartExposure(cam.Id(), KYR_FALSE), KYR_SUCCESS);
        KYR_EXPOSURE_STATUS s = KYR_EXP_WORKING;
        const uint32_t until = plat::GetTickCount() + 5000;
        // The thread may need a moment to end, so the status is polled. After the deadline s still
        // holds KYR_EXP_WORKING, and the test fails instead of hanging.
        while ((s = ExpStatus(cam.Id())) == KYR_EXP_WORKING && plat::GetTickCount() < until)
            plat::Sleep(1);
        EXPECT_EQ(s, KYR_EXP_FAILED);
    }
}

TEST(SingleExposureEnd, VideoKeepsItsStatusWhileItRuns) {
    ModeCamera cam(0xC0);
    ASSERT_TRUE(cam.Opened());
    ASSERT_EQ(KYRStartVideoCapture(cam.Id()), KYR_SUCCESS);
    EXPECT_EQ(ExpStatus(cam.Id()), KYR_EXP_WORKING);
    EXPECT_EQ(KYRStartExposure(cam.Id(), KYR_FALSE), KYR_ERROR_VIDEO_RUNNING);
    EXPECT_EQ(KYRStopVideoCapture(cam.Id()), KYR_SUCCESS);
    // The idle thread delivered no frame result, so a stopped video reads as failed, like a
    // stopped exposure.
    EXPECT_EQ(ExpStatus(cam.Id()), KYR_EXP_FAILED);
}

// ---------------------------------------------------------------------------------------------
// Soft trigger and trigger outputs

TEST(SoftTrigger, SetsAndClearsRegister11Bit0Only) {
    ModeCamera cam(0xC0);
    ASSERT_TRUE(cam.Opened());
    // Bit 7 is set beforehand to show that the soft trigger changes bit 0 and keeps the rest of
    // the register.
    cam.Emu().PokeFpgaReg(11, 0x80);
    EXPECT_EQ(KYRSendSoftTrigger(cam.Id(), KYR_TRUE), KYR_SUCCESS);
    EXPECT_EQ(cam.Emu().FpgaReg(11), 0x81);
    EXPECT_EQ(KYRSendSoftTrigger(cam.Id(), KYR_FALSE), KYR_SUCCESS);
    EXPECT_EQ(cam.Emu().FpgaReg(11), 0x80);
    // Bit 0 is set first so that the next call, with the value 2, can be seen to clear it.
    EXPECT_EQ(KYRSendSoftTrigger(cam.Id(), KYR_TRUE), KYR_SUCCESS);
    EXPECT_EQ(KYRSendSoftTrigger(cam.Id(), static_cast<KYR_BOOL>(2)),
              KYR_SUCCESS);  // not exactly 1
    EXPECT_EQ(cam.Emu().FpgaReg(11), 0x80);
    // Makes the FPGA register write fail, which the export must report. The fault is cleared
    // before the fixture closes the camera.
    cam.Emu().RefuseControl(-1, 0xBD);
    EXPECT_EQ(KYRSendSoftTrigger(cam.Id(), KYR_TRUE), KYR_ERROR_GENERAL);
    cam.Emu().ClearFaults();
}

// Joins four byte registers, lowest register least significant. 1000 is 0x3E8, so the first
// register holds 0xE8, the second 0x03 and the others 0.
uint32_t Reg32(emu::Camera& c, int first) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | c.FpgaReg(first + i);
    return v;
}

struct TrigOutCase {
    int pin;
    KYR_BOOL high;
    int32_t delay, duration;
    uint8_t reg41;  // bits 0, 1, 4, 5 after the call, from 0
    uint32_t delayReg, durationReg;
};

TEST(TriggerOutput, BitsAndClamps) {
    // Pin 0 uses bit 0 for on and bit 4 for active low, pin 1 uses bits 1 and 5; pin 1 active low
    // is therefore 0x22. In the last row the duration register is clamped to 2000000000, yet the
    // pin stays off, as with duration 0.
    const TrigOutCase cases[] = {
        {0, KYR_TRUE, 1000, 500, 0x01, 1000, 500},
        {0, KYR_FALSE, 1000, 500, 0x11, 1000, 500},
        {0, KYR_TRUE, 777, 0, 0x00, 777, 0},  // duration 0: pin off, delay still written and kept
        {1, KYR_TRUE, 5, 6, 0x02, 5, 6},
        {1, static_cast<KYR_BOOL>(7), 5, 6, 0x02, 5, 6},  // any non-zero value is "high"
        {1, KYR_FALSE, 2100000000, 2147483647, 0x22, 2000000000, 2000000000},
        {0, KYR_TRUE, -1, -5, 0x00, 2000000000, 2000000000},  // taken unsigned: clamped
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "pin " << c.pin << " delay " << c.delay << " dur " << c.duration);
        // A new camera for each row, because the expected bits of register 41 assume that it
        // starts from 0.
        ModeCamera cam(0xC0);
        ASSERT_TRUE(cam.Opened());
        ASSERT_EQ(KYRSetTriggerOutputIOConf(cam.Id(), static_cast<KYR_TRIG_OUTPUT_PIN>(c.pin),
                                            c.high, c.delay, c.duration),
                  KYR_SUCCESS);
        EXPECT_EQ(cam.Emu().FpgaReg(41) & 0x33, c.reg41);
        // Each pin has eight registers, four for the delay and then four for the duration: 48 to
        // 55 for pin 0 and 56 to 63 for pin 1.
        const int base = c.pin == 0 ? 48 : 56;
        EXPECT_EQ(Reg32(cam.Emu(), base), c.delayReg);
        EXPECT_EQ(Reg32(cam.Emu(), base + 4), c.durationReg);
        KYR_BOOL high = KYR_FALSE;
        int32_t delay = 0, duration = 0;
        ASSERT_EQ(KYRGetTriggerOutputIOConf(cam.Id(), static_cast<KYR_TRIG_OUTPUT_PIN>(c.pin),
                                            &high, &delay, &duration),
                  KYR_SUCCESS);
        EXPECT_EQ(high, c.high != 0 ? KYR_TRUE : KYR_FALSE);
        // The getter returns the caller's numbers, not the clamped ones: a delay of 2100000000
        // reads back unchanged although the registers hold 2000000000.
        EXPECT_EQ(delay, c.delay);
        EXPECT_EQ(duration, c.duration);
    }
}

TEST(TriggerOutput, PinsAreIndependentAndOtherPinsRefused) {
    ModeCamera cam(0xC0);
    ASSERT_TRUE(cam.Opened());
    KYR_BOOL high = KYR_FALSE;
    int32_t delay = -1, duration = -1;
    // Defaults: both pins active high, no delay, no duration.
    ASSERT_EQ(KYRGetTriggerOutputIOConf(cam.Id(), KYR_TRIG_OUT_PIN_B, &high, &delay, &duration),
              KYR_SUCCESS);
    EXPECT_EQ(high, KYR_TRUE);
    EXPECT_EQ(delay, 0);
    EXPECT_EQ(duration, 0);
    ASSERT_EQ(KYRSetTriggerOutputIOConf(cam.Id(), KYR_TRIG_OUT_PIN_A, KYR_FALSE, 10, 20),
              KYR_SUCCESS);
    ASSERT_EQ(KYRSetTriggerOutputIOConf(cam.Id(), KYR_TRIG_OUT_PIN_B, KYR_TRUE, 30, 40),
              KYR_SUCCESS);
    // Pin A on and active low gives 0x11, pin B on and active high adds 0x02. The sum 0x13 shows
    // that the second call kept the bits of pin A.
    EXPECT_EQ(cam.Emu().FpgaReg(41) & 0x33, 0x13);
    cam.Emu().ClearRequests();
    EXPECT_EQ(
        KYRSetTriggerOutputIOConf(cam.Id(), static_cast<KYR_TRIG_OUTPUT_PIN>(2), KYR_TRUE, 1, 1),
        KYR_ERROR_GENERAL);
    EXPECT_TRUE(cam.Emu().Requests().empty());
    high = KYR_TRUE;
    delay = 123;
    EXPECT_EQ(KYRGetTriggerOutputIOConf(cam.Id(), static_cast<KYR_TRIG_OUTPUT_PIN>(2), &high,
                                        &delay, &duration),
              KYR_ERROR_GENERAL);
    // A refused pin leaves the caller's output variables as they were.
    EXPECT_EQ(delay, 123);
}

// ---------------------------------------------------------------------------------------------
// Guide pulses

TEST(GuidePulse, LinesFollowOnAndOff) {
    ModeCamera cam(0xC0);
    ASSERT_TRUE(cam.Opened());
    for (int d = 0; d < 4; ++d) {
        EXPECT_EQ(KYRPulseGuideOn(cam.Id(), static_cast<KYR_GUIDE_DIRECTION>(d)), KYR_SUCCESS);
        EXPECT_TRUE(cam.Emu().GuideLine(d));
        EXPECT_EQ(KYRPulseGuideOff(cam.Id(), static_cast<KYR_GUIDE_DIRECTION>(d)), KYR_SUCCESS);
        EXPECT_FALSE(cam.Emu().GuideLine(d));
    }
    // A direction that names no line is refused and sends nothing.
    cam.Emu().ClearRequests();
    // 4 and -1 lie just outside the valid directions 0 to 3, one on each side.
    EXPECT_EQ(KYRPulseGuideOn(cam.Id(), static_cast<KYR_GUIDE_DIRECTION>(4)), KYR_ERROR_GENERAL);
    EXPECT_EQ(KYRPulseGuideOff(cam.Id(), static_cast<KYR_GUIDE_DIRECTION>(-1)), KYR_ERROR_GENERAL);
    EXPECT_TRUE(cam.Emu().Requests().empty());
}

TEST(GuidePulse, ClosedDeviceSendsNothingAndSucceeds) {
    // Built directly, without the emulator or the exports, so the guide methods themselves meet a
    // device that is not open.
    core3test::PlainCam cam("CCameraSFluvVyr");  // never opened
    EXPECT_TRUE(cam.PulseGuideOn(1));
    EXPECT_TRUE(cam.PulseGuideOff(1));
}

// ---------------------------------------------------------------------------------------------
// Concurrency

TEST(CameraModeConcurrency, BitChangesOfOneRegisterFromSeveralThreadsAreNotLost) {
    // Changing a bit means reading the register and writing it back. If two threads both read 0x00
    // and then wrote 0x01 and 0x10, one change would vanish, so the read and the write must not be
    // interleaved with another thread's.
    ModeCamera cam(0xC0);
    ASSERT_TRUE(cam.Opened());
    const int id = cam.Id();
    constexpr int kRounds = 150;
    // Register 11: the soft trigger (bit 0) from the exported call, the long-exposure bit (4)
    // from another thread as a capture thread changes it.
    std::thread trigger([id] {
        for (int i = 0; i < kRounds; ++i)
            KYRSendSoftTrigger(id, i % 2 == 0 ? KYR_TRUE : KYR_FALSE);
        // Fixes the final state whatever kRounds is: the loop's last round, 149, is odd and clears
        // the bit.
        KYRSendSoftTrigger(id, KYR_TRUE);
    });
    std::thread longExp([&cam] {
        // Calls the model object directly, not an export, so only locking inside SetFPGARegBits
        // can keep the two threads apart. The mask 0x10 limits the change to bit 4.
        for (int i = 0; i < kRounds; ++i)
            cam.Cam().SetFPGARegBits(11, 0x10, i % 2 == 0 ? 0x10 : 0);
        cam.Cam().SetFPGARegBits(11, 0x10, 0);
    });
    // Guide pulses and trigger-output settings in between (other call groups).
    std::thread guide([id] {
        for (int i = 0; i < kRounds; ++i) {
            KYRPulseGuideOn(id, KYR_GUIDE_DIR_1);
            KYRPulseGuideOff(id, KYR_GUIDE_DIR_1);
        }
    });
    for (int i = 0; i < kRounds / 3; ++i) {
        KYRSetTriggerOutputIOConf(id, KYR_TRIG_OUT_PIN_A, i % 2 == 0 ? KYR_TRUE : KYR_FALSE, i, i);
        KYR_CAMERA_MODE m = KYR_MODE_END;
        KYRGetCameraMode(id, &m);
    }
    // All threads are joined before the registers are read. Do not put an ASSERT between starting
    // and joining them: its early return would destroy a joinable std::thread, which terminates
    // the program.
    trigger.join();
    longExp.join();
    guide.join();
    // Trigger bit on, long-exposure bit off, as each thread's last call left them; any other value
    // means an update was lost.
    EXPECT_EQ(cam.Emu().FpgaReg(11) & 0x11, 0x01);
    EXPECT_FALSE(cam.Emu().GuideLine(1));
}

}  // namespace
