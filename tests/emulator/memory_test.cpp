// The camera's memories through vendor requests: SPI NOR flash, controller RAM and CPU hold, the
// EEPROM loader, and booting from the EEPROM after a port cycle.
#include <gtest/gtest.h>

#include "raw_camera.h"
#include "support/emu_fixture.h"

namespace {

using emutest::RawCamera;

class EmuMemory : public kyrtest::EmuTest {};

constexpr uint16_t kSector4 = 4;
constexpr uint16_t kPage40000 = 0x400;  // flash address / 256

// Erases a sector; returns the number of status polls until it read 0 (or -1 on a failure).
int Erase(RawCamera& rc, uint16_t sector) {
    if (!rc.Out(0xC4, 1, sector))
        return -1;
    for (int polls = 1; polls < 100; ++polls) {
        std::vector<uint8_t> s = rc.In(0xC4, 0, sector, 1);
        if (s.size() != 1)
            return -1;
        if (s[0] == 0)
            return polls;
    }
    return -1;
}

TEST_F(EmuMemory, FlashHasNorSemanticsInsideTheAccessBracket) {
    emu::Camera cam = bus->PlugCamera("FluvVyr_Pro");
    RawCamera rc(cam);
    const std::vector<uint8_t> page(256, 0xF0);

    // Outside the bracket every flash request is refused.
    EXPECT_FALSE(rc.Out(0xC2, 0, kPage40000, page));
    EXPECT_TRUE(rc.In(0xC3, 0, kPage40000, 256).empty());
    EXPECT_FALSE(rc.Out(0xC4, 1, kSector4));

    ASSERT_TRUE(rc.Out(0xBE, 0));
    ASSERT_TRUE(rc.Out(0xC4, 1, kSector4));
    EXPECT_FALSE(rc.Out(0xC2, 0, kPage40000, page));  // busy erasing
    int polls = 1;
    while (rc.In(0xC4, 0, kSector4, 1) != std::vector<uint8_t>{0}) {
        ++polls;
        ASSERT_LT(polls, 100);
    }
    EXPECT_GT(polls, 1);  // the erase is busy for a while
    EXPECT_EQ(rc.In(0xC3, 0, kPage40000, 2048), std::vector<uint8_t>(2048, 0xFF));

    // A program can only clear bits; an erase sets them again.
    ASSERT_TRUE(rc.Out(0xC2, 0, kPage40000, page));
    ASSERT_TRUE(rc.Out(0xC2, 0, kPage40000, std::vector<uint8_t>(256, 0x3C)));
    EXPECT_EQ(rc.In(0xC3, 0, kPage40000, 256), std::vector<uint8_t>(256, 0x30));
    EXPECT_GT(Erase(rc, kSector4), 0);
    EXPECT_EQ(rc.In(0xC3, 0, kPage40000, 256), std::vector<uint8_t>(256, 0xFF));
    ASSERT_TRUE(rc.Out(0xBE, 1));
    EXPECT_TRUE(rc.In(0xC3, 0, kPage40000, 256).empty());
}

TEST_F(EmuMemory, FlashVerifyErrorsOnTheFirstTries) {
    emu::Camera cam = bus->PlugCamera("FluvUlb");
    RawCamera rc(cam);
    ASSERT_TRUE(rc.Out(0xBE, 0));
    std::vector<uint8_t> data(2048);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 7);
    cam.FailFlashWrites(2);
    for (int attempt = 1; attempt <= 3; ++attempt) {
        SCOPED_TRACE(attempt);
        ASSERT_TRUE(rc.Out(0xC2, 0, kPage40000, data));
        EXPECT_EQ(rc.In(0xC3, 0, kPage40000, 2048) == data, attempt == 3);
    }
    EXPECT_EQ(cam.ReadFlash(0x40000, 2048), data);
}

// Sends a C2 image into RAM record by record and lets the CPU run it (as a driver loads
// firmware).
void LoadToRam(RawCamera& rc, const std::vector<uint8_t>& img) {
    ASSERT_TRUE(rc.Out(0xA0, 0xE600, 0, {1}));
    size_t at = 8;
    while (at + 4 <= img.size() && !(img[at] == 0x80 && img[at + 1] == 0x01)) {
        const size_t len = static_cast<size_t>(img[at] << 8 | img[at + 1]);
        const uint16_t addr = static_cast<uint16_t>(img[at + 2] << 8 | img[at + 3]);
        ASSERT_TRUE(rc.Out(0xA0, addr, 0,
                           std::vector<uint8_t>(img.begin() + static_cast<long>(at + 4),
                                                img.begin() + static_cast<long>(at + 4 + len))));
        at += 4 + len;
    }
    ASSERT_TRUE(rc.Out(0xA0, 0xE600, 0, {0}));
}

void StartLoader(RawCamera& rc) {
    ASSERT_TRUE(rc.Out(0xA0, 0xE600, 0, {1}));
    ASSERT_TRUE(rc.Out(0xA0, 0x0000, 0, emu::BuildLoaderImage(2048)));
    ASSERT_TRUE(rc.Out(0xA0, 0x0800, 0, std::vector<uint8_t>(1427, 0x5A)));
    ASSERT_TRUE(rc.Out(0xA0, 0xE600, 0, {0}));
}

// Writes the image into the EEPROM in 4096-byte blocks and reads it back.
std::vector<uint8_t> WriteEeprom(RawCamera& rc, const std::vector<uint8_t>& img) {
    std::vector<uint8_t> back;
    for (size_t off = 0; off < img.size(); off += 4096) {
        const size_t n = std::min<size_t>(4096, img.size() - off);
        EXPECT_TRUE(rc.Out(0xA9, static_cast<uint16_t>(off), 0,
                           std::vector<uint8_t>(img.begin() + static_cast<long>(off),
                                                img.begin() + static_cast<long>(off + n))));
    }
    for (size_t off = 0; off < img.size(); off += 4096) {
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(4096, img.size() - off));
        std::vector<uint8_t> b = rc.In(0xA9, static_cast<uint16_t>(off), 0, n);
        back.insert(back.end(), b.begin(), b.end());
    }
    return back;
}

TEST_F(EmuMemory, FirmwareVersionFollowsWhatRuns) {
    emu::CameraOptions o;
    o.firmwareVersion = 0x0F;
    emu::Camera cam = bus->PlugCamera("NispUlb", o);
    ASSERT_TRUE(cam.Model().bootEeprom);
    RawCamera rc(cam);
    EXPECT_EQ(rc.In(0xAD, 0, 0, 2), (std::vector<uint8_t>{'V', 0x0F}));

    // Held CPU and the loader answer no firmware-version request.
    ASSERT_TRUE(rc.Out(0xA0, 0xE600, 0, {1}));
    EXPECT_TRUE(cam.CpuHeld());
    EXPECT_TRUE(rc.In(0xAD, 0, 0, 2).empty());
    StartLoader(rc);
    EXPECT_TRUE(cam.LoaderRunning());
    EXPECT_TRUE(rc.In(0xAD, 0, 0, 2).empty());

    const std::vector<uint8_t> img =
        emu::BuildFirmwareImage(plat::identity::kVendorId, cam.Model().pid, 0x12, 4299);
    ASSERT_EQ(img.size(), 4299u);
    cam.FailEepromWrites(1);
    EXPECT_NE(WriteEeprom(rc, img), img);  // first try: one byte did not make it
    EXPECT_EQ(WriteEeprom(rc, img), img);

    // Loaded into RAM the new firmware runs at once; the EEPROM holds it for the next boot.
    LoadToRam(rc, img);
    EXPECT_EQ(cam.RunningFirmware(), std::optional<uint8_t>(0x12));
    EXPECT_EQ(rc.In(0xAD, 0, 0, 2), (std::vector<uint8_t>{'V', 0x12}));
}

TEST_F(EmuMemory, PortCycleBootsFromTheEeprom) {
    emu::Camera cam = bus->PlugCamera("GorbVyr");
    RawCamera rc(cam);
    StartLoader(rc);
    const std::vector<uint8_t> img =
        emu::BuildFirmwareImage(plat::identity::kVendorId, cam.Model().pid, 0x13, 4346);
    ASSERT_EQ(WriteEeprom(rc, img), img);
    EXPECT_TRUE(cam.LoaderRunning());

    const std::string path = rc.Dev().Path();
    ASSERT_TRUE(rc.Dev().CyclePort());
    EXPECT_FALSE(rc.Out(0xAA));  // the old connection is gone with the re-enumeration
    RawCamera again(cam);
    ASSERT_TRUE(again.Opened());
    EXPECT_EQ(again.In(0xAD, 0, 0, 2), (std::vector<uint8_t>{'V', 0x13}));
    EXPECT_EQ(again.Dev().Path(), path);  // same port, same path
}

TEST_F(EmuMemory, FirmwareAnswerFaults) {
    emu::Camera cam = bus->PlugCamera("FluvUlb_Mini");
    RawCamera rc(cam);
    cam.SetFirmwareAnswer(emu::FirmwareAnswer::Fail);
    EXPECT_TRUE(rc.In(0xAD, 0, 0, 2).empty());
    cam.SetFirmwareAnswer(emu::FirmwareAnswer::NoV);
    std::vector<uint8_t> a = rc.In(0xAD, 0, 0, 2);
    ASSERT_EQ(a.size(), 2u);
    EXPECT_NE(a[0], 'V');
    cam.ClearFaults();
    EXPECT_EQ(rc.In(0xAD, 0, 0, 2)[0], 'V');
}

}  // namespace
