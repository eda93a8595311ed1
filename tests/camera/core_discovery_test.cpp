// Discovery, stable camera IDs, the factory and opening an ID.
#include <cstring>

#include "core_fixture.h"
#include "platform/identity/products.h"

namespace {

class CoreDiscovery : public CoreTest {};

TEST_F(CoreDiscovery, IdsStayWithTheirPathAndNewDevicesTakeTheLowestFreeId) {
    UseTestModel("CCameraSFluvVyr");
    emu::Camera a = bus->PlugCamera("FluvVyr");
    emu::Camera b = bus->PlugCamera("FluvVyr");
    emu::Camera c;
    struct Step {
        const char* what;
        std::function<void()> act;
        int count;
        int idA, idB, idC;  // -1: no ID
    };
    const Step steps[] = {
        {"two plugged", [] {}, 2, 0, 1, -1},
        {"A unplugged", [&] { a.Unplug(); }, 1, -1, 1, -1},
        {"C plugged", [&] { c = bus->PlugCamera("LompVyr"); }, 2, -1, 1, 0},
        {"B moved: its old ID is freed and taken again", [&] { b.MoveToPort(9); }, 2, -1, 1, 0},
        {"A back: next free ID", [&] { a.Replug(); }, 3, 2, 1, 0},
        {"all gone", [&] { a.Unplug(), b.Unplug(), c.Unplug(); }, 0, -1, -1, -1},
    };
    for (const Step& s : steps) {
        const std::string oldB = b.Location();
        s.act();
        EXPECT_EQ(KYRGetNumOfConnectedCameras(), s.count) << s.what;
        EXPECT_EQ(a.Plugged() ? IdOf(a) : -1, s.idA) << s.what;
        EXPECT_EQ(b.Plugged() ? IdOf(b) : -1, s.idB) << s.what;
        EXPECT_EQ(c.Valid() && c.Plugged() ? IdOf(c) : -1, s.idC) << s.what;
        if (b.Location() != oldB) {
            EXPECT_EQ(IdOf(oldB), -1) << s.what;
        }
    }
    for (int id = 0; id < kyr::kMaxCameras; ++id) {
        EXPECT_FALSE(kyr::Table().IdAssigned[id].load());
    }
}

TEST_F(CoreDiscovery, OtherDevicesAreSkippedAndUpperCaseUsbCounts) {
    bus->PlugOtherUsb(0x1234, plat::identity::kCameras[0].pid, plat::identity::DefaultDriverInterface());
    bus->PlugOtherUsb(plat::identity::kVendorId, 0x0001, plat::identity::DefaultDriverInterface());
    EXPECT_EQ(KYRGetNumOfConnectedCameras(), 0);
    emu::Camera cam = bus->PlugCamera("FluvVyr");
    EXPECT_EQ(KYRGetNumOfConnectedCameras(), 1);
    // The emulator's location path reads "...USB(n)": it names the port, so it is the path.
    EXPECT_EQ(kyr::Table().ConnectedCameraPaths[0], cam.Location());
}

TEST_F(CoreDiscovery, VanishedOrSilentOpenCamerasAreClosed) {
    const int idA = PlugAndOpen("CCameraSFluvVyr");
    const int idB = PlugAndOpen("CCameraSFluvVyr");
    ASSERT_EQ(TestModel::Alive().load(), 2);
    emu::Camera a = bus->Cameras()[0];
    emu::Camera b = bus->Cameras()[1];
    // B stops answering the firmware request: closed after three tries, its ID kept.
    b.SetFirmwareAnswer(emu::FirmwareAnswer::Fail);
    EXPECT_EQ(KYRGetNumOfConnectedCameras(), 2);
    EXPECT_EQ(Cam(idB), nullptr);
    EXPECT_EQ(IdOf(b), idB);
    EXPECT_NE(Cam(idA), nullptr);
    // A goes away: closed and its ID freed.
    a.Unplug();
    EXPECT_EQ(KYRGetNumOfConnectedCameras(), 1);
    EXPECT_EQ(kyr::Table().OpenCameras[idA].load(), nullptr);
    EXPECT_EQ(TestModel::Alive().load(), 0);
    int n;
    EXPECT_EQ(KYRGetNumOfControls(idA, &n), KYR_ERROR_INVALID_ID);
}

TEST_F(CoreDiscovery, TwoCamerasOfOneModelOpenByTheirOrder) {
    UseTestModel("CCameraSFluvVyr");
    UseTestModel("CCameraSLompVyr");
    emu::Camera first = bus->PlugCamera("FluvVyr");
    bus->PlugCamera("LompVyr");
    emu::Camera second = bus->PlugCamera("FluvVyr");
    ASSERT_EQ(KYRGetNumOfConnectedCameras(), 3);
    const int id = IdOf(second);
    ASSERT_EQ(KYROpenCamera(id), KYR_SUCCESS);
    EXPECT_EQ(Cam(id)->iCamIndex.load(), 2);
    EXPECT_EQ(Cam(id)->pUSBDevice->LocationPath(), second.Location());
    EXPECT_STREQ(Cam(id)->szDevicePath, second.Location().c_str());
    const int id1 = IdOf(first);
    ASSERT_EQ(KYROpenCamera(id1), KYR_SUCCESS);
    EXPECT_EQ(Cam(id1)->iCamIndex.load(), 1);
    EXPECT_EQ(Cam(id1)->pUSBDevice->LocationPath(), first.Location());
}

TEST_F(CoreDiscovery, NoModelAndFailedOpens) {
    kyr::ScopedModelOverride none("CCameraSFluvVyr", [] { return std::unique_ptr<CCameraBase>(); });
    bus->PlugCamera("FluvVyr");
    ASSERT_EQ(KYRGetNumOfConnectedCameras(), 1);
    EXPECT_EQ(KYROpenCamera(0), KYR_ERROR_GENERAL);
    EXPECT_EQ(kyr::Table().OpenCameras[0].load(), nullptr);

    // A model whose device cannot be found: the open fails and the ID is closed again.
    kyr::ScopedModelOverride broken("CCameraSFluvVyr", []() -> std::unique_ptr<CCameraBase> {
        auto m = std::make_unique<TestModel>("CCameraSFluvVyr");
        m->iPID = plat::identity::kCameras[0].pid;  // another product: no device matches
        return m;
    });
    EXPECT_EQ(KYROpenCamera(0), KYR_ERROR_OPEN_FAILED);
    EXPECT_EQ(TestModel::Alive().load(), 0);
    int n;
    EXPECT_EQ(KYRGetNumOfControls(0, &n), KYR_ERROR_CAMERA_CLOSED);
    // The camera record still comes from the model's constants; the ID is left closed.
    KYR_CAMERA_INFO info{};
    ASSERT_EQ(KYRGetCameraProperty(&info, 0), KYR_SUCCESS);
    EXPECT_STREQ(info.Name, "Oxlen KYRTestVyr");
    EXPECT_EQ(info.CameraID, 0);
    EXPECT_GT(info.MaxWidth, 0);
    EXPECT_EQ(TestModel::Alive().load(), 0);
    // An open after it fails and closes the ID again, as before.
    EXPECT_EQ(KYROpenCamera(0), KYR_ERROR_OPEN_FAILED);
    EXPECT_EQ(kyr::Table().OpenCameras[0].load(), nullptr);
    EXPECT_EQ(TestModel::Alive().load(), 0);
}

TEST_F(CoreDiscovery, PropertyByIndexAppendsTheUserIdAndLeavesTheIdAsItWas) {
    UseTestModel("CCameraSFluvVyr");
    bus->PlugCamera("FluvVyr");
    ASSERT_EQ(KYRGetNumOfConnectedCameras(), 1);
    KYR_CAMERA_INFO info{};
    ASSERT_EQ(KYRGetCameraProperty(&info, 0), KYR_SUCCESS);
    EXPECT_STREQ(info.Name, "Oxlen KYRTestVyr");
    EXPECT_EQ(kyr::Table().OpenCameras[0].load(), nullptr);  // opened for the moment only

    ASSERT_EQ(KYROpenCamera(0), KYR_SUCCESS);
    KYR_ID uid{{'a', 'b', 'c', 'd', 0, 0, 0, 0}};
    ASSERT_EQ(KYRSetID(0, uid), KYR_SUCCESS);
    ASSERT_EQ(KYRGetCameraProperty(&info, 0), KYR_SUCCESS);
    EXPECT_STREQ(info.Name, "Oxlen KYRTestVyr(abcd)");
    EXPECT_NE(kyr::Table().OpenCameras[0].load(), nullptr);  // it was open: still open

    // A long name keeps 63 characters.
    static const char kLong[] = "Oxlen KYR-a-name-of-exactly-sixty-characters-for-the-test-12";
    static_assert(sizeof kLong == 61);
    Cam(0)->szProductName = kLong;
    KYR_ID full{{'1', '2', '3', '4', '5', '6', '7', '8'}};
    ASSERT_EQ(KYRSetID(0, full), KYR_SUCCESS);
    ASSERT_EQ(KYRGetCameraProperty(&info, 0), KYR_SUCCESS);
    EXPECT_EQ(std::string(info.Name), std::string(kLong) + "(12");
    // The record by ID leaves CameraID and the name without suffix.
    info.CameraID = 77;
    ASSERT_EQ(KYRGetCameraPropertyByID(0, &info), KYR_SUCCESS);
    EXPECT_EQ(info.CameraID, 77);
    EXPECT_STREQ(info.Name, kLong);
    KYR_ID back{};
    ASSERT_EQ(KYRGetID(0, &back), KYR_SUCCESS);
    EXPECT_EQ(std::memcmp(back.id, full.id, 8), 0);
    // A page without the "ID" prefix has no user ID.
    bus->Cameras()[0].PokeFlash(0x70000, {0xFF, 0xFF});
    EXPECT_EQ(KYRGetID(0, &back), KYR_ERROR_GENERAL);
}

// Every model class that has registered agrees with the product table.
TEST_F(CoreDiscovery, RegisteredModelsAgreeWithTheProductTable) {
    for (const std::string& name : kyr::RegisteredModels()) {
        const plat::identity::CameraProduct* p = plat::identity::CameraByClass(name);
        ASSERT_NE(p, nullptr) << name << " is not in the product table";
        std::unique_ptr<CCameraBase> cam = kyr::FindModel(name)();
        ASSERT_NE(cam, nullptr) << name;
        EXPECT_EQ(cam->iPID, p->pid) << name;
        EXPECT_EQ(cam->iVID, plat::identity::kVendorId) << name;
        // The device object lists the class's own interface; the transport keeps the common one
        // (the USB 2.0 classes that open their device themselves fall back to it).
        ASSERT_NE(cam->pUSBDevice, nullptr) << name;
        EXPECT_TRUE(cam->pUSBDevice->InterfaceClass() == plat::identity::DriverInterfaceOf(*p))
            << name;
        EXPECT_TRUE(cam->DriverGUID == plat::identity::DefaultDriverInterface()) << name;
        // Names: "Oxlen KYR" + line and variant, and "KYR" + line and variant (the settings
        // record), e.g. "Oxlen KYRFluvVyr-Cool" and "KYRFluvVyr-C" for CCameraSFluvVyr_C.
        const std::string model = "KYR" + name.substr(8, name.find('_') - 8);
        EXPECT_EQ(std::string(cam->szProductName).rfind("Oxlen " + model, 0), 0u) << name;
        EXPECT_EQ(std::string(cam->szShortName).rfind(model, 0), 0u) << name;
        EXPECT_EQ(cam->CapFlags[CAP_COOLED], p->base == plat::identity::CameraBase::Cool) << name;
        EXPECT_FALSE(cam->bOpen.load()) << name;
    }
}

// Every model class that exists describes its emulated camera by enumeration index.
TEST_F(CoreDiscovery, RegisteredModelsDescribeTheirCameras) {
    for (const std::string& name : kyr::RegisteredModels()) {
        emu::Camera hw = bus->PlugCamera(name);
        ASSERT_TRUE(hw.Valid()) << name;
        ASSERT_EQ(KYRGetNumOfConnectedCameras(), 1) << name;
        KYR_CAMERA_INFO info{};
        ASSERT_EQ(KYRGetCameraProperty(&info, 0), KYR_SUCCESS) << name;
        std::unique_ptr<CCameraBase> model = kyr::FindModel(name)();
        EXPECT_STREQ(info.Name, model->szProductName) << name;
        EXPECT_EQ(info.CameraID, 0) << name;
        EXPECT_EQ(info.MaxWidth, hw.Model().maxWidth) << name;
        EXPECT_EQ(info.MaxHeight, hw.Model().maxHeight) << name;
        EXPECT_EQ(info.IsColor == KYR_TRUE, hw.Model().colour) << name;
        EXPECT_EQ(kyr::Table().OpenCameras[0].load(), nullptr) << name;
        hw.Unplug();
    }
}

}  // namespace
