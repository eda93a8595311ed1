// The filter wheel's HID report protocol.
#include "FilterWheel.h"

#include <algorithm>

#include "platform/identity/products.h"
#include "platform/os/clock.h"

namespace {

constexpr uint8_t kOutputReportId = 3;
constexpr uint8_t kInputReportId = 1;
constexpr uint8_t kMarker1 = 0x7E;
constexpr uint8_t kMarker2 = 0x5A;
constexpr uint8_t kClassAction = 1;
constexpr uint8_t kClassQuery = 2;

constexpr CFilterWheel::Command MakeCommand(uint8_t cls, uint8_t code) {
    return {kOutputReportId, kMarker1, kMarker2, cls, code};
}
constexpr CFilterWheel::Command PLQ_CMD_GET_STATUS = MakeCommand(kClassQuery, 1);
constexpr CFilterWheel::Command PLQ_CMD_GET_INFO = MakeCommand(kClassQuery, 4);
constexpr CFilterWheel::Command PLQ_CMD_CALIBRATE = MakeCommand(kClassAction, 1);
constexpr CFilterWheel::Command PLQ_CMD_MOVE = MakeCommand(kClassAction, 2);      // + slot + 1
constexpr CFilterWheel::Command PLQ_CMD_MOVE_DIR = MakeCommand(kClassAction, 3);  // + slot + 1
constexpr CFilterWheel::Command PLQ_CMD_ERROR_ACK = MakeCommand(kClassAction, 15);

// Status reply layout.
constexpr int kStateByte = 4;
constexpr int kErrorByte = 5;
constexpr int kSection1Pos = 6;    // three copies
constexpr int kSection1Slots = 9;
constexpr int kSection2Pos = 10;   // three copies
constexpr int kSection2Slots = 13;
constexpr int kMinInputLength = kSection2Slots + 1;  // every field we read
constexpr int kMinOutputLength = 6;                  // report id to the move argument

constexpr uint8_t PLQ_STATE_NOT_READY = 0;
constexpr uint8_t PLQ_STATE_IDLE = 1;
constexpr uint8_t PLQ_STATE_ERROR = 6;
// Info reply: any of these bits of byte 4 marks a wheel with two sections.
constexpr uint8_t kTwoSectionBits = 0xF0;

// A move that turns a one-way wheel this many slots forward or more goes half-way first.
constexpr int kSplitMinSlots = 7;
constexpr int kSplitMinDistance = 6;
// A move names its slot in one byte (slot + 1): the highest slot it can name, on a wheel of more.
constexpr int kMaxMoveSlot = 0xFF - 1;

int SlotCount(const CFilterWheel::Report& s, bool twoSection) {
    return twoSection ? s[kSection1Slots] + s[kSection2Slots] - 1 : s[kSection1Slots];
}

bool CopiesAgree(const CFilterWheel::Report& s, int first) {
    return s[first] == s[first + 1] && s[first + 1] == s[first + 2];
}

bool PositionConsistent(const CFilterWheel::Report& s, bool twoSection) {
    return CopiesAgree(s, kSection1Pos) && (!twoSection || CopiesAgree(s, kSection2Pos));
}

// Position from 0 decoded from copy `copy` (0 to 2) of the section positions. On a two-section
// wheel section 1 covers positions 0 to its slot count - 1 while section 2 is on its slot 1, and
// section 2 covers the following ones while section 1 is on its slot 1.
int DecodePosition(const CFilterWheel::Report& s, bool twoSection, int copy) {
    const int a = s[kSection1Pos + copy];
    if (!twoSection) {
        return a - 1;
    }
    const int b = s[kSection2Pos + copy];
    if (b == 1) {
        return a - 1;  // also a == 1 and b == 1: position 0
    }
    if (a == 1) {
        return s[kSection1Slots] + b - 2;
    }
    return 0;
}
constexpr int kDecodeCopy = 2;       // the copy read normally
constexpr int kGiveUpCopy = 1;       // the copy reported when the position stays wrong

int Modulo(int value, int n) {
    const int m = value % n;
    return m < 0 ? m + n : m;
}

}  // namespace

CFilterWheel::~CFilterWheel() {
    plat::LockGuard lock(csWheel);
    hWheel.Close();
    bWheelOpen = false;
}

PLQ_ERROR_CODE CFilterWheel::HidFailure() const {
    return hWheel.LastError() == plat::hid::Error::Removed ? PLQ_ERROR_REMOVED : PLQ_ERROR_GENERAL;
}

bool CFilterWheel::Send(uint32_t length) {
    return hWheel.SetOutputReport(pCmdReport.data(), length);
}

bool CFilterWheel::Open(const std::string& path) {
    if (bWheelOpen) {
        return true;
    }
    uint16_t vid = 0;
    uint16_t pid = 0;
    uint16_t inLen = 0;
    uint16_t outLen = 0;
    // The wheel's reports must fit our buffers and carry every field we read; a device that says
    // otherwise is not taken as a wheel.
    if (!hWheel.Open(path) || !hWheel.GetAttributes(&vid, &pid) ||
        vid != plat::identity::kVendorId || !plat::identity::IsWheelPid(pid) ||
        !hWheel.GetReportLengths(&inLen, &outLen) || inLen < kMinInputLength ||
        inLen > kReportSize || outLen < kMinOutputLength || outLen > kReportSize) {
        hWheel.Close();
        return false;
    }
    plat::LockGuard lock(csWheel);
    inputLength = inLen;
    outputLength = outLen;
    szWheelPath = path;
    bWheelOpen = true;

    Report info{};  // stays zero when the exchange fails: one section
    SendCommand(PLQ_CMD_GET_INFO, &info);
    iTargetSlot = kUnset;
    iLastSlot = kUnset;
    iHWErrorCode.store(0);
    bTwoSection = (info[kStateByte] & kTwoSectionBits) != 0;
    return true;
}

PLQ_ERROR_CODE CFilterWheel::SendCommand(const Command& command, Report* reply) {
    if (!hWheel.IsOpen()) {
        return PLQ_ERROR_INVALID_ID;
    }
    plat::LockGuard lock(csWheel);
    std::copy_n(command.begin(), std::min<size_t>(command.size(), outputLength), pCmdReport.begin());
    if (!Send(outputLength)) {
        return HidFailure();
    }
    plat::Sleep(kCommandPauseMs);
    if (reply != nullptr) {
        reply->fill(0);
        (*reply)[0] = kInputReportId;
        if (!hWheel.GetInputReport(reply->data(), inputLength)) {
            reply->fill(0);  // the reply is not reported; leave nothing half-read
        }
    }
    return PLQ_SUCCESS;
}

PLQ_ERROR_CODE CFilterWheel::Calibrate() {
    if (!IsOpen()) {
        return PLQ_ERROR_INVALID_ID;
    }
    return SendCommand(PLQ_CMD_CALIBRATE, nullptr);
}

PLQ_ERROR_CODE CFilterWheel::GetStatus() {
    if (!IsOpen()) {
        return PLQ_ERROR_INVALID_ID;
    }
    plat::LockGuard lock(csWheel);
    pCmdReport.fill(0);
    std::copy(PLQ_CMD_GET_STATUS.begin(), PLQ_CMD_GET_STATUS.end(), pCmdReport.begin());
    if (!Send(outputLength)) {
        return HidFailure();
    }
    // Read into a scratch buffer so a failed read leaves the last status as it was.
    Report reply{};
    reply[0] = kInputReportId;
    if (!hWheel.GetInputReport(reply.data(), inputLength)) {
        return HidFailure();
    }
    pStatusReport = reply;
    if (pStatusReport[kStateByte] != PLQ_STATE_ERROR) {
        iHWErrorCode.store(0);
        return PLQ_SUCCESS;
    }
    iHWErrorCode.store(pStatusReport[kErrorByte]);
    std::copy(PLQ_CMD_ERROR_ACK.begin(), PLQ_CMD_ERROR_ACK.end(), pCmdReport.begin());
    return Send(outputLength) ? PLQ_SUCCESS : HidFailure();
}

PLQ_ERROR_CODE CFilterWheel::GetSlotNum(int* count) {
    if (!IsOpen()) {
        return PLQ_ERROR_INVALID_ID;
    }
    plat::LockGuard lock(csWheel);
    if (PLQ_ERROR_CODE status = GetStatus(); status != PLQ_SUCCESS) {
        return status;
    }
    if (pStatusReport[kStateByte] == PLQ_STATE_NOT_READY) {
        return PLQ_ERROR_MOVING;
    }
    iSlotNum = SlotCount(pStatusReport, bTwoSection);
    if (count != nullptr) {
        *count = iSlotNum;
    }
    return PLQ_SUCCESS;
}

PLQ_ERROR_CODE CFilterWheel::GetPosition(int* position) {
    if (!hWheel.IsOpen()) {
        return PLQ_ERROR_INVALID_ID;
    }
    if (position == nullptr) {
        return PLQ_ERROR_GENERAL;
    }
    plat::LockGuard lock(csWheel);
    if (PLQ_ERROR_CODE status = GetStatus(); status != PLQ_SUCCESS) {
        return status;
    }
    const uint8_t state = pStatusReport[kStateByte];
    int decoded = -1;
    if (state == PLQ_STATE_IDLE) {
        decoded = DecodePosition(pStatusReport, bTwoSection, kDecodeCopy);
        const bool wrong = !PositionConsistent(pStatusReport, bTwoSection) ||
                           (iTargetSlot != kUnset && decoded != iTargetSlot);
        if (wrong) {
            if (iRetryCount < kRetryLimit) {
                // Also sends the second leg of a split move; a re-move with no target is refused.
                ++iRetryCount;
                SetPosition(iTargetSlot, false);
                *position = -1;
                return PLQ_SUCCESS;
            }
            iRetryCount = 0;
            *position = DecodePosition(pStatusReport, bTwoSection, kGiveUpCopy);
            return PLQ_ERROR_ERROR_STATE;
        }
        iRetryCount = 0;
    }
    *position = decoded;
    if (decoded == -1 && state == PLQ_STATE_ERROR) {
        return PLQ_ERROR_ERROR_STATE;
    }
    if (decoded >= 0) {
        iLastSlot = decoded;
    }
    return PLQ_SUCCESS;
}

PLQ_ERROR_CODE CFilterWheel::SetPosition(int slot, bool userRequest) {
    if (!IsOpen()) {
        return PLQ_ERROR_INVALID_ID;
    }
    plat::LockGuard lock(csWheel);
    if (slot < 0 || slot >= iSlotNum || slot > kMaxMoveSlot) {
        return PLQ_ERROR_INVALID_VALUE;  // also every move before the slot count is known
    }
    if (PLQ_ERROR_CODE status = GetStatus(); status != PLQ_SUCCESS) {
        return status;
    }
    const uint8_t state = pStatusReport[kStateByte];
    if (state == PLQ_STATE_ERROR) {
        return PLQ_ERROR_ERROR_STATE;
    }
    if (state != PLQ_STATE_IDLE) {
        return PLQ_ERROR_MOVING;
    }
    const bool oneWay = bDirection.load();
    int drive = slot;
    // A one-way wheel going far forward goes half-way first; the re-move that GetPosition sends
    // on finding it at rest there completes the move. With no position read since opening, the
    // start is the position in the status reply just read; a move whose start is not known even
    // so is refused rather than sent whole.
    if (userRequest && !bTwoSection && iSlotNum >= kSplitMinSlots && oneWay) {
        int from = iLastSlot;
        if (from == kUnset) {
            from = DecodePosition(pStatusReport, bTwoSection, kDecodeCopy);
            if (!PositionConsistent(pStatusReport, bTwoSection) || from < 0 || from >= iSlotNum) {
                return PLQ_ERROR_ERROR_STATE;
            }
        }
        const int distance = Modulo(slot - from, iSlotNum);
        if (distance >= kSplitMinDistance) {
            drive = Modulo(slot - distance / 2, iSlotNum);
        }
    }
    iTargetSlot = slot;
    if (userRequest) {
        iRetryCount = 0;
    }
    const Command& move = oneWay ? PLQ_CMD_MOVE_DIR : PLQ_CMD_MOVE;
    std::copy(move.begin(), move.end(), pCmdReport.begin());
    pCmdReport[move.size()] = static_cast<uint8_t>(drive + 1);
    if (!Send(outputLength)) {
        return HidFailure();
    }
    plat::Sleep(kCommandPauseMs);
    return PLQ_SUCCESS;
}
