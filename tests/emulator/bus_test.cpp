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

// The tests plug emulated devices into the fixture's bus and look at them from two sides: through
// the platform's listing and connections, as a driver would, and through the emulated device's own
// handle. They compare exact device counts, so each relies on a bus that starts empty, and the
// looping tests unplug before the next round.
class EmuBus : public kyrtest::EmuTest {};

// A missing backend reads as an empty list, so a test that expects devices fails on its count and
// not on a null pointer.
std::vector<plat::usb::DeviceInfo> List(const plat::usb::Guid& g) {
    auto backend = plat::usb::GetBackend();
    return backend != nullptr ? backend->List(g) : std::vector<plat::usb::DeviceInfo>{};
}

// Every model plugs, lists under its own interface class with its ids, and answers the basic
// requests from its profile.
TEST_F(EmuBus, EveryModelPlugsAndAnswers) {
    for (const id::CameraProduct& p : id::Cameras()) {
        SCOPED_TRACE(p.className);
        // The bus takes the model name without the eight letters of "CCameraS":
        // "CCameraSFluvVyr_Pro" is plugged as "FluvVyr_Pro".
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
        // Asserted, not just expected, because the next lines index the reply.
        ASSERT_EQ(ver.size(), 2u);
        EXPECT_EQ(ver[0], 'V');
        EXPECT_EQ(ver[1], cam.Model().firmwareVersion);
        EXPECT_EQ(rc.In(0xB4, 0, 0, 1),
                  std::vector<uint8_t>{static_cast<uint8_t>(cam.Model().usb3Camera ? 1 : 0)});
        // A negative result means the read failed. Comparing its sign with the profile checks both
        // ways: models with an FPGA answer, and models without one refuse.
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
        // PlugCamera also takes a product id as hexadecimal text; "0x" and four digits with the
        // terminator need 7 of the 8 bytes.
        std::snprintf(pid, sizeof(pid), "0x%04x", v.pid);
        emu::Camera cam = bus->PlugCamera(pid);
        ASSERT_TRUE(cam.Valid());
        EXPECT_EQ(cam.Model().className, v.className);
        // The interface is looked up through the class, so each variant's className has to be in
        // the camera table, or there is nothing to dereference.
        const auto list = List(id::DriverInterfaceOf(*id::CameraByClass(v.className)));
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].pid, v.pid);
        cam.Unplug();
    }
}

TEST_F(EmuBus, SeveralCamerasOfOneModelAndOtherDevices) {
    emu::Camera a = bus->PlugCamera("FluvVyr_Pro");
    emu::Camera b = bus->PlugCamera("FluvVyr_Pro");
    // Another maker's ids on the cameras' own interface class: the listing goes by interface and
    // not by vendor, so this device is the third entry below.
    bus->PlugOtherUsb(0x1234, 0x5678, id::DefaultDriverInterface());
    bus->PlugOtherHid(0x1234, 0x0001);
    bus->PlugOtherHid(id::kVendorId, 0x0BAD);  // ours, but not a wheel
    emu::Wheel w = bus->PlugWheel();

    const auto cams = List(id::DefaultDriverInterface());
    ASSERT_EQ(cams.size(), 3u);
    // A set drops duplicates, so its size reaches 3 only if no two paths are equal.
    std::set<std::string> paths;
    for (const auto& d : cams)
        paths.insert(d.path);
    EXPECT_EQ(paths.size(), 3u);  // unique per device and port
    EXPECT_NE(a.Path(), b.Path());

    const auto hids = List(plat::hid::InterfaceClass());
    ASSERT_EQ(hids.size(), 3u);
    int wheels = 0;
    for (const auto& d : hids) {
        // Adds 1 only if both ids match: 0x1234 fails on the vendor, 0x0BAD on the product, which
        // leaves the one real wheel.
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
    // Both connections are opened before the unplug, so the failures below come from losing the
    // device and not from a failed open.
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
    // Counted from the current port, so the new port is sure to differ from the old one.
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
    // Drops whatever was logged so far, so that entry 0 is the register write that follows.
    cam.ClearRequests();
    rc.Fpga(10, 0x11);
    rc.In(0xB7, 0x3009, 0, 1);
    // Refuses just the next 0xBD request: the first write to register 11 fails and the same write
    // repeated succeeds.
    cam.RefuseControl(1, 0xBD);
    EXPECT_FALSE(rc.Fpga(11, 1));
    EXPECT_TRUE(rc.Fpga(11, 1));
    const auto log = cam.Requests();
    // One write, one read, the refused write and its repeat: a refused request is logged too, with
    // ok false.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].request, 0xBD);
    // An FPGA write carries the register number in value and the data in index.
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
    // Blanks around an entry are trimmed and the empty entries at the end are passed over without
    // a problem. A refused entry does not stop those after it: LurpUlb_S is still reported after
    // two earlier refusals.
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

// Camera entries take options (usb2, fw=, light=, each once); an entry with anything else is
// refused whole, with the reason.
TEST_F(EmuBus, EnvironmentCameraEntriesTakeOptions) {
    struct Accepted {
        const char* entry;
        bool usb3Host;
        uint8_t firmware;
        double brightness;  // unprogrammed: 10 ms at unity gain, so light / 100
    };
    // Between them the entries cover hexadecimal and decimal firmware (0x11 and 17 are the same
    // value), options in either order, and a firmware left at its default.
    const Accepted accepted[] = {
        {"RuvoVyr:fw=0x11", true, 0x11, 0.1},  // the list's light is 10 unless told otherwise
        {"FluvVyr:usb2:light=2.5", false, 0x32, 0.025},
        {"FluvUlb:light=0:fw=17", true, 17, 1.0},  // no light model
    };
    for (const Accepted& a : accepted) {
        SCOPED_TRACE(a.entry);
        EXPECT_TRUE(emu::PlugFromList(*bus, a.entry).empty());
        // Holds in each round only because the camera of the round before was unplugged; the next
        // line takes the first camera as the one just plugged.
        ASSERT_EQ(bus->Cameras().size(), 1u);
        emu::Camera cam = bus->Cameras()[0];
        RawCamera rc(cam);
        EXPECT_EQ(rc.In(0xB4, 0, 0, 1), std::vector<uint8_t>{a.usb3Host ? uint8_t{1} : uint8_t{0}});
        EXPECT_EQ(cam.RunningFirmware(), a.firmware);
        // The tolerance is about 0.00024, a hundredth of the smallest brightness expected here,
        // 0.025.
        EXPECT_NEAR(cam.Brightness(), a.brightness, 1.0 / 4096);
        cam.Unplug();
    }

    // The reasons are compared as whole strings, so a new option or a changed range in the
    // parser's message has to be changed here too.
    const std::string known = "(known: usb2, fw=<0..255>, light=<0..1000000>)";
    // An option that takes no value is unknown when given one ("usb2=1"), and so is one that lacks
    // its "=" ("fw"); an empty value after "=" is a bad value instead. The 5000-letter option
    // shows that entry and reason come back uncut.
    const std::pair<std::string, std::string> refused[] = {
        {"FluvVyr:usb3", "unknown option \"usb3\" " + known},
        {"FluvVyr:usb2=1", "unknown option \"usb2=1\" " + known},
        {"FluvVyr:fw", "unknown option \"fw\" " + known},
        {"FluvVyr:", "unknown option \"\" " + known},
        {"FluvVyr::usb2", "unknown option \"\" " + known},
        {"FluvVyr:usb2:usb2", "option \"usb2\" given twice"},
        {"FluvVyr:fw=256", "bad value in \"fw=256\" (fw=<0..255>)"},
        {"FluvVyr:fw=", "bad value in \"fw=\" (fw=<0..255>)"},
        {"FluvVyr:fw=0x", "bad value in \"fw=0x\" (fw=<0..255>)"},
        {"FluvVyr:fw=-1", "bad value in \"fw=-1\" (fw=<0..255>)"},
        {"FluvVyr:fw=0x1g", "bad value in \"fw=0x1g\" (fw=<0..255>)"},
        {"FluvVyr:light=-1", "bad value in \"light=-1\" (light=<0..1000000>)"},
        {"FluvVyr:light=nan", "bad value in \"light=nan\" (light=<0..1000000>)"},
        {"FluvVyr:light=inf", "bad value in \"light=inf\" (light=<0..1000000>)"},
        {"FluvVyr:light=2e6", "bad value in \"light=2e6\" (light=<0..1000000>)"},
        {"FluvVyr:light=1.5.2", "bad value in \"light=1.5.2\" (light=<0..1000000>)"},
        {"FluvVyr:" + std::string(5000, 'x'),
         "unknown option \"" + std::string(5000, 'x') + "\" " + known},
        {"0x713d", "no camera model \"0x713d\""},
        {":usb2", "no camera model \"\""},
        {"wheel:0", "a wheel has 1 to 32 slots (wheel:N)"},
    };
    // One bus serves all refused entries, so finding it empty at the end shows that none of them
    // plugged a device before its bad part was met.
    emu::Bus local;
    for (const auto& [entry, reason] : refused) {
        SCOPED_TRACE(entry.substr(0, 40));
        const std::vector<emu::ListProblem> problems = emu::PlugFromList(local, entry);
        // One problem for each entry, even where, as in "FluvVyr::usb2", a valid option follows
        // the bad one.
        ASSERT_EQ(problems.size(), 1u);
        EXPECT_EQ(problems[0].entry, entry);
        EXPECT_EQ(problems[0].reason, reason);
    }
    EXPECT_TRUE(local.Cameras().empty());
    EXPECT_TRUE(local.Wheels().empty());
}

TEST_F(EmuBus, Usb2HostPortIsReported) {
    emu::CameraOptions o;
    o.usb2Host = true;
    emu::Camera cam = bus->PlugCamera("FluvVyr_Pro", o);
    RawCamera rc(cam);
    EXPECT_EQ(rc.In(0xB4, 0, 0, 1), std::vector<uint8_t>{0});
    // 512 bytes is the bulk packet size of high-speed USB 2.0; SuperSpeed uses 1024. The endpoint
    // has to agree with the link reported by 0xB4.
    EXPECT_EQ(rc.Dev().BulkIn()->MaxPacketSize(), 512u);
}

}  // namespace
