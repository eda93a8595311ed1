// The camera's control plane: the USB controller's vendor requests, answered from the state of
// the controller, the FPGA, the sensor and the memories.
#include "emulator/camera_device.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "platform/os/clock.h"
#include "platform/os/thread.h"

namespace emu::detail {
namespace {

using plat::usb::Direction;

// Answers the host's vendor requests by looking up code and direction in a table and running the
// handler under m_, against the state of the controller, FPGA, sensor and memories. Power-on
// resets that state, boots from the EEPROM on models that have one, and starts the engine thread;
// power-off fails pending transfers and then stops the thread. Register writes may wait behind a
// latch or a hold, and their side effects run when they are applied. Test-side methods take the
// same mutex to read state or arm faults, which handlers use up. Methods ending in Locked expect
// m_ to be held.
constexpr size_t kLogLimit = 200000;
constexpr uint32_t kEepromSize = 0x10000;
constexpr uint32_t kEepromBlockMax = 4096;
constexpr uint32_t kFlashPageMax = 4096;
constexpr float kCoolerSpan = 45.0f;   // °C below ambient at full power
// After 30 s about 37% of the gap to the target temperature is left, after 60 s about 14%.
constexpr double kThermalTauS = 30.0;  // time constant of the sensor temperature

// FPGA registers that the latch (register 1) holds back until it is released: the multi-byte
// groups. Single-register controls take effect at once.
constexpr bool Latched(int reg) {
    // Registers 0, 10, 11 and 24 to 35 fall outside these groups, so stopping, triggering and
    // frame memory control work while the latch is closed.
    return (reg >= 2 && reg <= 9) || (reg >= 12 && reg <= 23) || reg == 36 || reg == 37 ||
           (reg >= 44 && reg <= 67);
}

// A light the scene can have: finite and not negative (else none).
double SaneLight(double light) {
    return std::isfinite(light) && light > 0 ? light : 0.0;
}

// Puts the product id in bytes 2 and 3 and a process-wide counter in bytes 4 to 7, high byte
// first, so that cameras of one model differ. A count of 258 ends in 0, 0, 1, 2. The counter is
// atomic because cameras may be created on several threads.
std::array<uint8_t, 8> DefaultSerial(uint16_t pid) {
    static std::atomic<uint32_t> next{1};
    const uint32_t n = next.fetch_add(1);
    return {0x4B,
            0x59,
            static_cast<uint8_t>(pid >> 8),
            static_cast<uint8_t>(pid),
            static_cast<uint8_t>(n >> 24),
            static_cast<uint8_t>(n >> 16),
            static_cast<uint8_t>(n >> 8),
            static_cast<uint8_t>(n)};
}

}  // namespace

// Control takes the first entry that matches both code and direction, which is how 0xA9 and 0xC4
// can each have two handlers. A pair that is not listed fails. The handlers run with m_ held and
// must not lock it again.
const CameraDevice::RequestEntry CameraDevice::kRequests[] = {
    {0xA0, Direction::Out, &CameraDevice::RamWrite},
    {0xA3, Direction::Out, &CameraDevice::ClockSelect24},
    {0xA4, Direction::Out, &CameraDevice::ClockSelect48},
    {0xA6, Direction::Out, &CameraDevice::SensorWrite16},
    {0xA7, Direction::In, &CameraDevice::SensorRead16},
    {0xA9, Direction::Out, &CameraDevice::StreamStartOrEepromWrite},
    {0xA9, Direction::In, &CameraDevice::EepromRead},
    {0xAA, Direction::Out, &CameraDevice::StreamStop},
    {0xAB, Direction::Out, &CameraDevice::Output8},
    {0xAC, Direction::Out, &CameraDevice::Output16},
    {0xAD, Direction::In, &CameraDevice::FirmwareVersion},
    {0xAE, Direction::Out, &CameraDevice::LongExpOn},
    {0xAF, Direction::Out, &CameraDevice::LongExpOff},
    {0xB0, Direction::Out, &CameraDevice::GuideOn},
    {0xB1, Direction::Out, &CameraDevice::GuideOff},
    {0xB2, Direction::Out, &CameraDevice::CoolerLevel},
    {0xB3, Direction::In, &CameraDevice::TemperatureRead},
    {0xB4, Direction::In, &CameraDevice::HostFlag},
    {0xB5, Direction::Out, &CameraDevice::FrameUnits},
    {0xB6, Direction::Out, &CameraDevice::SensorWrite8},
    {0xB7, Direction::In, &CameraDevice::SensorRead8},
    {0xBC, Direction::In, &CameraDevice::FpgaRead},
    {0xBD, Direction::Out, &CameraDevice::FpgaWrite},
    {0xBE, Direction::Out, &CameraDevice::FlashMode},
    {0xC2, Direction::Out, &CameraDevice::FlashProgram},
    {0xC3, Direction::In, &CameraDevice::FlashRead},
    {0xC4, Direction::Out, &CameraDevice::FlashErase},
    {0xC4, Direction::In, &CameraDevice::FlashEraseStatus},
    {0xC7, Direction::In, &CameraDevice::ThermistorRead},
    {0xC8, Direction::In, &CameraDevice::SerialRead},
};

// The sensor array has 0x10000 entries, so a 16-bit register number is always in range. The
// default serial is worked out even when the options supply one, so the serial counter moves on
// either way.
CameraDevice::CameraDevice(const Profile& profile, const CameraOptions& options)
    : EmuDevice(plat::identity::kVendorId, profile.info.pid,
                plat::identity::DriverInterface(profile.product->iface), false),
      prof_(profile),
      usb2Host_(options.usb2Host),
      light_(SaneLight(options.light)),
      optFirmware_(options.firmwareVersion),
      serial_(options.serial.value_or(DefaultSerial(profile.info.pid))),
      ram_(kRamSize, 0),
      sensor_(0x10000, 0) {
    // Other models keep eeprom_ empty, and PokeEeprom relies on that to do nothing for them.
    if (prof_.info.bootEeprom) {
        // The EEPROM comes with the maker's firmware in it.
        eeprom_.assign(kEepromSize, 0xFF);
        std::vector<uint8_t> image =
            BuildFirmwareImage(plat::identity::kVendorId, prof_.info.pid,
                               optFirmware_.value_or(prof_.info.firmwareVersion), 4300);
        std::copy(image.begin(), image.end(), eeprom_.begin());
    }
}

// The engine is stopped before m_ is taken: joining a worker that waits for the mutex held here
// would never end.
CameraDevice::~CameraDevice() {
    StopEngine();
    std::lock_guard<std::mutex> lock(m_);
    FailPendingLocked(plat::usb::kErrorDeviceGone);
}

uint32_t CameraDevice::BulkMaxPacket() const {
    std::lock_guard<std::mutex> lock(m_);
    // These are the bulk packet sizes of SuperSpeed and high-speed USB. The condition must stay
    // the same as in LinkSpeed and HostFlag, or the host would be told contradictory things about
    // the link.
    return prof_.info.usb3Camera && !usb2Host_ ? 1024 : 512;
}

plat::usb::Speed CameraDevice::LinkSpeed() const {
    std::lock_guard<std::mutex> lock(m_);
    return prof_.info.usb3Camera && !usb2Host_ ? plat::usb::Speed::Super : plat::usb::Speed::High;
}

// ---------------------------------------------------------------------------------------------
// Power

void CameraDevice::PowerOn() {
    StopEngine();  // joins a worker left from an earlier plug
    {
        std::lock_guard<std::mutex> lock(m_);
        ResetPowerOnLocked();
        // Cleared after the old worker is joined and before the new one starts, so the old one
        // cannot miss its stop and the new one does not see it.
        stop_ = false;
    }
    // The camera's own hardware makes the frames: it never waits for a CPU behind the driver's
    // time-critical threads, which on a loaded machine could hold it off for longer than the
    // driver waits for a frame.
    engine_ = plat::StartTimeCriticalThread([this] { EngineMain(); });
}

// Pending transfers fail first, so nobody is left waiting on them while the engine is being
// stopped. The lock is released before the join.
void CameraDevice::PowerOff() {
    {
        std::lock_guard<std::mutex> lock(m_);
        FailPendingLocked(plat::usb::kErrorDeviceGone);
        outgoing_.clear();
        streaming_ = false;
    }
    StopEngine();
}

// Resets the camera as a power cycle would, but leaves the engine thread running and wakes it to
// look at the new state. The base class step runs with m_ released, so code it reaches can take
// the mutex.
bool CameraDevice::CyclePort() {
    {
        std::lock_guard<std::mutex> lock(m_);
        FailPendingLocked(plat::usb::kErrorDeviceGone);
        ResetPowerOnLocked();
    }
    EmuDevice::CyclePort();
    cv_.notify_all();
    return true;
}

// Brings the volatile state to its power-on values. Flash, EEPROM, serial, request log, ambient
// temperature and armed faults are left alone, so a fault set before a replug still applies after
// it.
void CameraDevice::ResetPowerOnLocked() {
    fpga_.fill(0);
    fpga_[0] = 0x10;  // output stopped
    // Clearing the marks is enough to drop staged writes; the values in staged_ are ignored
    // without them.
    stagedSet_.fill(false);
    latched_ = false;
    std::fill(sensor_.begin(), sensor_.end(), 0);
    sensorHeld_.clear();
    sensorHolding_ = false;
    streaming_ = false;
    longExpLine_ = false;
    clockMHz_ = 48;
    out16_ = false;
    frameUnits_ = 0;
    guide_.fill(false);
    coolerPower_ = 0.0f;
    coolerDrive_ = 255;
    flashAccess_ = false;
    // An armed fault is applied again here, so a power cycle does not cure it; stalled_ below
    // works the same way.
    ddrReady_ = !faultDdrNeverReady_;
    ecLocked_ = true;
    startupStep_ = 0;
    startupUp_ = false;
    familyBExposing_ = false;
    longExpExposing_ = false;
    usb2Exposing_ = false;
    wasRunning_ = false;
    due_.clear();
    outgoing_.clear();
    held_.reset();
    frameNo_ = 0;
    stalled_ = faultStall_;
    cpuHeld_ = false;
    serialAnswer_ = serial_;
    if (prof_.info.bootEeprom) {
        BootFromEepromLocked();
    } else {
        code_ = Code::App;
        appVersion_ = optFirmware_.value_or(prof_.info.firmwareVersion);
    }
    // Looked up only after the boot above, because the row depends on appVersion_, which the boot
    // may change.
    const LineRow& row = RowLocked();
    if (prof_.info.fpga) {
        // The version goes in after the registers were zeroed. From the host these registers are
        // read-only, since FpgaApplyLocked ignores writes to them.
        std::copy(row.fpgaVersion.begin(), row.fpgaVersion.end(), fpga_.begin() + 28);
    }
    // Sensor defaults that are not zero go on top of the cleared array, directly and without the
    // side effects of a host write.
    for (const PowerOnValue& p : row.powerOn) {
        sensor_[p.reg] = p.value;
    }
}

// RAM is wiped first, so code left from an earlier run cannot be recognised if the EEPROM holds
// nothing bootable.
void CameraDevice::BootFromEepromLocked() {
    std::fill(ram_.begin(), ram_.end(), 0);
    if (LoadBootImage(eeprom_, &ram_)) {
        RunFromRamLocked();
    } else {
        code_ = Code::None;  // nothing to boot: only the controller's RAM loader answers
    }
}

// Decides what runs by examining RAM: application firmware first, then the loader, else nothing.
// Only the first case updates appVersion_; in the others RowLocked goes on using the former
// version.
void CameraDevice::RunFromRamLocked() {
    if (std::optional<uint8_t> v = FirmwareVersionIn(ram_)) {
        code_ = Code::App;
        appVersion_ = *v;
    } else if (LoaderIn(ram_)) {
        code_ = Code::Loader;
    } else {
        code_ = Code::None;
    }
    streaming_ = false;
}

bool CameraDevice::ControllerAnswers(uint8_t request) const {
    if (request == 0xA0) {
        return true;  // RAM access is the controller core's, CPU held or not
    }
    // With the CPU held no firmware runs, so requests other than RAM access fail whatever code was
    // loaded.
    if (cpuHeld_) {
        return false;
    }
    switch (code_) {
        case Code::App:
            return true;
        case Code::Loader:
            // The loader knows 0xA9 in both directions, which writes and reads the EEPROM.
            return request == 0xA9;
        case Code::None:
            return false;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Control requests

bool CameraDevice::Control(Direction dir, uint8_t request, uint16_t value, uint16_t index,
                           uint8_t* data, uint32_t* len) {
    // A unique_lock, because the mutex has to be released before the unplug at the end.
    std::unique_lock<std::mutex> lock(m_);
    // A missing buffer or length counts as length 0, so handlers need to check only r.len before
    // they touch r.data.
    Req r{dir, value, index, data, (len != nullptr && data != nullptr) ? *len : 0, 0};
    bool ok = false;
    const bool refused =
        faultRefuse_ != 0 && (faultRefuseRequest_ < 0 || faultRefuseRequest_ == request);
    if (refused) {
        // A positive count runs down to 0 and ends the fault. A negative one is left as it is and
        // refuses for good.
        if (faultRefuse_ > 0) {
            --faultRefuse_;
        }
    } else if (ControllerAnswers(request)) {
        for (const RequestEntry& e : kRequests) {
            if (e.code == request && e.dir == dir) {
                ok = (this->*e.handler)(r);
                break;
            }
        }
    }
    // For a read, the caller's length becomes the number of bytes delivered, and 0 on failure.
    if (dir == Direction::In && len != nullptr) {
        *len = ok ? r.moved : 0;
    }
    // Keeps the log bounded by dropping the oldest entry, so after 200000 requests a test sees
    // only the latest ones.
    if (log_.size() >= kLogLimit) {
        log_.pop_front();
    }
    LoggedRequest entry{dir, request, value, index, {}, ok, plat::GetTickCountUs()};
    if (data != nullptr) {
        // Outgoing data is logged in full even when the request fails; incoming data only as far
        // as it was delivered.
        const uint32_t n = dir == Direction::Out ? r.len : (ok ? r.moved : 0);
        entry.data.assign(data, data + n);
    }
    log_.push_back(std::move(entry));
    if (!FreeRunningLocked()) {
        wasRunning_ = false;  // the free-running schedule starts anew whenever the output stops
    }
    // The order of the tests matters: only a matching request counts down. With a count of 3 the
    // third match pulls the plug, after it has been handled and logged, so its caller still gets
    // the real result.
    const bool pulled = faultUnplugRequest_ == request && --faultUnplugAfter_ == 0;
    if (pulled) {
        faultUnplugRequest_ = -1;
    }
    lock.unlock();
    // A handler may have changed what a thread waiting on cv_ is looking at.
    cv_.notify_all();
    // Powering off takes m_, which a std::mutex does not allow twice on one thread, so this waits
    // until the lock is released.
    if (pulled) {
        Unplug();
    }
    return ok;
}

// Cuts the answer to the caller's buffer and still succeeds: the 8-byte serial read into a 4-byte
// buffer yields its first 4 bytes. r.moved is what Control reports and logs.
bool CameraDevice::Answer(Req& r, const uint8_t* bytes, uint32_t n) {
    r.moved = std::min(n, r.len);
    if (r.moved > 0) {
        std::memcpy(r.data, bytes, r.moved);
    }
    return true;
}

// Loads code the way a host does: write 1 to kCpuControl to hold the CPU, write the blocks, then
// write 0 to run them. Only bit 0 of the control byte counts.
bool CameraDevice::RamWrite(Req& r) {
    if (!prof_.info.bootEeprom) {
        return false;
    }
    if (r.value == kCpuControl) {
        if (r.len < 1) {
            return false;
        }
        const bool hold = (r.data[0] & 1) != 0;
        if (hold) {
            cpuHeld_ = true;
            streaming_ = false;
        } else if (cpuHeld_) {
            // Only the change from held to released starts the code in RAM; a release while the
            // CPU runs changes nothing.
            cpuHeld_ = false;
            RunFromRamLocked();
        }
        return true;
    }
    // A block that would run past the end is refused whole, so RAM is never partly written.
    if (r.value + r.len > kRamSize) {
        return false;
    }
    if (r.len > 0) {
        std::memcpy(ram_.data() + r.value, r.data, r.len);
    }
    return true;
}

bool CameraDevice::ClockSelect24(Req&) {
    clockMHz_ = 24;
    return true;
}

bool CameraDevice::ClockSelect48(Req&) {
    clockMHz_ = 48;
    return true;
}

// While bit 0 of the row's hold register is set, writes to the frame origin registers are queued;
// clearing it applies them together, so a new position does not take effect in halves. Other
// registers are written at once even under the hold. A row with a hold register of 0 has no hold.
void CameraDevice::SensorWriteLocked(uint16_t reg, uint16_t value) {
    const uint16_t hold = RowLocked().sensorHold;
    if (hold != 0 && reg == hold) {
        sensor_[reg] = value;
        SensorWrittenLocked(reg);
        sensorHolding_ = (value & 1) != 0;
        if (!sensorHolding_) {
            std::vector<std::pair<uint16_t, uint16_t>> held;
            // The queue is emptied before the replay. Writes are applied in the order they came,
            // so the last of several to one register wins.
            held.swap(sensorHeld_);
            for (const auto& [r, v] : held) {
                sensor_[r] = v;
                SensorWrittenLocked(r);
            }
        }
        return;
    }
    if (sensorHolding_ && OriginRegLocked(reg)) {
        sensorHeld_.emplace_back(reg, value);
        return;
    }
    sensor_[reg] = value;
    SensorWrittenLocked(reg);
}

// Looks through the modes of the active row, because the origin may sit in different registers in
// each. The range is half open: a field at 0x3002 with count 2 covers 0x3002 and 0x3003.
bool CameraDevice::OriginRegLocked(uint16_t reg) const {
    const auto in = [reg](const Field& f) {
        return f.space == Space::Sensor && reg >= f.reg && reg < f.reg + f.count;
    };
    for (const Mode& m : RowLocked().modes) {
        if (in(m.x.sensor) || in(m.y.sensor))
            return true;
    }
    return false;
}

bool CameraDevice::SensorWrite16(Req& r) {
    SensorWriteLocked(r.value, r.index);
    return true;
}

bool CameraDevice::SensorRead16(Req& r) {
    const uint16_t v = SensorReadLocked(r.value);
    // The high byte goes first, so 0x1234 is sent as 0x12, 0x34.
    const uint8_t b[2] = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
    return Answer(r, b, 2);
}

// What the request does depends on the code that runs: the loader stores a block at EEPROM address
// r.value, the application starts the stream. ControllerAnswers has already ruled out the case
// where neither runs.
bool CameraDevice::StreamStartOrEepromWrite(Req& r) {
    if (code_ == Code::Loader) {
        if (r.len > kEepromBlockMax || r.value + r.len > eeprom_.size()) {
            return false;
        }
        uint32_t n = r.len;
        // The faulty write still reports success, so the host can find the lost byte only by
        // reading the block back.
        if (faultEepromWrites_ > 0 && n > 0) {
            --faultEepromWrites_;
            --n;  // the last byte does not make it
        }
        std::memcpy(eeprom_.data() + r.value, r.data, n);
        return true;
    }
    streaming_ = true;
    return true;
}

// Only the loader offers this; under application firmware the read fails. A range past the end is
// refused rather than shortened.
bool CameraDevice::EepromRead(Req& r) {
    if (code_ != Code::Loader || r.len > kEepromBlockMax || r.value + r.len > eeprom_.size()) {
        return false;
    }
    return Answer(r, eeprom_.data() + r.value, r.len);
}

bool CameraDevice::StreamStop(Req&) {
    streaming_ = false;
    // Frames already queued are dropped too, so none of them comes out after a later start.
    outgoing_.clear();
    return true;
}

bool CameraDevice::Output8(Req&) {
    out16_ = false;
    return true;
}

bool CameraDevice::Output16(Req&) {
    out16_ = true;
    return true;
}

bool CameraDevice::FirmwareVersion(Req& r) {
    if (faultFirmware_ == FirmwareAnswer::Fail) {
        return false;
    }
    // Byte 0 is normally 'V' and byte 1 the version. The NoV fault changes only the marker, so the
    // version after it is still the real one.
    const uint8_t b[2] = {static_cast<uint8_t>(faultFirmware_ == FirmwareAnswer::NoV ? 'X' : 'V'),
                          appVersion_};
    return Answer(r, b, 2);
}

bool CameraDevice::LongExpOn(Req&) {
    longExpLine_ = true;
    // A second request while the line is on leaves the start time alone, so the exposure counts
    // from the first.
    if (!prof_.info.fpga && !usb2Exposing_) {
        // The firmware holds the sensor exposing until the line is let go, whatever its exposure
        // register says.
        usb2Exposing_ = true;
        usb2SinceUs_ = plat::GetTickCountUs();
    }
    return true;
}

bool CameraDevice::LongExpOff(Req&) {
    longExpLine_ = false;
    if (!prof_.info.fpga && usb2Exposing_) {
        usb2Exposing_ = false;
        const uint64_t now = plat::GetTickCountUs();
        // The exposure is the time the line was held, and the frame is due one readout later. Held
        // for 2 s with a readout of 100000 us, it gets an exposure of 2000000 us and is due 0.1 s
        // after the release.
        ScheduleFrameLocked(now + TimingLocked(GeometryLocked()).readoutUs, now - usb2SinceUs_);
    }
    return true;
}

bool CameraDevice::GuideOn(Req& r) {
    // The line number comes from the host and indexes guide_ directly, so it is checked first.
    if (r.value >= guide_.size()) {
        return false;
    }
    guide_[r.value] = true;
    return true;
}

bool CameraDevice::GuideOff(Req& r) {
    if (r.value >= guide_.size()) {
        return false;
    }
    guide_[r.value] = false;
    return true;
}

bool CameraDevice::CoolerLevel(Req& r) {
    // Brings the temperature up to date under the old power before that changes; otherwise the
    // time since the last update would count as if the new power had applied.
    UpdateTemperatureLocked();
    // Lower DA values drive more current: 255 is off, 20 the most the table knows.
    coolerDrive_ = r.value;
    // 255 gives 0, 138 about 0.5 and 20 gives 1. The clamp covers values outside that range, as
    // r.value has 16 bits.
    coolerPower_ = std::clamp((255.0f - static_cast<float>(r.value)) / 235.0f, 0.0f, 1.0f);
    return true;
}

// Computes the temperature only when it is needed, from the time since the last call. The first
// call just sets the sensor to ambient and starts the clock.
void CameraDevice::UpdateTemperatureLocked() const {
    const uint64_t now = plat::GetTickCountUs();
    if (tempUs_ == 0) {
        tempUs_ = now;
        temp_ = ambient_;
        return;
    }
    const double dt = static_cast<double>(now - tempUs_) / 1e6;
    tempUs_ = now;
    const double target = ambient_ - kCoolerSpan * coolerPower_;
    // An exact step of exponential decay, so the result does not depend on how often it is called.
    // From 20 degrees at ambient 20 and full power the target is -25, and after 30 s the sensor is
    // at about -8.4.
    temp_ = static_cast<float>(target + (temp_ - target) * std::exp(-dt / kThermalTauS));
}

bool CameraDevice::TemperatureRead(Req& r) {
    UpdateTemperatureLocked();
    uint8_t b[2];
    if (prof_.row->temp == TempSource::Tmp451) {
        // Rounding down keeps the fraction positive below zero: -0.25 becomes whole -1 and
        // fraction 0.75, sent as 12 and 0xFF.
        const double whole = std::floor(temp_);
        b[0] = static_cast<uint8_t>((temp_ - whole) * 16.0);
        b[1] = static_cast<uint8_t>(static_cast<int>(whole));
    } else {
        // 12-bit two's complement in sixteenths of a degree: high 8 bits in the second byte, low
        // 4 bits in the high nibble of the first. 0 means "no reading", so it is never sent.
        int raw = static_cast<int>(std::lround(temp_ / 0.0625)) & 0xFFF;
        if (raw == 0) {
            raw = 1;
        }
        // For example 25 degrees is 400 or 0x190, sent as 0x00, 0x19; -10 degrees is 0xF60, sent
        // as 0x00, 0xF6.
        b[0] = static_cast<uint8_t>((raw & 0xF) << 4);
        b[1] = static_cast<uint8_t>(raw >> 4);
    }
    return Answer(r, b, 2);
}

bool CameraDevice::ThermistorRead(Req& r) {
    UpdateTemperatureLocked();
    // A 10 kΩ NTC (B 3950) against 10 kΩ, read by a 12-bit ADC.
    const double kelvin = temp_ + 273.15;
    // Resistance in kΩ, which rises as the sensor gets colder. At 25 degrees the exponent is 0 and
    // the result 10 kΩ.
    const double ohms = 10.0 * std::exp(3950.0 * (1.0 / kelvin - 1.0 / 298.15));
    // The clamp keeps the code within 12 bits and above 0. At 25 degrees it is 2048 or 0x800, sent
    // as 0x00, 0x80.
    const int a = std::clamp(static_cast<int>(std::lround(4096.0 * ohms / (10.0 + ohms))), 1, 4095);
    const uint8_t b[2] = {static_cast<uint8_t>((a & 0xF) << 4), static_cast<uint8_t>(a >> 4)};
    return Answer(r, b, 2);
}

bool CameraDevice::HostFlag(Req& r) {
    const uint8_t b = prof_.info.usb3Camera && !usb2Host_ ? 1 : 0;
    return Answer(r, &b, 1);
}

bool CameraDevice::FrameUnits(Req& r) {
    // A 32-bit count split over the two request fields, high half in value: 0x0001 and 0x0200 give
    // 0x10200, or 66048.
    frameUnits_ = static_cast<uint32_t>(r.value) << 16 | r.index;
    return true;
}

bool CameraDevice::SensorWrite8(Req& r) {
    // Shares the path of the 16-bit write, so the hold and the side effects apply here too; the
    // stored value has a zero high byte.
    SensorWriteLocked(r.value, r.index & 0xFF);
    return true;
}

bool CameraDevice::SensorRead8(Req& r) {
    // On rows with this flag bit 15 is not part of the register number, so 0x8123 reads register
    // 0x0123.
    const uint16_t reg = (prof_.row->flags & kReadFlag15) != 0 ? r.value & 0x7FFF : r.value;
    const uint8_t b = static_cast<uint8_t>(SensorReadLocked(reg));
    return Answer(r, &b, 1);
}

bool CameraDevice::FpgaRead(Req& r) {
    // fpga_ has 256 entries and is indexed with this number, so anything larger is refused, as it
    // is in FpgaWrite.
    if (!prof_.info.fpga || r.value > 0xFF) {
        return false;
    }
    const uint8_t b = FpgaReadLocked(r.value);
    return Answer(r, &b, 1);
}

bool CameraDevice::FpgaWrite(Req& r) {
    if (!prof_.info.fpga || r.value > 0xFF) {
        return false;
    }
    FpgaWriteLocked(r.value, static_cast<uint8_t>(r.index));
    return true;
}

bool CameraDevice::FlashMode(Req& r) {
    if (r.value > 1) {
        return false;
    }
    // The sense is inverted: 0 opens flash access and 1 closes it. The other flash requests fail
    // until it is opened.
    flashAccess_ = r.value == 0;
    return true;
}

bool CameraDevice::FlashProgram(Req& r) {
    if (!flashAccess_ || r.len > kFlashPageMax) {
        return false;
    }
    bool drop = false;
    if (faultFlashWrites_ > 0 && r.len > 0) {
        --faultFlashWrites_;
        drop = true;
    }
    // The index counts units of 256 bytes, so 0x0010 addresses 0x1000. FlashRead uses the same
    // scale.
    return flash_.Program(static_cast<uint32_t>(r.index) << 8, r.data, r.len, drop);
}

bool CameraDevice::FlashRead(Req& r) {
    if (!flashAccess_ || r.len > kFlashPageMax) {
        return false;
    }
    if (!flash_.Read(static_cast<uint32_t>(r.index) << 8, r.data, r.len)) {
        return false;
    }
    // The data went straight into the caller's buffer without Answer, so the length has to be set
    // here; otherwise Control would report 0 bytes.
    r.moved = r.len;
    return true;
}

bool CameraDevice::FlashErase(Req& r) {
    // The tests stop at the first failure, so no erase starts while access is closed or r.value is
    // not 1.
    return flashAccess_ && r.value == 1 && flash_.StartErase(r.index);
}

bool CameraDevice::FlashEraseStatus(Req& r) {
    if (!flashAccess_) {
        return false;
    }
    const uint8_t b = flash_.PollErase();
    return Answer(r, &b, 1);
}

bool CameraDevice::SerialRead(Req& r) {
    return Answer(r, serialAnswer_.data(), 8);
}

// ---------------------------------------------------------------------------------------------
// Sensor behaviours

namespace {

// Black-level calibration: 0x62 = 0x1498 starts it; it leaves the four channel offsets in 0x60,
// 0x61, 0x63 and 0x64 (signed).
constexpr uint16_t kCalControl = 0x62;
constexpr uint16_t kCalStart = 0x1498;
constexpr uint16_t kCalResults[4] = {0x60, 0x61, 0x63, 0x64};
// Host commands: written to 0x40, which reads the command with bit 15 set while it runs and its
// result (0: done) afterwards. Command 0x8101 puts the sensor's state 0x31 into the high byte of
// 0xFC00.
constexpr uint16_t kCommandReg = 0x40;
constexpr uint16_t kCommandBusy = 0x8000;
constexpr uint16_t kStateCommand = 0x8101;
constexpr uint16_t kStateReg = 0xFC00;
constexpr uint16_t kStateStreaming = 0x31;
// The global gain register and the four colour channels' gains it sets (kGlobalGain305E).
constexpr uint16_t kGlobalGainReg = 0x305E;
constexpr uint16_t kChannelGainRegs[4] = {0x3056, 0x3058, 0x305A, 0x305C};
// The thermometer register of the sensors that have one (kTemp30B2).
constexpr uint16_t kTempReg = 0x30B2;

}  // namespace

// Runs the side effects of a write whose value is already in sensor_. Results are stored directly
// in the array, so they set off no further side effects and are not caught by the hold.
void CameraDevice::SensorWrittenLocked(uint16_t reg) {
    const uint32_t flags = RowLocked().flags;
    if ((flags & kStartupHandshake) != 0 && startupStep_ == 1)
        startupStep_ = 2;  // the sensor is programmed while its reset is released
    if ((flags & kBlackLevelCal) != 0 && reg == kCalControl && sensor_[reg] == kCalStart) {
        // The results are there at once, sign-extended to 16 bits: an offset of -3 reads as
        // 0xFFFD.
        for (int i = 0; i < 4; ++i)
            sensor_[kCalResults[i]] = static_cast<uint16_t>(static_cast<int16_t>(blackLevel_[i]));
    }
    if ((flags & kGlobalGain305E) != 0 && reg == kGlobalGainReg) {
        for (const uint16_t channel : kChannelGainRegs)
            sensor_[channel] = sensor_[reg];
    }
    if ((flags & kHostCommands) != 0 && reg == kCommandReg) {
        if (sensor_[reg] == kStateCommand)
            sensor_[kStateReg] =
                static_cast<uint16_t>(kStateStreaming << 8 | (sensor_[kStateReg] & 0xFF));
        // The command is kept for reads while the sensor is made to look busy. The register itself
        // gets its result at once, so without that fault the first read already says done.
        commandRunning_ = sensor_[reg];
        sensor_[reg] = 0;  // its result
    }
}

// The start-up handshake: 0 resets it; 1 releases the sensor's reset; the sensor is then
// programmed; 3, 7 and 0x17 bring the link up (status register 35 bit 4) unless a fault makes this
// run fail. Anything out of order starts over.
void CameraDevice::StartupStepLocked(uint8_t value) {
    // The step falls back to 0 before the value is examined, so a branch has to match to move on.
    // Step 2 is not reached from here but from a sensor write in SensorWrittenLocked.
    const int step = startupStep_;
    startupStep_ = 0;
    if (value == 0) {
        startupUp_ = false;
    } else if (value == 0x01 && step == 0) {
        startupStep_ = 1;
    } else if (value == 0x03 && step == 2) {
        startupStep_ = 3;
    } else if (value == 0x07 && step == 3) {
        startupStep_ = 4;
    } else if (value == 0x17 && step == 4) {
        // A positive fault count is used up by one complete run each. A negative count fails each
        // run.
        startupUp_ = faultStartups_ == 0;
        if (faultStartups_ > 0)
            --faultStartups_;
    }
}

uint16_t CameraDevice::SensorReadLocked(uint16_t reg) {
    if ((RowLocked().flags & kTemp30B2) != 0 && reg == kTempReg) {
        if (sensorThermoRaw_ != 0)
            return sensorThermoRaw_;  // a reading set by the test
        UpdateTemperatureLocked();
        // For example 20 degrees gives 300 / 0.75 = 400.
        return static_cast<uint16_t>(std::clamp(std::lround((temp_ + 280.0) / 0.75), 1L, 0xFFFFL));
    }
    // A positive count returns busy for that many reads and then lets the result through. A
    // negative one stays busy for good.
    if ((RowLocked().flags & kHostCommands) != 0 && reg == kCommandReg && commandBusyReads_ != 0) {
        if (commandBusyReads_ > 0)
            --commandBusyReads_;
        return static_cast<uint16_t>(commandRunning_ | kCommandBusy);
    }
    if (const uint16_t t = RowLocked().sensorTemp; t != 0 && (reg == t || reg == t + 1)) {
        // The sensor's thermometer: 1/256 degrees, high byte first.
        UpdateTemperatureLocked();
        const long raw = std::clamp(std::lround(temp_ * 256.0), -32768L, 32767L);
        const uint16_t code = static_cast<uint16_t>(static_cast<int16_t>(raw));
        // The two bytes sit in neighbouring registers: 20.5 degrees is 0x1480, read as 0x14 at t
        // and 0x80 at t + 1.
        return static_cast<uint16_t>(reg == t ? code >> 8 : code & 0xFF);
    }
    const SensorThermometer& t = RowLocked().thermometer;
    // The thermometer answers only while its enable condition holds; otherwise these registers
    // read like ordinary ones.
    if (t.enable.field.space != Space::None && (reg == t.low || reg == t.high) &&
        Holds(ViewLocked(), t.enable)) {
        return static_cast<uint16_t>(reg == t.low ? sensorThermoRaw_ & 0xFF
                                                  : sensorThermoRaw_ >> 8);
    }
    // A register written under the hold reads what was written.
    for (auto it = sensorHeld_.rbegin(); it != sensorHeld_.rend(); ++it) {
        // The search goes from newest to oldest, so the value found is the one that will win when
        // the hold ends.
        if (it->first == reg)
            return it->second;
    }
    return sensor_[reg];
}

// ---------------------------------------------------------------------------------------------
// FPGA registers

bool CameraDevice::DdrInUseLocked() const {
    // Bit 6 of register 10 switches the frame memory off, even on a camera that has it. No frame
    // can then be reported as held or sent again.
    return prof_.info.ddr && (fpga_[10] & 0x40) == 0;
}

const LineRow& CameraDevice::RowLocked() const {
    return ActiveRow(*prof_.row, appVersion_);
}

bool CameraDevice::EventBitLocked() const {
    return (fpga_[0] & RowLocked().eventBits) != 0;
}

uint8_t CameraDevice::FpgaReadLocked(int reg) const {
    if (reg == 35) {
        // Status: bit 0 frame memory ready, bit 2 a frame is held for re-sending, bit 4 the FPGA
        // runs in step with the sensor's long-exposure clock.
        uint8_t s = 0;
        if (prof_.info.ddr && ddrReady_)
            s |= 0x01;
        if (held_ && DdrInUseLocked())
            s |= 0x04;
        // Two sources share bit 4: the long-exposure clock lock and a completed start-up
        // handshake. With memory ready, a frame held and neither of these, the status is 0x05.
        if ((EventBitLocked() && ecLocked_) || startupUp_)
            s |= 0x10;
        return s;
    }
    return fpga_[reg];
}

void CameraDevice::FpgaWriteLocked(int reg, uint8_t value) {
    // Bit 0 set closes the latch; clearing it applies what was staged. On rows without reg1Latch,
    // register 1 is an ordinary register and nothing is staged.
    if (reg == 1 && RowLocked().reg1Latch) {
        fpga_[1] = value;
        if (value & 1) {
            latched_ = true;
        } else if (latched_) {
            latched_ = false;
            // Staged values take effect in register order, not in the order written, and a
            // register written several times is applied once with its last value.
            for (int r = 0; r < 256; ++r) {
                if (stagedSet_[r]) {
                    stagedSet_[r] = false;
                    FpgaApplyLocked(r, staged_[r]);
                }
            }
        }
        return;
    }
    if (latched_ && Latched(reg)) {
        staged_[reg] = value;
        stagedSet_[reg] = true;
        return;
    }
    FpgaApplyLocked(reg, value);
}

// Carries out a register write together with its effect on the camera. It is called directly for
// writes outside the latch and once more for each staged register when the latch opens.
void CameraDevice::FpgaApplyLocked(int reg, uint8_t value) {
    switch (reg) {
        case 28:
        case 29:
        case 30:
        case 31:
        case 32:
        case 33:
        case 35:
            return;  // read-only: version block and status
        case 0: {
            const uint8_t old = fpga_[0];
            fpga_[0] = value;
            // Leaving long-exposure mode abandons an exposure under way. The old value matters in
            // the branch below, where bit 4 going from 1 to 0 is a start.
            if (!EventBitLocked()) {
                familyBExposing_ = false;
                longExpExposing_ = false;
            } else if ((old & 0x10) != 0 && (value & 0x10) == 0) {
                // A start in long-exposure mode: the FPGA locks on to the exposure clock.
                ecLocked_ = faultEcMiss_ == 0;
                // A positive count makes that many starts miss the lock; a negative one makes them
                // all miss.
                if (faultEcMiss_ > 0)
                    --faultEcMiss_;
            }
            return;
        }
        case 11: {
            const uint8_t old = fpga_[11];
            fpga_[11] = value;
            // Only a change of bit 0 is an edge, so writing the same level again triggers nothing.
            if ((old ^ value) & 1) {
                TriggerEdgeLocked((value & 1) != 0, true);
            }
            return;
        }
        case 24:
            if (value == 0x80) {
                // Frame memory reset (and self-test).
                held_.reset();
                outgoing_.clear();
                ddrReady_ = !faultDdrNeverReady_;
                // The command reads back as 0, and anything held or queued for sending is gone.
                fpga_[24] = 0;
                return;
            }
            if ((value & 1) && held_ && DdrInUseLocked()) {
                // Send the held frame again, from its start.
                outgoing_.clear();
                FrameSpec again = *held_;
                again.offset = 0;
                again.faultsTaken = true;  // a re-sent frame takes only the short fault, here
                if (faultShort_ > 0) {
                    --faultShort_;
                    // Half the frame, rounded down to an even count: 4147202 bytes give 2073601,
                    // then 2073600.
                    again.sendBytes = (again.total / 2) & ~1u;
                }
                outgoing_.push_back(again);
            }
            fpga_[24] = value & 0xFE;  // bit 0 is a pulse
            return;
        case 34:
            fpga_[34] = value;
            if ((RowLocked().flags & kStartupHandshake) != 0)
                StartupStepLocked(value);
            return;
        case 38:
            UpdateTemperatureLocked();
            // Cooler type 1: 14 is off, 216 the most current.
            coolerDrive_ = value;
            // Runs the opposite way from CoolerLevel: a higher value means more power, with 115
            // giving 0.5. Here too the temperature is updated before the power changes.
            coolerPower_ = std::clamp((static_cast<float>(value) - 14.0f) / 202.0f, 0.0f, 1.0f);
            fpga_[38] = value;
            return;
        default:
            fpga_[reg] = value;
            return;
    }
}

// ---------------------------------------------------------------------------------------------
// Test side

std::vector<LoggedRequest> CameraDevice::Requests() const {
    std::lock_guard<std::mutex> lock(m_);
    return {log_.begin(), log_.end()};
}

void CameraDevice::ClearRequests() {
    std::lock_guard<std::mutex> lock(m_);
    log_.clear();
}

uint8_t CameraDevice::FpgaReg(int reg) const {
    std::lock_guard<std::mutex> lock(m_);
    // Goes through the host's read path, so register 35 gives the computed status. A number out of
    // range gives 0.
    return reg >= 0 && reg < 256 ? FpgaReadLocked(reg) : 0;
}

void CameraDevice::PokeFpgaReg(int reg, uint8_t value) {
    if (reg < 0 || reg >= 256) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_);
        fpga_[reg] = value;  // also the read-only ones: a test may give the FPGA another version
    }
    cv_.notify_all();
}

uint16_t CameraDevice::SensorReg(uint16_t reg) const {
    std::lock_guard<std::mutex> lock(m_);
    // Shows the stored value only. Writes waiting under the hold and computed thermometer
    // readings, which the host would see, do not appear.
    return sensor_[reg];
}

void CameraDevice::PokeSensorReg(uint16_t reg, uint16_t value) {
    {
        std::lock_guard<std::mutex> lock(m_);
        sensor_[reg] = value;
    }
    cv_.notify_all();
}

bool CameraDevice::Streaming() const {
    std::lock_guard<std::mutex> lock(m_);
    return streaming_;
}

bool CameraDevice::GuideLine(int line) const {
    std::lock_guard<std::mutex> lock(m_);
    return line >= 0 && line < 4 && guide_[line];
}

bool CameraDevice::LongExpLine() const {
    std::lock_guard<std::mutex> lock(m_);
    return longExpLine_;
}

int CameraDevice::CoolerDrive() const {
    std::lock_guard<std::mutex> lock(m_);
    return coolerDrive_;
}

float CameraDevice::Temperature() const {
    std::lock_guard<std::mutex> lock(m_);
    UpdateTemperatureLocked();
    return temp_;
}

void CameraDevice::SetAmbient(float celsius) {
    std::lock_guard<std::mutex> lock(m_);
    // The time so far has to count against the old ambient. From then on the sensor drifts to the
    // new one instead of jumping.
    UpdateTemperatureLocked();
    ambient_ = celsius;
}

void CameraDevice::SetSensorThermometer(uint16_t raw) {
    std::lock_guard<std::mutex> lock(m_);
    sensorThermoRaw_ = raw;
}

std::vector<uint8_t> CameraDevice::ReadFlash(uint32_t address, uint32_t length) const {
    std::lock_guard<std::mutex> lock(m_);
    std::vector<uint8_t> out(length);
    // A refused range gives an empty vector, which a test can tell from real data unless it asked
    // for 0 bytes.
    if (!flash_.Peek(address, out.data(), length)) {
        out.clear();
    }
    return out;
}

void CameraDevice::PokeFlash(uint32_t address, const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> lock(m_);
    flash_.Poke(address, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

std::vector<uint8_t> CameraDevice::Eeprom() const {
    std::lock_guard<std::mutex> lock(m_);
    return eeprom_;
}

void CameraDevice::PokeEeprom(const std::vector<uint8_t>& image) {
    std::lock_guard<std::mutex> lock(m_);
    if (eeprom_.empty()) {
        return;
    }
    // Bytes beyond the image become 0xFF, and an image larger than the EEPROM is cut off.
    std::fill(eeprom_.begin(), eeprom_.end(), 0xFF);
    std::copy_n(image.begin(), std::min(image.size(), eeprom_.size()), eeprom_.begin());
}

std::optional<uint8_t> CameraDevice::RunningFirmware() const {
    std::lock_guard<std::mutex> lock(m_);
    if (cpuHeld_ || code_ != Code::App) {
        return std::nullopt;
    }
    return appVersion_;
}

bool CameraDevice::LoaderRunning() const {
    std::lock_guard<std::mutex> lock(m_);
    return !cpuHeld_ && code_ == Code::Loader;
}

bool CameraDevice::CpuHeld() const {
    std::lock_guard<std::mutex> lock(m_);
    return cpuHeld_;
}

void CameraDevice::SetSerial(const std::array<uint8_t, 8>& serial) {
    std::lock_guard<std::mutex> lock(m_);
    // serial_ outlasts power cycles and is copied to serialAnswer_ at each reset; setting both
    // makes the change visible at once.
    serial_ = serial;
    serialAnswer_ = serial;
}

void CameraDevice::SetUsb2Host(bool usb2) {
    std::lock_guard<std::mutex> lock(m_);
    usb2Host_ = usb2;
}

void CameraDevice::SetLight(double light) {
    std::lock_guard<std::mutex> lock(m_);
    light_ = SaneLight(light);
}

// Faults.

void CameraDevice::UnplugMidFrame() {
    std::lock_guard<std::mutex> lock(m_);
    faultUnplugMidFrame_ = true;
}

void CameraDevice::Stall(bool on) {
    {
        std::lock_guard<std::mutex> lock(m_);
        // faultStall_ is what a power-on reset restores, stalled_ is the present state. Transfers
        // already waiting are failed here.
        faultStall_ = on;
        stalled_ = on;
        if (on) {
            FailPendingLocked(plat::usb::kErrorFailed);
        }
    }
    cv_.notify_all();
}

void CameraDevice::ShortFrames(int count) {
    std::lock_guard<std::mutex> lock(m_);
    faultShort_ = std::max(0, count);
}

void CameraDevice::CorruptFrames(Corruption what, int count) {
    std::lock_guard<std::mutex> lock(m_);
    faultCorrupt_[static_cast<int>(what)] = std::max(0, count);
}

void CameraDevice::DropFrames(int count) {
    std::lock_guard<std::mutex> lock(m_);
    faultDrop_ = std::max(0, count);
}

void CameraDevice::UnplugAfterRequests(uint8_t request, int count) {
    std::lock_guard<std::mutex> lock(m_);
    // -1 equals no 8-bit request code, so a count of 0 or less disarms the fault.
    faultUnplugRequest_ = count > 0 ? request : -1;
    faultUnplugAfter_ = std::max(0, count);
}

void CameraDevice::SetDdrNeverReady(bool on) {
    std::lock_guard<std::mutex> lock(m_);
    faultDdrNeverReady_ = on;
    // Changes the status bit at once as well as after the next reset.
    ddrReady_ = !on;
}

void CameraDevice::FailStartups(int attempts) {
    std::lock_guard<std::mutex> lock(m_);
    // Stored without a clamp, because a negative count has a meaning of its own: StartupStepLocked
    // then fails each run.
    faultStartups_ = attempts;
}

void CameraDevice::EcSyncMissStarts(int starts) {
    std::lock_guard<std::mutex> lock(m_);
    faultEcMiss_ = starts;
}

void CameraDevice::SetBlackLevelResult(int8_t ee, int8_t oo, int8_t eo, int8_t oe) {
    std::lock_guard<std::mutex> lock(m_);
    blackLevel_ = {ee, oo, eo, oe};
}

void CameraDevice::KeepSensorCommandBusy(int reads) {
    std::lock_guard<std::mutex> lock(m_);
    commandBusyReads_ = reads;
}

void CameraDevice::RefuseControl(int count, int request) {
    std::lock_guard<std::mutex> lock(m_);
    faultRefuse_ = count;
    faultRefuseRequest_ = request;
}

void CameraDevice::FailFlashWrites(int count) {
    std::lock_guard<std::mutex> lock(m_);
    faultFlashWrites_ = std::max(0, count);
}

void CameraDevice::FailEepromWrites(int count) {
    std::lock_guard<std::mutex> lock(m_);
    faultEepromWrites_ = std::max(0, count);
}

void CameraDevice::SetFirmwareAnswer(FirmwareAnswer how) {
    std::lock_guard<std::mutex> lock(m_);
    faultFirmware_ = how;
}

// Disarms the faults and undoes their present effect. The black-level result and the thermometer
// reading stay, as they are settings rather than faults.
void CameraDevice::ClearFaults() {
    {
        std::lock_guard<std::mutex> lock(m_);
        faultUnplugMidFrame_ = false;
        faultStall_ = false;
        stalled_ = false;
        faultShort_ = 0;
        std::fill(std::begin(faultCorrupt_), std::end(faultCorrupt_), 0);
        faultDrop_ = 0;
        faultUnplugRequest_ = -1;
        faultUnplugAfter_ = 0;
        faultDdrNeverReady_ = false;
        ddrReady_ = true;
        faultEcMiss_ = 0;
        faultStartups_ = 0;
        commandBusyReads_ = 0;
        faultRefuse_ = 0;
        faultRefuseRequest_ = -1;
        faultFlashWrites_ = 0;
        faultEepromWrites_ = 0;
        faultFirmware_ = FirmwareAnswer::Normal;
        // Queued frames carry their faults with them, so resetting the counters alone would still
        // let a damaged or short one out.
        for (FrameSpec& f : outgoing_) {
            f.corrupt = 0;
            f.unplugHalfway = false;
            f.sendBytes = f.total;
        }
    }
    cv_.notify_all();
}

}  // namespace emu::detail
