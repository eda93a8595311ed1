// The filter-wheel state device "MM_PLQ" through the host's device interface, on emulated wheels.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "PLQFilterWheel.h"
#include "adapter/MyPLQ.h"
#include "emulator/emulator.h"
#include "host/ModuleInterface.h"
#include "platform/os/clock.h"
#include "support/fixtures.h"
#include "support/host_core.h"

namespace {

// A host whose clock the test moves by hand.
class ManualClockCore : public kyrtest::FakeCore {
public:
    mmhost::TimeStamp GetCurrentTime() override { return mmhost::TimeStamp::FromUs(us.load()); }
    std::atomic<int64_t> us{1000000};
};

std::string Prop(mmhost::Device& dev, const char* name) {
    std::string value;
    EXPECT_EQ(dev.GetProperty(name, value), mmhost::kOk) << name;
    return value;
}

// The emulated wheels, each status reply taking `replyUs` of the host's time to arrive.
class SlowReplies : public plat::hid::Backend {
public:
    SlowReplies(std::shared_ptr<plat::hid::Backend> inner, ManualClockCore& core, int64_t replyUs)
        : inner_(std::move(inner)), core_(core), replyUs_(replyUs) {}
    std::unique_ptr<plat::hid::Link> Open(const std::string& path) override {
        auto link = inner_->Open(path);
        return link == nullptr ? nullptr : std::make_unique<Link>(std::move(link), *this);
    }

private:
    class Link : public plat::hid::Link {
    public:
        Link(std::unique_ptr<plat::hid::Link> inner, SlowReplies& owner)
            : inner_(std::move(inner)), owner_(owner) {}
        uint16_t VendorId() const override { return inner_->VendorId(); }
        uint16_t ProductId() const override { return inner_->ProductId(); }
        uint16_t InputReportLength() const override { return inner_->InputReportLength(); }
        uint16_t OutputReportLength() const override { return inner_->OutputReportLength(); }
        plat::hid::Error SetOutputReport(const uint8_t* buf, uint32_t len) override {
            return inner_->SetOutputReport(buf, len);
        }
        plat::hid::Error GetInputReport(uint8_t* buf, uint32_t len) override {
            owner_.core_.us += owner_.replyUs_;
            return inner_->GetInputReport(buf, len);
        }

    private:
        std::unique_ptr<plat::hid::Link> inner_;
        SlowReplies& owner_;
    };

    std::shared_ptr<plat::hid::Backend> inner_;
    ManualClockCore& core_;
    const int64_t replyUs_;
};

size_t StatusQueries(const emu::Wheel& wheel) {
    size_t n = 0;
    for (const auto& r : wheel.OutputReports()) {
        n += r.size() > 4 && r[3] == 2 && r[4] == 1;
    }
    return n;
}

class PlqDevice : public ::testing::Test {
protected:
    void SetUp() override {
        bus_ = std::make_shared<emu::Bus>();
        emu::Install(bus_);
    }
    void TearDown() override {
        emu::Uninstall();
        EXPECT_EQ(PLQGetNum(), 0);  // closes what a test left open and frees every ID
    }

    // Waits (host polling Busy on the process clock) until the device is not busy.
    static bool WaitNotBusy(mmhost::Device& dev) {
        const uint64_t end = plat::GetTickCount64() + 20000;
        while (plat::GetTickCount64() < end) {
            if (!dev.Busy()) {
                return true;
            }
            plat::Sleep(10);
        }
        return false;
    }

    kyrtest::ScopedTimeScale scale_{50};
    std::shared_ptr<emu::Bus> bus_;
};

TEST_F(PlqDevice, NoWheelConnected) {
    CMyPLQ dev;
    EXPECT_EQ(Prop(dev, "Selected Device"), "no PLQ connected");
    EXPECT_EQ(Prop(dev, "Description"), "Oxlen PLQ filter wheel Device Adapter");
    char name[mmhost::kMaxStrLength] = {};
    dev.GetName(name);
    EXPECT_STREQ(name, "MM_PLQ");
    EXPECT_EQ(dev.Initialize(), mmhost::kNotConnected);
    EXPECT_EQ(dev.GetNumberOfPositions(), 0u);
    EXPECT_FALSE(dev.Busy());
}

TEST_F(PlqDevice, ListsTheWheelsAndOpensTheSelectedOne) {
    std::vector<emu::Wheel> wheels;
    for (int i = 0; i < 4; ++i) {
        wheels.push_back(bus_->PlugWheel());
    }
    CMyPLQ dev;
    std::vector<std::string> allowed;
    ASSERT_EQ(dev.GetAllowedValues("Selected Device", allowed), mmhost::kOk);
    EXPECT_EQ(allowed, (std::vector<std::string>{"PLQ (ID 0)", "PLQ (ID 1)", "PLQ (ID 2)",
                                                 "PLQ (ID 3)"}));
    EXPECT_EQ(Prop(dev, "Selected Device"), "PLQ (ID 0)");
    bool preInit = false;
    ASSERT_EQ(dev.GetPropertyInitStatus("Selected Device", preInit), mmhost::kOk);
    EXPECT_TRUE(preInit);
    for (const emu::Wheel& w : wheels) {
        EXPECT_TRUE(w.OutputReports().empty());  // listing opens nothing
    }

    EXPECT_EQ(dev.SetProperty("Selected Device", "PLQ (ID 3)"), mmhost::kOk);
    ASSERT_EQ(dev.Initialize(), mmhost::kOk);
    EXPECT_TRUE(wheels[0].OutputReports().empty());
    EXPECT_FALSE(wheels[3].OutputReports().empty());
    EXPECT_EQ(Prop(dev, "Name"), "MM_PLQ");

    // The open wheel stays selected while the device is initialised.
    EXPECT_NE(dev.SetProperty("Selected Device", "PLQ (ID 1)"), mmhost::kOk);
    EXPECT_EQ(Prop(dev, "Selected Device"), "PLQ (ID 3)");
    ASSERT_EQ(dev.SetProperty("State", "2"), mmhost::kOk);
    EXPECT_EQ(wheels[3].MovesReceived(), 1);
    EXPECT_EQ(wheels[1].MovesReceived(), 0);

    EXPECT_EQ(dev.Shutdown(), mmhost::kOk);
    EXPECT_EQ(dev.SetProperty("Selected Device", "PLQ (ID 1)"), mmhost::kOk);
    ASSERT_EQ(dev.Initialize(), mmhost::kOk);
    EXPECT_FALSE(wheels[1].OutputReports().empty());
}

TEST_F(PlqDevice, PositionsLabelsAndMoves) {
    // Each turn lasts until the test ends it: what the device says while the wheel turns is not
    // a race with the turn.
    emu::Wheel wheel = bus_->PlugWheel({5, 0, 0, 1000000000});
    CMyPLQ dev;
    ASSERT_EQ(dev.Initialize(), mmhost::kOk);
    EXPECT_EQ(dev.GetNumberOfPositions(), 5u);
    std::vector<std::string> labels;
    ASSERT_EQ(dev.GetAllowedValues("Label", labels), mmhost::kOk);
    EXPECT_EQ(labels, (std::vector<std::string>{"position-1", "position-2", "position-3",
                                                "position-4", "position-5"}));
    bool hasLimits = false;
    double low = -1;
    double high = -1;
    ASSERT_EQ(dev.GetPropertyLimits("State", hasLimits, low, high), mmhost::kOk);
    EXPECT_TRUE(hasLimits);
    EXPECT_EQ(low, 0);
    EXPECT_EQ(high, 4);
    EXPECT_EQ(Prop(dev, "State"), "0");
    EXPECT_EQ(Prop(dev, "Label"), "position-1");

    EXPECT_EQ(dev.SetProperty("State", "5"), mmhost::kInvalidPropertyValue);
    EXPECT_EQ(wheel.MovesReceived(), 0);

    ASSERT_EQ(dev.SetProperty("State", "2"), mmhost::kOk);
    EXPECT_TRUE(dev.Busy());
    EXPECT_EQ(Prop(dev, "State"), "0");  // turning: the last position at rest
    wheel.EndTurn();
    ASSERT_TRUE(WaitNotBusy(dev));
    EXPECT_EQ(Prop(dev, "State"), "2");
    EXPECT_EQ(Prop(dev, "Label"), "position-3");

    ASSERT_EQ(dev.SetProperty("Label", "position-5"), mmhost::kOk);
    EXPECT_TRUE(dev.Busy());
    EXPECT_EQ(Prop(dev, "State"), "2");
    wheel.EndTurn();
    ASSERT_TRUE(WaitNotBusy(dev));
    EXPECT_EQ(wheel.Position(), 4);
    EXPECT_EQ(Prop(dev, "State"), "4");
    EXPECT_EQ(Prop(dev, "Label"), "position-5");
}

// A move asked for while the wheel turns waits for the move under way: the last one asked for is
// where the wheel ends. A move the wheel does not take is not reported as done.
TEST_F(PlqDevice, SecondMoveWhileTurningWinsAndRefusedMovesSaySo) {
    // The first turn lasts until the test ends it, once the second move has found the wheel
    // turning; the second turn is quick.
    emu::Wheel wheel = bus_->PlugWheel({5, 0, 0, 1000000000});
    kyrtest::FakeCore core;
    CMyPLQ dev;
    dev.SetCallback(&core);
    ASSERT_EQ(dev.Initialize(), mmhost::kOk);
    ASSERT_EQ(dev.SetProperty("State", "3"), mmhost::kOk);
    ASSERT_TRUE(wheel.Turning());
    wheel.SetMsPerSlot(1000);
    const size_t asked = StatusQueries(wheel);
    std::thread ender([&] {
        const uint64_t end = plat::GetTickCount64() + 20000;
        while (StatusQueries(wheel) == asked && plat::GetTickCount64() < end)
            std::this_thread::yield();
        wheel.EndTurn();
    });
    const int second = dev.SetProperty("State", "1");
    ender.join();
    ASSERT_EQ(second, mmhost::kOk);
    ASSERT_TRUE(WaitNotBusy(dev));
    EXPECT_EQ(wheel.Position(), 1);
    EXPECT_EQ(wheel.MovesReceived(), 2);
    EXPECT_EQ(Prop(dev, "State"), "1");

    wheel.InjectError(7);
    EXPECT_EQ(dev.SetProperty("State", "2"), mmhost::kErr);
    EXPECT_TRUE(core.Logged("the move to position 2 was not made: the wheel reports an error"));
    EXPECT_EQ(wheel.MovesReceived(), 2);
}

TEST_F(PlqDevice, BusyAsksTheWheelAtMostTwicePerSecond) {
    emu::Wheel wheel = bus_->PlugWheel({5, 0, 0, 1000000});  // turns for a long while
    ManualClockCore core;
    CMyPLQ dev;
    dev.SetCallback(&core);
    ASSERT_EQ(dev.Initialize(), mmhost::kOk);
    ASSERT_EQ(dev.SetProperty("State", "3"), mmhost::kOk);

    const size_t before = StatusQueries(wheel);
    int busy = 0;
    for (int t = 0; t < 200; ++t) {  // every 10 ms for 2 s of host time
        busy += dev.Busy();
        core.us += 10000;
    }
    EXPECT_EQ(busy, 200);
    EXPECT_EQ(StatusQueries(wheel) - before, 4u);  // at 0, 0.5, 1 and 1.5 s

    // A wheel that stops answering is not waited on once the hold is over.
    EXPECT_TRUE(dev.Busy());  // asks (2 s): still turning, a new hold starts
    wheel.Unplug();
    EXPECT_TRUE(dev.Busy());  // still within the hold
    core.us += 500000;
    EXPECT_FALSE(dev.Busy());
}

TEST_F(PlqDevice, BusyHoldStartsWhenThePollEnds) {
    emu::Wheel wheel = bus_->PlugWheel({5, 0, 0, 1000000});  // turns for a long while
    ManualClockCore core;
    // Each status reply takes 0.3 s of host time: the hold must not count that time.
    plat::hid::SetBackend(std::make_shared<SlowReplies>(plat::hid::GetBackend(), core, 300000));
    CMyPLQ dev;
    dev.SetCallback(&core);
    ASSERT_EQ(dev.Initialize(), mmhost::kOk);
    ASSERT_EQ(dev.SetProperty("State", "3"), mmhost::kOk);

    size_t queries = StatusQueries(wheel);
    EXPECT_TRUE(dev.Busy());  // asks; the reply comes 0.3 s later and starts the hold
    EXPECT_EQ(StatusQueries(wheel), queries + 1);
    core.us += 450000;
    EXPECT_TRUE(dev.Busy());  // 0.45 s after the reply: still held, the wheel is not asked
    EXPECT_EQ(StatusQueries(wheel), queries + 1);
    core.us += 100000;
    EXPECT_TRUE(dev.Busy());  // 0.55 s: asked again
    EXPECT_EQ(StatusQueries(wheel), queries + 2);
}

TEST_F(PlqDevice, ShutdownThenInitializeAgain) {
    emu::Wheel wheel = bus_->PlugWheel({6, 0, 0, 100});
    int position = 0;
    {
        CMyPLQ dev;
        ASSERT_EQ(dev.Initialize(), mmhost::kOk);
        EXPECT_EQ(dev.Initialize(), mmhost::kOk);  // already initialised: nothing happens
        EXPECT_EQ(PLQGetPosition(0, &position), PLQ_SUCCESS);
        EXPECT_EQ(dev.Shutdown(), mmhost::kOk);
        EXPECT_EQ(PLQGetPosition(0, &position), PLQ_ERROR_CLOSED);

        ASSERT_EQ(dev.Initialize(), mmhost::kOk);
        EXPECT_EQ(dev.GetNumberOfPositions(), 6u);
        ASSERT_EQ(dev.SetProperty("State", "5"), mmhost::kOk);
        ASSERT_TRUE(WaitNotBusy(dev));
        EXPECT_EQ(Prop(dev, "Label"), "position-6");
    }
    // The device's destruction closed the wheel.
    EXPECT_EQ(PLQGetPosition(0, &position), PLQ_ERROR_CLOSED);
}

TEST_F(PlqDevice, ModuleCreatesTheWheelDevice) {
    bus_->PlugWheel();
    mmhost::Device* dev = CreateDevice("MM_PLQ");
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(dev->GetType(), mmhost::DeviceType::State);
    EXPECT_EQ(dev->Initialize(), mmhost::kOk);
    DeleteDevice(dev);
    int position = 0;
    EXPECT_EQ(PLQGetPosition(0, &position), PLQ_ERROR_CLOSED);
}

}  // namespace
