// Boot-EEPROM images of the USB 2.0 controller ("C2" images) and the walk over their records.
//
//   offset 0  0xC2
//   offset 1  vendor id, product id, device release (three 16-bit words, low byte first)
//   offset 7  configuration byte
//   offset 8  records: 16-bit length (high byte first; at most 1023), 16-bit RAM address (high
//             byte first), that many data bytes
//   end       final record 0x80 0x01 0xE6 0x00 0x00: length 1 with bit 15 set, address 0xE600
//             (the CPU control register), data 0x00 (let the CPU run)
//
// The walk checks the whole image before anything is sent: every record must lie inside the
// image and inside the controller's 64 KiB address space, and the final record must be there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kyr::c2 {

inline constexpr uint8_t kBootMarker = 0xC2;
inline constexpr int kHeaderBytes = 8;
inline constexpr int kMaxRecordBytes = 1023;
inline constexpr uint16_t kCpuControl = 0xE600;  // 1 holds the CPU in reset, 0 lets it run
inline constexpr uint8_t kFinalRecord[5] = {0x80, 0x01, 0xE6, 0x00, 0x00};

struct Record {
    uint16_t address = 0;
    const uint8_t* data = nullptr;
    uint16_t length = 0;
};

enum class Fault {
    None,
    TooShort,      // shorter than header and final record
    NotC2,         // first byte is not 0xC2
    RecordHeader,  // a record header runs past the end
    RecordLength,  // a record longer than 1023 bytes (or 0), or with bit 15 set but not final
    RecordData,    // a record's data runs past the end
    AddressRange,  // a record runs past the 64 KiB address space
    NoFinal,       // the image ends without the final record
};

// Splits an image into its code records (the final record excluded). On a fault nothing is
// returned and the fault says why.
Fault Walk(const uint8_t* image, size_t length, std::vector<Record>* records);

// 16-bit vendor id, product id and release from the header (image must be a valid C2 image).
uint16_t VendorId(const uint8_t* image);
uint16_t ProductId(const uint8_t* image);

}  // namespace kyr::c2
