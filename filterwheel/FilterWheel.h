// CFilterWheel: one open filter wheel and its HID report protocol.
//
// Every command is output report 3: 3, 0x7E, 0x5A, command class (1 action, 2 query), command
// code, argument. Replies are input report 1; the status reply carries the state (byte 4), the
// error code (5), three copies of the position of section 1 (6 to 8, from 1) and its slot count
// (9), and for two-section wheels three copies of the position of section 2 (10 to 12) and its
// slot count (13). Positions are numbered from 0 here and from 1 on the wire.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "PLQFilterWheel.h"
#include "platform/hid/hid.h"
#include "platform/os/sync.h"

class CFilterWheel {
public:
    static constexpr int kReportSize = 128;  // size of both report buffers
    static constexpr int kUnset = -99;       // no slot count / target / last position yet
    static constexpr int kRetryLimit = 3;    // re-moves sent for one target before giving up
    static constexpr uint32_t kCommandPauseMs = 200;  // after every move, calibrate and info

    using Report = std::array<uint8_t, kReportSize>;
    // Report id, the two marker bytes, command class and command code.
    using Command = std::array<uint8_t, 5>;

    CFilterWheel() = default;
    ~CFilterWheel();
    CFilterWheel(const CFilterWheel&) = delete;
    CFilterWheel& operator=(const CFilterWheel&) = delete;

    // Opens the wheel's HID interface at path and learns whether it has two sections. False (and
    // nothing kept open) when the path is not a wheel or its report lengths do not fit.
    bool Open(const std::string& path);
    bool IsOpen() const { return bWheelOpen && hWheel.IsOpen(); }
    const std::string& Path() const { return szWheelPath; }

    // Queries the status into the status buffer; acknowledges an error state.
    PLQ_ERROR_CODE GetStatus();
    // Reads the slot count (stored for moves); count may be null.
    PLQ_ERROR_CODE GetSlotNum(int* count);
    // Position from 0, -1 while the wheel turns; sends the re-moves that repair a wrong position.
    PLQ_ERROR_CODE GetPosition(int* position);
    // Moves to slot; userRequest false for the re-moves GetPosition sends.
    PLQ_ERROR_CODE SetPosition(int slot, bool userRequest);
    PLQ_ERROR_CODE Calibrate();
    // Sends one command; when reply is given, then reads input report 1 into it.
    PLQ_ERROR_CODE SendCommand(const Command& command, Report* reply);

    void SetDirection(bool oneWay) { bDirection.store(oneWay); }
    bool Direction() const { return bDirection.load(); }
    int HWErrorCode() const { return iHWErrorCode.load(); }

private:
    PLQ_ERROR_CODE HidFailure() const;
    bool Send(uint32_t length);

    plat::hid::Device hWheel;
    uint16_t inputLength = 0;   // input report length, checked to fit pStatusReport
    uint16_t outputLength = 0;  // output report length, checked to fit pCmdReport
    plat::RecursiveLock csWheel;  // every report exchange and every reading of pStatusReport
    Report pStatusReport{};       // last status reply
    Report pCmdReport{};          // keeps its bytes between commands
    std::string szWheelPath;
    bool bWheelOpen = false;  // changed only by Open and the destructor
    std::atomic<bool> bDirection{false};
    int iSlotNum = kUnset;
    int iRetryCount = 0;
    bool bTwoSection = false;
    int iTargetSlot = kUnset;
    std::atomic<int> iHWErrorCode{0};
    int iLastSlot = kUnset;
};
