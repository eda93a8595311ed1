// Model-method bodies shared by model classes of several lines, written once here. A model class
// uses one by a one-line override of its slot, e.g.
//
//     bool SetHighSpeedMode(bool on) override { return HighSpeedReapply(on); }
//     void SetWB(int r, int b, bool a) override { WBFPGAGain(r, b, a); }
//
// or calls the plain ones (CalcFrameSize*, SetSensorStartBit, SetSensorStandby,
// SetSensorLongExpBit) from its capture thread and start sequence.
#include <algorithm>
#include <cstdint>

#include "camera/core/object/CameraBase.h"
#include "camera/core/capture/FpgaLine.h"

namespace {

// White-balance values are percent-like units, 50 = unity; the FPGA channel gain has 128 = unity.
constexpr int kWBMin = 1;
constexpr int kWBMax = 99;
uint32_t WBToFPGAGain(int wb) {
    return static_cast<uint32_t>(wb * 256 / 100);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// High-speed mode (slot 10)

bool CCameraBase::HighSpeedReapply(bool on, const std::function<void()>& modeStep, bool offsetToo) {
    bHighSpeed.store(on);
    // At hardware bin 3 and in 16-bit output the readout has no high-speed form: only the flag,
    // which the next change to 8-bit output takes up.
    if ((bHardwareBin.load() && iBin.load() == 3) || b16Bit.load()) {
        return true;
    }
    return ReapplyMode(modeStep, offsetToo);
}

bool CCameraBase::HighSpeedStore(bool on) {
    bHighSpeed.store(on);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Hardware binning (slot 11)

bool CCameraBase::HardwareBinAligned(bool on, uint32_t sensorBins,
                                     const std::function<void()>& modeStep) {
    const int bin = iBin.load();
    if (bin < 0 || bin > 31 || (sensorBins & (1u << bin)) == 0) {
        bHardwareBin.store(on);
        return true;
    }
    // The sensor bins on 8-column groups: the binned window must be aligned for it, and the
    // sensor window (bin x size) as every format needs it.
    const int w = iWidth.load(), h = iHeight.load();
    if (on && (h % 2 != 0 || w % 8 != 0))
        return false;
    if ((h * bin) % 2 != 0 || (w * bin) % 8 != 0)
        return false;
    return ReapplyMode([&] {
        bHardwareBin.store(on);
        if (modeStep)
            modeStep();
    });
}

// ---------------------------------------------------------------------------------------------
// DDR buffer flag (slot 12)

bool CCameraBase::DDRBufferStore(bool on) {
    bDDRBuffer.store(on);
    return true;
}

// ---------------------------------------------------------------------------------------------
// White balance (slot 15)

bool CCameraBase::WBRedBlueRegs(int red, int blue, bool autoWB, bool latched, uint16_t redReg,
                                uint16_t blueReg) {
    bAutoWB.store(autoWB);
    iWB_Red.store(std::clamp(red, kWBMin, kWBMax));
    iWB_Blue.store(std::clamp(blue, kWBMin, kWBMax));
    // Only the red and blue gain registers exist in these FPGAs. The latch group is written under
    // the transport lock so that no other thread's group can end it half-way.
    plat::LockGuard g(csUSB);
    if (latched)
        WriteFPGAReg(1, 1);
    WriteFPGAReg(redReg, static_cast<uint16_t>(WBToFPGAGain(iWB_Red.load())));
    const bool ok = WriteFPGAReg(blueReg, static_cast<uint16_t>(WBToFPGAGain(iWB_Blue.load())));
    if (latched)
        WriteFPGAReg(1, 0);
    return ok;
}

bool CCameraBase::WBFPGAGain(int red, int blue, bool autoWB) {
    bAutoWB.store(autoWB);
    iWB_Red.store(std::clamp(red, kWBMin, kWBMax));
    iWB_Blue.store(std::clamp(blue, kWBMin, kWBMax));
    plat::LockGuard g(csUSB);
    return SetFPGAGain(WBToFPGAGain(iWB_Red.load()), 128, 128, WBToFPGAGain(iWB_Blue.load()));
}

// ---------------------------------------------------------------------------------------------
// Gain (slot 5) in sensor registers

bool CCameraBase::GainWord3204(int gain, bool autoGain) {
    plat::LockGuard timing(csTiming);
    const int g = std::clamp(gain, 0, 480);
    bAutoGain.store(autoGain);
    iGain.store(g);
    kyr::SensorHold hold(*this, 0x3008);
    WriteSensorReg(0x3204, static_cast<uint8_t>(g & 0xFF));
    WriteSensorReg(0x3205, static_cast<uint8_t>(g >> 8));
    return true;
}

bool CCameraBase::GainWord3014(int gain, bool autoGain) {
    plat::LockGuard timing(csTiming);
    const int g = std::clamp(gain, 0, 600);
    bAutoGain.store(autoGain);
    iGain.store(g);
    kyr::SensorHold hold(*this, 0x3001);
    // The readout bits of 0x3009 belong to the clock or depth choice: read, and kept.
    uint8_t r = 0;
    if (!ReadSensorReg(0x3009, &r)) {
        r = 0;
    }
    const bool high = g > 60;
    const int word = high ? g - 60 : g;
    WriteSensorReg(0x3009, static_cast<uint8_t>(high ? (r | 0x10) : (r & 0x0F)));
    WriteSensorReg(0x3014, static_cast<uint8_t>(word & 0xFF));
    WriteSensorReg(0x3015, static_cast<uint8_t>(word >> 8));
    return true;
}

// ---------------------------------------------------------------------------------------------
// Frame size of the sensor-side frame, bytes

int CCameraBase::ReadFactor(HwBinRead rule) const {
    const int bin = iBin.load();
    if (!bHardwareBin.load()) {
        return bin;
    }
    switch (rule) {
        case HwBinRead::Whole:
            return 1;
        case HwBinRead::Bin2And4:
            return bin == 2 ? 1 : bin == 4 ? 2 : bin;
        case HwBinRead::Bin23And4:
            return (bin == 2 || bin == 3) ? 1 : bin == 4 ? 2 : bin;
        case HwBinRead::Never:
            return bin;
        case HwBinRead::Bin3:
            return bin == 3 ? 1 : bin;
    }
    return bin;
}

namespace {

int FrameBytes(const CCameraBase& cam, int factor) {
    const int64_t n = static_cast<int64_t>(factor) * cam.iWidth.load() * factor *
                      cam.iHeight.load() * (cam.b16Bit.load() ? 2 : 1);
    return static_cast<int>(std::clamp<int64_t>(n, 0, INT32_MAX));
}

}  // namespace

int CCameraBase::CalcFrameSizeBin23() {
    return FrameBytes(*this, ReadFactor(HwBinRead::Bin23And4));
}

// Bin 3 is never binned in the sensor.
int CCameraBase::CalcFrameSizeBin2() {
    return FrameBytes(*this, ReadFactor(HwBinRead::Bin2And4));
}

// ---------------------------------------------------------------------------------------------
// Sensor register 0: standby (bit 0), long exposure (bit 1) and start (bit 2)

void CCameraBase::SetSensorReg0Bit(uint8_t bit, bool on) {
    // The capture thread and the caller's thread both change this register: the read and the
    // write go as one step under the transport lock, so that neither loses the other's bit. A
    // failed read writes nothing (the register's other bits are not known).
    plat::LockGuard g(csUSB);
    uint8_t v = 0;
    if (!ReadSensorReg(0, &v))
        return;
    WriteSensorReg(0, static_cast<uint8_t>(on ? (v | bit) : (v & ~bit)));
}

void CCameraBase::SetSensorStartBit() {
    SetSensorReg0Bit(0x04, true);
}

void CCameraBase::SetSensorStandby(bool standby) {
    SetSensorReg0Bit(0x01, standby);
}

void CCameraBase::SetSensorLongExpBit(bool on) {
    SetSensorReg0Bit(0x02, on);
}
