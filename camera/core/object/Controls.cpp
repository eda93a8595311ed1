// Controls: the control list, the control records and the control dispatch.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "camera/core/object/CameraBase.h"
#include "camera/core/Logger.h"

namespace {

// One row of display text. GetControlCaps finds the row by control type and copies both strings
// into the caller's record.
struct ControlText {
    const char* name;
    const char* description;
};

// Names and descriptions of the 22 controls, by KYR_CONTROL_TYPE.
constexpr ControlText kControls[] = {
    {"Gain", "Gain"},
    {"Exposure", "Exposure Time(us)"},
    {"Gamma", "Gamma"},
    {"WB_R", "White balance: Red component"},
    {"WB_B", "White balance: Blue component"},
    {"Offset", "offset"},
    {"BandWidth", "The total data transfer rate percentage"},
    {"OverCLK", "Over clocking percentage"},
    {"Temperature", "Sensor temperature(degrees Celsius)"},
    {"Flip", "Flip: 0->None 1->Horiz 2->Vert 3->Both"},
    {"AutoExpMaxGain", "Auto exposure maximum gain value"},
    {"AutoExpMaxExpMS", "Auto exposure maximum exposure value(unit ms)"},
    {"AutoExpTargetBrightness", "Auto exposure target brightness value"},
    {"HardwareBin", "Is hardware bin2:0->No 1->Yes"},
    {"HighSpeedMode", "Is high speed mode:0->No 1->Yes"},
    {"CoolPowerPerc", "Cooler power percent"},
    {"TargetTemp", "Target temperature(cool camera only)"},
    {"CoolerOn", "turn on/off cooler(cool camera only)"},
    {"MonoBin", "bin R G G B to one pixel for color camera, color will loss"},
    {"FanOn", "turn on/off fan(cool camera only)"},
    {"PatternAdjust", "make brightness accordant"},
    {"AntiDewHeater", "turn on/off anti dew heater(cool camera only)"},
};
// The row count is also the upper bound for a type in GetControlCaps, which indexes the table
// directly. Row order must therefore follow the control type values.
constexpr int kControlCount = static_cast<int>(std::size(kControls));
// Stops the build when a row is added or removed without adjusting the count. Two swapped rows
// would still pass, so check the order by hand.
static_assert(kControlCount == 22);

// Copies text with its terminator; the bytes after it are left as they were.
template <size_t N>
void PutText(char (&dst)[N], const char* text) {
    // N comes from the destination array, and one byte is kept for the terminator. Longer text is
    // cut rather than overrunning: with N = 4, "Gamma" becomes "Gam" plus the terminator.
    const size_t n = std::min(std::strlen(text), N - 1);
    std::memcpy(dst, text, n);
    dst[n] = '\0';
}

}  // namespace

namespace {

// The controls a camera of these capabilities offers, in list order.
template <class Add>
void ForEachListed(const bool (&caps)[CAP_COUNT], Add add) {
    // White balance and mono binning need a colour sensor as well, so a camera without CAP_COLOR
    // does not list WB_R even when CAP_WB_R is set.
    const bool colour = caps[CAP_COLOR];
    if (caps[CAP_GAIN]) add(KYR_CTRL_GAIN);
    if (caps[CAP_EXPOSURE]) add(KYR_CTRL_EXPOSURE);
    if (caps[CAP_GAMMA]) add(KYR_CTRL_GAMMA);
    if (colour && caps[CAP_WB_R]) add(KYR_CTRL_WB_R);
    if (colour && caps[CAP_WB_B]) add(KYR_CTRL_WB_B);
    if (caps[CAP_OFFSET]) add(KYR_CTRL_OFFSET);
    if (caps[CAP_BANDWIDTH]) add(KYR_CTRL_BANDWIDTH);
    // Flip and the three auto-exposure limits depend on no capability, so a camera with every flag
    // clear still lists these four.
    add(KYR_CTRL_FLIP);
    if (caps[CAP_OVERCLK]) add(KYR_CTRL_OVERCLK);
    add(KYR_CTRL_AUTO_EXP_MAX_GAIN);
    add(KYR_CTRL_AUTO_EXP_MAX_EXP_MS);
    add(KYR_CTRL_AUTO_EXP_TARGET_BRIGHTNESS);
    if (caps[CAP_HARDWARE_BIN]) add(KYR_CTRL_HARDWARE_BIN);
    if (caps[CAP_HIGH_SPEED]) add(KYR_CTRL_HIGH_SPEED_MODE);
    if (colour) add(KYR_CTRL_MONO_BIN);
    if (caps[CAP_PATTERN_ADJUST]) add(KYR_CTRL_PATTERN_ADJUST);
    if (caps[CAP_TEMPERATURE]) add(KYR_CTRL_TEMPERATURE);
    if (caps[CAP_COOLED]) {
        add(KYR_CTRL_COOL_POWER_PERC);
        add(KYR_CTRL_TARGET_TEMP);
        add(KYR_CTRL_COOLER_ON);
    }
    if (caps[CAP_ANTI_DEW_HEATER]) add(KYR_CTRL_ANTI_DEW_HEATER);
}

}  // namespace

// Rebuilds the list from the start under its lock and returns the number of entries. Entries past
// iCtrlNum may be left over from an earlier, longer list and do not count.
int CCameraBase::BuildControlList() {
    plat::LockGuard g(csCtrlList);
    int n = 0;
    ForEachListed(CapFlags, [&](int type) {
        // Types that no longer fit are dropped without an error, which keeps iCtrlNum within the
        // array.
        if (n < static_cast<int>(std::size(CtrlList))) {
            CtrlList[n++] = type;
        }
    });
    iCtrlNum = n;
    return n;
}

// Works from the capability flags and not from CtrlList, so it needs neither the list lock nor an
// earlier BuildControlList. Sharing ForEachListed keeps both answers the same for the same flags.
bool CCameraBase::IsControlListed(int type) const {
    bool listed = false;
    ForEachListed(CapFlags, [&](int t) { listed = listed || t == type; });
    return listed;
}

// The gate for SetControlValue and GetControlValue. It is wider than the list in one case: high
// speed mode can be set and read on a camera that does not list it, when highSpeedUnlisted says
// so.
bool CCameraBase::IsControlServed(int type) const {
    return IsControlListed(type) || (type == KYR_CTRL_HIGH_SPEED_MODE &&
                                     highSpeedUnlisted == UnlistedHighSpeed::Control);
}

// Describes any type from 0 to 21, whether or not this camera offers it; callers that care must
// ask IsControlServed. On false the record is left untouched.
bool CCameraBase::GetControlCaps(KYR_CONTROL_CAPS* caps, int type) {
    if (caps == nullptr || type < 0 || type >= kControlCount) {
        return false;
    }
    const CtrlLimitTable& l = CtrlLimits;
    // These start values describe an on/off switch. A case overrides only what differs, so one
    // that leaves autoOk or writable alone is manual only and writable.
    int max = 1, min = 0, def = 0;
    bool autoOk = false, writable = true;
    switch (type) {
        case KYR_CTRL_GAIN: max = l.GainMax, min = l.GainMin, def = l.GainDefault, autoOk = true; break;
        // The upper end is the limit in force now, not the table's, so SetControlValue clamps a
        // request to what is possible at this moment.
        case KYR_CTRL_EXPOSURE: max = ExposureMaxNow(), min = l.ExpMin, def = l.ExpDefault, autoOk = true; break;
        case KYR_CTRL_GAMMA: max = l.GammaMax, min = l.GammaMin, def = l.GammaDefault; break;
        case KYR_CTRL_WB_R: max = l.WBMax, min = l.WBMin, def = l.WBRDefault, autoOk = true; break;
        case KYR_CTRL_WB_B: max = l.WBMax, min = l.WBMin, def = l.WBBDefault, autoOk = true; break;
        case KYR_CTRL_OFFSET: max = l.OffsetMax, min = l.OffsetMin, def = l.OffsetDefault; break;
        case KYR_CTRL_BANDWIDTH:
            max = l.BandwidthMax, min = l.BandwidthMin, def = 50, autoOk = CapFlags[CAP_AUTO_BANDWIDTH];
            break;
        case KYR_CTRL_OVERCLK: max = 30, min = 0, def = 0; break;
        case KYR_CTRL_TEMPERATURE: max = 1000, min = -500, def = 20, writable = false; break;
        case KYR_CTRL_FLIP: max = 3, min = 0, def = 0; break;
        case KYR_CTRL_AUTO_EXP_MAX_GAIN:
            // The default is the midpoint, summed in 64 bits so that two large limits cannot
            // overflow an int. Limits 0 and 601 give 300.
            max = l.GainMax, min = l.GainMin,
            def = static_cast<int>((static_cast<int64_t>(l.GainMax) + l.GainMin) / 2);
            break;
        // ExpMax is in microseconds and this control in milliseconds, hence the division. An
        // ExpMax of 30000000 gives 30000, while 2000000000 gives 2000000 and is capped at 60000.
        case KYR_CTRL_AUTO_EXP_MAX_EXP_MS: max = std::min(l.ExpMax / 1000, 60000), min = 1, def = 100; break;
        case KYR_CTRL_AUTO_EXP_TARGET_BRIGHTNESS: max = 160, min = 50, def = 100; break;
        case KYR_CTRL_COOL_POWER_PERC: max = 100, min = 0, def = 0, writable = false; break;
        case KYR_CTRL_TARGET_TEMP: max = 30, min = -40, def = 0; break;
        case KYR_CTRL_PATTERN_ADJUST: max = l.PatternMax, min = l.PatternMin, def = 0; break;
        default: break;  // the switches: 1, 0, 0, writable, no automatic mode
    }
    PutText(caps->Name, kControls[type].name);
    PutText(caps->Description, kControls[type].description);
    caps->MaxValue = max;
    caps->MinValue = min;
    caps->DefaultValue = def;
    caps->IsAutoSupported = autoOk ? KYR_TRUE : KYR_FALSE;
    caps->IsWritable = writable ? KYR_TRUE : KYR_FALSE;
    return true;
}

// The table maximum, lowered to lExposureLimit when that is smaller, but not below ExpMin. With a
// maximum of 2000000 and a minimum of 32, a limit of 500000 gives 500000 and a limit of 10 gives
// 32.
int CCameraBase::ExposureMaxNow() const {
    const int max = CtrlLimits.ExpMax;
    const uint64_t limit = lExposureLimit.load();
    // The sign test has to come first, because a negative maximum cast to unsigned would look
    // huge. Past this line the limit is below a positive int, so the narrowing cast that follows
    // loses nothing.
    if (max <= 0 || limit >= static_cast<uint64_t>(max)) {
        return max;
    }
    return std::max(static_cast<int>(limit), CtrlLimits.ExpMin);
}

// Clamps the request to the range GetControlCaps reports, then passes it to the matching setter.
// An out-of-range value is no error: a target brightness of 200 is stored as 160 and reported as
// success.
int CCameraBase::SetControlValue(int type, int value, bool autoVal) {
    // A control the camera does not offer does nothing, whatever a setter of its slot would do.
    if (!IsControlServed(type)) {
        return KYR_ERROR_INVALID_CONTROL_TYPE;
    }
    int v = value;
    KYR_CONTROL_CAPS caps;
    if (GetControlCaps(&caps, type)) {
        if (v < caps.MinValue) {
            v = caps.MinValue;
        } else if (v > caps.MaxValue) {
            v = caps.MaxValue;
        }
    }
    // Turns a setter's bool into an error code. Cases whose setter's result is not used return
    // success directly.
    auto status = [](bool ok) { return ok ? KYR_SUCCESS : KYR_ERROR_GENERAL; };
    switch (type) {
        case KYR_CTRL_GAIN: return status(SetGain(v, autoVal));
        case KYR_CTRL_EXPOSURE: {
            // A repeated request is skipped only while the camera still holds it as it was taken:
            // a value the model limited, or that something else has changed since, goes to the
            // model again.
            if (v == iLastExpCtrl && autoVal == bLastExpCtrlAuto &&
                lExposure.load() == static_cast<uint64_t>(std::max(v, 0)) &&
                bAutoExp.load() == autoVal) {
                return KYR_SUCCESS;
            }
            DebugPrintf("CCameraBase::SetControlValue", "SetExp->\n");
            // A negative value would become an enormous exposure when cast to unsigned, so it is
            // raised to 0 first. The repeat test above applies the same floor, so the two compare
            // alike.
            const bool ok = SetExp(static_cast<uint64_t>(std::max(v, 0)), autoVal);
            // Remember the request only when it took effect, so that a retry is not skipped.
            if (ok) {
                iLastExpCtrl = v;
                bLastExpCtrlAuto = autoVal;
            }
            return status(ok);
        }
        case KYR_CTRL_GAMMA: return status(SetGamma(v));
        // SetWB takes both components at once, so the one not being set is passed with its current
        // value. The automatic flag is shared: GetControlValue reads bAutoWB for red and blue
        // alike.
        case KYR_CTRL_WB_R: SetWB(v, iWB_Blue.load(), autoVal); return KYR_SUCCESS;
        case KYR_CTRL_WB_B: SetWB(iWB_Red.load(), v, autoVal); return KYR_SUCCESS;
        case KYR_CTRL_OFFSET: return status(SetOffset(v));
        case KYR_CTRL_BANDWIDTH: return status(SetFPSPerc(v, autoVal));
        case KYR_CTRL_OVERCLK: return status(SetOverCLKPerc(v));
        // The temperature is read only; writing it is accepted and has no effect.
        case KYR_CTRL_TEMPERATURE: return KYR_SUCCESS;
        case KYR_CTRL_FLIP:
            // Splits the value into two switches: 1 sets the first, 2 the second, 3 both and 0
            // neither.
            SetFlip(v == 1 || v == 3, v == 2 || v == 3);
            return KYR_SUCCESS;
        case KYR_CTRL_AUTO_EXP_MAX_GAIN: iAutoGainMax.store(v); return KYR_SUCCESS;
        case KYR_CTRL_AUTO_EXP_MAX_EXP_MS: iAutoExpMaxMs.store(v); return KYR_SUCCESS;
        case KYR_CTRL_AUTO_EXP_TARGET_BRIGHTNESS: iDestBrightness.store(v); return KYR_SUCCESS;
        // Clamping has already reduced a switch to 0 or 1, so 7 turns it on and -5 turns it off.
        case KYR_CTRL_HARDWARE_BIN: return status(SetHardwareBin(v > 0));
        case KYR_CTRL_HIGH_SPEED_MODE: return status(SetHighSpeedMode(v > 0));
        case KYR_CTRL_MONO_BIN: SetMonoBin(v > 0); return KYR_SUCCESS;
        case KYR_CTRL_PATTERN_ADJUST: SetPatternAdjust(v); return KYR_SUCCESS;
        default: return KYR_ERROR_INVALID_CONTROL_TYPE;
    }
}

int CCameraBase::GetControlValue(int type, int* value, int* autoVal) {
    int dummyValue = 0;
    int dummyAuto = 0;
    // Either output pointer may be null. The references then bind to the local dummies, so the
    // cases can write without testing.
    int& val = value != nullptr ? *value : dummyValue;
    int& au = autoVal != nullptr ? *autoVal : dummyAuto;
    // Cleared before the control is checked, so a refused control still sets the automatic flag to
    // 0 but leaves the value alone. Controls without an automatic mode rely on this 0.
    au = 0;
    if (!IsControlServed(type)) {
        return KYR_ERROR_INVALID_CONTROL_TYPE;
    }
    switch (type) {
        case KYR_CTRL_GAIN: {
            bool a = false;
            val = GetGain(&a);
            au = a ? 1 : 0;
            return KYR_SUCCESS;
        }
        case KYR_CTRL_EXPOSURE:
            // Returns the low 32 bits, so an exposure up to 2147483647 reads back unchanged.
            val = static_cast<int>(static_cast<uint32_t>(lExposure.load() & 0xFFFFFFFFu));
            au = bAutoExp.load() ? 1 : 0;
            return KYR_SUCCESS;
        case KYR_CTRL_GAMMA: val = GetGamma(); return KYR_SUCCESS;
        case KYR_CTRL_WB_R: val = iWB_Red.load(); au = bAutoWB.load() ? 1 : 0; return KYR_SUCCESS;
        case KYR_CTRL_WB_B: val = iWB_Blue.load(); au = bAutoWB.load() ? 1 : 0; return KYR_SUCCESS;
        case KYR_CTRL_OFFSET: val = iOffset.load(); return KYR_SUCCESS;
        case KYR_CTRL_BANDWIDTH: val = iFPSPerc.load(); au = bAutoFPS.load() ? 1 : 0; return KYR_SUCCESS;
        case KYR_CTRL_OVERCLK: val = iOverCLKPerc.load(); return KYR_SUCCESS;
        case KYR_CTRL_TEMPERATURE: {
            // Tenths of a degree, truncated; an impossible reading is clamped before conversion.
            const float t = std::trunc(GetTemperature() * 10.0f);
            // NaN is tested first because clamp would let it through and converting it to int is
            // undefined. The bounds fit in an int. A reading of 23.47 gives 234, and -5.68 gives
            // -56.
            val = std::isnan(t) ? 0 : static_cast<int>(std::clamp(t, -1.0e9f, 1.0e9f));
            return KYR_SUCCESS;
        }
        case KYR_CTRL_FLIP: {
            const bool row = bFlipRow.load(), col = bFlipColumn.load();
            // Row alone reads as 1, column alone as 2 and both as 3, the same coding
            // SetControlValue accepts.
            val = row && col ? 3 : col ? 2 : row ? 1 : 0;
            return KYR_SUCCESS;
        }
        case KYR_CTRL_AUTO_EXP_MAX_GAIN: val = iAutoGainMax.load(); return KYR_SUCCESS;
        case KYR_CTRL_AUTO_EXP_MAX_EXP_MS: val = iAutoExpMaxMs.load(); return KYR_SUCCESS;
        case KYR_CTRL_AUTO_EXP_TARGET_BRIGHTNESS: val = iDestBrightness.load(); return KYR_SUCCESS;
        case KYR_CTRL_HARDWARE_BIN: val = bHardwareBin.load() ? 1 : 0; return KYR_SUCCESS;
        case KYR_CTRL_HIGH_SPEED_MODE: val = bHighSpeed.load() ? 1 : 0; return KYR_SUCCESS;
        case KYR_CTRL_MONO_BIN: val = GetMonoBin() ? 1 : 0; return KYR_SUCCESS;
        case KYR_CTRL_PATTERN_ADJUST: val = iPattern.load(); return KYR_SUCCESS;
        default: return KYR_ERROR_INVALID_CONTROL_TYPE;
    }
}

void CCameraBase::SetMonoBin(bool on) {
    if (bFPGAMonoBin) {
        // The register bit is inverted: 0x80 clear means mono binning is on. GetMonoBin decodes it
        // the same way, so change both together.
        SetFPGARegBits(39, 0x80, on ? 0x00 : 0x80);
    }
    bMonoBin.store(on);
}

bool CCameraBase::GetMonoBin() {
    if (bFPGAMonoBin) {
        uint8_t v = 0;
        // A successful read also refreshes bMonoBin, so this getter changes state. If the read
        // fails, the last stored setting is returned.
        if (ReadFPGAReg(39, &v)) {
            bMonoBin.store((v & 0x80) == 0);
        }
    }
    return bMonoBin.load();
}
