// The Nisp line's bodies: sensor set-up, window, gain, clock, exposure, black level and the
// capture steps of the loop form.
#include "camera/models/f/NispLine.h"

#include <algorithm>
#include <cstdlib>

#include "camera/core/Logger.h"
#include "platform/os/clock.h"

namespace {

using kyr::CaptureContext;
using namespace kyr::nisp;

// Sensor registers.
constexpr uint16_t kRowStart = 0x01;
constexpr uint16_t kColumnStart = 0x02;
constexpr uint16_t kRows = 0x03;
constexpr uint16_t kColumns = 0x04;
constexpr uint16_t kRestart = 0x0B;
constexpr uint16_t kReadout = 0x1E;
constexpr uint16_t kBLControl = 0x62;
// This order (EE, OO, EO, OE) is shared by the value arrays in SetBLOffset and GetBLOffset, by the
// stored fields and by the error texts. The register numbers do not ascend with it, so reordering
// one list alone would mix up the offsets.
constexpr uint16_t kBLOffsetRegs[4] = {0x60, 0x61, 0x63, 0x64};  // EE, OO, EO, OE
constexpr uint16_t kReadoutNormal = 0x8000;
constexpr uint16_t kReadoutLong = 0x8100;
constexpr uint16_t kBLCalibrate = 0x1498;
constexpr uint16_t kBLManual = 0x499;
constexpr int kRowLead = 12;
constexpr int kColumnLead = 20;
// Clocks a line takes beyond the columns it reads (LineClocks).
constexpr int kLineExtra = 244;
constexpr uint32_t kLongReadWaitMs = 2000;
// A pending read gets this much more after its wait, ms.
constexpr uint32_t kExtraWaitMs = 200;
// Frame waits after which a calibration has settled, ms.
constexpr int kBLSettleMs = 800;

}  // namespace

namespace kyr::nisp {

const usb2::Usb2CaptureLine kCapture{usb2::CaptureRow{.form = usb2::LoopForm::Loop,
                                                      .chunkBytes = 307200,
                                                      .shortResetAbove = 31,
                                                      .offerBadInSnap = true,
                                                      .restartReg = kRestart,
                                                      .settle = {kReadout, kReadoutNormal},
                                                      .shortResetPauseMs = 200,
                                                      .frameWaitExtraMs = 2,
                                                      .longReadMs = kLongReadWaitMs,
                                                      .longReadPolls = false,
                                                      .extraWaitMs = kExtraWaitMs}};

}  // namespace kyr::nisp

NispLine::NispLine(const kyr::usb2::Usb2Model& m) : Usb2Frame(m) {
    bAutoBL = true;
    BLOffsetEE = 0;
    BLOffsetOO = 0;
    BLOffsetEO = 0;
    BLOffsetOE = 0;
    // Loaded after the defaults above, so that a stored value is not overwritten by them.
    LoadStoredSettings();
}

// ---------------------------------------------------------------------------------------------
// Set-up and window

bool NispLine::InitCamera() {
    if (!InitPrologue())
        return false;
    uint8_t fw = 0;
    GetFirmwareVer(&fw);
    FirmwareVer.store(fw);
    // Firmware below version 2 is held to 8-bit output. This is settled before SetGain below,
    // which picks its number of gain steps from b16Bit.
    if (fw < 2)
        b16Bit = false;
    WriteSensorTable(kSensorInit, kyr::RegWidth::Bits16);
    SetBLOffset(bAutoBL.load(), static_cast<int8_t>(BLOffsetEE.load()),
                static_cast<int8_t>(BLOffsetOO.load()), static_cast<int8_t>(BLOffsetEO.load()),
                static_cast<int8_t>(BLOffsetOE.load()));
    // With automatic black level this also zeroes the settling time and starts the calibration
    // again, so it follows SetBLOffset.
    SetGain(iGain.load(), bAutoGain.load());
    SetExp(lExposure.load(), bAutoExp.load());
    SetGamma(iGamma.load());
    SetCMOSClk(iCMOSClk.load());
    return true;
}

// Automatic: the sensor is told to calibrate, the four offsets passed in are ignored and the
// stored ones stay; AfterGoodFrame later collects the result. Manual: the offsets are written and
// stored, and a pending calibration is dropped. The result reflects only the write to the control
// register.
bool NispLine::SetBLOffset(bool autoBL, int8_t ee, int8_t oo, int8_t eo, int8_t oe) {
    bAutoBL = autoBL;
    bBLCalPending = autoBL;
    if (autoBL)
        return WriteSensorReg16(kBLControl, kBLCalibrate);
    const bool ok = WriteSensorReg16(kBLControl, kBLManual);
    const int8_t v[4] = {ee, oo, eo, oe};
    // Widened through int16_t so that the sign fills the 16-bit register: -3 is written as 0xFFFD.
    for (int i = 0; i < 4; ++i)
        WriteSensorReg16(kBLOffsetRegs[i], static_cast<uint16_t>(static_cast<int16_t>(v[i])));
    BLOffsetEE = static_cast<uint8_t>(ee);
    BLOffsetOO = static_cast<uint8_t>(oo);
    BLOffsetEO = static_cast<uint8_t>(eo);
    BLOffsetOE = static_cast<uint8_t>(oe);
    return ok;
}

bool NispLine::OutputDepth(bool on) {
    if (on) {
        // 16-bit output runs at 24 MHz.
        return SwitchOutput(true, [&] {
            SendCommand(REQ_CLK_24M);
            // Stored before SetExp, so the exposure is set again with the new clock already in
            // place.
            iCMOSClk = 24;
            SetExp(lExposure.load(), bAutoExp.load());
            plat::Sleep(200);
        });
    }
    return SwitchOutput(false, {}, [&] { SetCMOSClk(iCMOSClk.load()); });
}

// The window is given to the sensor in unbinned pixels. The size registers take the count less
// one: 480 rows at bin 2 are written as 959. The restart comes last, once start and size are both
// in place.
bool NispLine::Cam_SetResolution() {
    plat::LockGuard lock(csTiming);
    if (!bOpen.load())
        return false;
    const int bin = iBin.load();
    WriteStart();
    WriteSensorReg16(kRows, static_cast<uint16_t>(iHeight.load() * bin - 1));
    WriteSensorReg16(kColumns, static_cast<uint16_t>(iWidth.load() * bin - 1));
    return WriteSensorReg16(kRestart, 1);
}

void NispLine::WriteStart() {
    WriteSensorReg16(kRowStart, static_cast<uint16_t>(iStartY.load() + kRowLead));
    WriteSensorReg16(kColumnStart, static_cast<uint16_t>(iStartX.load() + kColumnLead));
}

// ---------------------------------------------------------------------------------------------
// Gain, clock, exposure

bool NispLine::SetGain(int gain, bool autoGain) {
    plat::LockGuard lock(csTiming);
    bAutoGain = autoGain;
    const int g = std::clamp(gain, 0, 100);
    const int n = b16Bit.load() ? kGainSteps16Bit : kGainSteps8Bit;
    // Rounded to the nearest step, then capped: at gain 100 the rounding gives n, one past the
    // last usable index.
    const int index = std::min(static_cast<int>(n * g / 100.0 + 0.5), n - 1);
    const bool ok = WriteSensorReg16(kGainReg, kGainTable[index]);
    if (bAutoBL.load()) {
        // Another gain, another black level: the calibration starts again.
        iBLCalTimeMs = 0;
        bBLCalPending = true;
        WriteSensorReg16(kBLControl, kBLCalibrate);
    }
    // A failed write leaves 1 as the stored gain, not the value asked for.
    iGain = ok ? g : 1;
    return ok;
}

bool NispLine::SetHighSpeedMode(bool on) {
    {
        plat::LockGuard lock(csTiming);
        bHighSpeed = on;
        SendCommand(on ? REQ_CLK_48M : REQ_CLK_24M);
        iCMOSClk = on ? 48 : 24;
    }
    // Set again outside the lock's scope, after iCMOSClk has changed.
    SetExp(lExposure.load(), bAutoExp.load());
    return true;
}

// The percentage serves as a clock choice here: 1 is 24 MHz, 2 is 48 MHz. Any other value is
// stored but returns false, with clock and exposure untouched.
bool NispLine::SetFPSPerc(int percent, bool) {
    {
        plat::LockGuard lock(csTiming);
        iFPSPerc = percent;
        if (percent != 1 && percent != 2)
            return false;
        SendCommand(percent == 1 ? REQ_CLK_24M : REQ_CLK_48M);
        iCMOSClk = percent == 1 ? 24 : 48;
    }
    SetExp(lExposure.load(), bAutoExp.load());
    return true;
}

// Clocks per sensor line, counted on unbinned columns: a width of 640 at bin 2 gives 1280 + 244 =
// 1524.
int NispLine::LineClocks() const {
    return iBin.load() * iWidth.load() + kLineExtra;
}

// ---------------------------------------------------------------------------------------------
// Capture steps

void NispLine::CaptureStart(CaptureContext& c) {
    Usb2Frame::CaptureStart(c);
    WriteSensorReg16(kReadout, bLongExpMode.load() ? kReadoutLong : kReadoutNormal);
}

// The readout mode is switched before the restart, so the restarted frame already runs in long
// mode. The exposure is then held here, and the returned wait covers only the read that follows.
std::optional<uint32_t> NispLine::LongExposure(CaptureContext& c) {
    const uint64_t e = BeginLongExposure();
    WriteSensorReg16(kReadout, kReadoutLong);
    WriteSensorReg16(kRestart, 1);
    HoldExposure(c, e, 100);
    return kLongReadWaitMs;
}

void NispLine::AfterLongExposure(CaptureContext&) {
    // Brings in a gain changed during the exposure; with automatic black level it also starts a
    // new calibration.
    SetGain(iGain.load(), bAutoGain.load());
    ExitLongExposureWhenFits([this](uint64_t e) {
        const int clk = iCMOSClk.load();
        if (clk == 24 || clk == 48) {
            // Back to the camera's own clock (the long exposure ran at 24 MHz).
            SendCommand(clk == 24 ? REQ_CLK_24M : REQ_CLK_48M);
            SetExp(e, bAutoExp.load());
        }
        // Outside the clock test: normal readout returns whatever the clock is.
        WriteSensorReg16(kReadout, kReadoutNormal);
    });
}

// Counts the waits of good frames until the calibration has settled. With waits of 300 ms the
// total reaches 900 on the third frame, and the fourth reads the offsets.
void NispLine::AfterGoodFrame(CaptureContext&, const kyr::PassFrame& f) {
    if (!bBLCalPending.load())
        return;
    if (iBLCalTimeMs.load() <= kBLSettleMs) {
        // The cap keeps the sum within an int: at most 800 is already counted when a wait is
        // added.
        iBLCalTimeMs += static_cast<int>(std::min<uint32_t>(f.waitMs, INT32_MAX / 2));
        return;
    }
    GetBLOffset();
}

// Ends a calibration: reads the four offsets the sensor found, evens them out in pairs and writes
// them back as manual values. SetBLOffset(false, ...) also clears bBLCalPending, so later good
// frames skip this until a calibration is started again.
void NispLine::GetBLOffset() {
    static constexpr const char* kReadError[4] = {"read ee error!", "read oo error!",
                                                  "read eo error!", "read oe error!"};
    std::atomic<uint8_t>* const stored[4] = {&BLOffsetEE, &BLOffsetOO, &BLOffsetEO, &BLOffsetOE};
    int8_t v[4];
    for (int i = 0; i < 4; ++i) {
        uint16_t r = 0;
        if (ReadSensorReg16(kBLOffsetRegs[i], &r)) {
            v[i] = static_cast<int8_t>(r & 0xFF);  // the second byte: the signed offset
        } else {
            // A failed read falls back to the offset last stored, so the other three can still be
            // used.
            v[i] = static_cast<int8_t>(stored[i]->load());
            Log("GetBLOffset", "%s", kReadError[i]);
        }
    }
    const int ee = v[0], oo = v[1], eo = v[2], oe = v[3];
    Log("GetBLOffset", "Get BL EE:%d OO:%d EO %d OE:%d\n", ee, oo, eo, oe);
    // EE and OO share the larger of their two values, as do EO and OE: EE -3 and OO 2 both become
    // 2.
    const int8_t x = static_cast<int8_t>(std::max(ee, oo));
    const int8_t y = static_cast<int8_t>(std::max(eo, oe));
    SetBLOffset(false, x, x, y, y);
    // Needed because the manual call above cleared it. The sensor itself stays in manual mode with
    // the offsets just written.
    bAutoBL = true;  // the next gain change calibrates again
    Log("GetBLOffset", "Set BL OO:%d OE %d d1 %d d2 %d\n", oo, oe, std::abs(oo - oe),
        std::abs(ee - eo));
}

// Automatic exposure and gain work only on exposures below 100 ms; a longer one is left as it is.
void NispLine::AutoMeasure(const uint8_t* frame, size_t bytes) {
    if ((bAutoExp.load() || bAutoGain.load()) && lExposure.load() < 100000)
        AutoExpGain(frame, bytes);
}
