// The Yorl line: one uncooled colour camera on the Tarv line's pieces (the cut-frame members and
// the capture line's frame size and stream start, the offset, the gain split, the colour
// read-out).
//
// The sensor (4072 x 3040 pixels of 1.85 um, 12 bits, 8-bit registers at 16-bit addresses)
// always reads its whole frame of 3083 lines; no sensor window register is ever written. The
// FPGA, which has no frame buffer, cuts the window out of the sensor's output (its starts count
// from 96 columns and 22 rows ahead of the first image pixel), counts the frame length VMAX and
// the line length pkg. The sensor takes the shutter line SHR (0x000B/0x000C; SVR and SPL in
// 0x000D-0x0010 kept 0), the gain (analogue code 0x0009/0x000A, 6-dB steps 0x0011) with an ADC
// setting tuned to it in the high-speed readout (0x0352/0x0356), the black level (0x0045) and
// one of two readout modes (normal, high speed with 8-bit output).
//
// FPGA register 0 is never read back: the camera keeps its value in the transport's shadow of
// the register (the line's copy) and every change writes the whole copy, as one step under the
// transport lock, so that the capture thread's stream steps, a new origin during video and the
// long-exposure switch never undo each other's bits. Bit 4 stops the output; bits 6 and 7 hold
// the FPGA in long-exposure mode, in which the capture thread times each exposure with register
// 11; bits 1 and 2 (the Tarv readout-mode bits) are kept clear; bits 4 and 5 are set at bring-up
// and bit 0 joins the copy then and reaches the register with its next write. Register 10 (the
// output depth) is written whole: 0x11 16-bit, 0x01 8-bit, 0x00 the high-speed 8-bit output.
//
// Timing: one line lasts usPkg * 1000 / iCMOSClk us at the fixed 20 MHz clock; the shortest
// frame lasts 3082 lines. The line length is stretched until a frame fits the USB bandwidth,
// never below the readout mode's shortest. An exposure up to a frame is SHR within the shortest
// frame; a longer one stretches VMAX; from 1 s on the FPGA is in long-exposure mode.
//
// Locking: every timing operation runs under csTiming; the high-speed switch stops and resumes
// capture through the core's restart routine and never holds csTiming while a thread stops.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <utility>

#include "camera/core/capture/FpgaLine.h"
#include "camera/models/c/TarvLine.h"
#include "camera/models/c/YorlTables.h"

namespace kyr::yorl {

inline constexpr int kSensorWidth = 4072;
inline constexpr int kSensorHeight = 3040;
inline constexpr int kClock = 20000;  // kHz
// Sensor lines of every frame at the shortest frame, whatever the window.
inline constexpr int kFrameLines = 3083;
// Where the FPGA's starts count from: columns and rows the sensor sends ahead of the image.
inline constexpr int kLeadColumns = 96;
inline constexpr int kLeadRows = 22;
// USB data rate at 100 % bandwidth on a USB 3.0 host, 1000 bytes/s (USB 2.0: the common figure).
inline constexpr int kUsb3Figure = 380000;
// Blank lines a frame adds to its rows in the line-length computation.
inline constexpr int kBlankLines = 43;
inline constexpr uint64_t kLongExpThresholdUs = 1000000;
// Clock periods of the exposure offset: in the high-speed readout, and otherwise.
inline constexpr int kLineOffsetHighSpeed = 149;
inline constexpr int kLineOffsetNormal = 201;
// FPGA register 0: output stopped, long-exposure mode, the Tarv readout-mode bits.
inline constexpr uint8_t kReg0Stop = 0x10;
inline constexpr uint8_t kReg0LongExp = 0xC0;
inline constexpr uint8_t kReg0ModeBits = 0x06;

// The class's product sheet: the Tarv sheet (uncooled colour edition: the same controls, limits
// and bandwidth defaults) with this sensor and its differences: no temperature control, no
// hardware binning (and no trigger thread), its own USB figure and shortest line.
constexpr ModelSheet YorlSheet(const char* className, const char* productName,
                               const char* shortName) {
    ModelSheet s = tarv::TarvSheet(className, productName, shortName, /*colour*/ true,
                                   /*cooled*/ false);
    s.maxWidth = kSensorWidth;
    s.maxHeight = kSensorHeight;
    s.pixelSize = 1.85;
    s.elecPerADU = 7.92f;
    s.hwBinRead = HwBinRead::Never;
    s.binOffsets = {};
    s.gainOffset = {10, 27, 240, 90};
    s.caps = Caps({CAP_GAIN, CAP_EXPOSURE, CAP_OFFSET, CAP_BANDWIDTH, CAP_AUTO_BANDWIDTH, CAP_RAW8,
                   CAP_RAW16, CAP_HIGH_SPEED, CAP_GUIDE_PORT});
    // Slot 11 never bins: a stored hardware-bin flag is dropped.
    s.triggerThread = false;
    s.hardwareBinSlot = false;
    s.ddrFlagSlot = false;  // no frame buffer, and slot 12 refuses
    s.wb = WbRegs::RedBlue;
    s.colourImage = ImageBody::Colour;  // the plain colour road: the sensor never bins
    s.pkg = kNormal.minPkg;
    s.usb3Figure = kUsb3Figure;
    return s;
}

// The frame the FPGA cuts for a window of w x h output pixels at bin from sensor pixel (startX,
// startY): the sensor never bins, so the FPGA sends bin x w by bin x h.
constexpr tarv::Cut CutFor(int startX, int startY, int w, int h, int bin) {
    return tarv::Cut{startX + kLeadColumns, startY + kLeadRows, bin * h, bin * w, kFrameLines};
}

// The readout mode of an output depth: high speed only with 8-bit output.
constexpr const ReadoutMode& ModeFor(bool sixteen, bool highSpeed) {
    return !sixteen && highSpeed ? kHighSpeed : kNormal;
}

// The ADC setting for the analogue gain code in the readout mode.
constexpr uint8_t AdcSetting(int code, bool highSpeed8Bit) {
    if (!highSpeed8Bit)
        return kNormalAdcSetting;
    for (const AdcBand& b : kHighSpeedAdcBands) {
        if (code <= b.maxCode)
            return b.setting;
    }
    return kHighSpeedAdcBands[std::size(kHighSpeedAdcBands) - 1].setting;
}

// FPGA register 10 for an output depth.
constexpr uint8_t OutputReg10(bool sixteen, bool highSpeed) {
    return sixteen ? 0x11 : (highSpeed ? 0x00 : 0x01);
}

}  // namespace kyr::yorl

// ---------------------------------------------------------------------------------------------
// The line

template <class Base>
class YorlLine : public kyr::FpgaLine<Base>, public kyr::tarv::CutFrame {
public:
    explicit YorlLine(const kyr::ModelSheet& sheet);

    // ---- virtual operations ----
    bool InitCamera() override;
    bool SetResolution(int width, int height, int bin, int imgType) override;
    bool SetStartPos(int x, int y) override;
    bool SetGain(int gain, bool autoGain) override;
    bool SetHighSpeedMode(bool on) override;
    bool SetHardwareBin(bool) override { return AlwaysTrue(); }
    bool SetFPSPerc(int percent, bool autoFPS) override;
    bool SetExp(uint64_t us, bool autoExp) override;

    // ---- line operations ----
    // Writes the readout mode of the output depth and high-speed flag (stores bin and the mode's
    // shortest line).
    bool ApplyModeTable(int bin);
    bool Cam_SetResolution();
    void CalcMaxFPS();
    // FPGA register 0 through the line's copy: clear, then set bits, and write the whole copy
    // (without writing: the copy alone), as one step under the transport lock.
    bool Reg0(uint8_t clearMask, uint8_t setMask, bool write = true);

private:
    // FPGA register groups of two bytes each (low byte first) inside one latch.
    void WriteLatched(std::initializer_list<std::pair<uint16_t, int>> groups);
};

extern template class YorlLine<CCameraBase>;
