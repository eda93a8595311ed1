// The USB 2.0 classes' own open: the ordinal-th device with an accepted product id (variants
// named as theirs), the fallback to the common interface, and the controller firmware check with
// its download and reopen (at once, on the retry, never), which finds the same camera again.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "camera/core/transport/FirmwareImages.h"
#include "camera/core/Logger.h"
#include "camera/core/api/ModelFactory.h"
#include "usb2_kit.h"

namespace {

using usb2test::Usb2Test;

class Usb2Open : public Usb2Test {
protected:
    void SetUp() override {
        Usb2Test::SetUp();
        g_bDebugPrint.store(true);
    }
    static std::unique_ptr<CCameraBase> Make(const char* cls) { return kyr::FindModel(cls)(); }

    kyrtest::LogCapture log;
};

// Which device a search opens: plugged in order, the object asks for an ordinal.
TEST_F(Usb2Open, SearchByOrdinalAndVariants) {
    struct Case {
        const char* name;
        std::vector<const char*> plugged;
        int ordinal;
        int opened;  // index into plugged, -1: none
        const char* product;
        const char* logged;
    };
    const Case cases[] = {
        {"nothing plugged", {}, 1, -1, nullptr, "no camera found"},
        {"first of two", {"HirnVyr", "HirnVyr"}, 1, 0, "Oxlen KYRHirnVyr", "open camera success"},
        {"second of two", {"HirnVyr", "HirnVyr"}, 2, 1, "Oxlen KYRHirnVyr", "open camera success"},
        {"no second", {"HirnVyr"}, 2, -1, nullptr, "open camera fail"},
        {"variant B", {"0x71a2"}, 1, 0, "BRAMLEX KYRHirnVyr-B", "open camera success"},
        {"a variant counts",
         {"0x71a1", "HirnVyr"},
         2,
         1,
         "Oxlen KYRHirnVyr",
         "open camera success"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<emu::Camera> cams;
        for (const char* m : c.plugged)
            cams.push_back(bus->PlugCamera(m));
        log.Clear();
        std::unique_ptr<CCameraBase> obj = Make("CCameraSHirnVyr");
        EXPECT_EQ(obj->OpenCamera(c.ordinal), c.opened >= 0);
        EXPECT_TRUE(log.Contains(c.logged)) << log.Text();
        if (c.opened >= 0) {
            EXPECT_EQ(obj->pUSBDevice->Path(), cams[c.opened].Path());
            EXPECT_STREQ(obj->szProductName, c.product);
            EXPECT_TRUE(obj->OpenCamera(c.ordinal));  // open already: nothing more
        } else {
            EXPECT_FALSE(obj->bOpen.load());
        }
        obj.reset();
        for (emu::Camera& cam : cams)
            cam.Unplug();
    }
}

// Nisp and Gorb load their firmware when the controller answers 'V' with a version below 0x10
// (a byte below 0x10 counts sixteen times: 0x0F is 0xF0), the Lurp pair below 0x30; the camera is
// then opened again, after the port cycle, and the open succeeds when the camera is back and runs
// the new firmware.
TEST_F(Usb2Open, FirmwareCheckDownloadAndReopen) {
    struct Case {
        const char* name;
        const char* model;
        uint8_t version;
        emu::FirmwareAnswer answer;
        int eepromFaults;
        uint32_t backAfterMs;  // the camera re-enumerates that long after the port cycle
        bool opens;
        bool downloads;
        const char* logged;
    };
    constexpr auto kNormal = emu::FirmwareAnswer::Normal;
    const Case cases[] = {
        {"V 0: reopened at once", "NispUlb", 0, kNormal, 0, 0, true, true, "FW update success"},
        {"Gorb V 0", "GorbVyr", 0, kNormal, 0, 0, true, true, "FW update success"},
        // The Lurp pair loads its image below 0x30.
        {"Lurp V 0x2F", "LurpVyr", 0x2F, kNormal, 0, 0, true, true, "FW update success"},
        {"Lurp V 0x30", "LurpUlb", 0x30, kNormal, 0, 0, true, false, "open camera success"},
        {"V 0x0F is 0xF0", "NispUlb", 0x0F, kNormal, 0, 0, true, false, "open camera success"},
        {"V 0x10", "NispUlb", 0x10, kNormal, 0, 0, true, false, "open camera success"},
        {"no V", "NispUlb", 0, emu::FirmwareAnswer::NoV, 0, 0, true, false, "open camera success"},
        {"no answer", "NispUlb", 0, emu::FirmwareAnswer::Fail, 0, 0, true, false,
         "open camera success"},
        {"reopened on the retry", "NispUlb", 0, kNormal, 0, 1500, true, true,
         "Open camera failed try again"},
        {"never back", "NispUlb", 0, kNormal, 0, 10000, false, true, "Open camera failed\n"},
        // Every block write of the three tries leaves a byte out: an image that did not verify
        // is no camera to work with.
        {"EEPROM fault: the open fails", "NispUlb", 0, kNormal, 6, 0, false, true,
         "firmware not updated"},
        // A Lurp whose controller does not answer the version request: its EEPROM is not
        // written on a guess.
        {"Lurp no answer", "LurpVyr", 0, emu::FirmwareAnswer::Fail, 0, 0, true, false,
         "open camera success"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        emu::CameraOptions o;
        o.firmwareVersion = c.version;
        emu::Camera hw = bus->PlugCamera(c.model, o);
        hw.SetFirmwareAnswer(c.answer);
        hw.FailEepromWrites(c.eepromFaults);
        hw.ListedAgainAfter(c.backAfterMs);
        const std::vector<uint8_t> eeprom = hw.Eeprom();
        log.Clear();
        std::unique_ptr<CCameraBase> obj = Make(std::string("CCameraS").append(c.model).c_str());
        EXPECT_EQ(obj->OpenCamera(1), c.opens);
        EXPECT_EQ(obj->bOpen.load(), c.opens);
        EXPECT_TRUE(log.Contains(c.logged)) << log.Text();
        EXPECT_EQ(hw.Eeprom() != eeprom, c.downloads);
        if (c.downloads && c.eepromFaults == 0) {
            const std::string m = c.model;
            const uint8_t v = m == "GorbVyr"          ? kyr::fw::kVersionGorb
                              : m.starts_with("Lurp") ? kyr::fw::kVersionLurp
                                                      : kyr::fw::kVersionNisp;
            EXPECT_EQ(hw.RunningFirmware(), std::optional<uint8_t>(v));
            if (c.opens) {
                EXPECT_EQ(obj->FirmwareVer.load(), v);
            }
        }
        obj.reset();
        hw.Unplug();
    }
}

// Two Nisp cameras, the second with old firmware: opened through the exports, the second is
// updated and found again at its place, and each object drives its own camera.
TEST_F(Usb2Open, TwoCamerasEachStaysItself) {
    emu::CameraOptions old;
    old.firmwareVersion = 0;
    emu::Camera a = bus->PlugCamera("NispUlb");
    emu::Camera b = bus->PlugCamera("NispUlb", old);
    ASSERT_EQ(KYRGetNumOfConnectedCameras(), 2);
    const int idA = IdOf(a.Location()), idB = IdOf(b.Location());
    ASSERT_EQ(KYROpenCamera(idB), KYR_SUCCESS);
    ASSERT_EQ(KYROpenCamera(idA), KYR_SUCCESS);
    EXPECT_EQ(Obj(idB)->pUSBDevice->Path(), b.Path());
    EXPECT_EQ(Obj(idA)->pUSBDevice->Path(), a.Path());
    EXPECT_EQ(b.RunningFirmware(), std::optional<uint8_t>(kyr::fw::kVersionNisp));
    EXPECT_EQ(a.RunningFirmware(), std::optional<uint8_t>(0x10));
    // Each initialises its own sensor.
    a.ClearRequests();
    b.ClearRequests();
    ASSERT_EQ(KYRInitCamera(idB), KYR_SUCCESS);
    EXPECT_TRUE(a.Requests().empty());
    EXPECT_FALSE(b.Requests().empty());
}

// Two cameras of a class, the first with old firmware: while it is away after its port cycle the
// other one is first in the list. The open waits for the cycled camera on its own port (found on
// the retry) and fails when it does not come back, never taking the other camera.
TEST_F(Usb2Open, ReopenWaitsForTheCycledCamera) {
    for (const char* model : {"NispUlb", "GorbVyr", "LurpVyr", "LurpUlb"}) {
        for (const uint32_t backAfterMs : {1500u, 10000u}) {
            SCOPED_TRACE(std::string(model) + " back after " + std::to_string(backAfterMs));
            emu::CameraOptions old;
            old.firmwareVersion = 0;
            emu::Camera a = bus->PlugCamera(model, old);
            emu::Camera b = bus->PlugCamera(model);
            a.ListedAgainAfter(backAfterMs);
            ASSERT_EQ(KYRGetNumOfConnectedCameras(), 2);
            const int idA = IdOf(a.Location());
            b.ClearRequests();
            const bool back = backAfterMs < 2000;
            EXPECT_EQ(KYROpenCamera(idA), back ? KYR_SUCCESS : KYR_ERROR_OPEN_FAILED);
            if (back) {
                EXPECT_EQ(Obj(idA)->pUSBDevice->LocationPath(), a.Location());
                ASSERT_EQ(KYRInitCamera(idA), KYR_SUCCESS);
                a.ClearRequests();
                KYR_SERIAL_NUMBER sn{};
                KYRGetSerialNumber(idA, &sn);
                EXPECT_FALSE(a.Requests().empty());
            }
            EXPECT_TRUE(b.Requests().empty()) << "the other camera was driven";
            KYRCloseCamera(idA);
            a.Unplug();
            b.Unplug();
            KYRGetNumOfConnectedCameras();
        }
    }
}

// Describing a camera with old firmware (its ID not open) changes nothing on it: no EEPROM write,
// no port cycle. Opening it for use then loads the firmware.
TEST_F(Usb2Open, DescribingLoadsNoFirmware) {
    for (const char* model : {"NispUlb", "GorbVyr", "LurpVyr", "LurpUlb"}) {
        SCOPED_TRACE(model);
        emu::CameraOptions old;
        old.firmwareVersion = 0;
        emu::Camera hw = bus->PlugCamera(model, old);
        ASSERT_EQ(KYRGetNumOfConnectedCameras(), 1);
        const std::vector<uint8_t> eeprom = hw.Eeprom();
        KYR_CAMERA_INFO info{};
        ASSERT_EQ(KYRGetCameraProperty(&info, 0), KYR_SUCCESS);
        EXPECT_GT(info.MaxWidth, 0);
        EXPECT_EQ(hw.Eeprom(), eeprom);
        EXPECT_EQ(hw.RunningFirmware(), std::optional<uint8_t>(0));
        const int id = IdOf(hw.Location());
        ASSERT_EQ(KYROpenCamera(id), KYR_SUCCESS);
        EXPECT_NE(hw.Eeprom(), eeprom);
        KYRCloseCamera(id);
        hw.Unplug();
        KYRGetNumOfConnectedCameras();
    }
}

}  // namespace
