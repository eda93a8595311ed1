// The frame's capture hooks: stream start, frame size, and the two long-exposure bodies.
#include "camera/models/frame/FrameCapture.h"

#include <algorithm>

#include "camera/core/Logger.h"

namespace kyr::frame {
namespace {

constexpr const char* kWork = "WorkingFunc";
// The long-exposure wait: up to 1000 ms one pause 200 ms short of the exposure; beyond it steps of
// 200 ms while the step is below ms / 200 - 1.
constexpr WaitShape kWaitShape{
    .shortMaxMs = 1000, .shortLessMs = 200, .stepsLess = 1, .stepMs = 200};
// The first chunk's wait after a long exposure, ms.
constexpr uint32_t kLongExpFirstWaitMs = 1000;
// FPGA status register: bit 4, the long exposure is synchronised with the sensor.
constexpr uint16_t kStatusReg = 35;
constexpr uint8_t kSyncBit = 0x10;
constexpr int kSyncRetries = 5;
// The shortest first wait of the lines that wait a frame time after a long exposure, ms.
constexpr int64_t kFrameTimeWaitMinMs = 2000;

uint8_t ReadSyncStatus(CaptureContext& c) {
    uint8_t s = 0;  // a failed read (or a closed camera) reads as not synchronised
    c.cam.ReadFPGAReg(kStatusReg, &s);
    DebugPrintf(kWork, "Sync status:%x\n", s);
    return s;
}

}  // namespace

void WriteSensorRow(CaptureContext& c, std::span<const SensorRegEntry> row, RegWidth width) {
    for (const SensorRegEntry& e : row) {
        if (e.reg == 0xFFFF) {
            c.Pause(e.value);
        } else if (width == RegWidth::Bits16) {
            c.cam.WriteSensorReg16(e.reg, e.value);
        } else {
            c.cam.WriteSensorReg(e.reg, static_cast<uint8_t>(e.value & 0xFF));
        }
    }
}

uint32_t FrameTimeAtLeast2s(const CaptureLine& line, CCameraBase& cam) {
    const int64_t frameMs = line.FrameTimeUs(cam) / 1000;
    return static_cast<uint32_t>(std::clamp<int64_t>(frameMs, kFrameTimeWaitMinMs, INT32_MAX));
}

CaptureTraits FrameTraits(const CaptureRow& row) {
    CaptureTraits t;
    t.standbyReg = row.standbyReg;
    t.streamStartPauseMs = row.startPauseMs;
    t.resetPauseMs = 100;
    t.chunkWait = CaptureTraits::ChunkWait::FramePerChunkPlus100;
    t.failedWaitNextMs = 1;
    t.failedWaitNextLongExpMs = 1;
    t.keepAutoFPSAcrossRuns = true;
    t.logBufferStatus = row.logBufferStatus;
    return t;
}

void FrameCaptureLine::StopStreamAtStart(CaptureContext& c) const {
    if (row_.stopWrites.empty()) {
        CaptureLine::StopStreamAtStart(c);
        return;
    }
    c.cam.SendCommand(REQ_STOP_STREAM);
    WriteSensorRow(c, row_.stopWrites);
    c.SetFPGABit(0, 0x10);
}

void FrameCaptureLine::StartStream(CaptureContext& c) const {
    c.cam.SendCommand(REQ_START_STREAM);
    WriteSensorRow(c, row_.startWrites);
    c.Pause(traits.streamStartPauseMs);
    c.StartFpgaOutput();
}

void FrameCaptureLine::StopStream(CaptureContext& c) const {
    if (row_.stopWrites.empty()) {
        CaptureLine::StopStream(c);
        return;
    }
    WriteSensorRow(c, row_.stopWrites);
    c.SetFPGABit(0, 0x10);
    c.cam.SendCommand(REQ_STOP_STREAM);
}

uint32_t FrameCaptureLine::FrameBytes(CCameraBase& cam) const {
    const uint64_t f = static_cast<uint64_t>(std::max(cam.ReadFactor(row_.frameRead), 0));
    const uint64_t bytes = f * static_cast<uint64_t>(std::max(cam.iWidth.load(), 0)) * f *
                           static_cast<uint64_t>(std::max(cam.iHeight.load(), 0)) *
                           (cam.b16Bit.load() ? 2u : 1u);
    return static_cast<uint32_t>(std::min<uint64_t>(bytes, UINT32_MAX));
}

std::optional<uint32_t> FrameCaptureLine::LongExposure(CaptureContext& c) const {
    return row_.ecSync != nullptr ? EcSyncLongExposure(c, *row_.ecSync)
                                  : FrameLongExposure(c, row_.longExp);
}

// The FPGA holds the sensor's frame from the start pulse (register 11 bit 0) to its end; late in
// a long wait it is told the end is near (register 25 bit 0, register 11 bit 4).
std::optional<uint32_t> FrameLongExposure(CaptureContext& c, const FrameLongExp& row) {
    const uint64_t e = c.cam.lExposure.load();
    DebugPrintf(kWork, "Begin long exp %d\n", static_cast<int>(e / 1000));
    c.Pause(25);
    c.SetFPGABit(11, 0x01);
    DebugPrintf(kWork, "%s wait:%ld\n", row.word, 1000L);
    c.SteppedWait(e, kWaitShape, [&](int64_t step) {
        if (step == row.reg25Step)
            c.SetFPGABit(25, 0x01);
        if (step == row.reg11Bit4Step)
            c.SetFPGABit(11, 0x10);
    });
    c.ClearFPGABit(25, 0x01);
    c.Pause(100);
    c.Pause(100);
    c.ClearFPGABit(11, 0x10);
    c.ClearFPGABit(11, 0x01);  // the exposure ends: the FPGA sends the frame
    return kLongExpFirstWaitMs;
}

std::optional<uint32_t> EcSyncLongExposure(CaptureContext& c, const EcSyncRow& row) {
    c.Pause(15);
    uint8_t status = ReadSyncStatus(c);
    int retries = 0;
    // An FPGA that has not caught the sensor's exposure clock is restarted until it does (while
    // the camera is still in long-exposure mode: an exposure made short meanwhile has no clock to
    // catch).
    auto longMode = [&] { return c.cam.bLongExpMode.load(); };
    while ((status & kSyncBit) == 0 && retries < kSyncRetries && longMode()) {
        c.SetFPGABit(0, 0x10);
        c.Pause(5);
        c.ClearFPGABit(0, 0x10);
        c.Pause(20);
        ++retries;
        status = ReadSyncStatus(c);
    }
    if (!longMode()) {
        // The exposure left long-exposure mode before it began: the FPGA runs freely again and
        // the pass reads its next frame.
        DebugPrintf(kWork, "Long exposure left before it began.\n");
        return kLongExpFirstWaitMs;
    }
    // A sync that shows only after the last restart is not trusted.
    if ((status & kSyncBit) == 0 || retries >= kSyncRetries) {
        DebugPrintf(kWork, "Long exposure EC sync failed.\n");
        return std::nullopt;
    }
    const uint64_t e = c.cam.lExposure.load();
    DebugPrintf(kWork, "Begin long exp %d\n", static_cast<int>(e / 1000));
    WriteSensorRow(c, row.prePulse);
    c.SetFPGABit(11, 0x01);
    WriteSensorRow(c, row.postPulse);
    DebugPrintf(kWork, "wait:%ld\n", 1000L);
    c.SteppedWait(e, kWaitShape, [&](int64_t step) {
        if (step == row.holdStep)
            WriteSensorRow(c, row.hold);
        if (step == row.holdStep + 1)
            c.SetFPGABit(25, 0x01);
        if (step == row.holdStep + 2)
            c.SetFPGABit(11, 0x10);
    });
    c.ClearFPGABit(25, 0x01);
    c.Pause(100);
    WriteSensorRow(c, row.release);
    c.Pause(row.releasePauseMs);
    c.ClearFPGABit(11, 0x10);
    c.ClearFPGABit(11, 0x01);  // the exposure ends: the FPGA sends the frame
    return kLongExpFirstWaitMs;
}

}  // namespace kyr::frame
