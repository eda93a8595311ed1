// Per-model settings: load, save, and stored values that the camera must not use.
#include <cstring>
#include <functional>

#include "camera/core/Logger.h"
#include "core_fixture.h"
#include "platform/settings/settings.h"

namespace {

constexpr const char* kRecord = "KYRTestVyr";

class CoreSettings : public CoreTest {
protected:
    std::unique_ptr<TestModel> Fresh() { return std::make_unique<TestModel>("CCameraSFluvVyr"); }
    static void PutDword(const char* name, uint32_t v) { plat::settings::WriteDword(kRecord, name, v); }
    static void PutByte(const char* name, uint8_t v) { plat::settings::WriteBytes(kRecord, name, &v, 1); }
};

TEST_F(CoreSettings, SavedValuesComeBack) {
    auto a = Fresh();
    EXPECT_EQ(a->iGain.load(), 100);  // a fresh user keeps the model defaults
    a->lExposure = 54321;
    a->iGain = 250;
    a->iOffset = 33;
    a->iCMOSClk = 37125;
    a->iFPSPerc = 66;
    a->fCoolPowerPerc = 42.9f;
    a->iTargetTemp = -15;
    a->iOverCLKPerc = 20;
    a->iPattern = 7;
    a->BLOffsetOO = 3, a->BLOffsetEE = 4, a->BLOffsetOE = 5, a->BLOffsetEO = 6;
    a->bAutoBL = true;
    a->iAutoGainMax = 300;
    a->iAutoExpMaxMs = 5000;
    a->iDestBrightness = 120;
    a->bFlipRow = true;
    a->iWB_Red = 60, a->iWB_Blue = 70;
    a->bAutoExp = a->bAutoGain = a->bAutoFPS = a->bRawOutput = a->bHighSpeed = a->bAutoWB = true;
    a->bHPC = a->bHardwareBin = true;
    std::strcpy(a->szBMPPath, "/tmp/dark.bmp");
    a->SaveSetting();

    auto b = Fresh();
    EXPECT_EQ(b->lExposure.load(), 54321u);
    EXPECT_EQ(b->iGain.load(), 250);
    EXPECT_EQ(b->iOffset.load(), 33);
    EXPECT_EQ(b->iCMOSClk.load(), 37125);
    EXPECT_EQ(b->iFPSPerc.load(), 66);  // saved as USB 2.0 (the object never opened)
    EXPECT_EQ(b->fCoolPowerPerc.load(), 42.0f);
    EXPECT_EQ(b->iTargetTemp.load(), -15);
    EXPECT_EQ(b->iOverCLKPerc.load(), 20);
    EXPECT_EQ(b->iPattern.load(), 7);
    EXPECT_EQ(b->BLOffsetOO + b->BLOffsetEE * 10 + b->BLOffsetOE * 100 + b->BLOffsetEO * 1000, 6543);
    EXPECT_TRUE(b->bAutoBL);
    EXPECT_EQ(b->iAutoGainMax.load(), 300);
    EXPECT_EQ(b->iAutoExpMaxMs.load(), 5000);
    EXPECT_EQ(b->iDestBrightness.load(), 120);
    EXPECT_TRUE(b->bFlipRow.load());
    EXPECT_FALSE(b->bFlipColumn.load());
    EXPECT_EQ(b->iWB_Red.load() * 100 + b->iWB_Blue.load(), 6070);
    EXPECT_TRUE(b->bAutoExp && b->bAutoGain && b->bAutoFPS && b->bRawOutput && b->bHighSpeed && b->bAutoWB);
    EXPECT_TRUE(b->bHPC && b->bHardwareBin);
    EXPECT_STREQ(b->szBMPPath, "/tmp/dark.bmp");
    EXPECT_FALSE(b->bCutDark.load());
}

TEST_F(CoreSettings, OldAndOutOfRangeValues) {
    PutDword("Exposure", 5000000);  // capped
    PutDword("AutoExpMax", 10);     // seconds, the older value
    auto a = Fresh();
    EXPECT_EQ(a->lExposure.load(), 100000u);
    EXPECT_EQ(a->iAutoExpMaxMs.load(), 10000);
    a->SaveSetting();
    uint32_t v = 0;
    ASSERT_TRUE(plat::settings::ReadDword(kRecord, "AutoExpMaxMs", &v));
    EXPECT_EQ(v, 10000u);
    ASSERT_TRUE(plat::settings::ReadDword(kRecord, "AutoExpMax", &v));
    EXPECT_EQ(v, 10u);

    // A control's value beyond the control's range comes back at the nearest end of it (the
    // model's gain 0..400, offset 0..60, white balance 1..99, bandwidth 40..100, pattern 0..20;
    // the fixed ranges of the other controls); a clock of 0 or below cannot be used at all and
    // keeps the model's default.
    struct Row {
        const char* name;
        uint32_t stored;
        std::function<double(TestModel&)> member;
        double loaded;  // < -1000: the model's default
    };
    constexpr double kDefault = -1e9;
    auto i = [](std::atomic<int> TestModel::*m) {
        return [m](TestModel& t) { return static_cast<double>((t.*m).load()); };
    };
    const Row rows[] = {
        {"Fclk", 0, i(&TestModel::iCMOSClk), kDefault},
        {"Fclk", 0x80000000u, i(&TestModel::iCMOSClk), kDefault},
        {"FPSPercentageUSB2", 0, i(&TestModel::iFPSPerc), 40},
        {"FPSPercentageUSB3", 500, i(&TestModel::iFPSPercUSB3), 100},
        {"Gain", 99999, i(&TestModel::iGain), 400},
        {"Gain", 0xFFFFFFFFu, i(&TestModel::iGain), 0},
        {"Brightness", 1000, i(&TestModel::iOffset), 60},
        {"WB_Red", 0, i(&TestModel::iWB_Red), 1},
        {"WB_Blue", 150, i(&TestModel::iWB_Blue), 99},
        {"TargetTemp", 100, i(&TestModel::iTargetTemp), 30},
        {"TargetTemp", static_cast<uint32_t>(-60), i(&TestModel::iTargetTemp), -40},
        {"OverCLKPerc", 31, i(&TestModel::iOverCLKPerc), 30},
        {"DestBrightness", 0, i(&TestModel::iDestBrightness), 50},
        {"AutoGainMax", 401, i(&TestModel::iAutoGainMax), 400},
        {"AutoExpMaxMs", 0, i(&TestModel::iAutoExpMaxMs), 1},
        {"AutoExpMaxMs", 70000, i(&TestModel::iAutoExpMaxMs), 60000},
        {"AutoExpMax", 61, i(&TestModel::iAutoExpMaxMs), 60000},
        {"Pattern", 21, i(&TestModel::iPattern), 20},
        {"CoolPowerPctg", 0xFFFFFFFFu, [](TestModel& t) { return double(t.fCoolPowerPerc.load()); },
         0},
        {"CoolPowerPctg", 250, [](TestModel& t) { return double(t.fCoolPowerPerc.load()); }, 100},
    };
    plat::settings::DeleteRecord(kRecord);
    auto defaults = Fresh();
    for (const Row& r : rows) {
        plat::settings::DeleteRecord(kRecord);
        PutDword(r.name, r.stored);
        auto b = Fresh();
        EXPECT_EQ(r.member(*b), r.loaded < -1000 ? r.member(*defaults) : r.loaded)
            << r.name << " = " << r.stored;
    }
}

// Only a value's length counts, not the type it was stored with: 4 bytes load as a DWORD, 1 byte
// as a byte; a value of another length does not fit and the member keeps its default.
TEST_F(CoreSettings, StoredTypesAreIgnored) {
    const uint8_t gain[4] = {250, 0, 0, 0}, exposure[4] = {0x39, 0x30, 0, 0}, two[2] = {1, 1};
    plat::settings::WriteBytes(kRecord, "Gain", gain, sizeof gain);
    plat::settings::WriteText(kRecord, "Exposure",
                              std::string(reinterpret_cast<const char*>(exposure), 4));
    plat::settings::WriteText(kRecord, "AutoExp", "\x01");
    plat::settings::WriteText(kRecord, "BMPPATH", "/tmp/dark.bmp");
    PutDword("FlipRow", 1);  // four bytes for a byte value
    plat::settings::WriteBytes(kRecord, "Brightness", two, sizeof two);
    auto defaults = Fresh();
    plat::settings::WriteBytes(kRecord, "AutoGain", two, 1);
    auto a = Fresh();
    EXPECT_EQ(a->iGain.load(), 250);
    EXPECT_EQ(a->lExposure.load(), 12345u);
    EXPECT_TRUE(a->bAutoExp.load());
    EXPECT_TRUE(a->bAutoGain.load());
    EXPECT_STREQ(a->szBMPPath, "/tmp/dark.bmp");
    EXPECT_EQ(a->bFlipRow.load(), defaults->bFlipRow.load());
    EXPECT_EQ(a->iOffset.load(), 10);
}

// A fresh user has no record: the load reads nothing, logs nothing and changes nothing (the
// cooler power included); a record without the value sets the cooler power to 0.
TEST_F(CoreSettings, NoRecordLoadsNothingAndChangesNothing) {
    kyrtest::LogCapture log;
    g_bDebugPrint = true;
    auto a = Fresh();
    a->fCoolPowerPerc = 33.0f;
    a->iGain = 123;
    log.Clear();
    a->LoadSetting();
    EXPECT_EQ(a->fCoolPowerPerc.load(), 33.0f);
    EXPECT_EQ(a->iGain.load(), 123);
    EXPECT_FALSE(log.Contains("LoadSetting"));
    EXPECT_FALSE(plat::settings::Snapshot().Open(kRecord));  // nothing created either

    PutDword("Unrelated", 1);
    a->LoadSetting();
    EXPECT_EQ(a->fCoolPowerPerc.load(), 0.0f);
    EXPECT_EQ(a->iGain.load(), 123);
    EXPECT_TRUE(log.Contains("[CCameraBase::LoadSetting]: LoadSetting\n"));
    g_bDebugPrint = false;
}

TEST_F(CoreSettings, UsbHostChoosesTheBandwidthValue) {
    PutDword("FPSPercentageUSB2", 45);
    PutDword("FPSPercentageUSB3", 90);
    const int id = PlugAndOpen("CCameraSFluvVyr");  // the emulator's default host is USB 3.0
    TestModel* cam = last;
    ASSERT_TRUE(cam->bUSB3Host.load());
    EXPECT_EQ(cam->iFPSPerc.load(), 90);
    EXPECT_EQ(cam->usFPGARunValue.load(), 0x21);
    cam->iFPSPerc = 77;
    cam->SaveSetting();
    uint32_t v = 0;
    ASSERT_TRUE(plat::settings::ReadDword(kRecord, "FPSPercentageUSB3", &v));
    EXPECT_EQ(v, 77u);
    ASSERT_TRUE(plat::settings::ReadDword(kRecord, "FPSPercentageUSB2", &v));
    EXPECT_EQ(v, 45u);
    (void)id;
}

TEST_F(CoreSettings, CapturesSaveOnVideoStopAndOnCloseAfterASingleExposure) {
    const int id = PlugAndOpen("CCameraSFluvVyr");
    TestModel* cam = last;
    ASSERT_EQ(KYRInitCamera(id), KYR_SUCCESS);
    cam->iGain = 111;
    ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
    ASSERT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
    uint32_t v = 0;
    ASSERT_TRUE(plat::settings::ReadDword(kRecord, "Gain", &v));
    EXPECT_EQ(v, 111u);
    EXPECT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);  // nothing runs: nothing to do

    cam->iGain = 222;
    ASSERT_EQ(KYRStartExposure(id, KYR_FALSE), KYR_SUCCESS);
    KYR_EXPOSURE_STATUS st;
    do {
        ASSERT_EQ(KYRGetExpStatus(id, &st), KYR_SUCCESS);
    } while (st == KYR_EXP_WORKING);
    ASSERT_EQ(KYRStopExposure(id), KYR_SUCCESS);
    ASSERT_TRUE(plat::settings::ReadDword(kRecord, "Gain", &v));
    EXPECT_EQ(v, 111u);  // a single exposure does not save at its stop
    ASSERT_EQ(KYRCloseCamera(id), KYR_SUCCESS);
    ASSERT_TRUE(plat::settings::ReadDword(kRecord, "Gain", &v));
    EXPECT_EQ(v, 222u);  // but at the close
}

TEST_F(CoreSettings, DebugPrintSwitchesTheLogOnAndCutDarkNeedsItsFile) {
    kyrtest::LogCapture log;
    g_bDebugPrint = false;
    PutByte("DebugPrint", 1);
    PutByte("CutDark", 1);
    const char missing[] = "/nonexistent/dark.bmp";
    plat::settings::WriteBytes(kRecord, "BMPPATH", missing, sizeof missing - 1);
    auto a = Fresh();
    EXPECT_TRUE(g_bDebugPrint.load());
    EXPECT_TRUE(log.Contains("[CCameraBase::LoadSetting]: LoadSetting\n"));
    EXPECT_FALSE(a->bCutDark.load());
    EXPECT_EQ(a->iWidth.load(), a->iMaxWidth.load());
    EXPECT_EQ(a->iBin.load(), 1);
    EXPECT_STREQ(a->szBMPPath, missing);
    a.reset();
    plat::settings::DeleteRecord(kRecord);
    auto b = Fresh();  // logging stays on after the camera that switched it on is gone
    EXPECT_TRUE(g_bDebugPrint.load());
    g_bDebugPrint = false;
}

}  // namespace
