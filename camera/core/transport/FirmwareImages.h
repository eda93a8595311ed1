// Firmware the library carries for the USB 2.0 controllers that boot from an EEPROM: the loader
// (put into RAM to reach the boot EEPROM) and one boot image per model that can be updated.
//
// All of these bytes were made up for this project (the firmware is ours to choose): they are
// laid out like real controller firmware but their code does nothing of interest. What matters to
// the hardware is the identification block every one of them carries in its RAM contents, at RAM
// 0x0080 (after the reset and interrupt vectors):
//
//   product firmware   "KYRFW"  + version   the byte it answers after 'V' to the version
//                                           request (0xAD)
//   loader             "KYRLDR" + revision  answers 0xA9 with data as boot-EEPROM access
//
// No other place of the code holds either tag. The controller (and the emulator, which looks for
// the tags in its RAM when the CPU is let run) knows from them what runs. The loader's first part
// covers RAM 0x0080, so loading it over running product firmware replaces that firmware's tag.
//
// Boot images are in the C2 format (C2Image.h): header (0xC2, vendor id, product id, release,
// configuration 0x04), five code records (four of 1023 bytes at 0, 1023, 2046, 3069 and the rest
// at 4092) and the final record that lets the CPU run.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace kyr::fw {

inline constexpr uint16_t kIdBlockAddress = 0x0080;
inline constexpr char kFirmwareTag[] = "KYRFW";  // followed by the version byte
inline constexpr char kLoaderTag[] = "KYRLDR";   // followed by the loader's revision

// The loader: raw code written straight into RAM (not C2 images).
struct LoaderPart {
    uint16_t address;
    std::span<const uint8_t> code;
};
inline constexpr int kLoaderPart0Bytes = 2048;  // at RAM 0
inline constexpr int kLoaderPart1Bytes = 1427;  // at RAM 0x800
extern const std::array<LoaderPart, 2> kLoader;

// Boot images and the versions they carry. A model updates its controller when the version it
// reports is below its threshold; each image's version is at or above that threshold.
extern const std::span<const uint8_t> kFirmwareLurpUlb;  // 4238 bytes
extern const std::span<const uint8_t> kFirmwareLurpVyr;  // 4265 bytes
extern const std::span<const uint8_t> kFirmwareGorbVyr;  // 4346 bytes
extern const std::span<const uint8_t> kFirmwareNispUlb;  // 4299 bytes
inline constexpr uint8_t kVersionLurp = 0x31;            // threshold 0x30
inline constexpr uint8_t kVersionGorb = 0x11;            // threshold 0x10
inline constexpr uint8_t kVersionNisp = 0x11;            // threshold 0x10

}  // namespace kyr::fw
