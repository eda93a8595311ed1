// The emulated bus through platform/usb and platform/hid: listing by interface class, several
// devices of one model, other makers' devices, unplug, moves and port cycles, and the set-up from
// a KYR_EMULATE list.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>

#include "raw_camera.h"
#include "support/emu_fixture.h"

namespace {

using emutest::RawCamera;
namespace id = plat::identity;

class EmuBus : public kyrtest::EmuTest {};

std::vector<plat::usb::DeviceInfo> List(const plat::usb::Guid& g) {
    auto backend = plat::usb::GetBackend();
    return backend != nullptr ? backend->List(g) : std::vector<plat::usb::DeviceInfo>{};
}

// Every model plugs, lists under its own interface class with its ids, and answers the basic
// requests from its profile.
TEST_F(EmuBus, EveryModelPlugsAndAnswers) {
    for (const id::CameraProduct& p : id::Cameras()) {
        SCOPED_TRACE(p.className);
        emu::Camera cam = bus->PlugCamera(std::string_view(p.className).substr(8));
        ASSERT_TRUE(cam.Valid());
        EXPECT_EQ(cam.Model().pid, p.pid);
        const auto list = List(id::DriverInterfaceOf(p));
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].vid, id::kVendorId);
        EXPECT_EQ(list[0].pid, p.pid);
        RawCamera rc(cam);
        ASSERT_TRUE(rc.Opened());
        const std::vector<uint8_t> ver = rc.In(0xAD, 0, 0, 2);
        ASSERT_EQ(ver.size(), 2u);
        EXPECT_EQ(ver[0], 'V');
        EXPECT_EQ(ver[1], cam.Model().firmwareVersion);
        EXPECT_EQ(rc.In(0xB4, 0, 0, 1),
                  std::vector<uint8_t>{static_cast<uint8_t>(cam.Model().usb3Camera ? 1 : 0)});
        EXPECT_EQ(rc.FpgaRead(28) >= 0, cam.Model().fpga);
        EXPECT_EQ(rc.In(0xC8, 0, 0, 8).size(), 8u);
        cam.Unplug();
        EXPECT_TRUE(List(id::DriverInterfaceOf(p)).empty());
    }
}

// A variant product is the camera of its class under another product id, on the class's own
// interface.
TEST_F(EmuBus, VariantProductsPlugByProductId) {
    for (const id::VariantProduct& v : id::kVariants) {
        SCOPED_TRACE(v.productText);
        char pid[8];
        std::snprintf(pid, sizeof(pid), "0x%04x", v.pid);
        emu::Camera cam = bus->PlugCamera(pid);
        ASSERT_TRUE(cam.Valid());
        EXPECT_EQ(cam.Model().className, v.className);
        const auto list = List(id::DriverInterfaceOf(*id::CameraByClass(v.className)));
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].pid, v.pid);
        cam.Unplug();
    }
}

TEST_F(EmuBus, SeveralCamerasOfOneModelAndOtherDevices) {
    emu::Camera a = bus->PlugCamera("FluvVyr_Pro");
    emu::Camera b = bus->PlugCamera("FluvVyr_Pro");
    bus->PlugOtherUsb(0x1234, 0x5678, id::DefaultDriverInterface());
    bus->PlugOtherHid(0x1234, 0x0001);
    bus->PlugOtherHid(id::kVendorId, 0x0BAD);  // ours, but not a wheel
    emu::Wheel w = bus->PlugWheel();

    const auto cams = List(id::DefaultDriverInterface());
    ASSERT_EQ(cams.size(), 3u);
    std::set<std::string> paths;
    for (const auto& d : cams)
        paths.insert(d.path);
    EXPECT_EQ(paths.size(), 3u);  // unique per device and port
    EXPECT_NE(a.Path(), b.Path());

    const auto hids = List(plat::hid::InterfaceClass());
    ASSERT_EQ(hids.size(), 3u);
    int wheels = 0;
    for (const auto& d : hids) {
        wheels += d.vid == id::kVendorId && id::IsWheelPid(d.pid);
    }
    EXPECT_EQ(wheels, 1);

    // A location path names the port and contains "USB".
    EXPECT_NE(a.Location().find("USB("), std::string::npos);
    EXPECT_NE(a.Location(), b.Location());
}

TEST_F(EmuBus, UnplugMoveAndPortCycle) {
    emu::Camera cam = bus->PlugCamera("RuvoUlb");
    emu::Wheel wheel = bus->PlugWheel();
    RawCamera rc(cam);
    plat::hid::Device hid;
    ASSERT_TRUE(hid.Open(wheel.Path()));

    const std::string path = cam.Path();
    const std::string location = cam.Location();
    cam.Unplug();
    wheel.Unplug();
    EXPECT_FALSE(rc.Out(0xAA));
    EXPECT_TRUE(rc.In(0xAD, 0, 0, 2).empty());
    uint8_t report[16] = {1};
    EXPECT_FALSE(hid.GetInputReport(report, sizeof(report)));
    EXPECT_EQ(hid.LastError(), plat::hid::Error::Removed);
    EXPECT_TRUE(List(id::DefaultDriverInterface()).empty());

    // Back at the same port: the same path. At another port: a new one.
    cam.Replug();
    EXPECT_EQ(cam.Path(), path);
    EXPECT_FALSE(rc.Out(0xAA));  // an old connection stays dead
    cam.MoveToPort(cam.Port() + 7);
    EXPECT_NE(cam.Path(), path);
    EXPECT_NE(cam.Location(), location);
    RawCamera again(cam);
    ASSERT_TRUE(again.Opened());
    EXPECT_TRUE(again.Out(0xAA));

    // A port cycle re-enumerates: the connection that asked for it is gone, a new one works.
    ASSERT_TRUE(again.Dev().CyclePort());
    EXPECT_FALSE(again.Out(0xAA));
    RawCamera third(cam);
    EXPECT_TRUE(third.Out(0xAA));
}

TEST_F(EmuBus, RequestLogRecordsAndClears) {
    emu::Camera cam = bus->PlugCamera("FluvUlb");
    RawCamera rc(cam);
    cam.ClearRequests();
    rc.Fpga(10, 0x11);
    rc.In(0xB7, 0x3009, 0, 1);
    cam.RefuseControl(1, 0xBD);
    EXPECT_FALSE(rc.Fpga(11, 1));
    EXPECT_TRUE(rc.Fpga(11, 1));
    const auto log = cam.Requests();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].request, 0xBD);
    EXPECT_EQ(log[0].value, 10);
    EXPECT_EQ(log[0].index, 0x11);
    EXPECT_TRUE(log[0].ok);
    EXPECT_EQ(log[1].dir, plat::usb::Direction::In);
    EXPECT_EQ(log[1].data.size(), 1u);
    EXPECT_FALSE(log[2].ok);
    EXPECT_TRUE(log[3].ok);
    cam.ClearRequests();
    EXPECT_TRUE(cam.Requests().empty());
}

TEST_F(EmuBus, EnvironmentListPlugsKnownDevicesAndReportsTheRest) {
    emu::Bus local;
    std::vector<std::string> skipped;
    for (const emu::ListProblem& p : emu::PlugFromList(
             local,
             " FluvVyr_Pro, FluvUlb_Mini:usb2,wheel:7, NoSuchCam ,wheel:x,LurpUlb_S:usb3,,")) {
        skipped.push_back(p.entry);
    }
    EXPECT_EQ(skipped, (std::vector<std::string>{"NoSuchCam", "wheel:x", "LurpUlb_S:usb3"}));
    const auto cams = local.Cameras();
    ASSERT_EQ(cams.size(), 2u);
    EXPECT_EQ(cams[0].Model().className, "CCameraSFluvVyr_Pro");
    EXPECT_EQ(cams[1].Model().className, "CCameraSFluvUlb_Mini");
    ASSERT_EQ(local.Wheels().size(), 1u);
    EXPECT_EQ(local.Wheels()[0].SlotCount(), 7);
}

TEST_F(EmuBus, Usb2HostPortIsReported) {
    emu::CameraOptions o;
    o.usb2Host = true;
    emu::Camera cam = bus->PlugCamera("FluvVyr_Pro", o);
    RawCamera rc(cam);
    EXPECT_EQ(rc.In(0xB4, 0, 0, 1), std::vector<uint8_t>{0});
    EXPECT_EQ(rc.Dev().BulkIn()->MaxPacketSize(), 512u);
}

}  // namespace
