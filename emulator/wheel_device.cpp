/*
 * Emulates a filter wheel as a state machine driven by HID reports, with no thread of its own.
 * Output reports change the state and input reports read it back, while test calls inspect or
 * disturb it. One mutex guards that state, and the functions ending in Locked expect it to be
 * held. A turn is only a target and an end time; the first settling call after that time makes the
 * target the position. The Wheel handle at the end forwards to the device.
 */
#include "emulator/wheel_device.h"

#include <algorithm>
#include <cstring>

#include "platform/identity/products.h"
#include "platform/os/clock.h"

namespace emu::detail {
namespace {

constexpr size_t kReportLogLimit = 4096;

// Index 1 picks the second product id and any other value the first, so no option can index past
// those two.
uint16_t WheelPid(int index) {
    return plat::identity::kWheelPids[index == 1 ? 1 : 0];
}

}  // namespace

// A second section of one slot or fewer is stored as 0, which marks a single-section wheel. The
// limits of 64 keep the total at 127 or less, so a 1-based slot number fits the command's single
// byte.
WheelDevice::WheelDevice(const WheelOptions& o)
    : EmuDevice(plat::identity::kVendorId, WheelPid(o.pidIndex), plat::hid::InterfaceClass(), true),
      n1_(std::clamp(o.slots, 1, 64)),
      n2_(o.section2Slots > 1 ? std::min(o.section2Slots, 64) : 0),
      msPerSlot_(o.msPerSlot) {}

// Const because plain getters must also complete a turn that is due; hence the mutable fields.
void WheelDevice::SettleLocked() const {
    if (moving_ && plat::GetTickCount64() >= moveEndMs_) {
        moving_ = false;
        pos_ = target_;
    }
}

void WheelDevice::StartTurnLocked(int target, int slots) {
    // A finished turn must reach pos_ before target_ is overwritten, or its arrival would be lost.
    SettleLocked();
    target_ = target;
    moving_ = true;
    // Even a move to the slot it stands on takes a moment (it checks its position).
    uint64_t ms = std::max<uint64_t>(1, static_cast<uint64_t>(std::max(slots, 0)) * msPerSlot_);
    // With 100 ms per slot, a move of 0 slots takes 51 ms and one of 3 slots takes 300 ms.
    moveEndMs_ = plat::GetTickCount64() + std::max<uint64_t>(ms, msPerSlot_ / 2 + 1);
}

plat::hid::Error WheelDevice::SetOutputReport(const uint8_t* buf, uint32_t len) {
    if (buf == nullptr || len != kOutputLength) {
        return plat::hid::Error::Failed;
    }
    std::lock_guard<std::mutex> lock(m_);
    // Logged before the frame is checked, so ignored commands appear too. Once full, the log keeps
    // the oldest reports.
    if (reports_.size() < kReportLogLimit) {
        reports_.emplace_back(buf, buf + len);
    }
    // Report 3 with the command frame; anything else is taken and ignored.
    if (buf[0] != 3 || buf[1] != 0x7E || buf[2] != 0x5A) {
        return plat::hid::Error::None;
    }
    SettleLocked();
    const uint8_t cls = buf[3];
    const uint8_t code = buf[4];
    if (cls == 2) {
        if (code == 1) {
            infoReply_ = false;
        } else if (code == 4) {
            infoReply_ = true;
        }
        return plat::hid::Error::None;
    }
    if (cls != 1) {
        return plat::hid::Error::None;
    }
    // Handled ahead of the error check below, since otherwise an error could never be
    // acknowledged.
    if (code == 15) {  // error acknowledge
        error_ = false;
        errorCode_ = 0;
        return plat::hid::Error::None;
    }
    if (error_ || notReady_) {
        return plat::hid::Error::None;  // a wheel in error or not ready ignores actions
    }
    const int total = TotalSlots();
    if (code == 1) {  // calibrate: a full turn, then at rest on the first slot
        ++calibrations_;
        StartTurnLocked(0, total);
    } else if (code == 2 || code == 3) {
        // Counted before the slot check, so a move to a bad slot counts as well.
        ++moves_;
        lastDirCmd_ = code;
        const int slot = static_cast<int>(buf[5]) - 1;
        if (slot < 0 || slot >= total) {
            error_ = true;
            errorCode_ = kErrorBadSlot;
            return plat::hid::Error::None;
        }
        // During a turn the distance is measured from the slot the wheel was heading for, as pos_
        // still holds the old one.
        int from = moving_ ? target_ : pos_;
        int dist;
        if (n2_ > 1) {
            dist = std::abs(slot - from);
        } else {
            // The added total keeps the remainder from going negative. With 7 slots, going from 1
            // to 5 gives fwd 4: code 3 travels 4 slots, code 2 takes the shorter 3.
            int fwd = ((slot - from) % total + total) % total;
            dist = code == 3 ? fwd : std::min(fwd, total - fwd);
        }
        StartTurnLocked(slot, dist);
    }
    return plat::hid::Error::None;
}

// Not ready hides an error, and an error hides a turn. During a turn the position bytes still show
// the slot it started from.
void WheelDevice::FillStatusLocked(uint8_t* r) {
    if (notReady_) {
        r[4] = kStateNotReady;
    } else if (error_) {
        r[4] = kStateError;
        r[5] = errorCode_;
    } else {
        r[4] = moving_ ? kStateMoving : kStateIdle;
    }
    uint8_t a = 1;
    uint8_t b = 1;
    // Only one section is off its slot 1 at a time. With n1_ 5 and n2_ 8, pos_ 4 gives a 5, b 1,
    // and pos_ 5 gives a 1, b 2.
    if (n2_ > 1 && pos_ >= n1_) {
        b = static_cast<uint8_t>(pos_ - n1_ + 2);
    } else {
        a = static_cast<uint8_t>(pos_ + 1);
    }
    r[6] = r[7] = r[8] = a;
    r[9] = static_cast<uint8_t>(n1_);
    if (n2_ > 1) {
        r[10] = r[11] = r[12] = b;
        r[13] = static_cast<uint8_t>(n2_);
    }
    // Only idle status replies use up a glitch, so polling during a turn or an error leaves the
    // count intact.
    if (r[4] == kStateIdle && glitches_ > 0) {
        --glitches_;
        r[6] = static_cast<uint8_t>(a % n1_ + 1);  // the copies disagree
    }
}

plat::hid::Error WheelDevice::GetInputReport(uint8_t* buf, uint32_t len) {
    if (buf == nullptr || len < kInputLength) {
        return plat::hid::Error::Failed;
    }
    std::lock_guard<std::mutex> lock(m_);
    SettleLocked();
    uint8_t r[kInputLength] = {};
    r[0] = 1;
    // An info request is good for one read; the next read returns status again.
    if (infoReply_) {
        r[4] = n2_ > 1 ? 0x10 : 0x00;
        infoReply_ = false;
    } else {
        FillStatusLocked(r);
    }
    std::memcpy(buf, r, kInputLength);
    return plat::hid::Error::None;
}

int WheelDevice::SlotCount() const {
    std::lock_guard<std::mutex> lock(m_);
    return TotalSlots();
}

// Gives a 0-based slot across both sections, or -1 during a turn.
int WheelDevice::Position() const {
    std::lock_guard<std::mutex> lock(m_);
    SettleLocked();
    return moving_ ? -1 : pos_;
}

bool WheelDevice::Turning() const {
    std::lock_guard<std::mutex> lock(m_);
    SettleLocked();
    return moving_;
}

int WheelDevice::Calibrations() const {
    std::lock_guard<std::mutex> lock(m_);
    return calibrations_;
}

int WheelDevice::Moves() const {
    std::lock_guard<std::mutex> lock(m_);
    return moves_;
}

int WheelDevice::LastDirectionCommand() const {
    std::lock_guard<std::mutex> lock(m_);
    return lastDirCmd_;
}

std::vector<std::vector<uint8_t>> WheelDevice::OutputReports() const {
    std::lock_guard<std::mutex> lock(m_);
    return reports_;
}

void WheelDevice::InjectError(uint8_t code) {
    std::lock_guard<std::mutex> lock(m_);
    // A turn already due still arrives; one under way is dropped, leaving pos_ at its starting
    // slot.
    SettleLocked();
    moving_ = false;
    error_ = true;
    errorCode_ = code;
}

void WheelDevice::SetNotReady(bool on) {
    std::lock_guard<std::mutex> lock(m_);
    notReady_ = on;
}

void WheelDevice::GlitchPositions(int count) {
    std::lock_guard<std::mutex> lock(m_);
    glitches_ = std::max(0, count);
}

// Applies from the next turn on, as a running turn has its end time fixed.
void WheelDevice::SetMsPerSlot(uint32_t ms) {
    std::lock_guard<std::mutex> lock(m_);
    msPerSlot_ = ms;
}

void WheelDevice::EndTurn() {
    std::lock_guard<std::mutex> lock(m_);
    // An end time of 0 is always past, so a running turn lands on its target at once; a wheel at
    // rest stays put.
    moveEndMs_ = 0;
    SettleLocked();
}

}  // namespace emu::detail

// ---------------------------------------------------------------------------------------------
// Public handle

namespace emu {

void Wheel::Unplug() {
    d_->Unplug();
}
void Wheel::Replug() {
    d_->Plug(0);
}
void Wheel::MoveToPort(int port) {
    d_->Unplug();
    d_->Plug(port);
}
bool Wheel::Plugged() const {
    return d_->Plugged();
}
std::string Wheel::Path() const {
    return d_->Info().path;
}
int Wheel::SlotCount() const {
    return d_->SlotCount();
}
int Wheel::Position() const {
    return d_->Position();
}
bool Wheel::Turning() const {
    return d_->Turning();
}
int Wheel::Calibrations() const {
    return d_->Calibrations();
}
int Wheel::MovesReceived() const {
    return d_->Moves();
}
int Wheel::LastDirectionCommand() const {
    return d_->LastDirectionCommand();
}
std::vector<std::vector<uint8_t>> Wheel::OutputReports() const {
    return d_->OutputReports();
}
// The error lasts until the host acknowledges it, and moves and calibrations sent before then are
// neither run nor counted.
void Wheel::InjectError(uint8_t code) {
    d_->InjectError(code);
}
void Wheel::SetNotReady(bool on) {
    d_->SetNotReady(on);
}
void Wheel::GlitchPositions(int count) {
    d_->GlitchPositions(count);
}
void Wheel::SetMsPerSlot(uint32_t ms) {
    d_->SetMsPerSlot(ms);
}

void Wheel::EndTurn() {
    d_->EndTurn();
}

}  // namespace emu
