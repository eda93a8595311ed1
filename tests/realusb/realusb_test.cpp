// The real USB backend (libusb-1.0 over usbfs) end to end: the emulator's cameras behind a mocked
// sysfs and usbfs (umockdev), the real libusb and our backend between them and the unchanged
// camera library. See realusb_env.h for how the program runs.
#include <dirent.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "camera/core/transport/FirmwareImages.h"
#include "camera/usb2_kit.h"
#include "platform/hid/hid.h"
#include "platform/hid/hidraw.h"
#include "platform/identity/products.h"
#include "platform/os/clock.h"
#include "platform/usb/libusb_backend.h"
#include "platform/usb/usb.h"
#include "realusb/realusb_env.h"
#include "support/fixtures.h"

namespace kyrtest {
namespace {

std::unique_ptr<UsbfsMock> g_mock;

class RealEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        if (!UsbfsMock::Available()) {
            return;
        }
        g_mock = std::make_unique<UsbfsMock>();
        plat::usb::SetBackend(plat::usb::MakeLibusbBackend());
        plat::hid::SetBackend(plat::hid::MakeHidrawBackend());
    }
    void TearDown() override {
        plat::usb::SetBackend(nullptr);
        plat::hid::SetBackend(nullptr);
        g_mock.reset();
    }
};
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new RealEnvironment);

}  // namespace

UsbfsMock* Mock() {
    return g_mock.get();
}

namespace {

using linekit::EndToEndCase;

// The capture families of the FPGA cameras, each group's engine on its own camera: discovery
// through libusb, open (claim), init, region, video frames of the scene, a single and a long
// exposure, the soft trigger, close. The USB 2.0 frame family (no frame memory) takes its single
// and long exposures in RealUsb.FirmwareLoadEnumeratesAgainAndReopens; its video is not run here:
// every read crosses the mocked kernel twice, and on a loaded machine the next read is queued after
// the camera's next frame has begun, whose start such a camera then drops (its video runs on the
// emulator's backend in Usb2EndToEnd).
class RealUsbEndToEnd : public RealLineTest, public ::testing::WithParamInterface<EndToEndCase> {};

TEST_P(RealUsbEndToEnd, DiscoverOpenStreamSnapLongExposure) {
    RunEndToEnd(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Families, RealUsbEndToEnd,
    ::testing::Values(EndToEndCase{.cls = "CCameraSFluvVyr", .bin = 2, .type = KYR_IMG_RAW16},
                      EndToEndCase{.cls = "CCameraSRuvoVyr_Pro", .usb2Host = true},
                      EndToEndCase{.cls = "CCameraSGrovVyr", .bin = 2},
                      EndToEndCase{.cls = "CCameraSPruvVyr_Pro", .usb2Host = true},
                      EndToEndCase{.cls = "CCameraSStovVyr_Pro", .type = KYR_IMG_RAW16}),
    [](const auto& info) {
        const EndToEndCase& c = info.param;
        return std::string(c.cls + 8) + (c.usb2Host ? "_Usb2" : "");
    });

class RealUsb : public RealLineTest {
protected:
    // Waits (scaled) until discovery finds `count` cameras.
    static bool CamerasBecome(int count) {
        return WaitFor([&] { return KYRGetNumOfConnectedCameras() == count; }, 20000);
    }
};

// Unplugged while it streams: the reads end with the device gone, the capture stops waiting,
// discovery drops the camera; plugged in again it is found and opened anew.
TEST_F(RealUsb, UnplugDuringVideoThenReplug) {
    const int id = OpenInit("CCameraSFluvVyr");
    ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
    ASSERT_FALSE(NextImage(id, 320, 240, 1).empty());
    cam.Unplug();
    EXPECT_TRUE(WaitFor([&] { return NextImage(id, 320, 240, 1, 100).empty(); }, 10000));
    EXPECT_TRUE(CamerasBecome(0));
    KYRCloseCamera(id);

    cam.Replug();
    Plugged();
    ASSERT_TRUE(CamerasBecome(1));
    const int again = IdOf(PathOf(cam));
    ASSERT_GE(again, 0);
    ASSERT_EQ(KYROpenCamera(again), KYR_SUCCESS);
    ASSERT_EQ(KYRInitCamera(again), KYR_SUCCESS);
    ASSERT_EQ(KYRSetROIFormat(again, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    ASSERT_EQ(KYRStartVideoCapture(again), KYR_SUCCESS);
    EXPECT_FALSE(NextImage(again, 320, 240, 1).empty());
    EXPECT_EQ(KYRCloseCamera(again), KYR_SUCCESS);
}

// A USB 2.0 camera with old firmware: the library loads the new one, the reset makes the device
// enumerate again (a new device node at the same port), and the library finds and opens it there;
// it then takes a single and a long exposure with the new firmware.
TEST_F(RealUsb, FirmwareLoadEnumeratesAgainAndReopens) {
    emu::CameraOptions old;
    old.firmwareVersion = 0;
    cam = bus->PlugCamera("NispUlb", old);
    Plugged();
    const std::string before = Mock()->NodeOf(cam.Path());
    ASSERT_TRUE(CamerasBecome(1));
    const int id = IdOf(PathOf(cam));
    const int renumerations = Mock()->Renumerations();
    ASSERT_EQ(KYROpenCamera(id), KYR_SUCCESS);
    EXPECT_EQ(Mock()->Renumerations() - renumerations, 1);
    EXPECT_EQ(cam.RunningFirmware(), std::optional<uint8_t>(kyr::fw::kVersionNisp));
    const std::string after = Mock()->NodeOf(cam.Path());
    EXPECT_FALSE(after.empty());
    EXPECT_NE(after, before);

    ASSERT_EQ(KYRInitCamera(id), KYR_SUCCESS);
    ASSERT_EQ(KYRSetROIFormat(id, 320, 256, 2, KYR_IMG_RAW16), KYR_SUCCESS);
    // A single exposure and a long one.
    for (const int us : {20000, 1200000}) {
        SCOPED_TRACE(us);
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, us, KYR_FALSE), KYR_SUCCESS);
        ASSERT_EQ(KYRStartExposure(id, KYR_FALSE), KYR_SUCCESS);
        ASSERT_EQ(WaitExposure(id, us / 1000 + 10000), KYR_EXP_SUCCESS);
        std::vector<uint8_t> img(320 * 256 * 2);
        ASSERT_EQ(KYRGetDataAfterExp(id, img.data(), static_cast<int32_t>(img.size())),
                  KYR_SUCCESS);
        EXPECT_GE(linekit::FindFrame(img, cam.NextFrameNumber(), Obj(id)->iStartX.load(),
                                     Obj(id)->iStartY.load(), 320, 256, 2, true,
                                     cam.Model().colour, cam.Brightness(), 1,
                                     usb2test::NispLook()),
                  0);
    }
}

// ---------------------------------------------------------------------------------------------
// The contract of plat::usb on the libusb backend, call by call.

class RealUsbContract : public RealLineTest {
protected:
    // A plugged camera of the class (USB 2.0 host or not), listed through libusb.
    emu::Camera Plug(const char* cls, bool usb2Host = false) {
        emu::CameraOptions o;
        o.usb2Host = usb2Host;
        emu::Camera c = bus->PlugCamera(cls, o);
        Plugged();
        EXPECT_TRUE(WaitFor([&] { return Listed(c) >= 0; }, 20000)) << cls;
        return c;
    }
    // The index of the camera in its class's list now, or -1.
    static int Listed(const emu::Camera& c) {
        const auto* p = plat::identity::CameraByClass(c.Model().className);
        plat::usb::Device dev(plat::identity::DriverInterfaceOf(*p));
        const int n = dev.DeviceCount();
        for (int i = 0; i < n; ++i) {
            if (dev.Open(i) && dev.LocationPath() == "USB 1-" + std::to_string(c.Port())) {
                return i;
            }
        }
        return -1;
    }
    static std::unique_ptr<plat::usb::Device> OpenDev(const emu::Camera& c) {
        const auto* p = plat::identity::CameraByClass(c.Model().className);
        auto dev = std::make_unique<plat::usb::Device>(plat::identity::DriverInterfaceOf(*p));
        const int i = Listed(c);
        if (i < 0 || !dev->Open(i)) {
            return nullptr;
        }
        return dev;
    }
    static int Threads() {
        int n = 0;
        if (DIR* d = opendir("/proc/self/task")) {
            while (const dirent* e = readdir(d)) {
                n += e->d_name[0] != '.' ? 1 : 0;
            }
            closedir(d);
        }
        return n;
    }
};

// Listing by the product table under each class id, ids, path and location, link speed, vendor
// control transfers with their exact byte counts.
TEST_F(RealUsbContract, ListIdsSpeedAndControlTransfers) {
    emu::Camera usb3 = Plug("FluvVyr");
    emu::Camera usb2 = Plug("RuvoVyr", true);
    emu::Camera lurp = Plug("LurpVyr");
    // A device of another maker on the bus is not listed.
    bus->PlugOtherUsb(0x1234, 0x5678, plat::identity::DefaultDriverInterface());
    Plugged();
    plat::usb::Device common(plat::identity::DefaultDriverInterface());
    EXPECT_EQ(common.DeviceCount(), 2);
    plat::usb::Device lurpClass(plat::identity::DriverInterface(2));
    EXPECT_EQ(lurpClass.DeviceCount(), 1);

    std::unique_ptr<plat::usb::Device> a = OpenDev(usb3);
    std::unique_ptr<plat::usb::Device> b = OpenDev(usb2);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->VendorId(), plat::identity::kVendorId);
    EXPECT_EQ(a->ProductId(), plat::identity::CameraByClass("FluvVyr")->pid);
    EXPECT_EQ(a->LocationPath(), "USB 1-" + std::to_string(usb3.Port()));
    EXPECT_NE(a->Path(), b->Path());
    EXPECT_EQ(a->LinkSpeed(), plat::usb::Speed::Super);
    EXPECT_EQ(b->LinkSpeed(), plat::usb::Speed::High);
    EXPECT_EQ(a->BulkIn()->MaxPacketSize(), 1024u);
    EXPECT_EQ(b->BulkIn()->MaxPacketSize(), 512u);

    // The firmware version: 'V' and one byte, into a larger buffer: exactly two bytes moved.
    uint8_t buf[16] = {};
    uint32_t len = sizeof buf;
    ASSERT_TRUE(a->ControlTransfer(plat::usb::Direction::In, 0xAD, 0, 0, buf, &len, 1000));
    EXPECT_EQ(len, 2u);
    EXPECT_EQ(buf[0], 'V');
    // Out with data: the device receives exactly the bytes sent.
    usb3.ClearRequests();
    uint8_t out[3] = {1, 2, 3};
    len = 3;
    ASSERT_TRUE(a->ControlTransfer(plat::usb::Direction::Out, 0xBD, 40, 0x5A, out, &len, 1000));
    EXPECT_EQ(len, 3u);
    const std::vector<emu::LoggedRequest> log = usb3.Requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].data, std::vector<uint8_t>({1, 2, 3}));
    EXPECT_EQ(log[0].value, 40);
    EXPECT_EQ(log[0].index, 0x5A);
    // Refused by the device: a failure with nothing moved.
    usb3.RefuseControl(1);
    len = sizeof buf;
    EXPECT_FALSE(a->ControlTransfer(plat::usb::Direction::In, 0xAD, 0, 0, buf, &len, 1000));
    EXPECT_EQ(len, 0u);
    // A device reset keeps the device (its firmware is the same): the link goes on working.
    const int renumerations = Mock()->Renumerations();
    EXPECT_TRUE(a->Reset());
    EXPECT_EQ(Mock()->Renumerations(), renumerations);
    len = sizeof buf;
    EXPECT_TRUE(a->ControlTransfer(plat::usb::Direction::In, 0xAD, 0, 0, buf, &len, 1000));
    EXPECT_EQ(len, 2u);
}

// Queued reads of an idle camera: a wait times out on the scaled clock, the abort returns only
// when every read came back from the kernel (each discarded), nothing was written into them; a
// stalled endpoint fails its read and is cleared.
TEST_F(RealUsbContract, QueuedReadsTimeOutAbortAndClearHalt) {
    emu::Camera c = Plug("FluvVyr");
    std::unique_ptr<plat::usb::Device> dev = OpenDev(c);
    ASSERT_TRUE(dev);
    plat::usb::BulkInEndpoint* ep = dev->BulkIn();
    constexpr int kReads = 3;
    plat::Event ev[kReads];
    plat::usb::Overlapped ov[kReads];
    std::vector<uint8_t> bufs[kReads];
    plat::usb::XferContext ctx[kReads];
    for (int i = 0; i < kReads; ++i) {
        bufs[i].assign(4096, 0xEE);
        ov[i].event = &ev[i];
        ctx[i] = ep->BeginRead(bufs[i].data(), 4096, &ov[i]);
        ASSERT_NE(ctx[i], nullptr);
    }
    const uint64_t start = plat::GetTickCount64();
    EXPECT_FALSE(ep->WaitRead(&ov[0], 200));
    EXPECT_GE(plat::GetTickCount64() - start, 200u);
    uint32_t got = 0;
    EXPECT_FALSE(ep->FinishRead(bufs[0].data(), &got, &ov[0], ctx[0]));
    EXPECT_EQ(ep->LastError(), plat::usb::kErrorIoPending);

    const int discards = Mock()->Discards();
    EXPECT_TRUE(ep->Abort());
    EXPECT_EQ(Mock()->Discards() - discards, kReads);
    for (int i = 0; i < kReads; ++i) {
        ASSERT_TRUE(ov[i].request->Done()) << i;
        EXPECT_FALSE(ep->FinishRead(bufs[i].data(), &got, &ov[i], ctx[i]));
        EXPECT_EQ(ep->LastError(), plat::usb::kErrorAborted);
        EXPECT_EQ(got, 0u);
        EXPECT_EQ(std::count(bufs[i].begin(), bufs[i].end(), 0xEE), 4096);
    }

    c.Stall(true);
    ctx[0] = ep->BeginRead(bufs[0].data(), 4096, &ov[0]);
    ASSERT_TRUE(ep->WaitRead(&ov[0], 5000));
    EXPECT_FALSE(ep->FinishRead(bufs[0].data(), &got, &ov[0], ctx[0]));
    EXPECT_EQ(ep->LastError(), plat::usb::kErrorFailed);
    EXPECT_TRUE(ep->Reset());
    ctx[0] = ep->BeginRead(bufs[0].data(), 4096, &ov[0]);
    EXPECT_FALSE(ep->WaitRead(&ov[0], 50));  // queued again, no longer refused
    EXPECT_TRUE(ep->Abort());
}

// One event thread for the process: it starts with the first open device, serves a second one
// too, and stops when the last one closes. Two cameras are open at once.
TEST_F(RealUsbContract, OneEventThreadWhileDevicesAreOpen) {
    emu::Camera c1 = Plug("FluvVyr");
    emu::Camera c2 = Plug("FluvVyr");
    const int idle = Threads();
    std::unique_ptr<plat::usb::Device> a = OpenDev(c1);
    ASSERT_TRUE(a);
    EXPECT_EQ(Threads(), idle + 1);
    std::unique_ptr<plat::usb::Device> b = OpenDev(c2);
    ASSERT_TRUE(b);
    EXPECT_EQ(Threads(), idle + 1);
    uint8_t buf[2];
    uint32_t len = 2;
    EXPECT_TRUE(b->ControlTransfer(plat::usb::Direction::In, 0xAD, 0, 0, buf, &len, 1000));
    a.reset();
    EXPECT_EQ(Threads(), idle + 1);
    b.reset();
    EXPECT_EQ(Threads(), idle);
}

// What keeps a device from opening: another program holds its interface (a clear failure at
// once), the user may not open its node (the udev rules are missing). Each is said once, with the
// device node, in the debug output. A kernel driver bound to the interface is detached.
TEST_F(RealUsbContract, BusyDeniedAndKernelDriver) {
    emu::Camera c = Plug("FluvVyr");
    LogCapture log;
    Mock()->SetClaimedElsewhere(c.Path(), true);
    const uint64_t start = plat::GetTickCount64();
    EXPECT_EQ(OpenDev(c), nullptr);
    EXPECT_LT(plat::GetTickCount64() - start, 5000u);
    EXPECT_TRUE(log.Contains("in use by another program")) << log.Text();
    Mock()->SetClaimedElsewhere(c.Path(), false);

    const std::string node = Mock()->NodeOf(c.Path());
    Mock()->DenyOpen(c.Path(), true);
    log.Clear();
    EXPECT_EQ(OpenDev(c), nullptr);
    EXPECT_EQ(OpenDev(c), nullptr);
    const std::string text = log.Text();
    EXPECT_NE(text.find("no permission"), std::string::npos) << text;
    EXPECT_NE(text.find(node), std::string::npos) << text;
    EXPECT_NE(text.find("60-kyrcam.rules"), std::string::npos) << text;
    EXPECT_EQ(text.find("no permission"), text.rfind("no permission")) << "said once: " << text;
    bool kept = false;
    for (const std::string& p : plat::usb::AccessProblems()) {
        kept = kept || p.find(node) != std::string::npos;
    }
    EXPECT_TRUE(kept);
    Mock()->DenyOpen(c.Path(), false);

    Mock()->BindKernelDriver(c.Path());
    const int detaches = Mock()->Detaches();
    EXPECT_NE(OpenDev(c), nullptr);
    EXPECT_EQ(Mock()->Detaches() - detaches, 1);
}

// A device that leaves while a read waits: the read ends with the device gone at once, the link
// says it is gone, and the device is no longer listed.
TEST_F(RealUsbContract, UnplugWakesReadersAndLeavesTheList) {
    emu::Camera c = Plug("FluvVyr");
    std::unique_ptr<plat::usb::Device> dev = OpenDev(c);
    ASSERT_TRUE(dev);
    plat::Event ev;
    plat::usb::Overlapped ov;
    ov.event = &ev;
    std::vector<uint8_t> buf(4096);
    plat::usb::XferContext ctx = dev->BulkIn()->BeginRead(buf.data(), 4096, &ov);
    ASSERT_NE(ctx, nullptr);
    c.Unplug();
    ASSERT_TRUE(dev->BulkIn()->WaitRead(&ov, 10000));
    uint32_t got = 0;
    EXPECT_FALSE(dev->BulkIn()->FinishRead(buf.data(), &got, &ov, ctx));
    EXPECT_EQ(dev->BulkIn()->LastError(), plat::usb::kErrorDeviceGone);
    uint8_t b[2];
    uint32_t len = 2;
    EXPECT_FALSE(dev->ControlTransfer(plat::usb::Direction::In, 0xAD, 0, 0, b, &len, 1000));
    EXPECT_TRUE(WaitFor([&] { return Listed(c) < 0; }, 20000));
}

}  // namespace
}  // namespace kyrtest
