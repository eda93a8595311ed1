// The firmware bytes the library carries (see FirmwareImages.h). They are made up for this project
// and built at compile time into constant byte arrays: a reset vector jumping to the main loop,
// interrupt vectors that return at once, the identification block, the USB string descriptors
// (maker, product, a serial number of zeros, configuration, interface) and code filler.
#include "camera/core/transport/FirmwareImages.h"

#include <string_view>

#include "platform/identity/products.h"

namespace kyr::fw {

namespace {

constexpr uint16_t PidOf(std::string_view className) {
    for (const auto& p : plat::identity::kCameras) {
        if (std::string_view(p.className) == className)
            return p.pid;
    }
    return 0;
}

// The RAM contents of one program: `size` bytes from RAM 0, identified by `tag` and `version`.
template <size_t Size>
constexpr std::array<uint8_t, Size> Program(std::string_view tag, uint8_t version,
                                            std::string_view product, uint32_t seed) {
    std::array<uint8_t, Size> ram{};
    // Code filler: a fixed pseudo-random byte stream, different per program.
    uint32_t x = seed;
    for (auto& b : ram) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(x >> 24);
    }
    // Reset vector: LJMP 0x0100. Interrupt vectors 0x03 .. 0x7B: RETI.
    ram[0] = 0x02;
    ram[1] = 0x01;
    ram[2] = 0x00;
    for (size_t v = 3; v < 0x80; v += 8) {
        ram[v] = 0x32;
        for (size_t k = 1; k < 8 && v + k < 0x80; ++k)
            ram[v + k] = 0x00;
    }
    // Identification block: the tag, the version, zeros up to 0x88.
    size_t at = kIdBlockAddress;
    for (char c : tag)
        ram[at++] = static_cast<uint8_t>(c);
    ram[at++] = version;
    while (at < 0x88)
        ram[at++] = 0;
    // String descriptors (length, type 3, UTF-16LE text) from 0x88 on.
    const std::string_view strings[5] = {"Oxlen", product, "0000000000", "Config 1", "Interface 0"};
    for (std::string_view s : strings) {
        ram[at++] = static_cast<uint8_t>(2 + 2 * s.size());
        ram[at++] = 0x03;
        for (char c : s) {
            ram[at++] = static_cast<uint8_t>(c);
            ram[at++] = 0x00;
        }
    }
    // Main loop at 0x0100: MOV DPTR,#0xE600 / CLR A / SJMP $.
    constexpr uint8_t kMain[] = {0x90, 0xE6, 0x00, 0xE4, 0x80, 0xFE};
    for (size_t i = 0; i < sizeof kMain; ++i)
        ram[0x100 + i] = kMain[i];
    return ram;
}

constexpr int kRecordBytes = 1023;
constexpr int kRecords = 5;

// A C2 boot image of a program of CodeBytes bytes: header, the program in five records (four of
// 1023 bytes and the rest), the final record.
template <size_t CodeBytes>
constexpr auto BootImage(uint16_t pid, uint8_t version, std::string_view product, uint32_t seed) {
    static_assert(CodeBytes > 4 * kRecordBytes && CodeBytes <= 5 * kRecordBytes);
    constexpr size_t kTotal = 8 + kRecords * 4 + CodeBytes + 5;
    const auto ram = Program<CodeBytes>(kFirmwareTag, version, product, seed);
    std::array<uint8_t, kTotal> img{};
    const uint16_t vid = plat::identity::kVendorId;
    img[0] = 0xC2;
    img[1] = static_cast<uint8_t>(vid);
    img[2] = static_cast<uint8_t>(vid >> 8);
    img[3] = static_cast<uint8_t>(pid);
    img[4] = static_cast<uint8_t>(pid >> 8);
    img[5] = version;  // device release: the firmware version
    img[6] = 0x00;
    img[7] = 0x04;
    size_t at = 8;
    for (int r = 0; r < kRecords; ++r) {
        const size_t addr = static_cast<size_t>(r) * kRecordBytes;
        const size_t len = r < kRecords - 1 ? kRecordBytes : CodeBytes - addr;
        img[at++] = static_cast<uint8_t>(len >> 8);
        img[at++] = static_cast<uint8_t>(len);
        img[at++] = static_cast<uint8_t>(addr >> 8);
        img[at++] = static_cast<uint8_t>(addr);
        for (size_t i = 0; i < len; ++i)
            img[at++] = ram[addr + i];
    }
    constexpr uint8_t kFinal[5] = {0x80, 0x01, 0xE6, 0x00, 0x00};
    for (uint8_t b : kFinal)
        img[at++] = b;
    return img;
}

constexpr auto kLoader0 = Program<kLoaderPart0Bytes>(kLoaderTag, 0x01, "Loader", 0x4C4F4144);
// The second part continues the loader's code at 0x800; it carries no identification block.
constexpr auto kLoader1 = [] {
    std::array<uint8_t, kLoaderPart1Bytes> code{};
    uint32_t x = 0x4C445232;
    for (auto& b : code) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(x >> 24);
    }
    return code;
}();

// Code sizes give the image sizes 4238, 4265, 4346 and 4299 bytes.
constexpr auto kLurpUlb =
    BootImage<4205>(PidOf("CCameraSLurpUlb"), kVersionLurp, "KYRLurpUlb", 0x4C555255);
constexpr auto kLurpVyr =
    BootImage<4232>(PidOf("CCameraSLurpVyr"), kVersionLurp, "KYRLurpVyr", 0x4C555256);
constexpr auto kGorbVyr =
    BootImage<4313>(PidOf("CCameraSGorbVyr"), kVersionGorb, "KYRGorbVyr", 0x474F5256);
constexpr auto kNispUlb =
    BootImage<4266>(PidOf("CCameraSNispUlb"), kVersionNisp, "KYRNispUlb", 0x4E495355);
static_assert(kLurpUlb.size() == 4238 && kLurpVyr.size() == 4265 && kGorbVyr.size() == 4346 &&
              kNispUlb.size() == 4299);
// A tag only where it belongs: the filler must not happen to spell one.
template <size_t N>
constexpr int CountTag(const std::array<uint8_t, N>& a, std::string_view tag) {
    int found = 0;
    for (size_t i = 0; i + tag.size() <= N; ++i) {
        bool match = true;
        for (size_t k = 0; k < tag.size() && match; ++k)
            match = a[i + k] == uint8_t(tag[k]);
        found += match;
    }
    return found;
}
static_assert(CountTag(kLoader0, kLoaderTag) == 1 && CountTag(kLoader0, kFirmwareTag) == 0);
static_assert(CountTag(kLoader1, kLoaderTag) == 0 && CountTag(kLoader1, kFirmwareTag) == 0);
static_assert(CountTag(kLurpUlb, kFirmwareTag) == 1 && CountTag(kLurpUlb, kLoaderTag) == 0);
static_assert(CountTag(kLurpVyr, kFirmwareTag) == 1 && CountTag(kLurpVyr, kLoaderTag) == 0);
static_assert(CountTag(kGorbVyr, kFirmwareTag) == 1 && CountTag(kGorbVyr, kLoaderTag) == 0);
static_assert(CountTag(kNispUlb, kFirmwareTag) == 1 && CountTag(kNispUlb, kLoaderTag) == 0);
static_assert(PidOf("CCameraSLurpUlb") != 0 && PidOf("CCameraSLurpVyr") != 0 &&
              PidOf("CCameraSGorbVyr") != 0 && PidOf("CCameraSNispUlb") != 0);

}  // namespace

const std::array<LoaderPart, 2> kLoader = {LoaderPart{0x0000, kLoader0},
                                           LoaderPart{0x0800, kLoader1}};
const std::span<const uint8_t> kFirmwareLurpUlb = kLurpUlb;
const std::span<const uint8_t> kFirmwareLurpVyr = kLurpVyr;
const std::span<const uint8_t> kFirmwareGorbVyr = kGorbVyr;
const std::span<const uint8_t> kFirmwareNispUlb = kNispUlb;

}  // namespace kyr::fw
