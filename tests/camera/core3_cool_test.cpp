// The cooled-camera base: drive table conversions, power and fan, controls, the controller steps
// on a scaled clock, the bounded power loop and the cooler thread.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include "core3_fixture.h"

using core3test::CoolCam;
using core3test::EmuCamera;
using core3test::RequestsOf;

namespace {

// Values sent with the cooler-level request (0xB2), in order.
std::vector<int> DASent(emu::Camera& c) {
    std::vector<int> v;
    for (const auto& r : RequestsOf(c.Requests(), REQ_SET_COOLER))
        v.push_back(r.value);
    return v;
}

int32_t Control(int id, KYR_CONTROL_TYPE type) {
    int32_t v = -999;
    KYR_BOOL a = KYR_TRUE;
    EXPECT_EQ(KYRGetControlValue(id, type, &v, &a), KYR_SUCCESS);
    EXPECT_EQ(a, KYR_FALSE);
    return v;
}

// A cooled emulated camera, opened and initialised; the cooler thread is stopped again unless
// `keepThread`, so that the tests drive the controller themselves.
class CoolCamera : public EmuCamera<CCameraCool> {
public:
    explicit CoolCamera(uint8_t firmware = 0x32, bool keepThread = false)
        : EmuCamera("FluvVyr_C", Options(firmware)) {
        // A cooled camera that lists its gain, thermometer and heater.
        for (CapFlag f : {CAP_GAIN, CAP_TEMPERATURE, CAP_ANTI_DEW_HEATER})
            Cam().CapFlags[f] = true;
        if (Opened() && !keepThread) {
            Cam().StopAutoTempThr();
            Cam().dwPreTick = 0;
        }
        Emu().ClearRequests();
    }
    static emu::CameraOptions Options(uint8_t firmware) {
        emu::CameraOptions o;
        o.firmwareVersion = firmware;
        return o;
    }
};

// ---------------------------------------------------------------------------------------------
// Drive table

TEST(CoolerDrive, InitCoolingTakesTheNearestRowAndTheFirstOnATie) {
    CoolCam cam;
    EXPECT_FLOAT_EQ(cam.DA_Min, 40.0f);  // the constructor's choice
    EXPECT_FLOAT_EQ(cam.I_Max, 6.01f);
    EXPECT_FLOAT_EQ(cam.DA_Max, 255.0f);
    EXPECT_FLOAT_EQ(cam.I_Min, 0.0f);
    const struct {
        int arg;
        float da, current;
    } cases[] = {{45, 50, 5.85f}, {40, 40, 6.01f}, {20, 20, 6.4f},
                 {60, 60, 5.6f},  {0, 20, 6.4f},   {170, 180, 2.53f}};
    for (const auto& c : cases) {
        cam.InitCooling(c.arg);
        EXPECT_FLOAT_EQ(cam.DA_Min, c.da) << c.arg;
        EXPECT_FLOAT_EQ(cam.I_Max, c.current) << c.arg;
    }
}

TEST(CoolerDrive, CurrentToDAInterpolatesAndClamps) {
    CoolCam cam;  // DA_Min 40
    const std::pair<float, int> cases[] = {
        {6.01f * 50 / 100, 164},  // between 180/2.53 and 160/3.15
        {0.0f, 255},
        {1.31f, 220},
        {4.7f, 100},
        {6.01f, 40},
        {6.4f, 40},    // the table's DA 20 is below DA_Min
        {-1.0f, 255},  // outside the table: the nearest row
        {100.0f, 40},
    };
    for (const auto& [current, da] : cases)
        EXPECT_EQ(cam.CurrentToDA(current), da) << current;
    cam.InitCooling(20);
    EXPECT_EQ(cam.CurrentToDA(6.4f), 20);
}

TEST(CoolerDrive, CoolerType1IsDrivenThroughRegister38) {
    CoolCamera cam;
    ASSERT_TRUE(cam.Opened());
    cam.Cam().iCoolerType = 1;
    cam.Cam().SetDA(255);
    EXPECT_EQ(cam.Emu().FpgaReg(38), 14);  // (272 - 255) x 220 / 256
    cam.Cam().SetDA(20);
    EXPECT_EQ(cam.Emu().FpgaReg(38), 216);
    EXPECT_EQ(cam.Cam().iDA, 216);
    EXPECT_TRUE(DASent(cam.Emu()).empty());
    // The same level again sends nothing.
    cam.Emu().ClearRequests();
    cam.Cam().SetDA(20);
    EXPECT_TRUE(cam.Emu().Requests().empty());
}

// ---------------------------------------------------------------------------------------------
// Power and fan

TEST(CoolerPower, ClampsConvertsAndSwitchesTheFan) {
    CoolCamera cam;
    ASSERT_TRUE(cam.Opened());
    const struct {
        float percent, applied;
        int da;
        bool fanOn;
    } cases[] = {
        {150, 100, 40, true}, {-5, 0, 255, false}, {50, 50, 164, true}, {0, 0, 255, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.percent);
        cam.Cam().SetPowerPerc(c.percent);
        EXPECT_FLOAT_EQ(cam.Cam().fCoolPowerPerc.load(), c.applied);
        EXPECT_EQ(cam.Emu().CoolerDrive(), c.da);
        EXPECT_EQ((cam.Emu().FpgaReg(25) & 0x80) == 0, c.fanOn);
        int32_t v = -1;
        KYR_BOOL a = KYR_TRUE;
        ASSERT_EQ(KYRGetControlValue(cam.Id(), KYR_CTRL_COOL_POWER_PERC, &v, &a), KYR_SUCCESS);
        EXPECT_EQ(v, static_cast<int>(c.applied));
        EXPECT_EQ(a, KYR_FALSE);
    }
    cam.Cam().SetPowerPerc(33.7f);
    EXPECT_EQ(Control(cam.Id(), KYR_CTRL_COOL_POWER_PERC), 33);
}

TEST(CoolerPower, OlderFirmwareHasNoFanControl) {
    CoolCamera cam(0x20);
    ASSERT_TRUE(cam.Opened());
    cam.Cam().SetPowerPerc(50);
    cam.Cam().SetPowerPerc(0);
    EXPECT_EQ(DASent(cam.Emu()), (std::vector<int>{164, 255}));
    EXPECT_TRUE(core3test::FpgaWrites(cam.Emu().Requests(), 25).empty());
    EXPECT_FALSE(cam.Cam().SetFanOn(true));
    // No fan: the unlisted fan control is not taken either.
    EXPECT_EQ(KYRSetControlValue(cam.Id(), KYR_CTRL_FAN_ON, 1, KYR_FALSE),
              KYR_ERROR_INVALID_CONTROL_TYPE);
    EXPECT_TRUE(core3test::FpgaWrites(cam.Emu().Requests(), 25).empty());
}

// ---------------------------------------------------------------------------------------------
// Controls

TEST(CoolerControls, TargetClampsAndCoolerOffCutsThePower) {
    CoolCamera cam;
    ASSERT_TRUE(cam.Opened());
    const int id = cam.Id();
    const std::pair<int, int> targets[] = {{-55, -40}, {35, 30}, {-12, -12}};
    for (const auto& [set, got] : targets) {
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_TARGET_TEMP, set, KYR_FALSE), KYR_SUCCESS);
        EXPECT_EQ(Control(id, KYR_CTRL_TARGET_TEMP), got);
    }
    EXPECT_EQ(Control(id, KYR_CTRL_COOLER_ON), 0);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_COOLER_ON, 1, KYR_FALSE), KYR_SUCCESS);
    EXPECT_EQ(Control(id, KYR_CTRL_COOLER_ON), 1);
    EXPECT_EQ(Control(id, KYR_CTRL_TARGET_TEMP), -12);
    // A new target keeps the cooler on and forgets the controller's history.
    cam.Cam().fPreErr = 3.0f;
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_TARGET_TEMP, -5, KYR_FALSE), KYR_SUCCESS);
    EXPECT_EQ(Control(id, KYR_CTRL_COOLER_ON), 1);
    EXPECT_FLOAT_EQ(cam.Cam().fPreErr, -200.0f);

    cam.Cam().SetPowerPerc(60);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_COOLER_ON, 0, KYR_FALSE), KYR_SUCCESS);
    EXPECT_EQ(Control(id, KYR_CTRL_COOLER_ON), 0);
    EXPECT_EQ(Control(id, KYR_CTRL_COOL_POWER_PERC), 0);
    EXPECT_EQ(cam.Emu().CoolerDrive(), 255);
    EXPECT_EQ(cam.Emu().FpgaReg(25) & 0x80, 0x80);  // fan off
    EXPECT_EQ(Control(id, KYR_CTRL_FAN_ON), 0);
}

TEST(CoolerControls, FanAndHeater) {
    CoolCamera cam;
    ASSERT_TRUE(cam.Opened());
    const int id = cam.Id();
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_FAN_ON, 1, KYR_FALSE), KYR_SUCCESS);
    EXPECT_EQ(cam.Emu().FpgaReg(25) & 0x80, 0);
    EXPECT_EQ(Control(id, KYR_CTRL_FAN_ON), 1);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_FAN_ON, 0, KYR_FALSE), KYR_SUCCESS);
    EXPECT_EQ(Control(id, KYR_CTRL_FAN_ON), 0);

    // Heater level 0 or 1: only register 25 bit 6.
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_ANTI_DEW_HEATER, 1, KYR_FALSE), KYR_SUCCESS);
    EXPECT_EQ(cam.Emu().FpgaReg(25) & 0xC0, 0xC0);  // heater on, fan still off
    EXPECT_TRUE(core3test::FpgaWrites(cam.Emu().Requests(), 42).empty());
    EXPECT_EQ(Control(id, KYR_CTRL_ANTI_DEW_HEATER), 1);

    // Heater level 2: register 42 carries the power, and the two registers must agree.
    cam.Cam().CtrlLimits.iHeaterLevel = 2;
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_ANTI_DEW_HEATER, 0, KYR_FALSE), KYR_SUCCESS);
    EXPECT_EQ(cam.Emu().FpgaReg(42), 0);
    EXPECT_EQ(cam.Emu().FpgaReg(25) & 0x40, 0);
    EXPECT_EQ(Control(id, KYR_CTRL_ANTI_DEW_HEATER), 0);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_ANTI_DEW_HEATER, 5, KYR_FALSE),
              KYR_SUCCESS);  // clamped to 1
    EXPECT_EQ(cam.Emu().FpgaReg(42), 197);
    EXPECT_EQ(Control(id, KYR_CTRL_ANTI_DEW_HEATER), 1);
    cam.Emu().PokeFpgaReg(42, 0);  // disagreement: register 25 bit 6 tells
    EXPECT_EQ(Control(id, KYR_CTRL_ANTI_DEW_HEATER), 1);
}

TEST(CoolerControls, OtherControlsGoToTheBase) {
    CoolCamera cam;
    ASSERT_TRUE(cam.Opened());
    EXPECT_EQ(KYRSetControlValue(cam.Id(), KYR_CTRL_GAIN, 123, KYR_FALSE), KYR_SUCCESS);
    EXPECT_EQ(cam.Cam().iGain.load(), 123);
    EXPECT_EQ(KYRSetControlValue(cam.Id(), KYR_CTRL_COOL_POWER_PERC, 50, KYR_FALSE),
              KYR_ERROR_INVALID_CONTROL_TYPE);  // read only
}

// ---------------------------------------------------------------------------------------------
// Controller

TEST(CoolerController, ImplausibleRatesAreIgnored) {
    for (const char* product : {"Oxlen KYRCore3Test", "Oxlen KYRJolvVyr"}) {
        SCOPED_TRACE(product);
        CoolCam cam;
        cam.szProductName = product;
        const bool slow = std::string(product).find("KYRJolv") != std::string::npos;
        cam.AutoTemp(5.0f);  // the first reading is taken as it is
        EXPECT_FLOAT_EQ(cam.fPreTemp, 5.0f);
        // The intervals are set through the last good reading's tick, so a loaded machine that
        // stretches a sleep cannot turn a too-fast change into a plausible one.
        cam.dwPreTick = plat::GetTickCount() - 1000;
        cam.AutoTemp(slow ? 5.3f : 10.0f);  // 0.3 (or 5) °C in about a second: too fast
        EXPECT_FLOAT_EQ(cam.fPreTemp, 5.0f);
        cam.dwPreTick = plat::GetTickCount() - 3000;
        cam.AutoTemp(slow ? 5.1f : 6.0f);  // about 0.03 (or 0.3) °C/s since the last good one
        EXPECT_FLOAT_EQ(cam.fPreTemp, slow ? 5.1f : 6.0f);
    }
}

TEST(CoolerController, ZeroIntervalIsNotDividedBy) {
    // The tick count starts at 0 when a process first uses the clock: let it move first.
    while (plat::GetTickCount() == 0) {
        plat::Sleep(1);
    }
    kyrtest::ScopedTimeScale frozen(0.0001);  // the tick count stands still for the test
    CoolCam cam;
    cam.fPreTemp = -5.0f;
    cam.dwPreTick = plat::GetTickCount();
    ASSERT_NE(cam.dwPreTick, 0u);
    cam.AutoTemp(-4.0f);  // a different reading at the same instant: rejected
    EXPECT_FLOAT_EQ(cam.fPreTemp, -5.0f);
    cam.AutoTemp(-5.0f);  // the same reading: no change of temperature, accepted
    EXPECT_FLOAT_EQ(cam.fPreTemp, -5.0f);
    EXPECT_EQ(cam.dwPreTick, plat::GetTickCount());
}

TEST(CoolerController, SmallErrorStepsOnce) {
    CoolCamera cam;
    ASSERT_TRUE(cam.Opened());
    cam.Cam().SetPowerPerc(50);
    cam.Cam().PID_init(true, -10);
    cam.Cam().AutoTemp(-10.3f);  // e = 0.3: P = 0.06, no D on the first step
    EXPECT_NEAR(cam.Cam().fOut, 0.06f, 1e-6);
    EXPECT_NEAR(cam.Cam().fCoolPowerPerc.load(), 49.94f, 1e-4);
    EXPECT_NEAR(cam.Cam().fErr, 0.3f, 1e-6);
}

TEST(CoolerController, LargeErrorRepeatsUntilTheDriveMoves) {
    CoolCamera cam;
    ASSERT_TRUE(cam.Opened());
    cam.Cam().SetPowerPerc(50);  // DA 164
    cam.Emu().ClearRequests();
    cam.Cam().PID_init(true, -10);
    cam.Cam().AutoTemp(-9.5f);  // e = -0.5: out = -0.1 per repetition
    // 50.1, 50.2, 50.3 still give DA 164; 50.4 gives 163: one level sent.
    EXPECT_NEAR(cam.Cam().fCoolPowerPerc.load(), 50.4f, 1e-3);
    EXPECT_EQ(DASent(cam.Emu()), std::vector<int>{163});
    // The derivative acts on the next step: the error grew by 1, out = 0.2 x -1.5 + 0.6 x -1.
    {
        kyrtest::ScopedTimeScale fast(100);
        plat::Sleep(2000);  // a plausible 0.5 °C/s
    }
    cam.Cam().AutoTemp(-8.5f);
    EXPECT_NEAR(cam.Cam().fOut, -0.9f, 1e-5);
    EXPECT_NEAR(cam.Cam().fCoolPowerPerc.load(), 51.3f, 1e-3);
}

TEST(CoolerController, CorrectionTooSmallToMoveTheDriveIsIgnored) {
    CoolCamera cam;
    ASSERT_TRUE(cam.Opened());
    cam.Cam().SetPowerPerc(50);
    cam.Emu().ClearRequests();
    // 1e-7 does not change a float of 50 at all; 1e-4 a little, but 256 repetitions of it still
    // do not reach the next drive level.
    for (float gain : {1e-7f, 1e-4f}) {
        SCOPED_TRACE(gain);
        cam.Cam().PID_init(true, -10);
        cam.Cam().fKp = gain;
        cam.Cam().fKd = 0;
        cam.Cam().dwPreTick = 0;
        cam.Cam().AutoTemp(-9.0f);  // e = -1
        EXPECT_NE(cam.Cam().fOut, 0.0f);
        EXPECT_FLOAT_EQ(cam.Cam().fCoolPowerPerc.load(), 50.0f);
    }
    EXPECT_TRUE(cam.Emu().Requests().empty());
}

TEST(CoolerController, StopsAtTheEndsAndWhenAskedToStop) {
    CoolCamera cam;
    ASSERT_TRUE(cam.Opened());
    // Full power and still too warm: nothing more to give.
    cam.Cam().SetPowerPerc(100);
    cam.Emu().ClearRequests();
    cam.Cam().PID_init(true, -10);
    cam.Cam().AutoTemp(0.0f);
    EXPECT_FLOAT_EQ(cam.Cam().fCoolPowerPerc.load(), 100.0f);
    EXPECT_TRUE(cam.Emu().Requests().empty());
    // A step under way when the cooler thread is asked to stop ends without a change.
    cam.Cam().SetPowerPerc(50);
    cam.Emu().ClearRequests();
    cam.Cam().PID_init(true, -10);
    cam.Cam().dwPreTick = 0;
    std::atomic<bool> run{false};
    cam.Cam().AutoTemp(0.0f, &run);
    EXPECT_FLOAT_EQ(cam.Cam().fCoolPowerPerc.load(), 50.0f);
    EXPECT_TRUE(cam.Emu().Requests().empty());
}

TEST(CoolerController, WarmButCoolingFastWaits) {
    kyrtest::ScopedTimeScale fast(100);
    CoolCamera cam;
    ASSERT_TRUE(cam.Opened());
    cam.Cam().SetPowerPerc(50);
    cam.Cam().PID_init(true, -10);
    cam.Cam().AutoTemp(2.0f);
    const float p = cam.Cam().fCoolPowerPerc.load();
    EXPECT_GT(p, 50.0f);
    plat::Sleep(1000);
    cam.Cam().AutoTemp(1.0f);  // about -1 °C/s: plausible, and already coming down fast
    EXPECT_FLOAT_EQ(cam.Cam().fCoolPowerPerc.load(), p);
    EXPECT_FLOAT_EQ(cam.Cam().fPreTemp, 1.0f);
}

TEST(CoolerController, CoolerOffOnlyTracksTheTemperature) {
    CoolCamera cam;
    ASSERT_TRUE(cam.Opened());
    cam.Cam().SetPowerPerc(30);
    cam.Cam().PID_init(false, -10);
    cam.Emu().ClearRequests();
    cam.Cam().AutoTemp(20.0f);
    EXPECT_FLOAT_EQ(cam.Cam().fPreTemp, 20.0f);
    EXPECT_FLOAT_EQ(cam.Cam().fCoolPowerPerc.load(), 30.0f);
    EXPECT_TRUE(cam.Emu().Requests().empty());
}

// ---------------------------------------------------------------------------------------------
// Cooler thread

TEST(CoolerConcurrency, ThreadCoolsTowardsTheTargetAndTurnsTheCoolerOffAtClose) {
    kyrtest::ScopedTimeScale fast(200);
    emu::Camera emu;
    {
        CoolCamera cam(0x32, /*keepThread=*/true);
        ASSERT_TRUE(cam.Opened());
        emu = cam.Emu();
        const int id = cam.Id();
        EXPECT_TRUE(cam.Cam().thrAutoTemp.IsActive());
        const float start = emu.Temperature();
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_TARGET_TEMP, -10, KYR_FALSE), KYR_SUCCESS);
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_COOLER_ON, 1, KYR_FALSE), KYR_SUCCESS);
        // Controls keep working while the thread steps.
        const uint32_t until = plat::GetTickCount() + 600000;
        int maxPower = 0;
        while (plat::GetTickCount() < until && emu.Temperature() > start - 5.0f) {
            maxPower = std::max(maxPower, Control(id, KYR_CTRL_COOL_POWER_PERC));
            Control(id, KYR_CTRL_TEMPERATURE);
            KYRSetControlValue(id, KYR_CTRL_TARGET_TEMP, -10, KYR_FALSE);
            plat::Sleep(500);
        }
        EXPECT_LT(emu.Temperature(), start - 5.0f);
        EXPECT_GT(maxPower, 0);
        EXPECT_EQ(emu.FpgaReg(25) & 0x80, 0);  // the fan runs while cooling
    }
    // Closing stopped the thread, which turned the cooler and the fan off.
    EXPECT_EQ(emu.CoolerDrive(), 255);
    EXPECT_EQ(emu.FpgaReg(25) & 0x80, 0x80);
}

TEST(CoolerConcurrency, FanAndHeaterBitsOfRegister25AreNotLost) {
    CoolCamera cam;
    ASSERT_TRUE(cam.Opened());
    const int id = cam.Id();
    constexpr int kRounds = 200;
    // The fan from the cooler's power changes (as the cooler thread makes them), the heater from
    // the exported control, both read-modify-writes of register 25.
    std::thread cooler([&cam] {
        for (int i = 0; i < kRounds; ++i)
            cam.Cam().SetPowerPerc(i % 2 == 0 ? 20.0f : 0.0f);
        cam.Cam().SetPowerPerc(0.0f);
    });
    for (int i = 0; i < kRounds; ++i)
        KYRSetControlValue(id, KYR_CTRL_ANTI_DEW_HEATER, i % 2, KYR_FALSE);
    KYRSetControlValue(id, KYR_CTRL_ANTI_DEW_HEATER, 1, KYR_FALSE);
    cooler.join();
    EXPECT_EQ(cam.Emu().FpgaReg(25) & 0xC0, 0xC0);  // fan off and heater on
}

}  // namespace
