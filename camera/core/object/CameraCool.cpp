// CCameraCool: cooler drive, temperature controller, cooler thread, fan and anti-dew heater.
#include "camera/core/object/CameraCool.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "camera/core/Logger.h"
#include "platform/os/clock.h"

using plat::usb::Direction;

namespace {

constexpr size_t kDARows = std::size(g_DACurrentTable);

// FPGA register 25: outputs of the cooled models.
constexpr uint16_t kRegOutputs = 25;
constexpr uint8_t kFanOffBit = 0x80;
constexpr uint8_t kHeaterBit = 0x40;
// FPGA register 42: heater power on the models with a heater level above 1.
constexpr uint16_t kRegHeaterPower = 42;
constexpr int kHeaterPowerOn = 197;
// FPGA register 38: drive level of coolers of type 1.
constexpr uint16_t kRegCoolerDrive = 38;
// The fan is switched by the FPGA from this firmware version on.
constexpr uint8_t kFanFirmware = 0x30;

constexpr float kNoPreviousError = -200.0f;

// Cooler type 1 takes the drive level the other way round and over a narrower range.
int Type1Level(int da) {
    return (272 - da) * 220 / 256;
}

}  // namespace

CCameraCool::CCameraCool() {
    thrAutoTemp.SetFunc(&CCameraCool::AutoTempFunc);
    int daMin = g_DACurrentTable[0].iDA, daMax = g_DACurrentTable[0].iDA;
    double iMin = g_DACurrentTable[0].dCurrent, iMax = g_DACurrentTable[0].dCurrent;
    for (const DACurrentRow& r : g_DACurrentTable) {
        daMin = std::min(daMin, r.iDA);
        daMax = std::max(daMax, r.iDA);
        iMin = std::min(iMin, r.dCurrent);
        iMax = std::max(iMax, r.dCurrent);
    }
    DA_Min = static_cast<float>(daMin);
    DA_Max = static_cast<float>(daMax);
    I_Max = static_cast<float>(iMax);
    I_Min = static_cast<float>(iMin);
    bCoolerOn.store(false);
    dwPreTick = 0;
    fPreTemp = -100.0f;
    iLastDA = -1;
    CapFlags[CAP_COOLED] = true;
    InitCooling(40);
}

CCameraCool::~CCameraCool() {
    DebugPrintf("CCameraCool::~CCameraCool", "~CCameraCool\n");
    StopAutoTempThr();
    thrAutoTemp.Join();  // never free the controller state under a thread that outlived the wait
}

// ---------------------------------------------------------------------------------------------
// Drive

void CCameraCool::InitCooling(int da) {
    plat::LockGuard g(csCool);
    size_t best = 0;
    for (size_t k = 1; k < kDARows; ++k) {
        if (std::abs(g_DACurrentTable[k].iDA - da) < std::abs(g_DACurrentTable[best].iDA - da)) {
            best = k;
        }
    }
    DA_Min = static_cast<float>(g_DACurrentTable[best].iDA);
    I_Max = static_cast<float>(g_DACurrentTable[best].dCurrent);
    DebugPrintf("CCameraCool::InitCooling", "DA_Min:%.2f, I_Max:%.2f\n",
                static_cast<double>(DA_Min), static_cast<double>(I_Max));
}

int CCameraCool::CurrentToDA(float current) const {
    const double I = current;
    double da = 0;
    bool found = false;
    for (size_t k = 1; k < kDARows && !found; ++k) {
        const double i0 = g_DACurrentTable[k - 1].dCurrent, i1 = g_DACurrentTable[k].dCurrent;
        if (std::fabs((i1 - i0) / 2) >= std::fabs(I - (i1 + i0) / 2)) {
            const double d0 = g_DACurrentTable[k - 1].iDA, d1 = g_DACurrentTable[k].iDA;
            da = std::trunc(d0 + (I - i0) * (d1 - d0) / (i1 - i0));
            found = true;
        }
    }
    if (!found) {  // outside the table (or not a number): the row of the nearest current
        size_t best = 0;
        for (size_t k = 1; k < kDARows; ++k) {
            if (std::fabs(g_DACurrentTable[k].dCurrent - I) <
                std::fabs(g_DACurrentTable[best].dCurrent - I)) {
                best = k;
            }
        }
        da = g_DACurrentTable[best].iDA;
    }
    da = std::max(da, static_cast<double>(DA_Min));
    da = std::min(da, static_cast<double>(DA_Max));
    return static_cast<int>(da);
}

void CCameraCool::SetDA(int da) {
    plat::LockGuard g(csCool);
    if (iCoolerType == 1) {
        da = Type1Level(da);
    }
    if (da == iLastDA) {
        return;
    }
    iDA = iLastDA = da;
    DebugPrintf("CCameraCool::SetDA", "Set DA %d \n", da);
    if (iCoolerType == 1) {
        WriteFPGAReg(kRegCoolerDrive, static_cast<uint16_t>(da > 255 ? 255 : da <= 0 ? 15 : da));
    } else {
        VendorRequest(Direction::Out, REQ_SET_COOLER, static_cast<uint16_t>(da), 0, nullptr, 0);
    }
}

bool CCameraCool::HasFan() const {
    return CapFlags[CAP_COOLED] && FirmwareVer.load() >= kFanFirmware;
}

namespace {

float ClampPower(float p, float iMin, float iMax) {
    if (std::isnan(p))
        p = 0.0f;
    const float lo = iMax > 0.0f ? iMin * 100.0f / iMax : 0.0f;
    return std::clamp(p, lo, 100.0f);
}

}  // namespace

int CCameraCool::PowerToSentDA(float percent) const {
    const float p = ClampPower(percent, I_Min, I_Max);
    const int da = CurrentToDA(I_Max * p / 100.0f);
    return iCoolerType == 1 ? Type1Level(da) : da;
}

void CCameraCool::SetPowerPerc(float percent) {
    plat::LockGuard g(csCool);
    if (HasFan()) {
        // The fan runs while the cooler has power.
        SetFPGARegBits(kRegOutputs, kFanOffBit, percent <= 0.0f ? kFanOffBit : 0);
    }
    const float p = ClampPower(percent, I_Min, I_Max);
    const int da = CurrentToDA(I_Max * p / 100.0f);
    DebugPrintf("CCameraCool::SetPowerPerc", "fIPerc%.2f iDA%d \n", static_cast<double>(p), da);
    SetDA(da);
    fCoolPowerPerc.store(p);
}

// ---------------------------------------------------------------------------------------------
// Controller

void CCameraCool::PID_init(bool coolerOn, float target) {
    plat::LockGuard g(csCool);
    bCoolerOn.store(coolerOn);
    const float t = std::isnan(target) ? 0.0f : std::clamp(target, -40.0f, 30.0f);
    iTargetTemp.store(static_cast<int>(t));
    fPreErr = kNoPreviousError;
    fKp = 0.2f;
    fKd = 0.6f;
    fKi = 0.0f;
    fErr = 0.0f;
    fOut = 0.0f;
    fErrSum = 0.0f;
    DebugPrintf("CCameraCool::PID_init", "p%.2f d%.2f\n", 0.2, 0.6);
}

void CCameraCool::AutoTemp(float t, const std::atomic<bool>* run) {
    plat::LockGuard g(csCool);
    // Readings that move faster than the cooler can move the sensor are glitches. One slow model
    // line changes very slowly, so its limit is much tighter.
    const bool slow = szProductName != nullptr && std::strstr(szProductName, "KYRJolv") != nullptr;
    const float limit = slow ? 0.11f : 2.0f;

    float rate = 0.0f;
    const uint32_t now = plat::GetTickCount();
    if (dwPreTick != 0 && fPreTemp != 0.0f) {
        const uint32_t deltaMs = plat::TickDiff(now, dwPreTick);
        if (deltaMs != 0) {
            rate = (t - fPreTemp) * 1000.0f / static_cast<float>(deltaMs);
        } else if (t != fPreTemp) {
            // Two different readings at the same instant: an unbounded rate, never divided out.
            rate = t > fPreTemp ? INFINITY : -INFINITY;
        }
        DebugPrintf("CCameraCool::AutoTemp", "fPreTemp%.2f, now_temp%.2f, deltaMs %d, %.3fC/S\n",
                    static_cast<double>(fPreTemp), static_cast<double>(t),
                    static_cast<int>(deltaMs), static_cast<double>(rate));
        if (!(std::fabs(rate) < limit)) {
            return;  // rejected; the next plausible reading is measured against the last good one
        }
        fPreTemp = t;
        dwPreTick = now;
    } else {
        fPreTemp = t;
        dwPreTick = now;
    }

    if (!bCoolerOn.load()) {
        return;
    }
    const float e = static_cast<float>(iTargetTemp.load()) - t;
    fErr = e;
    if (e < 0.0f && rate < -0.2f) {
        return;  // warmer than the target but already cooling fast: let it come down
    }
    fErrSum += e;
    const float P = fKp * e;
    const float I = fKi * fErrSum;
    const float D = fPreErr == kNoPreviousError ? 0.0f : fKd * (e - fPreErr);
    fOut = P + I + D;
    DebugPrintf("CCameraCool::AutoTemp", "T%.2f p%.2f i%.2f d%.2f cur%.2f\n",
                static_cast<double>(t), static_cast<double>(P), static_cast<double>(I),
                static_cast<double>(D), static_cast<double>(fOut));
    fPreErr = e;

    const float p0 = fCoolPowerPerc.load();
    if (fOut != 0.0f && std::fabs(e) > 0.4f) {
        // Far from the target: repeat the correction until it moves the drive by at least one
        // step, so that a small output still acts. The repetition is bounded; it stops at the
        // ends of the power range, when the cooler thread is asked to stop, and when the
        // correction is too small to move the power or the drive at all (then nothing is sent).
        const int startDA = iDA;
        float p = p0;
        bool apply = false;
        for (int k = 0; k < kMaxPowerSteps; ++k) {
            if (run != nullptr && !run->load())
                break;
            if ((p >= 100.0f && fOut <= 0.0f) || (p <= 0.0f && fOut >= 0.0f)) {
                apply = k > 0;  // reached an end of the range
                break;
            }
            const float next = p - fOut;
            if (next == p)
                break;
            p = next;
            if (PowerToSentDA(p) != startDA) {
                apply = true;
                break;
            }
        }
        if (apply) {
            SetPowerPerc(p);
        }
    } else {
        SetPowerPerc(p0 - fOut);
    }
}

// ---------------------------------------------------------------------------------------------
// Thread

namespace {

// Sleeps n slices of 10 ms; false as soon as the run flag is found clear.
bool SleepSlices(std::atomic<bool>* run, int n) {
    for (int i = 0; i < n; ++i) {
        plat::Sleep(10);
        if (!run->load())
            return false;
    }
    return true;
}

}  // namespace

void CCameraCool::AutoTempFunc(std::atomic<bool>* run, void* camera) {
    auto* cam = static_cast<CCameraCool*>(camera);
    DebugPrintf("CCameraCool::AutoTempFunc", "Thread AutoTemp start!\n");
    // One controller step about every 3.6 s, with two temperature readings between steps.
    bool going = SleepSlices(run, 20);
    while (going && run->load()) {
        cam->AutoTemp(cam->fTemperature.load(), run);
        for (int r = 0; r < 2 && going; ++r) {
            going = SleepSlices(run, 20);
            if (!going)
                break;
            cam->CCameraBase::GetTemperature();  // the model's source, into fTemperature
            going = SleepSlices(run, 159);
        }
    }
    cam->SetPowerPerc(0.0f);
    DebugPrintf("CCameraCool::AutoTempFunc", "Thread AutoTemp Exit! Cooler is turned off\n");
}

void CCameraCool::StartCooling() {
    if (thrAutoTemp.IsRunRequested()) {
        DebugPrintf("ThreadCtrl::Start", "thread is already running\n");
    } else {
        thrAutoTemp.Start(this);
    }
    SetPowerPerc(0.0f);
    PID_init(false, static_cast<float>(iTargetTemp.load()));
}

void CCameraCool::StopAutoTempThr() {
    DebugPrintf("CCameraCool::StopAutoTempThr", "AutoTempThr wait >\n");
    thrAutoTemp.Stop();
    DebugPrintf("CCameraCool::StopAutoTempThr", "AutoTempThr wait <\n");
}

// ---------------------------------------------------------------------------------------------
// Fan and heater

bool CCameraCool::SetFanOn(bool on) {
    if (!HasFan()) {
        return false;
    }
    return SetFPGARegBits(kRegOutputs, kFanOffBit, on ? 0 : kFanOffBit);
}

int CCameraCool::GetFanOn() {
    uint8_t v = 0;
    ReadFPGAReg(kRegOutputs, &v);
    return (v & kFanOffBit) == 0 ? 1 : 0;
}

void CCameraCool::SetLensHeat(bool on) {
    if (CtrlLimits.iHeaterLevel > 1) {
        WriteFPGAReg(kRegHeaterPower, on ? kHeaterPowerOn : 0);
    }
    SetFPGARegBits(kRegOutputs, kHeaterBit, on ? kHeaterBit : 0);
}

int CCameraCool::GetLensHeat() {
    uint8_t outputs = 0;
    ReadFPGAReg(kRegOutputs, &outputs);
    const int bit = (outputs & kHeaterBit) != 0 ? 1 : 0;
    if (CtrlLimits.iHeaterLevel > 1) {
        uint8_t power = 0;
        ReadFPGAReg(kRegHeaterPower, &power);
        if (bit == 1 && power == kHeaterPowerOn)
            return 1;
        if (bit == 0 && power != kHeaterPowerOn)
            return 0;
        DebugPrintf("CCameraCool::GetLensHeat", "Heater Power Control Conflict with Warm UP.\n");
    }
    return bit;
}

// ---------------------------------------------------------------------------------------------
// Overrides

void CCameraCool::CloseCamera() {
    StopAutoTempThr();  // the thread turns the cooler and the fan off as it ends
    CCameraBase::CloseCamera();
}

bool CCameraCool::IsControlOffered(int type) const {
    // The fan is not listed; a camera that has one takes it all the same.
    return type == KYR_CTRL_FAN_ON ? HasFan() : IsControlServed(type);
}

int CCameraCool::SetControlValue(int type, int value, bool autoVal) {
    if (!IsControlOffered(type))
        return KYR_ERROR_INVALID_CONTROL_TYPE;
    int v = value;
    KYR_CONTROL_CAPS caps;
    if (GetControlCaps(&caps, type)) {
        v = std::clamp(v, static_cast<int>(caps.MinValue),
                       std::max(static_cast<int>(caps.MinValue), static_cast<int>(caps.MaxValue)));
    }
    switch (type) {
        case KYR_CTRL_TARGET_TEMP:
            PID_init(bCoolerOn.load(), static_cast<float>(v));
            return KYR_SUCCESS;
        case KYR_CTRL_COOLER_ON: {
            plat::LockGuard g(csCool);  // no controller step between the two
            PID_init(v > 0, static_cast<float>(iTargetTemp.load()));
            if (v <= 0)
                SetPowerPerc(0.0f);
            return KYR_SUCCESS;
        }
        case KYR_CTRL_FAN_ON:
            SetFanOn(v > 0);
            return KYR_SUCCESS;
        case KYR_CTRL_ANTI_DEW_HEATER:
            SetLensHeat(v > 0);
            return KYR_SUCCESS;
        default:
            return CCameraBase::SetControlValue(type, v, autoVal);
    }
}

int CCameraCool::GetControlValue(int type, int* value, int* autoVal) {
    int dummyValue = 0, dummyAuto = 0;
    int& val = value != nullptr ? *value : dummyValue;
    int& au = autoVal != nullptr ? *autoVal : dummyAuto;
    if (!IsControlOffered(type)) {
        au = 0;
        return KYR_ERROR_INVALID_CONTROL_TYPE;
    }
    switch (type) {
        case KYR_CTRL_COOL_POWER_PERC:
            au = 0;
            val = static_cast<int>(fCoolPowerPerc.load());
            return KYR_SUCCESS;
        case KYR_CTRL_TARGET_TEMP:
            au = 0;
            val = iTargetTemp.load();
            return KYR_SUCCESS;
        case KYR_CTRL_COOLER_ON:
            au = 0;
            val = bCoolerOn.load() ? 1 : 0;
            return KYR_SUCCESS;
        case KYR_CTRL_FAN_ON:
            au = 0;
            val = GetFanOn();
            return KYR_SUCCESS;
        case KYR_CTRL_ANTI_DEW_HEATER:
            au = 0;
            val = GetLensHeat();
            return KYR_SUCCESS;
        default:
            return CCameraBase::GetControlValue(type, value, autoVal);
    }
}

float CCameraCool::GetTemperature() {
    if (thrAutoTemp.IsActive()) {
        return fTemperature.load();  // the cooler thread's last reading
    }
    return CCameraBase::GetTemperature();
}
