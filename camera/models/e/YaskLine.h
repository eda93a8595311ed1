// The Yask line (CCameraSYaskUlb): a 7912 x 5436 monochrome sensor with 8-bit registers at 8-bit
// addresses, behind an FPGA with a DDR frame buffer. The sensor is programmed once, by its table,
// during a start-up handshake with the FPGA (register 34's sequence, register 35 bit 4 when the
// link is up) that is tried up to five times; afterwards only its gain and offset bit fields change
// (WriteYaskReg). The FPGA does the rest: it crops the window (starts 4 columns and 8 rows in),
// counts the frame VMAX and the exposure SSH1 in lines of a fixed 18 us (registers 16-18 and
// 21-23), and holds long exposures from 2 s on. Every bin is a software bin. In the trigger modes a
// trigger thread reads one frame per trigger, and the exposure cannot change while it runs.
#pragma once

#include <cstdint>

#include "camera/core/object/CameraBase.h"
#include "camera/models/frame/ModelFrame.h"

namespace kyr::yask {

// The capture and trigger threads: the stream without sensor writes (FPGA register 0 bit 4 and
// the stream requests), the long exposure timed by FPGA register 11 bit 0, and a first wait after
// a long exposure or a re-send of at least 2 s.
class YaskCapture : public CaptureLine {
public:
    YaskCapture();
    void StopStreamAtStart(CaptureContext& c) const override;
    void StartStream(CaptureContext& c) const override;
    void StopStream(CaptureContext& c) const override;
    std::optional<uint32_t> LongExposure(CaptureContext& c) const override;
    uint32_t ReSend(CaptureContext& c) const override;
};

extern const YaskCapture kYaskCapture;

// One line of the FPGA's timing, us, whatever the clock and bandwidth.
inline constexpr float kLineUs = 18.0f;
// Lines a frame lasts beyond its rows.
inline constexpr int kFrameLines = 28;
// Long exposures from 2 s on.
inline constexpr uint64_t kLongExpFromUs = 2000000;

}  // namespace kyr::yask

template <class Base>
class YaskLine : public kyr::frame::ModelFrame<Base> {
public:
    explicit YaskLine(const kyr::frame::FrameModel& m);

    bool InitCamera() override;
    bool SetStartPos(int x, int y) override;
    bool SetGain(int gain, bool autoGain) override;
    bool SetOffset(int offset) override;
    bool SetHighSpeedMode(bool) override { return AlwaysTrue(); }
    bool SetFPSPerc(int percent, bool autoFPS) override;
    void SetPatternAdjust(int value) override;
    bool SetExp(uint64_t us, bool autoExp) override;

    // The line has no readout modes: nothing to switch.
    bool InitSensorMode(bool, int, bool, int) override { return true; }
    void UpdateFrameTime() override;
    void CalcMaxFPS() override;

    // Changes the sensor bit field that begins at firstRegister to value, register by register
    // (read, modify, write); false for a register that begins no field (nothing is touched), else
    // the result of the last write.
    bool WriteYaskReg(int firstRegister, int value);
    // The exposure in lines (at most 0xFFFFFF) into FPGA registers 21-23 under the latch; the
    // result of the register 23 write.
    bool WriteFPGAExpReg(uint64_t lines);

    static void TriggerFunc(std::atomic<bool>* run, void* camera);

protected:
    // FPGA register 10 bit 0 is cleared only for 8-bit output at high speed.
    bool FastReadout() const override { return this->bHighSpeed.load() && !this->b16Bit.load(); }
    // Leaving long-exposure mode clears bit 6 before bit 7 and takes the line clock again.
    void SwitchLongExpMode(bool enter) override;
    uint64_t ExposureLimitUs() override;

private:
    // The FPGA's start-up handshake with the sensor, up to five attempts; true once the link is up.
    bool StartSensor();
    // Lines of the frame (rows + 28) and its time, us.
    int FrameLines() const { return this->Rows() + kyr::yask::kFrameLines; }
};

extern template class YaskLine<CCameraBase>;
