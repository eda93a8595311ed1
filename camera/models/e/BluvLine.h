// The Bluv line (CCameraSBluvVyr_Pro): a 5320 x 3956 colour sensor with 8-bit registers at 16-bit
// addresses 0x0200-0x050D. Register 0x0200 is its operating state (3 standby, 4 streaming, 6 while
// a long exposure holds it). The sensor crops rows only (start row 0x020E/0F, 51 rows below the
// first pixel and always odd; height 0x0210/11); the FPGA cuts the columns 52 columns in and skips
// the 24 leading rows. The frame length is the FPGA's alone; the sensor takes the exposure's start
// line SHS (0x0207/08). Gain is a 12-bit attenuation code in 0x0275/76 and again 0x0277/78, the
// black level 0x024A/4B counts tenths. Every bin is a software bin; 100 blanking lines a frame.
#pragma once

#include "camera/core/object/CameraCool.h"
#include "camera/models/frame/ModelFrame.h"

namespace kyr::bluv {

// The capture thread: the engine's stream steps on the state register 0x0200 (3 standby, 4
// streaming) with the FPGA output started under csTiming (StartFpgaOutput, as the frame's lines
// start it), its long-exposure steps, chunk waits of at most 100 ms (200 ms in long exposure),
// and the long-exposure mode left after a pass once the exposure fell below a second.
class BluvCapture : public CaptureLine {
public:
    BluvCapture();
    void FpgaOutput(CaptureContext& c, bool on) const override;
    std::optional<uint32_t> LongExposure(CaptureContext& c) const override;
    void AfterLongExposure(CaptureContext& c) const override;
};

extern const BluvCapture kBluvCapture;

// The gain code of a gain in 0.1 dB: 4095 times the attenuation 1 - 10^(-dB / 20).
int GainCode(int gain);

}  // namespace kyr::bluv

template <class Base>
class BluvLine : public kyr::frame::ModelFrame<Base> {
public:
    using kyr::frame::ModelFrame<Base>::ModelFrame;

    bool InitSensorMode(bool hardwareBin, int bin, bool highSpeed, int imgType) override;
    bool SetStartPos(int x, int y) override;
    bool Cam_SetResolution() override;
    bool SetExp(uint64_t us, bool autoExp) override;
    bool SetGain(int gain, bool autoGain) override;

    // Long-exposure mode left (FPGA register 0 bits 7 and 6) when the exposure has fallen below
    // the threshold since the mode was entered; the capture thread's end of a long pass.
    void LeaveLongExpIfShort();

protected:
    bool FastReadout() const override { return false; }
    void Idle() override;
    // The sensor times every exposure itself, long ones too: what its longest frame holds.
    uint64_t ExposureLimitUs() override;
};

extern template class BluvLine<CCameraCool>;
