// Loading firmware into the RAM of the USB 2.0 controller, and writing it into its boot EEPROM.
//
// The controller's CPU is held and released through its CPU control register at RAM address
// 0xE600 (REQ_WRITE_RAM with one byte: 1 hold, 0 run). Its boot EEPROM is reached only through the
// loader firmware, which answers REQ_EEPROM with one block of up to 4096 bytes at the byte offset
// given in the request's value (out writes, in reads).
#include <cstring>
#include <vector>

#include "camera/core/transport/C2Image.h"
#include "camera/core/transport/CameraFX3.h"
#include "camera/core/transport/FirmwareImages.h"
#include "camera/core/Logger.h"

namespace {

using plat::usb::Direction;

constexpr int kEepromBlock = 4096;
constexpr int kReadBackBytes = 0x10000;  // images above 64 KiB are refused
constexpr int kUpdateAttempts = 3;

bool CpuHold(CCameraFX3& fx3, bool hold) {
    uint8_t b = hold ? 1 : 0;
    return fx3.VendorRequest(Direction::Out, REQ_WRITE_RAM, kyr::c2::kCpuControl, 0, &b, 1);
}

bool ImageUsable(const uint8_t* image, int length, std::vector<kyr::c2::Record>* records,
                 const char* func) {
    if (image == nullptr || length <= 0) {
        DebugPrintf(func, "firmware image missing\n");
        return false;
    }
    const kyr::c2::Fault fault = kyr::c2::Walk(image, static_cast<size_t>(length), records);
    if (fault != kyr::c2::Fault::None) {
        DebugPrintf(func, "firmware image malformed (%d)\n", static_cast<int>(fault));
        return false;
    }
    return true;
}

}  // namespace

bool CCameraFX3::LoadFirmwareToRAM(const uint8_t* image, int length) {
    std::vector<kyr::c2::Record> records;
    // A malformed image is refused before anything is sent: a partly loaded controller would run
    // whatever half-written code it holds.
    if (!ImageUsable(image, length, &records, "CCameraFX3::LoadFirmwareToRAM"))
        return false;
    CpuHold(*this, true);
    for (const kyr::c2::Record& r : records) {
        VendorRequest(Direction::Out, REQ_WRITE_RAM, r.address, 0, const_cast<uint8_t*>(r.data),
                      r.length);
    }
    CpuHold(*this, false);
    return true;  // failed requests are not reported: the caller reopens the device anyway
}

bool CCameraFX3::UpdateFirmware(const uint8_t* image, int length) {
    if (!bOpen.load())
        return false;
    std::vector<kyr::c2::Record> records;
    if (!ImageUsable(image, length, &records, "CCameraFX3::UpdateFirmware"))
        return false;
    if (length > kReadBackBytes) {
        DebugPrintf("CCameraFX3::UpdateFirmware", "firmware image too long: %d\n", length);
        return false;
    }

    // The loader: two raw code images straight into RAM while the CPU is held.
    CpuHold(*this, true);
    for (const kyr::fw::LoaderPart& part : kyr::fw::kLoader) {
        VendorRequest(Direction::Out, REQ_WRITE_RAM, part.address, 0,
                      const_cast<uint8_t*>(part.code.data()),
                      static_cast<uint32_t>(part.code.size()));
    }
    CpuHold(*this, false);

    const int blocks = (length + kEepromBlock - 1) / kEepromBlock;
    std::vector<uint8_t> readBack(kReadBackBytes);
    bool written = false;
    for (int attempt = 0; attempt < kUpdateAttempts && !written; ++attempt) {
        for (int i = 0; i < blocks; ++i) {
            const int offset = i * kEepromBlock;
            const int n = length - offset < kEepromBlock ? length - offset : kEepromBlock;
            VendorRequest(Direction::Out, REQ_EEPROM, static_cast<uint16_t>(offset), 0,
                          const_cast<uint8_t*>(image + offset), static_cast<uint32_t>(n));
        }
        std::fill(readBack.begin(), readBack.end(), 0);
        for (int i = 0; i < blocks; ++i) {
            const int offset = i * kEepromBlock;
            const int n = length - offset < kEepromBlock ? length - offset : kEepromBlock;
            VendorRequest(Direction::In, REQ_EEPROM, static_cast<uint16_t>(offset), 0,
                          readBack.data() + offset, static_cast<uint32_t>(n));
        }
        written = std::memcmp(readBack.data(), image, static_cast<size_t>(length)) == 0;
    }
    LoadFirmwareToRAM(image, length);
    return written;
}
