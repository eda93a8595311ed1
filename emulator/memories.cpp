/*
 * Models flash contents in a byte array and moves firmware between C2 boot images and controller
 * RAM. The flash methods share one array and one erase countdown: starting an erase only arms it,
 * status polls run it down, and reads and programs are refused meanwhile. LoadBootImage copies an
 * image's records into RAM, where the tag searches then identify what was loaded. The builders at
 * the end make repeatable filler images carrying those same tags.
 */
#include "emulator/memories.h"

#include <algorithm>
#include <cstring>

#include "emulator/emulator.h"

namespace emu {
namespace detail {

// Const because reads may come first; mem_ is mutable so they can allocate it. Callers check
// ranges before this, so a refused call allocates nothing.
void SpiFlash::Ensure() const {
    if (mem_.empty()) {
        mem_.assign(kSize, 0xFF);
    }
}

bool SpiFlash::Program(uint32_t address, const uint8_t* data, uint32_t n, bool dropLast) {
    // Testing address first keeps kSize - address from wrapping, and comparing n with the
    // remainder avoids overflow in address + n.
    if (busy_ > 0 || address > kSize || n > kSize - address) {
        return false;
    }
    Ensure();
    const uint32_t count = dropLast && n > 0 ? n - 1 : n;
    for (uint32_t i = 0; i < count; ++i) {
        // Programming 0x3C over 0xF0 leaves 0x30; only an erase or Poke brings cleared bits back.
        mem_[address + i] &= data[i];
    }
    return true;
}

bool SpiFlash::Read(uint32_t address, uint8_t* data, uint32_t n) const {
    if (busy_ > 0 || address > kSize || n > kSize - address) {
        return false;
    }
    Ensure();
    std::memcpy(data, mem_.data() + address, n);
    return true;
}

bool SpiFlash::Peek(uint32_t address, uint8_t* data, uint32_t n) const {
    if (address > kSize || n > kSize - address) {
        return false;
    }
    Ensure();
    std::memcpy(data, mem_.data() + address, n);
    return true;
}

bool SpiFlash::StartErase(uint32_t sector) {
    if (busy_ > 0 || sector >= kSize / kSector) {
        return false;
    }
    // With kBusyPolls = 2 this is 3: two polls report busy, the third erases and reports 0.
    // Without polls the erase never ends.
    busy_ = kBusyPolls + 1;
    busySector_ = sector;
    return true;
}

uint8_t SpiFlash::PollErase() {
    if (busy_ == 0) {
        return 0;
    }
    if (--busy_ == 0) {
        Ensure();
        // The sector keeps its old bytes until this poll, so Peek sees them during the erase, and
        // anything poked into the sector meanwhile is lost.
        std::fill_n(mem_.begin() + busySector_ * kSector, kSector, 0xFF);
        return 0;
    }
    return 0x01;  // write-in-progress
}

void SpiFlash::Poke(uint32_t address, const uint8_t* data, uint32_t n) {
    if (address > kSize || n > kSize - address) {
        return;
    }
    Ensure();
    std::memcpy(mem_.data() + address, data, n);
}

// The RAM vector must already hold kRamSize bytes, since records are copied without resizing it.
// On failure, records copied earlier stay in RAM.
bool LoadBootImage(const std::vector<uint8_t>& image, std::vector<uint8_t>* ram) {
    if (image.size() < 8 || image[0] != 0xC2) {
        return false;
    }
    size_t at = 8;
    while (at + 4 <= image.size()) {
        const uint16_t word = static_cast<uint16_t>(image[at] << 8 | image[at + 1]);
        const bool last = (word & 0x8000) != 0;
        const uint32_t len = word & 0x3FF;
        const uint32_t addr = static_cast<uint32_t>(image[at + 2] << 8 | image[at + 3]);
        at += 4;
        // The loop condition guarantees at <= image.size() here, so the subtraction cannot wrap.
        if (len > image.size() - at) {
            return false;
        }
        if (last) {
            // The closing record writes the CPU control register; 0 releases the CPU.
            return addr == kCpuControl && len == 1 && image[at] == 0;
        }
        if (addr + len > kRamSize) {
            return false;
        }
        std::memcpy(ram->data() + addr, image.data() + at, len);
        at += len;
    }
    // Running out of bytes without a closing record counts as failure, even if every data record
    // was loaded.
    return false;
}

namespace {
std::optional<size_t> FindTag(const std::vector<uint8_t>& ram, const char* tag) {
    const size_t n = std::strlen(tag);
    auto it = std::search(ram.begin(), ram.end(), tag, tag + n);
    if (it == ram.end()) {
        return std::nullopt;
    }
    return static_cast<size_t>(it - ram.begin());
}
}  // namespace

std::optional<uint8_t> FirmwareVersionIn(const std::vector<uint8_t>& ram) {
    std::optional<size_t> at = FindTag(ram, kFirmwareTag);
    const size_t n = std::strlen(kFirmwareTag);
    // A tag that ends exactly at the end of RAM has no version byte after it.
    if (!at || *at + n >= ram.size()) {
        return std::nullopt;
    }
    return ram[*at + n];
}

bool LoaderIn(const std::vector<uint8_t>& ram) {
    return FindTag(ram, kLoaderTag).has_value();
}

}  // namespace detail

// ---------------------------------------------------------------------------------------------
// Made-up images

std::vector<uint8_t> BuildFirmwareImage(uint16_t vid, uint16_t pid, uint8_t version,
                                        size_t length) {
    // Header (8 bytes) + records of at most 1023 bytes + closing record (5 bytes).
    const size_t minimum = 8 + 4 + std::strlen(kFirmwareTag) + 1 + 5;
    // The minimum leaves room for one record holding the tag and its version byte, so even a
    // length of 0 gives an identifiable image.
    length = std::max(length, minimum);
    std::vector<uint8_t> img = {0xC2,
                                static_cast<uint8_t>(vid),
                                static_cast<uint8_t>(vid >> 8),
                                static_cast<uint8_t>(pid),
                                static_cast<uint8_t>(pid >> 8),
                                0x00,
                                0x01,
                                0x04};
    size_t codeBytes = length - 8 - 5;
    uint32_t addr = 0;
    uint32_t seed = 0x2545F491u ^ (static_cast<uint32_t>(pid) << 8) ^ version;
    bool tagged = false;
    while (codeBytes >= 5) {
        // Records of 1023 bytes; the split keeps at least 5 bytes for a last record, so the
        // image comes out exactly as long as asked.
        uint32_t len;
        // For example, 1030 bytes left would strand 3 after a full record (1023 + 4), too few for
        // another. So len becomes 1021, leaving 5: a header and one byte.
        if (codeBytes == 1027 || codeBytes >= 1027 + 5) {
            len = 1023;
        } else if (codeBytes > 1027) {
            len = static_cast<uint32_t>(codeBytes - 4 - 5);
        } else {
            len = static_cast<uint32_t>(codeBytes - 4);
        }
        img.push_back(static_cast<uint8_t>(len >> 8));
        img.push_back(static_cast<uint8_t>(len));
        img.push_back(static_cast<uint8_t>(addr >> 8));
        img.push_back(static_cast<uint8_t>(addr));
        const size_t start = img.size();
        for (uint32_t i = 0; i < len; ++i) {
            // Unsigned wraparound makes this a repeatable sequence: the same pid, version and
            // length give the same filler. The top byte is used because the low bits of such a
            // generator repeat quickly.
            seed = seed * 1664525u + 1013904223u;
            img.push_back(static_cast<uint8_t>(seed >> 24));
        }
        const size_t tagLen = std::strlen(kFirmwareTag);
        // Tag and version go into one record, so they land side by side in RAM, where
        // FirmwareVersionIn expects them.
        if (!tagged && len >= tagLen + 1) {
            std::memcpy(img.data() + start, kFirmwareTag, tagLen);
            img[start + tagLen] = version;
            tagged = true;
        }
        addr += len;
        codeBytes -= len + 4;
    }
    // Decodes as word 0x8001 (last record, length 1), address 0xE600 and value 0, the only ending
    // LoadBootImage accepts.
    const uint8_t closing[5] = {0x80, 0x01, 0xE6, 0x00, 0x00};
    img.insert(img.end(), closing, closing + 5);
    return img;
}

std::vector<uint8_t> BuildLoaderImage(size_t length) {
    std::vector<uint8_t> img(std::max(length, std::strlen(kLoaderTag)), 0);
    uint32_t seed = 0x5EED1234u;
    for (uint8_t& b : img) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(seed >> 24);
    }
    // Written after the filler, which would otherwise overwrite the tag.
    std::memcpy(img.data(), kLoaderTag, std::strlen(kLoaderTag));
    return img;
}

}  // namespace emu
