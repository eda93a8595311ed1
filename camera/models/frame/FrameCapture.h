// The capture thread of the model-class frame over the one capture engine: the frame's traits
// (30 ms after the stream starts, 100 ms after a device reset, chunk waits of frame time / chunks
// + 100 ms, 1 ms after a failed wait, the automatic-bandwidth flag kept from run to run) and the
// hooks its lines differ in, as data of a CaptureRow:
//
//   stream     after request 0xA9 the line's start writes (0x3004 = 0, 0x3000 = 0 in most lines;
//              pause entries pause), a pause, then the FPGA output on; stop and exit as the
//              engine's reference, or with the line's stop writes in place of standby; no stop at
//              the start of a run (stopAtStart cleared).
//   re-send    the engine's, its first chunk waited for a frame time where reSendWaitsFrame.
//   frame      the bytes of a frame by the line's rule for hardware binning (HwBinRead).
//   long exp   either the frame's long exposure (25 ms, the start pulse on FPGA register 11 bit 0,
//              "<word> wait", the stepped wait with register 25 bit 0 and register 11 bit 4 set
//              at their steps, the end writes) or, with an EcSyncRow, the EC-synchronised long
//              exposure: the FPGA's sync status (register 35 bit 4) read, up to five FPGA restarts
//              to get it, the run ended when it does not come, then the pulse with the line's
//              writes before and after it, the hold writes at step R, register 25 bit 0 at R + 1,
//              register 11 bit 4 at R + 2, and the release writes at the end.
//
// A line defines its FrameCaptureLine once (a namespace-scope object in its .cpp) and names it in
// its FrameModel. The two long-exposure bodies are plain functions too, for a line whose
// CaptureLine needs other hooks as well.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "camera/core/capture/CaptureEngine.h"
#include "camera/core/capture/FpgaLine.h"

namespace kyr::frame {

// The frame's long exposure: the word in front of the wait message ("Pruv" logs "Pruv wait:"),
// and the wait steps at which FPGA register 25 bit 0 and register 11 bit 4 are set (-1: never).
struct FrameLongExp {
    const char* word = "Pruv";
    int64_t reg25Step = 3;
    int64_t reg11Bit4Step = 4;
};

// The EC-synchronised long exposure of a line: its first step interval R and its sensor writes
// (0xFFFF entries are pauses, skipped once a stop is asked for). releasePauseMs follows the
// release writes (a line whose release writes hold their own pauses gives 0).
struct EcSyncRow {
    int64_t holdStep = 1;
    std::span<const SensorRegEntry> hold = {};
    std::span<const SensorRegEntry> release = {};
    uint32_t releasePauseMs = 100;
    std::span<const SensorRegEntry> prePulse = {};
    std::span<const SensorRegEntry> postPulse = {};
};

// What a line's capture thread does differently from the frame.
struct CaptureRow {
    uint16_t standbyReg = 0x3000;
    std::span<const SensorRegEntry> startWrites = {};  // after 0xA9, before the pause
    // Set: the sensor's own stop sequence in place of standby; it comes before the FPGA output
    // is switched off (at the start of a run before request 0xAA, at the end after it).
    std::span<const SensorRegEntry> stopWrites = {};
    uint32_t startPauseMs = 30;
    HwBinRead frameRead = HwBinRead::Bin2And4;
    FrameLongExp longExp = {};
    const EcSyncRow* ecSync = nullptr;  // set: the EC-synchronised long exposure
    bool logBufferStatus = true;        // CaptureTraits::logBufferStatus
    // Cleared: a run starts without stopping anything (the sensor and the FPGA stay as the last
    // run or InitCamera left them).
    bool stopAtStart = true;
    // The first chunk after a re-send waits a frame time and its transfer, at least 2 s
    // (FrameTimeAtLeast2s), for an FPGA that sends the held frame only then; else the engine's
    // reload wait.
    bool reSendWaitsFrame = false;
};

// The frame's traits for a row.
CaptureTraits FrameTraits(const CaptureRow& row);

class FrameCaptureLine : public CaptureLine {
public:
    explicit FrameCaptureLine(const CaptureRow& row) : CaptureLine(FrameTraits(row)), row_(row) {}

    void StopStreamAtStart(CaptureContext& c) const override;
    void StartStream(CaptureContext& c) const override;
    void StopStream(CaptureContext& c) const override;
    uint32_t FrameBytes(CCameraBase& cam) const override;
    std::optional<uint32_t> LongExposure(CaptureContext& c) const override;
    uint32_t ReSend(CaptureContext& c) const override;

    const CaptureRow& Row() const { return row_; }

private:
    CaptureRow row_;
};

// Writes a line's register row on the capture thread (0xFFFF entries are pauses, which end with a
// stop), 8-bit or 16-bit sensor writes.
void WriteSensorRow(CaptureContext& c, std::span<const SensorRegEntry> row,
                    RegWidth width = RegWidth::Bits8);

// The first chunk's wait after a long exposure or a re-send of the lines whose FPGA sends the
// frame a frame time (and its transfer) after the exposure ends: that time, but at least 2 s.
uint32_t FrameTimeAtLeast2s(const CaptureLine& line, CCameraBase& cam);

// The frame's long exposure; the first chunk's wait (1000 ms).
std::optional<uint32_t> FrameLongExposure(CaptureContext& c, const FrameLongExp& row);
// The EC-synchronised long exposure; the first chunk's wait, or nothing when the FPGA did not
// report the sync (the run ends: "Long exposure EC sync failed.").
std::optional<uint32_t> EcSyncLongExposure(CaptureContext& c, const EcSyncRow& row);

}  // namespace kyr::frame
