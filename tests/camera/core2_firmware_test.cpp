// Firmware of the USB 2.0 controllers that boot from an EEPROM, on the emulated controller: the
// loader, the EEPROM blocks with read-back, loading into RAM and the update on open.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "TestModel.h"
#include "camera/core/transport/FirmwareImages.h"
#include "camera/core/Logger.h"
#include "support/emu_fixture.h"
#include "support/fixtures.h"

namespace {

using plat::usb::Direction;

// A model that updates its controller on open as the USB 2.0 models that carry firmware do: when
// the version is below the threshold, write the image, cycle the port and open again.
class FirmwareModel : public TestModel {
public:
    FirmwareModel(const char* cls, std::span<const uint8_t> image, uint8_t threshold)
        : TestModel(cls), image_(image), threshold_(threshold) {}

    bool OpenCamera(int ordinal) override {
        if (!CCameraBase::OpenCamera(ordinal))
            return false;
        if (FirmwareVer.load() >= threshold_)
            return true;
        updates++;
        const bool ok = UpdateFirmware(image_.data(), static_cast<int>(image_.size()));
        DebugPrintf("FirmwareModel::OpenCamera", ok ? "FW update success\n" : "FW update failed\n");
        {
            plat::LockGuard g(csUSB);
            pUSBDevice->CyclePort();
            pUSBDevice->Close();
            bOpen = false;
            pUSBDevice = std::make_unique<plat::usb::Device>(DriverGUID);
        }
        plat::Sleep(1000);
        if (CCameraBase::OpenCamera(1))
            return true;
        plat::Sleep(1000);
        return CCameraBase::OpenCamera(1);
    }

    int updates = 0;

private:
    std::span<const uint8_t> image_;
    uint8_t threshold_;
};

class Firmware : public ::testing::Test {
protected:
    void SetUp() override { g_bDebugPrint.store(true); }

    // Plugs a Lurp mono camera with the given firmware version and opens a plain model on it.
    std::unique_ptr<TestModel> OpenPlain(uint8_t version) {
        emu::CameraOptions o;
        o.firmwareVersion = version;
        cam = bus->PlugCamera("CCameraSLurpUlb", o);
        auto m = std::make_unique<TestModel>("CCameraSLurpUlb");
        EXPECT_TRUE(m->OpenCamera(1));
        cam.ClearRequests();
        return m;
    }
    std::vector<emu::LoggedRequest> Requests(uint8_t code, Direction dir) const {
        std::vector<emu::LoggedRequest> out;
        for (auto& r : cam.Requests())
            if (r.request == code && r.dir == dir)
                out.push_back(r);
        return out;
    }
    std::vector<uint8_t> EepromHead(size_t n) const {
        const auto e = cam.Eeprom();
        return std::vector<uint8_t>(e.begin(), e.begin() + static_cast<long>(n));
    }

    kyrtest::TempSettingsDir settings;
    kyrtest::ScopedTimeScale scale{50.0};
    kyrtest::EmuBus bus;
    kyrtest::LogCapture log;
    emu::Camera cam;
};

// A well-formed C2 image of exactly `size` bytes: records of up to 1023 bytes from RAM 0 (going
// round the first 12 KiB again when the image is longer), carrying the firmware tag with
// `version`.
std::vector<uint8_t> MakeImage(size_t size, uint8_t version) {
    std::vector<uint8_t> img = {0xC2, 0x7E, 0x3C, 0x02, 0x71, 0, 0, 0x04};
    size_t code = size - 8 - 5;
    uint16_t addr = 0;
    uint8_t fill = 1;
    while (code > 0) {
        size_t len = code - 4 > 1023 ? 1023 : code - 4;
        if (code - 4 - len > 0 && code - 4 - len < 5)
            len -= 5;  // leave room for a record
        img.insert(img.end(), {uint8_t(len >> 8), uint8_t(len), uint8_t(addr >> 8), uint8_t(addr)});
        const size_t start = img.size();
        for (size_t i = 0; i < len; ++i)
            img.push_back(fill++);
        if (start == 12) {
            const char tag[] = "KYRFW";
            std::copy(tag, tag + 5, img.begin() + static_cast<long>(start) + 0x80);
            img[start + 0x85] = version;
        }
        addr = static_cast<uint16_t>((addr + len) % 0x3000);
        code -= len + 4;
    }
    img.insert(img.end(), {0x80, 0x01, 0xE6, 0x00, 0x00});
    return img;
}

TEST_F(Firmware, UpdateOnOpenThenPortCycleThenTheNewVersion) {
    emu::CameraOptions o;
    o.firmwareVersion = 0x21;
    cam = bus->PlugCamera("CCameraSLurpUlb", o);
    const auto image = kyr::fw::kFirmwareLurpUlb;
    {
        FirmwareModel m("CCameraSLurpUlb", image, 0x30);
        ASSERT_TRUE(m.OpenCamera(1));
        EXPECT_EQ(m.updates, 1);
        EXPECT_TRUE(log.Contains("FW update success\n"));
        EXPECT_EQ(m.FirmwareVer.load(), kyr::fw::kVersionLurp);
        EXPECT_EQ(cam.RunningFirmware(), kyr::fw::kVersionLurp);
        EXPECT_EQ(EepromHead(image.size()), std::vector<uint8_t>(image.begin(), image.end()));
        m.CloseCamera();
    }
    // The camera now boots the new firmware: a second open finds it and writes nothing.
    cam.ClearRequests();
    FirmwareModel again("CCameraSLurpUlb", image, 0x30);
    ASSERT_TRUE(again.OpenCamera(1));
    EXPECT_EQ(again.updates, 0);
    EXPECT_EQ(again.FirmwareVer.load(), kyr::fw::kVersionLurp);
    EXPECT_TRUE(Requests(0xA0, Direction::Out).empty());
    EXPECT_TRUE(Requests(0xA9, Direction::Out).empty());
    again.CloseCamera();
}

TEST_F(Firmware, EepromIsWrittenInBlocksOf4096) {
    struct Case {
        std::vector<uint8_t> image;
        std::vector<std::pair<uint16_t, size_t>> blocks;  // value, length
    };
    const auto lurp = kyr::fw::kFirmwareLurpUlb;
    const Case cases[] = {
        {std::vector<uint8_t>(lurp.begin(), lurp.end()), {{0, 4096}, {4096, 142}}},
        {MakeImage(8192, 0x33), {{0, 4096}, {4096, 4096}}},
        {MakeImage(4096, 0x33), {{0, 4096}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image.size());
        auto m = OpenPlain(0x21);
        ASSERT_TRUE(m->UpdateFirmware(c.image.data(), static_cast<int>(c.image.size())));
        const auto writes = Requests(0xA9, Direction::Out);
        const auto reads = Requests(0xA9, Direction::In);
        ASSERT_EQ(writes.size(), c.blocks.size());
        ASSERT_EQ(reads.size(), c.blocks.size());
        for (size_t i = 0; i < c.blocks.size(); ++i) {
            EXPECT_EQ(writes[i].value, c.blocks[i].first);
            EXPECT_EQ(writes[i].data.size(), c.blocks[i].second);
            EXPECT_EQ(reads[i].value, c.blocks[i].first);
        }
        // The loader went in first (two RAM writes between CPU hold and release).
        const auto ram = Requests(0xA0, Direction::Out);
        ASSERT_GE(ram.size(), 4u);
        EXPECT_EQ(ram[0].value, 0xE600);
        EXPECT_EQ(ram[0].data, std::vector<uint8_t>{1});
        EXPECT_EQ(ram[1].value, 0);
        EXPECT_EQ(ram[1].data.size(), 2048u);
        EXPECT_EQ(ram[2].value, 0x800);
        EXPECT_EQ(ram[2].data.size(), 1427u);
        EXPECT_EQ(ram[3].data, std::vector<uint8_t>{0});
        EXPECT_EQ(cam.RunningFirmware(), c.image[12 + 0x85]) << "the image runs";
        m->CloseCamera();
        cam.Unplug();
    }
}

TEST_F(Firmware, ReadBackMismatchesAreRetriedAndTheImageLoadsEitherWay) {
    const auto image = kyr::fw::kFirmwareLurpUlb;
    struct Case {
        int faults;  // EEPROM block writes that lose their last byte (two blocks per attempt)
        bool ok;
        int attempts;
    };
    for (const Case c : {Case{4, true, 3}, Case{6, false, 3}, Case{0, true, 1}}) {
        SCOPED_TRACE(c.faults);
        auto m = OpenPlain(0x21);
        cam.FailEepromWrites(c.faults);
        EXPECT_EQ(m->UpdateFirmware(image.data(), static_cast<int>(image.size())), c.ok);
        EXPECT_EQ(Requests(0xA9, Direction::Out).size(), 2u * c.attempts);
        EXPECT_EQ(cam.RunningFirmware(), kyr::fw::kVersionLurp) << "loaded into RAM anyway";
        EXPECT_EQ(EepromHead(image.size()) == std::vector<uint8_t>(image.begin(), image.end()),
                  c.ok);
        m->CloseCamera();
        cam.Unplug();
    }
}

TEST_F(Firmware, RefusedImagesAndClosedCamerasSendNothing) {
    auto m = OpenPlain(0x21);
    std::vector<uint8_t> bad(kyr::fw::kFirmwareLurpUlb.begin(), kyr::fw::kFirmwareLurpUlb.end());
    bad[8] = 0x04;  // first record 1023 -> 1279 bytes
    EXPECT_FALSE(m->UpdateFirmware(bad.data(), static_cast<int>(bad.size())));
    EXPECT_FALSE(m->LoadFirmwareToRAM(bad.data(), static_cast<int>(bad.size())));
    const auto cut = std::vector<uint8_t>(bad.begin(), bad.begin() + 3000);
    EXPECT_FALSE(m->LoadFirmwareToRAM(cut.data(), static_cast<int>(cut.size())));
    EXPECT_FALSE(m->UpdateFirmware(nullptr, 100));
    const auto huge = MakeImage(70000, 1);
    EXPECT_FALSE(m->UpdateFirmware(huge.data(), static_cast<int>(huge.size())));
    EXPECT_TRUE(log.Contains("firmware image too long: 70000\n"));
    EXPECT_TRUE(cam.Requests().empty());
    EXPECT_TRUE(log.Contains("firmware image malformed"));
    m->CloseCamera();

    cam.ClearRequests();
    const auto good = kyr::fw::kFirmwareLurpUlb;
    EXPECT_FALSE(m->UpdateFirmware(good.data(), static_cast<int>(good.size())));
    EXPECT_TRUE(m->LoadFirmwareToRAM(good.data(), static_cast<int>(good.size())));
    EXPECT_TRUE(cam.Requests().empty());
}

}  // namespace
