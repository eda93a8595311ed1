// CCameraFX3: vendor requests, sensor and FPGA registers, SPI-flash primitives.
#include "camera/core/transport/CameraFX3.h"

#include <algorithm>
#include <cmath>

#include "camera/core/Logger.h"
#include "platform/identity/products.h"
#include "platform/os/clock.h"

using plat::usb::Direction;

namespace {

constexpr uint32_t kFPGAExpMin = 32;
constexpr uint64_t kFPGAExpMax = 2000000000ull;
constexpr uint64_t kTrigOutMax = 2000000000ull;
// The largest value that fits the three byte registers SetFPGAVMAX writes.
constexpr uint64_t kVMAXMax = 0xFFFFFF;
constexpr uint64_t kFrameSizeMax = 0xFFFFFFFEull;
// A sector erase takes well under a second; a flash that reports busy for longer is broken.
constexpr uint64_t kErasePollLimitMs = 3000;
constexpr int kDDRTestAttempts = 5;

// The innermost count of the calling thread.
thread_local CCameraFX3::FailedRequestCount* tlsFailedCount = nullptr;

}  // namespace

// Pushes this count on a per-thread stack linked through outer_. The destructor restores the outer
// count, so counts must end in reverse order of creation and on the thread that created them.
CCameraFX3::FailedRequestCount::FailedRequestCount(const CCameraFX3& cam)
    : cam_(cam), outer_(tlsFailedCount) {
    tlsFailedCount = this;
}

CCameraFX3::FailedRequestCount::~FailedRequestCount() {
    tlsFailedCount = outer_;
}

// Walks from the innermost count outwards and raises each one that belongs to this camera, so an
// enclosing count also includes the failures seen by a nested one. Counts for other cameras, and
// those of other threads, are not touched.
void CCameraFX3::CountFailedRequest() const {
    for (FailedRequestCount* c = tlsFailedCount; c != nullptr; c = c->outer_) {
        if (&c->cam_ == this) {
            ++c->count_;
        }
    }
}

CCameraFX3::CCameraFX3() : DriverGUID(plat::identity::DefaultDriverInterface()) {}

CCameraFX3::~CCameraFX3() {
    DebugPrintf("CCameraFX3::~CCameraFX3", "~CCameraFX3\n");
    // VendorRequest holds csUSB for the whole transfer, so a request under way on another thread
    // ends before the device object is released.
    plat::LockGuard g(csUSB);
    pUSBDevice.reset();
}

// The register, command and flash methods send their requests through here. The lock is held
// across the open check and the transfer, so the device object cannot be swapped in between.
// WriteFPGAReg and others call this with csUSB already held, so the lock must be one that its
// owner can take again. A closed device counts as a failed request, just as a failed transfer
// does.
bool CCameraFX3::VendorRequest(Direction dir, uint8_t code, uint16_t value, uint16_t index,
                               void* data, uint32_t len, uint32_t* actual) {
    plat::LockGuard g(csUSB);
    if (actual != nullptr) {
        *actual = 0;
    }
    if (!bOpen.load() || !pUSBDevice) {
        CountFailedRequest();
        return false;
    }
    // Without a buffer the length is forced to 0, so a stray length never reaches the transfer
    // with a null pointer.
    if (data == nullptr) {
        len = 0;
    }
    uint32_t n = len;
    const bool ok = pUSBDevice->ControlTransfer(dir, code, value, index, data, &n, kRequestTimeoutMs);
    if (actual != nullptr) {
        *actual = n;
    }
    if (!ok) {
        CountFailedRequest();
    }
    return ok;
}

bool CCameraFX3::DeviceGone() {
    plat::LockGuard g(csUSB);
    return !bOpen.load() || !pUSBDevice || !pUSBDevice->Connected();
}

bool CCameraFX3::SendCommand(uint8_t code) {
    return VendorRequest(Direction::Out, code, 0, 0, nullptr, 0);
}

// The register number travels in the request's value field and the new content in its index field,
// so there is no data stage.
bool CCameraFX3::WriteSensorReg(uint16_t reg, uint8_t value) {
    return VendorRequest(Direction::Out, REQ_WRITE_REG8, reg, value, nullptr, 0);
}

bool CCameraFX3::WriteSensorReg16(uint16_t reg, uint16_t value) {
    return VendorRequest(Direction::Out, REQ_WRITE_REG16, reg, value, nullptr, 0);
}

// The register arrives high byte first: bytes 0x12, 0x34 give 0x1234. The buffer starts as zeros,
// so a request refused on a closed device yields 0.
bool CCameraFX3::ReadSensorReg16(uint16_t reg, uint16_t* value) {
    uint8_t buf[2] = {0, 0};
    const bool ok = VendorRequest(Direction::In, REQ_READ_REG16, reg, 0, buf, 2);
    if (value != nullptr) {
        *value = static_cast<uint16_t>(buf[0] << 8 | buf[1]);
    }
    return ok;
}

bool CCameraFX3::ReadSensorReg(uint16_t reg, uint8_t* value) {
    uint8_t b = 0;
    const bool ok = VendorRequest(Direction::In, REQ_READ_REG8, reg, 0, &b, 1);
    if (value != nullptr) {
        *value = ok ? b : 0;
    }
    return ok;
}

// Replaces bits lowBit to highBit, both included, and keeps the rest. With lowBit 4, highBit 7 and
// bits 0xA the mask is 0x00F0, and an old value of 0x1234 becomes 0x12A4. Excess bits in the
// argument are cut off by the mask.
bool CCameraFX3::WriteSensorRegBits(uint16_t reg, uint8_t lowBit, uint8_t highBit, uint16_t bits) {
    uint16_t mask = 0;
    for (unsigned b = lowBit; b <= highBit && b < 16; ++b) {
        mask = static_cast<uint16_t>(mask | (1u << b));
    }
    uint16_t old = 0;
    ReadSensorReg16(reg, &old);
    // Shifting a 32-bit value by 32 or more is undefined, so a lowBit beyond the register gives 0.
    // The mask is empty in that case and the old value is written back.
    const uint32_t shifted = lowBit < 16 ? static_cast<uint32_t>(bits) << lowBit : 0;
    const uint16_t v = static_cast<uint16_t>((old & ~mask) | (shifted & mask));
    return WriteSensorReg16(reg, v);
}

bool CCameraFX3::WriteFPGAReg(uint16_t reg, uint16_t value) {
    // Held over both the transfer and the shadow update, so that two threads writing the same
    // register cannot leave the shadow with the value that was sent first. The shadow changes only
    // when the transfer succeeded, and takes the low 8 bits.
    plat::LockGuard g(csUSB);
    const bool ok = VendorRequest(Direction::Out, REQ_WRITE_FPGA, reg, value, nullptr, 0);
    if (ok) {
        if (uint8_t* sh = Shadow(reg)) {
            *sh = static_cast<uint8_t>(value);
        }
    }
    return ok;
}

// On failure neither *value nor the shadow is touched, so a caller that ignores the result must
// preset its variable. A successful read refreshes the shadow even when value is null.
bool CCameraFX3::ReadFPGAReg(uint16_t reg, uint8_t* value) {
    plat::LockGuard g(csUSB);
    uint8_t b = 0;
    const bool ok = VendorRequest(Direction::In, REQ_READ_FPGA, reg, 0, &b, 1);
    if (ok) {
        if (value != nullptr) {
            *value = b;
        }
        if (uint8_t* sh = Shadow(reg)) {
            *sh = b;
        }
    }
    return ok;
}

bool CCameraFX3::GetFirmwareVer(uint8_t* version) {
    uint8_t buf[2] = {0, 0};
    const bool ok = VendorRequest(Direction::In, REQ_GET_FW_VERSION, 0, 0, buf, 2);
    // Reported when the answer does not start with 'V', which includes a request that never
    // reached the device.
    uint8_t v = 0x10;
    if (buf[0] == 'V') {
        // A number below 16 is moved to the high nibble: 2 becomes 0x20, while 0x21 is kept as it
        // is.
        v = buf[1] < 16 ? static_cast<uint8_t>(buf[1] * 16) : buf[1];
    }
    if (version != nullptr) {
        *version = v;
    }
    DebugPrintf("CCameraFX3::GetFirmwareVer", "Ver return %d: 0x%02X\n", ok ? 1 : 0, v);
    return ok;
}

bool CCameraFX3::IsUSB3Host() {
    uint8_t b = 0;
    VendorRequest(Direction::In, REQ_IS_USB3_HOST, 0, 0, &b, 1);
    // A failed request that delivers no byte leaves b at 0, so it reads as "not USB 3".
    return b == 1;
}

bool CCameraFX3::ResetEndPoint() {
    // The device object may be replaced by a reconnect: hold csUSB while it is used.
    plat::LockGuard g(csUSB);
    if (!bOpen.load() || !pUSBDevice) {
        return false;
    }
    pUSBDevice->BulkIn()->Abort();
    pUSBDevice->BulkIn()->Reset();
    return true;
}

bool CCameraFX3::AbortEndPoint() {
    plat::LockGuard g(csUSB);
    if (!bOpen.load() || !pUSBDevice) {
        return false;
    }
    return pUSBDevice->BulkIn()->Abort();
}

bool CCameraFX3::ResetDevice() {
    plat::LockGuard g(csUSB);
    if (!bOpen.load() || !pUSBDevice) {
        return false;
    }
    pUSBDevice->Reset();
    DebugPrintf("CCameraFX3::ResetDevice", "ResetDevice\n");
    return true;
}

// ---------------------------------------------------------------------------------------------
// FPGA register groups

bool CCameraFX3::WriteFPGAGroup(uint16_t reg, uint32_t value, int bytes) {
    // Writes a multi-byte value low byte first to consecutive registers, with register 1 set to 1
    // for the duration and back to 0 at the end. For example 0x123456 in 3 bytes at register 16
    // puts 0x56 in 16, 0x34 in 17 and 0x12 in 18. The result is that of the last data byte;
    // failures of the other writes show in a FailedRequestCount.
    WriteFPGAReg(1, 1);
    bool ok = false;
    for (int i = 0; i < bytes; ++i) {
        ok = WriteFPGAReg(static_cast<uint16_t>(reg + i), static_cast<uint16_t>((value >> (8 * i)) & 0xFF));
    }
    WriteFPGAReg(1, 0);
    return ok;
}

// Turns a percentage into 25600 / percent - 256, held within 1 to 0xFFFE: 50 % gives 512 - 256 =
// 256, 40 % gives 384, and 100 % gives 0, which is raised to 1. Percentages above 100 or below 0
// give a negative result and also end at 1.
bool CCameraFX3::SetFPGABandWidth(float percent) {
    // Clamp in floating point: 0 % gives +inf, NaN stays NaN; neither may reach an integer cast.
    const float v = std::trunc(25600.0f / percent - 256.0f);
    uint32_t value;
    if (std::isnan(v) || v >= 65535.0f) {
        value = 0xFFFE;
    } else if (v <= 0.0f) {
        value = 1;
    } else {
        value = static_cast<uint32_t>(v);
    }
    return WriteFPGAGroup(36, value, 2);
}

// These setters send two bytes, so only the low 16 bits of the argument reach the registers.
bool CCameraFX3::SetFPGAHStart(uint32_t start) { return WriteFPGAGroup(2, start, 2); }
bool CCameraFX3::SetFPGAWidth(uint32_t width) { return WriteFPGAGroup(4, width, 2); }
bool CCameraFX3::SetFPGAVStart(uint32_t start) { return WriteFPGAGroup(6, start, 2); }
bool CCameraFX3::SetFPGAHeight(uint32_t height) { return WriteFPGAGroup(8, height, 2); }
bool CCameraFX3::SetFPGAPkg(uint32_t pkg) { return WriteFPGAGroup(19, pkg, 2); }

// Four separate one-byte values, each cut to its low 8 bits (256 would be written as 0), inside
// the same register 1 bracket as WriteFPGAGroup.
bool CCameraFX3::SetFPGAGain(uint32_t red, uint32_t green1, uint32_t green2, uint32_t blue) {
    WriteFPGAReg(1, 1);
    WriteFPGAReg(12, red & 0xFF);
    WriteFPGAReg(13, green1 & 0xFF);
    WriteFPGAReg(14, green2 & 0xFF);
    const bool ok = WriteFPGAReg(15, blue & 0xFF);
    WriteFPGAReg(1, 0);
    return ok;
}

bool CCameraFX3::SetFPGAVMAX(uint64_t vmax) {
    return WriteFPGAGroup(16, static_cast<uint32_t>(std::min(vmax, kVMAXMax)), 3);
}

bool CCameraFX3::SetFPGAExp(uint64_t us) {
    // Clamped while still 64 bits wide, so the narrowing below loses nothing: 10 becomes 32, and
    // anything above 2000000000 becomes 2000000000.
    const uint64_t v = std::clamp<uint64_t>(us, kFPGAExpMin, kFPGAExpMax);
    return WriteFPGAGroup(44, static_cast<uint32_t>(v), 4);
}

// The four trigger setters use adjacent blocks of four registers from 48 to 63. The cap comes
// before the cast, so 5000000000 is sent as 2000000000 and not as its low 32 bits.
bool CCameraFX3::SetTrigOutADelay(uint64_t delay) {
    return WriteFPGAGroup(48, static_cast<uint32_t>(std::min(delay, kTrigOutMax)), 4);
}
bool CCameraFX3::SetTrigOutADuration(uint64_t duration) {
    return WriteFPGAGroup(52, static_cast<uint32_t>(std::min(duration, kTrigOutMax)), 4);
}
bool CCameraFX3::SetTrigOutBDelay(uint64_t delay) {
    return WriteFPGAGroup(56, static_cast<uint32_t>(std::min(delay, kTrigOutMax)), 4);
}
bool CCameraFX3::SetTrigOutBDuration(uint64_t duration) {
    return WriteFPGAGroup(60, static_cast<uint32_t>(std::min(duration, kTrigOutMax)), 4);
}

bool CCameraFX3::SetFPGAFrameSize(uint64_t words) {
    return WriteFPGAGroup(64, static_cast<uint32_t>(std::min(words, kFrameSizeMax)), 4);
}

// ---------------------------------------------------------------------------------------------
// Other FPGA operations

uint8_t* CCameraFX3::Shadow(uint16_t reg) {
    // Maps a register to the member that remembers its last transferred value, or to null when
    // none is kept. Callers hold csUSB while they use the pointer, because the members are shared
    // between threads.
    switch (reg) {
        case 0: return &FPGAReg0;
        case 10: return &FPGAReg10;
        case 11: return &FPGAReg11;
        case 24: return &FPGAReg24;
        case 25: return &FPGAReg25;
        case 39: return &FPGAReg39;
        case 40: return &FPGAReg40;
        case 41: return &FPGAReg41;
        default: return nullptr;
    }
}

bool CCameraFX3::SetFPGARegBits(uint16_t reg, uint8_t clearMask, uint8_t setMask, bool readFirst) {
    // The lock spans the read, the change and the write, so a bit changed by another thread
    // through this method is not lost. Clearing comes before setting, so a bit in both masks ends
    // up set: 0x53 with clearMask 0x0F and setMask 0x04 becomes 0x54. Registers without a shadow
    // are refused.
    plat::LockGuard g(csUSB);
    uint8_t* sh = Shadow(reg);
    if (sh == nullptr) {
        return false;
    }
    if (readFirst) {
        ReadFPGAReg(reg, sh);
    }
    *sh = static_cast<uint8_t>((*sh & ~clearMask) | setMask);
    return WriteFPGAReg(reg, *sh);
}

bool CCameraFX3::SetSoftTrigger(bool on) {
    return SetFPGARegBits(11, 0x01, on ? 0x01 : 0x00);
}

bool CCameraFX3::GetFPGAVer(uint16_t* version, uint8_t digits[4]) {
    uint8_t r28 = 0;
    bool ok = ReadFPGAReg(28, &r28);
    uint8_t a = 0, b = 0, c = 0;
    uint16_t v = 0;
    uint8_t d[4] = {};
    // Register 28 selects the layout. Below 3 the version is the single byte in 29 and the digits
    // lie in 30 and 31; from 3 on the version is 16 bits wide, low byte in 29 and high byte in 30,
    // and the digits lie in 32 and 33.
    if (r28 < 3) {
        ReadFPGAReg(29, &a);
        v = a;
        ReadFPGAReg(30, &b);
        ok = ReadFPGAReg(31, &c);
        // Each nibble is one digit: 0x12 and 0x34 give 1, 2, 3, 4.
        d[0] = b >> 4, d[1] = b & 0xF, d[2] = c >> 4, d[3] = c & 0xF;
    } else {
        uint8_t unused = 0;
        ReadFPGAReg(29, &a);
        ReadFPGAReg(30, &b);
        v = static_cast<uint16_t>(b << 8 | a);
        ReadFPGAReg(31, &unused);
        ReadFPGAReg(32, &b);
        ok = ReadFPGAReg(33, &c);
        d[0] = b >> 4, d[1] = b & 0xF, d[2] = c >> 4, d[3] = c & 0xF;
    }
    if (version != nullptr) {
        *version = v;
    }
    if (digits != nullptr) {
        std::copy(d, d + 4, digits);
    }
    return ok;
}

bool CCameraFX3::FPGADDRTest() {
    // Bit 0 of register 35 means success. While it is clear, each round writes 0x80 to register 24
    // and waits 20 ms, so a false result comes after 100 ms of waiting. The write also leaves 0x80
    // in the shadow of register 24.
    for (int attempt = 0; attempt < kDDRTestAttempts; ++attempt) {
        uint8_t status = 0;
        ReadFPGAReg(35, &status);
        if (status & 0x01) {
            return true;
        }
        WriteFPGAReg(24, 0x80);
        plat::Sleep(20);
    }
    DebugPrintf("CCameraFX3::FPGADDRTest", "DDR ERROR!");
    return false;
}

// ---------------------------------------------------------------------------------------------
// SPI flash

bool CCameraFX3::SetSPIFlashMode(uint8_t mode) {
    return VendorRequest(Direction::Out, REQ_SPI_MODE, mode, 0, nullptr, 0);
}

// Returns 0 on success and 1 on failure, the reverse of the bool methods. The same request code
// serves twice: an Out request with value 1 starts the erase, then In requests with value 0 poll
// until the status byte is 0. Each poll takes csUSB anew, so other threads can send requests in
// between.
int CCameraFX3::EraseSPISector(int sector) {
    const auto idx = static_cast<uint16_t>(sector);
    if (!VendorRequest(Direction::Out, REQ_SPI_ERASE, 1, idx, nullptr, 0)) {
        return 1;
    }
    const uint64_t start = plat::GetTickCount64();
    for (;;) {
        // Preset to a busy value, so an answer that brings no byte is not taken for a finished
        // erase.
        uint8_t status = 0xFF;
        if (!VendorRequest(Direction::In, REQ_SPI_ERASE, 0, idx, &status, 1)) {
            return 1;
        }
        if (status == 0) {
            return 0;
        }
        if (plat::GetTickCount64() - start > kErasePollLimitMs) {
            DebugPrintf("CCameraFX3::EraseSPISector", "erase of sector %d did not end\n", sector);
            return 1;
        }
    }
}

// The address is sent in units of 256 bytes: 0x12300 becomes index 0x0123. The low 8 bits are
// dropped and the index has 16 bits, so the address must be a multiple of 256 and below 0x1000000.
// Null data is accepted only with length 0.
bool CCameraFX3::WriteSPIFlash(const uint8_t* data, int length, int address) {
    if (length < 0 || address < 0 || (data == nullptr && length > 0)) {
        return false;
    }
    return VendorRequest(Direction::Out, REQ_SPI_WRITE, 0, static_cast<uint16_t>(address >> 8),
                         const_cast<uint8_t*>(data), static_cast<uint32_t>(length));
}

// Follows the same address rule as WriteSPIFlash. The result does not tell how many bytes arrived,
// since the transferred count is not requested.
bool CCameraFX3::ReadSPIFlash(uint8_t* data, int length, int address) {
    if (length < 0 || address < 0 || (data == nullptr && length > 0)) {
        return false;
    }
    return VendorRequest(Direction::In, REQ_SPI_READ, 0, static_cast<uint16_t>(address >> 8), data,
                         static_cast<uint32_t>(length));
}
