// The real HID backend (hidraw) end to end: the emulator's filter wheels behind mocked hidraw
// interfaces (umockdev), read and written through the wheel library. See realusb_env.h.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "PLQFilterWheel.h"
#include "emulator/emulator.h"
#include "platform/hid/hid.h"
#include "platform/identity/products.h"
#include "platform/os/clock.h"
#include "platform/usb/usb.h"
#include "realusb/realusb_env.h"
#include "support/fixtures.h"

namespace kyrtest {
namespace {

class RealHid : public ::testing::Test {
protected:
    void SetUp() override {
        if (Mock() == nullptr) {
            GTEST_SKIP() << "needs umockdev's preload (run under umockdev-wrapper)";
        }
        Mock()->UseBus(bus_);
    }
    void TearDown() override {
        if (Mock() != nullptr) {
            Mock()->UseBus(nullptr);
            EXPECT_EQ(PLQGetNum(), 0);  // closes every wheel and frees every ID
        }
    }
    template <class P>
    static bool WaitFor(P pred, int ms) {
        const uint64_t end = plat::GetTickCount64() + static_cast<uint64_t>(ms);
        while (!pred()) {
            if (plat::GetTickCount64() > end) {
                return false;
            }
            plat::Sleep(2);
        }
        return true;
    }

    ScopedTimeScale scale_{10.0};
    std::shared_ptr<emu::Bus> bus_ = std::make_shared<emu::Bus>();
};

// A wheel on its hidraw node: listed by its ids (another maker's HID interface is not), its
// attributes and report lengths read from the node, moved and read through the wheel library;
// unplugged, its calls report it removed and discovery lets it go.
TEST_F(RealHid, ListMoveReadStateUnplug) {
    emu::Wheel wheel = bus_->PlugWheel({.slots = 7, .msPerSlot = 50});
    bus_->PlugOtherHid(0x1234, 0x0F01);
    Mock()->Sync();

    plat::usb::Device list(plat::hid::InterfaceClass());
    ASSERT_EQ(list.DeviceCount(), 1);
    ASSERT_TRUE(list.Open(0));
    EXPECT_EQ(list.Path(), Mock()->NodeOf(wheel.Path()));
    EXPECT_NE(list.LocationPath().find("usb-"), std::string::npos) << list.LocationPath();
    plat::hid::Device hid;
    ASSERT_TRUE(hid.Open(list.Path()));
    uint16_t vid = 0, pid = 0, in = 0, out = 0;
    ASSERT_TRUE(hid.GetAttributes(&vid, &pid));
    EXPECT_EQ(vid, plat::identity::kVendorId);
    EXPECT_EQ(pid, plat::identity::kWheelPids[0]);
    ASSERT_TRUE(hid.GetReportLengths(&in, &out));
    auto emuLink = bus_->HidBackend()->Open(wheel.Path());
    ASSERT_NE(emuLink, nullptr);
    EXPECT_EQ(in, emuLink->InputReportLength());
    EXPECT_EQ(out, emuLink->OutputReportLength());
    hid.Close();

    ASSERT_EQ(PLQGetNum(), 1);
    int id = -1;
    ASSERT_EQ(PLQGetID(0, &id), PLQ_SUCCESS);
    ASSERT_EQ(PLQOpen(id), PLQ_SUCCESS);
    PLQ_INFO info{};
    ASSERT_EQ(PLQGetProperty(id, &info), PLQ_SUCCESS);
    EXPECT_EQ(info.SlotNum, 7);
    ASSERT_EQ(PLQSetPosition(id, 4), PLQ_SUCCESS);
    int position = -1;
    EXPECT_TRUE(WaitFor([&] { return PLQGetPosition(id, &position) == PLQ_SUCCESS && position == 4; },
                        10000))
        << position;
    EXPECT_EQ(wheel.Position(), 4);
    EXPECT_GE(wheel.MovesReceived(), 1);

    wheel.Unplug();
    Mock()->Sync();
    EXPECT_EQ(PLQGetPosition(id, &position), PLQ_ERROR_REMOVED);
    EXPECT_EQ(PLQSetPosition(id, 1), PLQ_ERROR_REMOVED);
    EXPECT_EQ(PLQGetNum(), 0);
    EXPECT_EQ(PLQGetPosition(id, &position), PLQ_ERROR_INVALID_ID);
}

// The user may not open the wheel's node: the wheel is not found, and the reason (the node, the
// missing udev rules) is said once.
TEST_F(RealHid, DeniedNodeSaysWhy) {
    emu::Wheel wheel = bus_->PlugWheel();
    Mock()->Sync();
    const std::string node = Mock()->NodeOf(wheel.Path());
    Mock()->DenyOpen(wheel.Path(), true);
    LogCapture log;
    EXPECT_EQ(PLQGetNum(), 0);
    EXPECT_EQ(PLQGetNum(), 0);
    const std::string text = log.Text();
    EXPECT_NE(text.find(node), std::string::npos) << text;
    EXPECT_NE(text.find("udev rules"), std::string::npos) << text;
    EXPECT_EQ(text.find("no permission"), text.rfind("no permission")) << text;
    Mock()->DenyOpen(wheel.Path(), false);
}

}  // namespace
}  // namespace kyrtest
