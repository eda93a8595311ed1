// The model-method bodies shared by several model lines: white balance registers, frame sizes,
// high-speed and hardware-bin re-application, the flag-only bodies and sensor register 0.
#include <gtest/gtest.h>

#include <vector>

#include "core3_fixture.h"

using core3test::EmuCamera;
using core3test::FpgaWrites;
using core3test::PlainCam;

namespace {

// Opening the camera sends requests of its own, so the constructor empties the log once the base
// has finished. A test then sees the traffic of its own calls, and can compare whole sequences or
// expect an empty log.
class SharedCamera : public EmuCamera<CCameraBase> {
public:
    SharedCamera() : EmuCamera("FluvVyr") { Emu().ClearRequests(); }
};

// (register, value) of the FPGA writes in the log.
std::vector<std::pair<int, int>> FpgaWriteSeq(emu::Camera& c) {
    // Log order is kept, because the tests compare complete sequences: a latch write in the wrong
    // place has to fail, not just a missing one. In an FPGA request the value field holds the
    // register number and the index field the byte written.
    std::vector<std::pair<int, int>> v;
    for (const auto& r : c.Requests()) {
        if (r.request == REQ_WRITE_FPGA)
            v.push_back({r.value, r.index});
    }
    return v;
}

// Inputs are clamped to 1..99 before they are stored, and the gain is the stored value x 128 / 50,
// truncated. 75 gives 192; 150 is stored as 99 and gives 253 (253.44 cut); 0 and -20 are stored as
// 1 and give 2 (2.56 cut).
struct WBCase {
    int red, blue;
    int storedRed, storedBlue;
    int regRed, regBlue;  // FPGA gain registers, 128 = unity
};

const WBCase kWBCases[] = {
    {50, 50, 50, 50, 128, 128},
    {0, 150, 1, 99, 2, 253},
    {75, 25, 75, 25, 192, 64},
    {-20, 99, 1, 99, 2, 253},
};

// Inside the latch, or (where register 1 is no latch) the two registers alone.
TEST(SharedWB, RedBlueRegistersOnly) {
    SharedCamera cam;
    ASSERT_TRUE(cam.Opened());
    for (const bool latched : {true, false}) {
        for (const auto& c : kWBCases) {
            SCOPED_TRACE(testing::Message() << c.red << "/" << c.blue << " latched " << latched);
            // One camera serves all the cases, so the log has to be emptied each time or the
            // writes of earlier cases would end up in the comparison.
            cam.Emu().ClearRequests();
            cam.Cam().WBRedBlueRegs(c.red, c.blue, true, latched);
            EXPECT_EQ(cam.Cam().iWB_Red.load(), c.storedRed);
            EXPECT_EQ(cam.Cam().iWB_Blue.load(), c.storedBlue);
            EXPECT_TRUE(cam.Cam().bAutoWB.load());
            // Red goes out before blue. For 75/25 with the latch the full sequence is (1,1),
            // (12,192), (15,64), (1,0), so both gains are written while register 1 is set; without
            // it only the middle two remain.
            std::vector<std::pair<int, int>> expected = {{12, c.regRed}, {15, c.regBlue}};
            if (latched) {
                expected.insert(expected.begin(), {1, 1});
                expected.push_back({1, 0});
            }
            EXPECT_EQ(FpgaWriteSeq(cam.Emu()), expected);
            // The log shows what was sent; reading the emulated registers back shows that the
            // values also arrived and that nothing changed them afterwards.
            EXPECT_EQ(cam.Emu().FpgaReg(12), c.regRed);
            EXPECT_EQ(cam.Emu().FpgaReg(15), c.regBlue);
        }
    }
}

TEST(SharedWB, FourChannelGainsWithUnityGreens) {
    SharedCamera cam;
    ASSERT_TRUE(cam.Opened());
    for (const auto& c : kWBCases) {
        SCOPED_TRACE(testing::Message() << c.red << "/" << c.blue);
        cam.Emu().ClearRequests();
        cam.Cam().WBFPGAGain(c.red, c.blue, false);
        EXPECT_EQ(cam.Cam().iWB_Red.load(), c.storedRed);
        EXPECT_EQ(cam.Cam().iWB_Blue.load(), c.storedBlue);
        EXPECT_FALSE(cam.Cam().bAutoWB.load());
        // This body always uses the latch and rewrites registers 13 and 14 with 128 on every call,
        // so the two channels between red and blue stay at unity whatever the arguments are.
        const std::vector<std::pair<int, int>> expected = {{1, 1},    {12, c.regRed},  {13, 128},
                                                           {14, 128}, {15, c.regBlue}, {1, 0}};
        EXPECT_EQ(FpgaWriteSeq(cam.Emu()), expected);
    }
}

TEST(SharedWB, ClosedDeviceStillStoresTheValues) {
    // The camera is never opened here, so the stored values must not depend on the register writes
    // succeeding.
    PlainCam cam;
    cam.WBFPGAGain(30, 70, true);
    EXPECT_EQ(cam.iWB_Red.load(), 30);
    EXPECT_EQ(cam.iWB_Blue.load(), 70);
}

// ---------------------------------------------------------------------------------------------
// Frame size

struct SizeCase {
    // The expected size is width x height x bin x bin, doubled for 16 bits, with the part binned
    // in the sensor taken out. Hardware bin 4 still leaves a factor of 2 x 2 to software: 100 x 50
    // x 4 = 20000 bytes, or 40000 at 16 bits.
    int bin;
    bool hw, b16;
    int bin23, bin2;  // bytes of the two bodies at 100 x 50
};

TEST(SharedFrameSize, FactorsByBinAndHardwareBin) {
    const SizeCase cases[] = {
        {1, false, false, 5000, 5000},   {2, false, false, 20000, 20000},
        {3, false, false, 45000, 45000}, {4, false, false, 80000, 80000},
        {1, true, false, 5000, 5000},    {2, true, false, 5000, 5000},
        {3, true, false, 5000, 45000},  // bin 3 is binned in the sensor by one body only
        {4, true, false, 20000, 20000},  {4, true, true, 40000, 40000},
        {2, false, true, 40000, 40000},
    };
    PlainCam cam;
    // Width and height are the size after binning, which is why a larger software bin needs a
    // larger frame: bin 3 reads 300 x 150 = 45000 bytes.
    cam.iWidth = 100;
    cam.iHeight = 50;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "bin " << c.bin << " hw " << c.hw << " 16 " << c.b16);
        cam.iBin = c.bin;
        cam.bHardwareBin = c.hw;
        cam.b16Bit = c.b16;
        EXPECT_EQ(cam.CalcFrameSizeBin23(), c.bin23);
        EXPECT_EQ(cam.CalcFrameSizeBin2(), c.bin2);
    }
}

// ---------------------------------------------------------------------------------------------
// High-speed mode and hardware bin

TEST(SharedHighSpeed, ReappliesAroundARunningCapture) {
    SharedCamera cam;
    ASSERT_TRUE(cam.Opened());
    auto& c = cam.Cam();
    ASSERT_EQ(KYRSetROIFormat(cam.Id(), 320, 240, 2, KYR_IMG_RAW8), KYR_SUCCESS);
    ASSERT_EQ(KYRSetStartPos(cam.Id(), 10, 20), KYR_SUCCESS);  // 20, 40 in sensor pixels
    ASSERT_EQ(KYRStartVideoCapture(cam.Id()), KYR_SUCCESS);
    // The counters are taken after the setup, since setting the format and the start position may
    // already have called these methods. Only the differences from here on count.
    const int res = c.resolutionCalls, off = c.offsetCalls, pos = c.startPosCalls;
    EXPECT_TRUE(c.HighSpeedReapply(true));
    EXPECT_TRUE(c.bHighSpeed.load());
    EXPECT_EQ(c.resolutionCalls, res + 1);
    EXPECT_EQ(c.offsetCalls, off + 1);
    EXPECT_EQ(c.startPosCalls, pos + 1);
    // The start position is held in sensor pixels and must come through the re-application
    // unscaled; multiplying by the bin once more would give 40 and 80.
    EXPECT_EQ(c.iStartX.load(), 20);
    EXPECT_EQ(c.iStartY.load(), 40);
    EXPECT_EQ(c.iWidth.load(), 320);
    EXPECT_EQ(c.iBin.load(), 2);
    EXPECT_TRUE(c.IsCaptureRunning());  // restarted
    EXPECT_FALSE(c.bSnap.load());
    EXPECT_EQ(KYRStopVideoCapture(cam.Id()), KYR_SUCCESS);

    // Without a capture: re-applied, nothing started.
    EXPECT_TRUE(c.HighSpeedReapply(false));
    EXPECT_EQ(c.resolutionCalls, res + 2);
    EXPECT_FALSE(c.IsCaptureRunning());
}

TEST(SharedHighSpeed, OnlyStoresTheFlagWhereReadoutHasNoHighSpeedForm) {
    SharedCamera cam;
    ASSERT_TRUE(cam.Opened());
    auto& c = cam.Cam();
    // 16-bit output is one of the two cases in which the flag is stored without re-applying the
    // resolution, so a running capture must not be interrupted.
    ASSERT_EQ(KYRSetROIFormat(cam.Id(), 320, 240, 1, KYR_IMG_RAW16), KYR_SUCCESS);
    ASSERT_EQ(KYRStartVideoCapture(cam.Id()), KYR_SUCCESS);
    const int res = c.resolutionCalls;
    EXPECT_TRUE(c.HighSpeedReapply(true));
    EXPECT_TRUE(c.bHighSpeed.load());
    EXPECT_EQ(c.resolutionCalls, res);
    EXPECT_TRUE(c.IsCaptureRunning());  // never stopped
    EXPECT_EQ(KYRStopVideoCapture(cam.Id()), KYR_SUCCESS);
    // Hardware bin 3 (8-bit): the same.
    ASSERT_EQ(KYRSetROIFormat(cam.Id(), 200, 150, 3, KYR_IMG_RAW8), KYR_SUCCESS);
    // Setting the field directly puts the camera in hardware bin without a re-application that
    // would disturb the count taken next.
    c.bHardwareBin = true;
    const int res2 = c.resolutionCalls;
    EXPECT_TRUE(c.HighSpeedReapply(false));
    EXPECT_FALSE(c.bHighSpeed.load());
    EXPECT_EQ(c.resolutionCalls, res2);
    // The flag-only form never touches anything.
    EXPECT_TRUE(c.HighSpeedStore(true));
    EXPECT_TRUE(c.bHighSpeed.load());
    EXPECT_EQ(c.resolutionCalls, res2);
}

// from is the flag before the call and on the requested one. ok is the expected return value, and
// reapplied tells whether the resolution is set again; a call can succeed without that when the
// bin is not one the sensor handles.
struct HwBinCase {
    int bin, width, height;
    bool from, on;
    bool ok;
    bool reapplied;
};

TEST(SharedHardwareBin, AlignmentAtBin2) {
    const HwBinCase cases[] = {
        {2, 100, 50, false, true, false, false},  // width not a multiple of 8
        {2, 104, 51, false, true, false, false},  // odd height
        {2, 104, 50, false, true, true, true},
        {2, 102, 50, true, false, false, false},  // off: width must still be a multiple of 4
        {2, 100, 51, true, false, true, true},    // off: 100 is fine, the height does not matter
        {1, 101, 51, false, true, true, false},   // other bins: the flag only
        {3, 101, 51, true, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "bin " << c.bin << " " << c.width << "x" << c.height << " on " << c.on);
        // A new camera for each case keeps a flag or a running capture from carrying over into the
        // next.
        SharedCamera cam;
        ASSERT_TRUE(cam.Opened());
        auto& m = cam.Cam();
        ASSERT_EQ(KYRSetROIFormat(cam.Id(), c.width, c.height, c.bin, KYR_IMG_RAW8), KYR_SUCCESS);
        ASSERT_EQ(KYRStartVideoCapture(cam.Id()), KYR_SUCCESS);
        m.bHardwareBin = c.from;
        const int res = m.resolutionCalls;
        EXPECT_EQ(m.HardwareBinAligned(c.on), c.ok);
        // A refused call must leave the old flag, or frame sizes would be computed for a mode the
        // sensor is not in.
        EXPECT_EQ(m.bHardwareBin.load(), c.ok ? c.on : c.from);
        EXPECT_EQ(m.resolutionCalls, res + (c.reapplied ? 1 : 0));
        EXPECT_TRUE(m.IsCaptureRunning());  // restarted after a re-application, untouched otherwise
        EXPECT_EQ(KYRStopVideoCapture(cam.Id()), KYR_SUCCESS);
    }
}

// Lines whose sensor bins at other bins name them; the line's mode step runs with the flag set.
TEST(SharedHardwareBin, SensorBinsAndModeStep) {
    const HwBinCase cases[] = {
        {3, 104, 51, false, true, false, false},  // the sensor bins 3 x 3: odd height
        {3, 104, 50, false, true, true, true},
        {4, 104, 50, true, false, true, true},
        {2, 104, 50, false, true, true, false},  // not one of the sensor's bins: the flag only
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "bin " << c.bin << " " << c.width << "x" << c.height);
        SharedCamera cam;
        ASSERT_TRUE(cam.Opened());
        auto& m = cam.Cam();
        ASSERT_EQ(KYRSetROIFormat(cam.Id(), c.width, c.height, c.bin, KYR_IMG_RAW8), KYR_SUCCESS);
        m.bHardwareBin = c.from;
        const int res = m.resolutionCalls;
        int steps = 0;
        bool flagAtStep = false;
        // Bit n of the mask stands for bin n, so this one names bins 3 and 4. It replaces the
        // default, under which bin 2 was re-applied in the test above; here bin 2 only stores the
        // flag.
        EXPECT_EQ(m.HardwareBinAligned(c.on, (1u << 3) | (1u << 4),
                                       [&] {
                                           ++steps;
                                           flagAtStep = m.bHardwareBin.load();
                                       }),
                  c.ok);
        EXPECT_EQ(m.bHardwareBin.load(), c.ok ? c.on : c.from);
        EXPECT_EQ(m.resolutionCalls, res + (c.reapplied ? 1 : 0));
        EXPECT_EQ(steps, c.reapplied ? 1 : 0);
        // The flag seen by the step means something only if the step ran. It must already hold the
        // new value then, because the step may choose the sensor mode from it.
        if (c.reapplied) {
            EXPECT_EQ(flagAtStep, c.on);
        }
    }
}

TEST(SharedDDR, FlagOnlySendsNothing) {
    SharedCamera cam;
    ASSERT_TRUE(cam.Opened());
    EXPECT_TRUE(cam.Cam().DDRBufferStore(true));
    EXPECT_TRUE(cam.Cam().bDDRBuffer.load());
    EXPECT_TRUE(cam.Cam().DDRBufferStore(false));
    EXPECT_FALSE(cam.Cam().bDDRBuffer.load());
    // The log was emptied on construction, so this covers both calls.
    EXPECT_TRUE(cam.Emu().Requests().empty());
}

// ---------------------------------------------------------------------------------------------
// Sensor register 0

TEST(SharedSensorReg0, StartBitAndStandbyKeepTheOtherBits) {
    SharedCamera cam;
    ASSERT_TRUE(cam.Opened());
    // 0x90 has neither of the two bits under test set: start adds 0x04 to give 0x94, standby adds
    // 0x01 to give 0x95. Overwriting the register instead of changing single bits would lose the
    // 0x90.
    cam.Emu().PokeSensorReg(0, 0x90);
    cam.Cam().SetSensorStartBit();
    EXPECT_EQ(cam.Emu().SensorReg(0), 0x94);
    cam.Cam().SetSensorStandby(true);
    EXPECT_EQ(cam.Emu().SensorReg(0), 0x95);
    cam.Cam().SetSensorStandby(false);
    EXPECT_EQ(cam.Emu().SensorReg(0), 0x94);
    // Each is one read (0xB7) and one write (0xB6) of register 0.
    const auto log = cam.Emu().Requests();
    ASSERT_EQ(log.size(), 6u);
    // Reads fall on even entries and writes on odd ones, as three calls make two requests each.
    // Setting up the register with the poke leaves no entry.
    for (size_t i = 0; i < log.size(); ++i) {
        EXPECT_EQ(log[i].request, i % 2 == 0 ? REQ_READ_REG8 : REQ_WRITE_REG8);
        EXPECT_EQ(log[i].value, 0);
    }
    EXPECT_TRUE(FpgaWrites(log, 0).empty());
}

}  // namespace
