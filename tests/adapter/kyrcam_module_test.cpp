// Module entry points: device registry, creation by exact name, versions, create and delete.
#include <gtest/gtest.h>

#include <memory>

#include "adapter/MyKYRCam.h"
#include "emulator/emulator.h"
#include "host/ModuleInterface.h"
#include "support/fixtures.h"
#include "support/host_core.h"

namespace {

// Drives the module's entry points on an emulated bus with nothing plugged in, so the device list,
// creation by name and a camera device without a camera can be tested without hardware. The bus is
// installed before each test body and uninstalled after it. The registry test clears and refills
// the device list itself, while the other two create devices by name and hand them back through
// DeleteDevice.
class KyrCamModule : public ::testing::Test {
protected:
    void SetUp() override {
        bus_ = std::make_shared<emu::Bus>();  // empty: no camera, no wheel
        emu::Install(bus_);
    }
    void TearDown() override { emu::Uninstall(); }
    kyrtest::TempSettingsDir settings_;
    std::shared_ptr<emu::Bus> bus_;
};

TEST_F(KyrCamModule, RegistersBothDevicesInOrder) {
    // Clearing first makes the count below depend only on the two calls that follow, not on what
    // ran earlier in the process.
    mmhost::ClearDeviceRegistry();
    InitializeModuleData();
    InitializeModuleData();  // the host may ask twice; no duplicates
    ASSERT_EQ(GetNumberOfDevices(), 2u);
    struct Row {
        const char* name;
        int type;
        const char* description;
    } rows[] = {{"MM_KYRCam", 2, "Oxlen KYR camera"}, {"MM_PLQ", 4, "Oxlen PLQ filter wheel"}};
    // The name read at each index is also the key for the type and description lookups, so all
    // three must agree on one entry.
    for (unsigned i = 0; i < 2; ++i) {
        char name[mmhost::kMaxStrLength], desc[mmhost::kMaxStrLength];
        int type = 0;
        ASSERT_TRUE(GetDeviceName(i, name, sizeof(name)));
        EXPECT_STREQ(name, rows[i].name);
        ASSERT_TRUE(GetDeviceType(name, &type));
        EXPECT_EQ(type, rows[i].type);
        ASSERT_TRUE(GetDeviceDescription(name, desc, sizeof(desc)));
        EXPECT_STREQ(desc, rows[i].description);
    }
    EXPECT_EQ(GetModuleVersion(), 10);
    EXPECT_EQ(GetDeviceInterfaceVersion(), 67);
}

TEST_F(KyrCamModule, CreatesDevicesByExactName) {
    // The near misses add a space, change case or drop the last letter, so a lookup that trims,
    // folds case or matches a prefix fails here.
    struct Case {
        const char* name;
        mmhost::DeviceType type;  // Unknown: no device
    } cases[] = {
        {"MM_KYRCam", mmhost::DeviceType::Camera}, {"MM_PLQ", mmhost::DeviceType::State},
        {"MM_KYRCam ", mmhost::DeviceType::Unknown}, {"mm_kyrcam", mmhost::DeviceType::Unknown},
        {"MM_KYRCa", mmhost::DeviceType::Unknown},  {"MM_PLQ ", mmhost::DeviceType::Unknown},
        {"MM_plq", mmhost::DeviceType::Unknown},    {"", mmhost::DeviceType::Unknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.name + "\"");
        mmhost::Device* d = CreateDevice(c.name);
        if (c.type == mmhost::DeviceType::Unknown) {
            EXPECT_EQ(d, nullptr);
            continue;
        }
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->GetType(), c.type);
        char name[mmhost::kMaxStrLength] = {};
        d->GetName(name);
        EXPECT_STREQ(name, c.name);
        DeleteDevice(d);
    }
    EXPECT_EQ(CreateDevice(nullptr), nullptr);
    DeleteDevice(nullptr);  // ignored
}

TEST_F(KyrCamModule, CameraDeviceWithoutCamera) {
    kyrtest::FakeCore core;
    // DeleteDevice as the deleter releases the device even when an assertion returns early. The
    // core is declared first, so it outlives the device that calls back to it.
    std::unique_ptr<mmhost::Device, void (*)(mmhost::Device*)> d(CreateDevice("MM_KYRCam"), DeleteDevice);
    ASSERT_NE(d, nullptr);
    d->SetCallback(&core);
    std::string v;
    ASSERT_EQ(d->GetProperty("Selected Device", v), mmhost::kOk);
    EXPECT_EQ(v, "no KYR camera connected");
    ASSERT_EQ(d->GetProperty("Description", v), mmhost::kOk);
    EXPECT_EQ(v, "KYRCamera Camera Device Adapter");
    bool pre = false;
    ASSERT_EQ(d->GetPropertyInitStatus("Selected Device", pre), mmhost::kOk);
    EXPECT_TRUE(pre);
    EXPECT_EQ(d->Initialize(), mmhost::kNotConnected);
    // The exact list shows that the failed Initialize left no camera properties behind.
    EXPECT_EQ(d->GetPropertyNames(), (std::vector<std::string>{"Description", "Selected Device"}));
    auto* cam = static_cast<mmhost::CameraDevice*>(d.get());
    EXPECT_EQ(cam->GetImageBuffer(), nullptr);
    EXPECT_EQ(cam->StopSequenceAcquisition(), mmhost::kOk);
    EXPECT_EQ(d->Shutdown(), mmhost::kOk);
}

}  // namespace
