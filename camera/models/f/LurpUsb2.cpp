// The unsuffixed Lurp classes (CCameraSLurpVyr, CCameraSLurpUlb) on the USB 2.0 frame: set-up, the
// clock of the window, and the steps of their capture thread.
#include <algorithm>

#include "camera/core/Logger.h"
#include "camera/models/f/LurpLine.h"
#include "platform/os/clock.h"

namespace kyr::lurp {

// The line grows by 30 clocks at the fourth incomplete frame in a row and at a wrong-header
// reset; the reset that too many incomplete frames bring pauses 200 ms.
const usb2::Usb2CaptureLine kUsb2Capture{usb2::CaptureRow{.form = usb2::LoopForm::Loop,
                                                          .chunkBytes = 307200,
                                                          .maxChunks = 128,
                                                          .badHeaderResetAbove = 20,
                                                          .shortResetAbove = 51,
                                                          .logBadHeadWord = true,
                                                          .firstGoodHeld = true,
                                                          .dropHandling = true,
                                                          .coreAutoBody = true,
                                                          .lineLengthReg = kLineLengthReg,
                                                          .pkgStep = 30,
                                                          .pkgStepAt = 4,
                                                          .streamAfterReset = true,
                                                          .shortResetPauseMs = 200,
                                                          // a read not in time is given up at once
                                                          .extraWaitMs = 0}};

}  // namespace kyr::lurp

namespace {

using kyr::CaptureContext;
using namespace kyr::lurp;

}  // namespace

LurpUsb2Line::LurpUsb2Line(const kyr::usb2::Usb2Model& m) : LurpLine(kUsb2Form, m) {
    iTempSource = 4;  // the sensor's thermometer
    LoadStoredSettings();
}

bool LurpUsb2Line::InitCamera() {
    if (!InitPrologue())
        return false;
    {
        plat::LockGuard lock(csTiming);
        SendCommand(REQ_CLK_48M);
        iCMOSClk = 48;
        SendCommand(REQ_OUTPUT_8BIT);
        SendCommand(REQ_STOP_STREAM);
    }
    WriteSensorTable(kUnsuffixedSensorInit, kyr::RegWidth::Bits16);
    SetUpAfterTable();
    if (bAutoFPS.load())
        iFPSPerc = sheet.autoPercUsb2;
    SelectCMOSClk();
    SetFPSPerc(iFPSPerc.load(), bAutoFPS.load());
    SetGain(iGain.load(), bAutoGain.load());
    SetExp(lExposure.load(), bAutoExp.load());
    return true;
}

bool LurpUsb2Line::Cam_SetResolution() {
    return SetStartPos(iStartX.load(), iStartY.load());
}

void LurpUsb2Line::AfterDepth(bool) {
    SelectCMOSClk();
}

void LurpUsb2Line::SelectCMOSClk() {
    plat::LockGuard lock(csTiming);
    if (lExposure.load() >= kSlowExposureUs)
        return;
    const int clk = SelectedClock(iBin.load() * iWidth.load(), b16Bit.load());
    // A closed device takes no clock: the exposure below would come back here.
    if (!SetCMOSClk(clk))
        return;
    SetFPSPerc(iFPSPerc.load(), bAutoFPS.load());
    SetExp(lExposure.load(), bAutoExp.load());
}

// ---------------------------------------------------------------------------------------------
// Capture steps

int64_t LurpUsb2Line::FrameTimeUs() {
    return FrameTimeNow();
}

void LurpUsb2Line::CaptureStart(CaptureContext&) {
    SendCommand(REQ_STOP_STREAM);
    WriteSensorReg16(kControlReg, kStreamOff);
    // The automatic exposure thread paces itself by the frame time of the run's start.
    if (!bSnap.load())
        iFrameTimeUs.store(static_cast<int>(FrameTimeNow()));
    EndLongExp();
}

void LurpUsb2Line::StreamOn(CaptureContext&) {
    SendCommand(REQ_START_STREAM);
    if (b16Bit.load())
        SendCommand(REQ_OUTPUT_16BIT);
    WriteSensorReg16(kControlReg, kStreamOn);
}

void LurpUsb2Line::StreamOff(CaptureContext&) {
    WriteSensorReg16(kControlReg, kStreamOff);
    SendCommand(REQ_STOP_STREAM);
}

uint32_t LurpUsb2Line::FirstWaitMs(int64_t frameUs) {
    // A frame of one read is waited 2 ms past its time, one of several 10 ms.
    const uint32_t chunk = kUsb2Capture.traits.chunkBytes;
    const uint32_t reads = (kUsb2Capture.FrameBytes(*this) + chunk - 1) / chunk;
    return kyr::lurp::FirstWaitMs(lExposure.load(), frameUs, reads > 1 ? 10 : 2);
}

uint32_t LurpUsb2Line::NextWaitMs(const kyr::ChunkWaits& w) {
    if (w.longExp)
        return 500;
    return w.lastOk ? std::min<uint32_t>(w.lastMs, 200) : 0;
}

std::optional<uint32_t> LurpUsb2Line::LongExposure(CaptureContext& c) {
    return LongExposureRead(c, form.longExpLines);
}

void LurpUsb2Line::AfterLongExposure(CaptureContext& c) {
    LeaveLongExposure(c, [this] { SelectCMOSClk(); });
}

void LurpUsb2Line::AutoMeasure(const uint8_t*, size_t) {
    // Not reached: the automatic exposure thread runs the core's body (CaptureRow::coreAutoBody).
}
