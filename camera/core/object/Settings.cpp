// Per-model settings: one record per model short name in the settings store.
//
// The values are read once when a camera object is constructed and written back when a video
// capture stops and when a camera is closed after a single exposure. A stored value is outside
// input: a control's value beyond the control's range (a gain above the model's maximum, a
// bandwidth of 0 %, a white balance of 150, ...) is taken to the nearest end of that range, as
// setting the control to it would; a value that no clamp can make usable (a zero clock) is not
// used, and the member keeps the model's default.
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "camera/core/object/CameraBase.h"
#include "camera/core/Logger.h"
#include "camera/core/object/SettingsValues.h"
#include "platform/settings/settings.h"

namespace {

constexpr uint32_t kMaxLoadedExposureUs = 100000;

using plat::settings::Snapshot;

using kyr::stored::ReadByte;
using kyr::stored::ReadDword;
using kyr::stored::ReadInt;

// Loads an int value into a member when it is present and lies in [lo, hi].
void LoadRange(const Snapshot& rec, const char* name, std::atomic<int>& member, int lo, int hi) {
    int v = 0;
    if (ReadInt(rec, name, &v) && v >= lo && v <= hi) {
        member.store(v);
    }
}

void LoadFlag(const Snapshot& rec, const char* name, std::atomic<bool>& member) {
    uint8_t b = 0;
    if (ReadByte(rec, name, &b)) {
        member.store(b != 0);
    }
}

// A control's range, or the whole int range when the model gives none (both limits 0).
struct Range {
    int lo, hi;
    int Clamp(int64_t v) const { return static_cast<int>(std::clamp<int64_t>(v, lo, hi)); }
};
Range LimitsOf(int min, int max) {
    if (min == 0 && max == 0) {
        return {INT32_MIN, INT32_MAX};
    }
    return {std::min(min, max), std::max(min, max)};
}

// Loads an int value into a member when it is present, taken into `range`.
void LoadClamped(const Snapshot& rec, const char* name, std::atomic<int>& member, Range range) {
    int v = 0;
    if (ReadInt(rec, name, &v)) {
        member.store(range.Clamp(v));
    }
}

}  // namespace

void CCameraBase::InitRegPath() {
    if (wszRegPath.empty()) {
        wszRegPath = szShortName != nullptr ? szShortName : "";
    }
}

void CCameraBase::LoadSetting() {
    InitRegPath();
    // No record (a fresh user): nothing is read and nothing changes.
    Snapshot rec;
    if (!wszRegPath.empty() && rec.Open(wszRegPath)) {
        // The ranges of the controls these values belong to.
        const auto control = [this](KYR_CONTROL_TYPE type) {
            KYR_CONTROL_CAPS caps{};
            GetControlCaps(&caps, type);
            return LimitsOf(caps.MinValue, caps.MaxValue);
        };
        const CtrlLimitTable& l = CtrlLimits;
        // Every line time divides by the bandwidth: 0 % is never used.
        const Range bw = l.BandwidthMin == 0 && l.BandwidthMax == 0
                             ? Range{1, 100}
                             : Range{std::max(1, l.BandwidthMin), std::max(1, l.BandwidthMax)};

        uint32_t exp = 0;
        if (ReadDword(rec, "Exposure", &exp)) {
            lExposure.store(std::min(exp, kMaxLoadedExposureUs));
        }
        LoadClamped(rec, "Gain", iGain, control(KYR_CTRL_GAIN));
        LoadClamped(rec, "Brightness", iOffset, control(KYR_CTRL_OFFSET));
        // The sensor clock divides every line time: zero or negative is never used.
        LoadRange(rec, "Fclk", iCMOSClk, 1, INT32_MAX);
        LoadClamped(rec, "FPSPercentageUSB3", iFPSPercUSB3, bw);
        LoadClamped(rec, "FPSPercentageUSB2", iFPSPerc, bw);
        int cool = 0;
        fCoolPowerPerc.store(ReadInt(rec, "CoolPowerPctg", &cool)
                                 ? static_cast<float>(control(KYR_CTRL_COOL_POWER_PERC).Clamp(cool))
                                 : 0.0f);
        LoadClamped(rec, "TargetTemp", iTargetTemp, control(KYR_CTRL_TARGET_TEMP));
        LoadClamped(rec, "OverCLKPerc", iOverCLKPerc, control(KYR_CTRL_OVERCLK));
        LoadClamped(rec, "Pattern", iPattern, control(KYR_CTRL_PATTERN_ADJUST));
        LoadClamped(rec, "AutoGainMax", iAutoGainMax, control(KYR_CTRL_AUTO_EXP_MAX_GAIN));
        LoadClamped(rec, "DestBrightness", iDestBrightness,
                    control(KYR_CTRL_AUTO_EXP_TARGET_BRIGHTNESS));
        LoadClamped(rec, "WB_Red", iWB_Red, control(KYR_CTRL_WB_R));
        LoadClamped(rec, "WB_Blue", iWB_Blue, control(KYR_CTRL_WB_B));
        const Range expMax = control(KYR_CTRL_AUTO_EXP_MAX_EXP_MS);
        int ms = 0;
        if (ReadInt(rec, "AutoExpMaxMs", &ms)) {
            iAutoExpMaxMs.store(expMax.Clamp(ms));
        } else if (ReadInt(rec, "AutoExpMax", &ms)) {
            iAutoExpMaxMs.store(expMax.Clamp(int64_t{ms} * 1000));  // seconds
        }

        uint8_t b = 0;
        if (ReadByte(rec, "AutoBL", &b)) bAutoBL = b != 0;
        const std::pair<const char*, std::atomic<uint8_t>*> offsets[] = {
            {"OO", &BLOffsetOO}, {"EE", &BLOffsetEE}, {"OE", &BLOffsetOE}, {"EO", &BLOffsetEO}};
        for (const auto& [name, member] : offsets) {
            if (ReadByte(rec, name, &b))
                member->store(b);
        }
        LoadFlag(rec, "FlipRow", bFlipRow);
        LoadFlag(rec, "FlipColumn", bFlipColumn);
        LoadFlag(rec, "AutoFPS", bAutoFPS);
        LoadFlag(rec, "AutoExp", bAutoExp);
        LoadFlag(rec, "AutoGain", bAutoGain);
        LoadFlag(rec, "AutoWB", bAutoWB);
        LoadFlag(rec, "RawOutput", bRawOutput);
        // A camera without high-speed readout keeps the flag the class starts with: a stored one
        // would switch clocks and line lengths to a readout the camera does not have. A class
        // whose readout has a high-speed form takes it, listed or not.
        if (IsControlListed(KYR_CTRL_HIGH_SPEED_MODE) ||
            highSpeedUnlisted != UnlistedHighSpeed::None)
            LoadFlag(rec, "HighSpeed", bHighSpeed);
        LoadFlag(rec, "HPC", bHPC);
        LoadFlag(rec, "HardwareBin", bHardwareBin);
        if (!bHardwareBinSlot) {
            // The class cannot bin in the sensor: a stored flag would size every frame for a
            // binning the camera never does.
            bHardwareBin.store(false);
        }
        LoadFlag(rec, "CutDark", bCutDark);
        LoadFlag(rec, "DebugPrint", bDebugPrint);
        if (!g_bDebugPrint.load() && bDebugPrint.load()) {
            g_bDebugPrint.store(true);
        }
        char path[sizeof szBMPPath] = {};
        if (kyr::stored::ReadPath(rec, "BMPPATH", path, sizeof path)) {
            plat::LockGuard g(csBMPPath);
            std::memcpy(szBMPPath, path, sizeof path);
        }
        DebugPrintf("CCameraBase::LoadSetting", "LoadSetting\n");
    }
    if (bCutDark.load()) {
        iWidth.store(iMaxWidth.load());
        iHeight.store(iMaxHeight.load());
        iBin.store(1);
        std::string path;
        {
            plat::LockGuard g(csBMPPath);
            path = szBMPPath;
        }
        LoadBMPFromFile(path.c_str());
    }
}

void CCameraBase::SaveSetting() {
    InitRegPath();
    if (wszRegPath.empty()) {
        return;
    }
    plat::settings::Writer w(wszRegPath);
    auto dw = [&](const char* name, int v) { w.Dword(name, static_cast<uint32_t>(v)); };
    auto byte = [&](const char* name, bool v) {
        const uint8_t b = v ? 1 : 0;
        w.Bytes(name, &b, 1);
    };
    auto raw = [&](const char* name, uint8_t v) { w.Bytes(name, &v, 1); };
    w.Dword("Exposure", static_cast<uint32_t>(lExposure.load() & 0xFFFFFFFFu));
    dw("Gain", iGain.load());
    dw("Brightness", iOffset.load());
    dw("Fclk", iCMOSClk.load());
    dw(bUSB3Host.load() ? "FPSPercentageUSB3" : "FPSPercentageUSB2", iFPSPerc.load());
    const float cool = fCoolPowerPerc.load();
    dw("CoolPowerPctg", cool >= 0.0f && cool <= 100.0f ? static_cast<int>(cool) : 0);
    dw("TargetTemp", iTargetTemp.load());
    dw("OverCLKPerc", iOverCLKPerc.load());
    dw("Pattern", iPattern.load());
    byte("AutoBL", bAutoBL.load());
    raw("OO", BLOffsetOO.load());
    raw("EE", BLOffsetEE.load());
    raw("OE", BLOffsetOE.load());
    raw("EO", BLOffsetEO.load());
    byte("DebugPrint", bDebugPrint.load());
    dw("AutoGainMax", iAutoGainMax.load());
    dw("AutoExpMaxMs", iAutoExpMaxMs.load());
    dw("DestBrightness", iDestBrightness.load());
    byte("FlipRow", bFlipRow.load());
    byte("FlipColumn", bFlipColumn.load());
    dw("WB_Red", iWB_Red.load());
    dw("WB_Blue", iWB_Blue.load());
    byte("AutoExp", bAutoExp.load());
    byte("AutoGain", bAutoGain.load());
    byte("AutoFPS", bAutoFPS.load());
    byte("RawOutput", bRawOutput.load());
    byte("HighSpeed", bHighSpeed.load());
    byte("AutoWB", bAutoWB.load());
    byte("HPC", bHPC.load());
    byte("HardwareBin", bHardwareBin.load());
    byte("CutDark", bCutDark.load());
    {
        plat::LockGuard g(csBMPPath);
        w.Bytes("BMPPATH", szBMPPath, strnlen(szBMPPath, sizeof szBMPPath));
    }
    w.Commit();
    DebugPrintf("CCameraBase::SaveSetting", "save REG\n");
}
