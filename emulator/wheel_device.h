// The filter wheel: a HID device that takes output report 3 (commands) and answers input report 1
// (status or info). It turns on the scaled clock: a move or a calibration reports "turning" at
// once and comes to rest after a time per slot.
#pragma once

#include <mutex>
#include <vector>

#include "emulator/device.h"
#include "emulator/emulator.h"

namespace emu::detail {

class WheelDevice final : public EmuDevice {
public:
    static constexpr uint16_t kInputLength = 16;
    static constexpr uint16_t kOutputLength = 16;
    // Wheel states as the status reply gives them.
    static constexpr uint8_t kStateNotReady = 0;
    static constexpr uint8_t kStateIdle = 1;
    static constexpr uint8_t kStateMoving = 2;
    static constexpr uint8_t kStateError = 6;
    // Error code the wheel reports for a move to a slot it does not have.
    static constexpr uint8_t kErrorBadSlot = 2;

    explicit WheelDevice(const WheelOptions& options);

    uint16_t InputReportLength() const override { return kInputLength; }
    uint16_t OutputReportLength() const override { return kOutputLength; }
    plat::hid::Error SetOutputReport(const uint8_t* buf, uint32_t len) override;
    plat::hid::Error GetInputReport(uint8_t* buf, uint32_t len) override;

    // Test side.
    int SlotCount() const;
    int Position() const;
    bool Turning() const;
    int Calibrations() const;
    int Moves() const;
    int LastDirectionCommand() const;
    std::vector<std::vector<uint8_t>> OutputReports() const;
    void InjectError(uint8_t code);
    void SetNotReady(bool on);
    void GlitchPositions(int count);
    void SetMsPerSlot(uint32_t ms);
    void EndTurn();

private:
    int TotalSlots() const { return n2_ > 1 ? n1_ + n2_ - 1 : n1_; }
    void SettleLocked() const;  // ends a turn whose time is up
    void StartTurnLocked(int target, int slots);
    void FillStatusLocked(uint8_t* r);

    mutable std::mutex m_;
    const int n1_;
    const int n2_;
    uint32_t msPerSlot_;
    mutable int pos_ = 0;
    mutable int target_ = 0;
    mutable bool moving_ = false;
    uint64_t moveEndMs_ = 0;
    bool error_ = false;
    uint8_t errorCode_ = 0;
    bool notReady_ = false;
    bool infoReply_ = false;
    int glitches_ = 0;
    int calibrations_ = 0;
    int moves_ = 0;
    int lastDirCmd_ = 0;
    std::vector<std::vector<uint8_t>> reports_;
};

}  // namespace emu::detail
