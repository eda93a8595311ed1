// Camera modes, trigger outputs and guide pulses of CCameraBase.
//
// Cameras whose FPGA is new enough expose on a trigger instead of running freely. The FPGA version
// byte (register 28) tells which trigger modes it has: 0xA0 and above the edge modes (family A,
// the programmed exposure applies), 0xC0 and above also the level modes (family B, the trigger
// input's level sets the exposure). The mode lives in FPGA register 40:
//   bit 0  external input (clear: software trigger through register 11 bit 0)
//   bit 2  trigger mode on
//   bit 4  family B
//   bit 5  input inverted
// and register 0 bit 7 is set in every trigger mode (in the normal mode it follows the long
// exposure mode). Two trigger output pins follow every exposure with a programmable delay and
// duration (register 41 and the delay/duration groups from register 48 on).
#include <cstdint>

#include "camera/core/object/CameraBase.h"
#include "camera/core/Logger.h"

using plat::usb::Direction;

namespace {

// FPGA register bits of the camera modes.
constexpr uint8_t kReg0TriggerBit = 0x80;  // register 0 bit 7: trigger / long-exposure mode
constexpr uint8_t kReg0StopBit = 0x10;     // register 0 bit 4: FPGA output stopped
constexpr uint8_t kReg40External = 0x01;
constexpr uint8_t kReg40Trigger = 0x04;
constexpr uint8_t kReg40FamilyB = 0x10;
constexpr uint8_t kReg40Inverted = 0x20;

// Register 40 bits of one mode; `touched` is the set of bits the mode programs (the normal mode
// leaves the family and polarity bits as they are).
struct ModeBits {
    uint8_t touched;
    uint8_t set;
};

constexpr uint8_t kAllModeBits = kReg40External | kReg40Trigger | kReg40FamilyB | kReg40Inverted;

constexpr ModeBits kModeBits[7] = {
    {kReg40External | kReg40Trigger, 0},                              // 0 normal
    {kAllModeBits, kReg40Trigger},                                    // 1 soft edge
    {kAllModeBits, kReg40External | kReg40Trigger},                   // 2 edge
    {kAllModeBits, kReg40External | kReg40Trigger | kReg40Inverted},  // 3 edge, inverted
    {kAllModeBits, kReg40Trigger | kReg40FamilyB},                    // 4 soft level
    {kAllModeBits, kReg40External | kReg40Trigger | kReg40FamilyB},   // 5 level
    {kAllModeBits, kAllModeBits},                                     // 6 level, inverted
};

// FPGA version thresholds of the two trigger families.
constexpr uint8_t kFpgaFamilyA = 0xA0;
constexpr uint8_t kFpgaFamilyB = 0xC0;

}  // namespace

bool CCameraBase::CheckTriggerSupport() {
    uint8_t ver = 0;
    const bool ok = ReadFPGAReg(28, &ver);
    // A class without a trigger thread offers no trigger mode, whatever its FPGA could do: a mode
    // it accepted would run a body that never delivers a frame.
    if (!ok || !bTriggerThread) {
        ver = 0;
    }
    CapFlags[CAP_TRIGGER] = ver >= kFpgaFamilyA;
    CapFlags[CAP_TRIG_FAMILY_A] = ver >= kFpgaFamilyA;
    CapFlags[CAP_TRIG_FAMILY_B] = ver >= kFpgaFamilyB;
    return ok;
}

int CCameraBase::SetCameraMode(int mode) {
    DebugPrintf("CCameraBase::SetCameraMode", "set camera mode %d\n", mode);
    if (IsCaptureLive()) {
        return KYR_ERROR_CAPTURE_RUNNING;
    }
    if (mode < KYR_MODE_NORMAL || mode > KYR_MODE_TRIG_LEVEL_INV) {
        return KYR_ERROR_INVALID_MODE;
    }
    const bool familyA = CapFlags[CAP_TRIG_FAMILY_A];
    const bool familyB = CapFlags[CAP_TRIG_FAMILY_B];
    if (!CapFlags[CAP_TRIGGER]) {
        if (mode != KYR_MODE_NORMAL) {
            return KYR_ERROR_INVALID_MODE;
        }
    } else if (familyA != familyB) {
        // A camera that names one family refuses the other; one that names none takes all.
        if (familyA && mode >= KYR_MODE_TRIG_SOFT_LEVEL) {
            return KYR_ERROR_INVALID_MODE;
        }
        if (familyB && mode >= KYR_MODE_TRIG_SOFT_EDGE && mode <= KYR_MODE_TRIG_EDGE_INV) {
            return KYR_ERROR_INVALID_MODE;
        }
    }
    if (mode != iCameraMode.load()) {
        ApplyCameraMode(mode);
        iCameraMode.store(mode);
    }
    return KYR_SUCCESS;
}

bool CCameraBase::ApplyCameraMode(int mode) {
    if (IsCaptureRunning()) {
        StopCapture();
    }
    SetFPGARegBits(0, 0, kReg0StopBit);
    if (mode != iCameraMode.load() && mode >= 0 && mode <= 6) {
        const bool trig = mode != KYR_MODE_NORMAL || bLongExpMode.load();
        SetFPGARegBits(0, kReg0TriggerBit, trig ? kReg0TriggerBit : 0);
        // One read-modify-write per bit, in bit order.
        const ModeBits mb = kModeBits[mode];
        for (uint8_t bit : {kReg40External, kReg40Trigger, kReg40FamilyB, kReg40Inverted}) {
            if ((mb.touched & bit) != 0) {
                SetFPGARegBits(40, bit, mb.set & bit);
            }
        }
    }
    iCameraMode.store(mode);
    SetExp(lExposure.load(), bAutoExp.load());
    return true;
}

int CCameraBase::SetTriggerOutputIOConf(int pin, bool activeHigh, int delay, int duration) {
    if (pin != KYR_TRIG_OUT_PIN_A && pin != KYR_TRIG_OUT_PIN_B) {
        return KYR_ERROR_GENERAL;
    }
    const bool a = pin == KYR_TRIG_OUT_PIN_A;
    const uint8_t enable = a ? 0x01 : 0x02;
    const uint8_t activeLow = a ? 0x10 : 0x20;
    const uint8_t set =
        static_cast<uint8_t>((duration > 0 ? enable : 0) | (activeHigh ? 0 : activeLow));
    SetFPGARegBits(41, enable | activeLow, set);
    // The delay and duration registers take unsigned 32-bit values (at most 2 000 000 000).
    const uint32_t d = static_cast<uint32_t>(delay), n = static_cast<uint32_t>(duration);
    if (a) {
        SetTrigOutADelay(d);
        SetTrigOutADuration(n);
        bTrigOutAHigh.store(activeHigh);
        iTrigOutADelay.store(delay);
        iTrigOutADuration.store(duration);
    } else {
        SetTrigOutBDelay(d);
        SetTrigOutBDuration(n);
        bTrigOutBHigh.store(activeHigh);
        iTrigOutBDelay.store(delay);
        iTrigOutBDuration.store(duration);
    }
    return KYR_SUCCESS;
}

namespace {

// A guide pulse on one of the port's four lines: a direction outside them names no line, sends
// nothing and is refused (false), rather than reported as a pulse that was given.
bool GuideLine(CCameraBase& cam, uint8_t request, int direction) {
    if (direction < KYR_GUIDE_DIR_0 || direction > KYR_GUIDE_DIR_3)
        return false;
    cam.VendorRequest(Direction::Out, request, static_cast<uint16_t>(direction), 0, nullptr, 0);
    return true;
}

}  // namespace

bool CCameraBase::PulseGuideOn(int direction) {
    DebugPrintf("CCameraBase::PulseGuideOn", "PulseGuide Direction On:%d", direction);
    return GuideLine(*this, REQ_GUIDE_ON, direction);
}

bool CCameraBase::PulseGuideOff(int direction) {
    DebugPrintf("CCameraBase::PulseGuideOff", "PulseGuide Direction Off:%d", direction);
    return GuideLine(*this, REQ_GUIDE_OFF, direction);
}

int CCameraBase::ReportExpStatus() {
    // While the thread that serves a single exposure runs, the exposure is working (during video
    // the status is whatever the capture set, "working" until it ends).
    if (IsCaptureRunning()) {
        return bSnap.load() ? KYR_EXP_WORKING : iExpStatus.load();
    }
    // Nothing runs any more: a status still "working" was never settled by the thread that
    // served it (a trigger-mode capture, a capture that failed to start or was stopped), so the
    // exposure has failed. The capture thread settles the status before its run flags clear, so
    // a real result is never overwritten here.
    int s = iExpStatus.load();
    if (s == KYR_EXP_WORKING && iExpStatus.compare_exchange_strong(s, KYR_EXP_FAILED)) {
        return KYR_EXP_FAILED;
    }
    return iExpStatus.load();
}
