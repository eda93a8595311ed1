// The camera's memories: the SPI NOR flash behind the USB controller, and the boot image format
// (C2 records) of the controllers that boot from an EEPROM, with the tags by which the emulator
// recognises the firmware that runs.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace emu::detail {

// NOR flash: erased bytes read 0xFF; a program can only clear bits (new = old AND data); an erase
// sets a whole 64 KiB sector back to 0xFF and is busy for a few status polls.
class SpiFlash {
public:
    static constexpr uint32_t kSize = 1u << 20;
    static constexpr uint32_t kSector = 0x10000;
    static constexpr int kBusyPolls = 2;

    // False when out of range or while an erase is busy. dropLast leaves the last byte
    // unprogrammed (a failed program).
    bool Program(uint32_t address, const uint8_t* data, uint32_t n, bool dropLast);
    bool Read(uint32_t address, uint8_t* data, uint32_t n) const;
    bool StartErase(uint32_t sector);
    // Status byte of the erase: non-zero while busy, 0 when done (or when no erase runs).
    uint8_t PollErase();
    void Poke(uint32_t address, const uint8_t* data, uint32_t n);
    // Reads the array as it stands, busy or not (the test's view).
    bool Peek(uint32_t address, uint8_t* data, uint32_t n) const;

private:
    void Ensure() const;
    mutable std::vector<uint8_t> mem_;  // allocated on first use
    int busy_ = 0;
    uint32_t busySector_ = 0;
};

// Controller RAM: 16 KiB of code and data at 0; 0xE600 is the CPU control register.
inline constexpr uint32_t kRamSize = 0x4000;
inline constexpr uint16_t kCpuControl = 0xE600;

// Loads the records of a C2 boot image into RAM. True when the image is well formed up to its
// final record (which releases the CPU).
bool LoadBootImage(const std::vector<uint8_t>& image, std::vector<uint8_t>* ram);
// Version of the firmware in RAM (the byte after the firmware tag), if the tag is there.
std::optional<uint8_t> FirmwareVersionIn(const std::vector<uint8_t>& ram);
bool LoaderIn(const std::vector<uint8_t>& ram);

}  // namespace emu::detail
