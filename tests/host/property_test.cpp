// Property system of the host device base: validation, handlers, read-only, replacement,
// update order, and its use from several threads.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "host/CameraBase.h"
#include "host/Device.h"
#include "host/StateDeviceBase.h"
#include "support/host_core.h"

using namespace mmhost;

namespace {

// The smallest concrete device. The using declarations make the base's set-up calls public, so
// that the tests can build properties from outside.
class TestDevice : public DeviceBase {
public:
    int Initialize() override { return kOk; }
    int Shutdown() override { return kOk; }
    void GetName(char* name) const override { name[0] = '\0'; }
    DeviceType GetType() const override { return DeviceType::Unknown; }

    using DeviceBase::AddAllowedValue;
    using DeviceBase::CreateFloatProperty;
    using DeviceBase::CreateIntegerProperty;
    using DeviceBase::CreateProperty;
    using DeviceBase::CreateStringProperty;
    using DeviceBase::LogMessage;
    using DeviceBase::SetAllowedValues;
    using DeviceBase::SetPropertyLimits;
    using DeviceBase::SetPropertyReadOnly;
    using DeviceBase::UpdateStatus;
};

TEST(HostProperty, ValuesAreCheckedByTypeAllowedValuesAndLimits) {
    TestDevice dev;
    ASSERT_EQ(dev.CreateIntegerProperty("I", 5, false), kOk);
    ASSERT_EQ(dev.CreateFloatProperty("F", 1.5, false), kOk);
    ASSERT_EQ(dev.CreateStringProperty("S", "a", false), kOk);
    ASSERT_EQ(dev.CreateIntegerProperty("Bin", 1, false), kOk);
    // Both ends belong to the range: "-10" is taken below and "101" refused.
    ASSERT_EQ(dev.SetPropertyLimits("I", -10, 100), kOk);
    ASSERT_EQ(dev.SetPropertyLimits("F", 0.5, 2.5), kOk);
    // Limits apply to numbers, so a string property refuses them by its type.
    EXPECT_EQ(dev.SetPropertyLimits("S", 0, 1), kInvalidPropertyType);
    ASSERT_EQ(dev.SetAllowedValues("S", {"a", "b"}), kOk);
    ASSERT_EQ(dev.SetAllowedValues("Bin", {"1", "2", "4"}), kOk);

    // The cases run in order on one device, so a refused write is checked against the value the
    // last accepted one left: "I" takes "-10", then "101" is refused and "-10" is still shown. A
    // null shown skips the reading back, for the property that does not exist.
    struct Case {
        const char* prop;
        const char* value;
        int status;
        const char* shown;  // value afterwards
    } cases[] = {
        {"I", "42", kOk, "42"},       {"I", "-10", kOk, "-10"},      {"I", "101", kInvalidPropertyValue, "-10"},
        {"I", "1.5", kInvalidPropertyValue, "-10"}, {"I", "abc", kInvalidPropertyValue, "-10"},
        {"I", "", kInvalidPropertyValue, "-10"},    {"F", "2.5", kOk, "2.5"},
        {"F", "2.6", kInvalidPropertyValue, "2.5"}, {"F", "nan", kInvalidPropertyValue, "2.5"},
        {"S", "b", kOk, "b"},         {"S", "c", kInvalidPropertyValue, "b"}, {"S", "B", kInvalidPropertyValue, "b"},
        {"Bin", "4", kOk, "4"},       {"Bin", "3", kInvalidPropertyValue, "4"},
        {"Nope", "1", kUnknownProperty, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.prop) + "=" + c.value);
        EXPECT_EQ(dev.SetProperty(c.prop, c.value), c.status);
        if (c.shown) {
            std::string v;
            ASSERT_EQ(dev.GetProperty(c.prop, v), kOk);
            EXPECT_EQ(v, c.shown);
        }
    }
}

TEST(HostProperty, HandlersRefreshBeforeReadAndApplyAfterWrite) {
    TestDevice dev;
    int applied = -1, reads = 0;
    ASSERT_EQ(dev.CreateIntegerProperty("Gain", 0, false,
                                        [&](Property& p, ActionType a) {
                                            // Each refresh gives a new number, 101 and then 102,
                                            // so the value read also tells how often the handler
                                            // ran for a read.
                                            if (a == ActionType::BeforeGet) p.Set(int32_t{100 + ++reads});
                                            // The new value is already in the property when the
                                            // handler is called to apply it.
                                            if (a == ActionType::AfterSet) p.Get(applied);
                                            return static_cast<int>(kOk);
                                        }),
              kOk);
    std::string v;
    ASSERT_EQ(dev.GetProperty("Gain", v), kOk);
    EXPECT_EQ(v, "101");
    ASSERT_EQ(dev.SetProperty("Gain", "7"), kOk);
    EXPECT_EQ(applied, 7);
    // The cached value does not run the handler.
    ASSERT_EQ(dev.GetCurrentPropertyValue("Gain", v), kOk);
    EXPECT_EQ(v, "7");
    // Still the one read from GetProperty: neither the write nor the cached read asked the handler
    // for a refresh.
    EXPECT_EQ(reads, 1);
}

// The handler of a write sees the new value in the property, so when it fails the old value has to
// be back afterwards. Otherwise the host would show a setting the device did not take.
TEST(HostProperty, FailedApplyKeepsThePreviousValue) {
    TestDevice dev;
    ASSERT_EQ(dev.CreateIntegerProperty("Binning", 1, false,
                                        [](Property&, ActionType a) {
                                            return a == ActionType::AfterSet ? static_cast<int>(kCameraBusyAcquiring)
                                                                             : static_cast<int>(kOk);
                                        }),
              kOk);
    // The handler's own status reaches the caller unchanged, so the host learns why the write
    // failed.
    EXPECT_EQ(dev.SetProperty("Binning", "2"), kCameraBusyAcquiring);
    std::string v;
    ASSERT_EQ(dev.GetCurrentPropertyValue("Binning", v), kOk);
    EXPECT_EQ(v, "1");
}

TEST(HostProperty, ReadOnlyRefusesHostWritesAndCanBeToggled) {
    kyrtest::FakeCore core;
    TestDevice dev;
    // The device logs through its callback; without the core, the message about "Missing" could
    // not be checked below.
    dev.SetCallback(&core);
    int applied = 0;
    ASSERT_EQ(dev.CreateIntegerProperty("Gain", 3, false,
                                        [&](Property&, ActionType a) {
                                            // Adds 1 for a write and 0 for any other action, so
                                            // applied counts the writes that reached the handler.
                                            applied += a == ActionType::AfterSet;
                                            return static_cast<int>(kOk);
                                        }),
              kOk);
    ASSERT_EQ(dev.SetPropertyReadOnly("Gain", true), kOk);
    EXPECT_EQ(dev.SetProperty("Gain", "4"), kPropertyReadOnly);
    // The refusal comes before the handler, so a read-only property cannot touch the device
    // through a host write.
    EXPECT_EQ(applied, 0);
    bool ro = false;
    ASSERT_EQ(dev.GetPropertyReadOnly("Gain", ro), kOk);
    EXPECT_TRUE(ro);
    ASSERT_EQ(dev.SetPropertyReadOnly("Gain", false), kOk);
    EXPECT_EQ(dev.SetProperty("Gain", "4"), kOk);
    EXPECT_EQ(applied, 1);

    // A name without a property is reported and changes nothing else.
    EXPECT_EQ(dev.SetPropertyReadOnly("Missing", true), kUnknownProperty);
    EXPECT_TRUE(core.Logged("Missing"));
    EXPECT_FALSE(dev.HasProperty("Missing"));
}

TEST(HostProperty, RecreatingReplacesInPlace) {
    TestDevice dev;
    int oldCalls = 0, newCalls = 0;
    // Makes a handler that counts every call, whatever the action, in the variable it is given.
    // Separate counters tell the old handler of "A" from the new one.
    auto counter = [](int& n) {
        return [&n](Property&, ActionType) {
            ++n;
            return static_cast<int>(kOk);
        };
    };
    ASSERT_EQ(dev.CreateStringProperty("A", "x", false, counter(oldCalls)), kOk);
    // The last argument marks the property as one to set before initialization, read back through
    // GetPropertyInitStatus at the end.
    ASSERT_EQ(dev.CreateStringProperty("B", "y", false, nullptr, true), kOk);
    ASSERT_EQ(dev.SetAllowedValues("A", {"x"}), kOk);
    // Same name with another value, read-only flag and handler. The list of allowed values set
    // above belonged to the replaced property and must not survive.
    ASSERT_EQ(dev.CreateStringProperty("A", "z", true, counter(newCalls)), kOk);

    // "A" keeps its first place though it was created again after "B"; UpdateStatus goes by this
    // order.
    EXPECT_EQ(dev.GetPropertyNames(), (std::vector<std::string>{"A", "B"}));
    std::string v;
    ASSERT_EQ(dev.GetProperty("A", v), kOk);
    EXPECT_EQ(v, "z");
    EXPECT_EQ(oldCalls, 0);
    // The one call is the refresh made by GetProperty above: creating or replacing a property runs
    // no handler.
    EXPECT_EQ(newCalls, 1);
    // The dummy entry shows that the output list is cleared first, not added to.
    std::vector<std::string> allowed{"dummy"};
    ASSERT_EQ(dev.GetAllowedValues("A", allowed), kOk);
    EXPECT_TRUE(allowed.empty());
    bool ro = false, pre = false;
    dev.GetPropertyReadOnly("A", ro);
    dev.GetPropertyInitStatus("B", pre);
    EXPECT_TRUE(ro);
    EXPECT_TRUE(pre);
}

TEST(HostProperty, UpdateStatusRunsInCreationOrderAndStopsAtFirstFailure) {
    TestDevice dev;
    std::vector<std::string> order;
    // The name is noted before the status is returned, so a handler that fails still appears in
    // the order.
    auto handler = [&](const char* name, int status) {
        return [&order, name, status](Property&, ActionType a) {
            if (a == ActionType::BeforeGet) order.emplace_back(name);
            return status;
        };
    };
    dev.CreateStringProperty("first", "", false, handler("first", kOk));
    // Without a handler there is nothing to refresh; it neither stops the update nor shows in the
    // order.
    dev.CreateStringProperty("plain", "", false);
    dev.CreateStringProperty("second", "", false, handler("second", kNotConnected));
    dev.CreateStringProperty("third", "", false, handler("third", kOk));
    EXPECT_EQ(dev.UpdateStatus(), kNotConnected);
    // "third" is missing because the failure of "second" ended the update, and that status was
    // returned.
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
}

TEST(HostProperty, HandlerMayChangeOtherPropertiesOfItsDevice) {
    TestDevice dev;
    dev.CreateIntegerProperty("Gain", 1, false);
    dev.CreateStringProperty("Gain Auto", "off", false, [&](Property& p, ActionType a) {
        // This calls back into the device while its own SetProperty is still under way. If the
        // device held a non-recursive lock over the handler that SetPropertyReadOnly takes too,
        // the test would hang here.
        if (a == ActionType::AfterSet) dev.SetPropertyReadOnly("Gain", p.Value() == "on");
        return static_cast<int>(kOk);
    });
    ASSERT_EQ(dev.SetProperty("Gain Auto", "on"), kOk);
    EXPECT_EQ(dev.SetProperty("Gain", "2"), kPropertyReadOnly);
}

TEST(HostProperty, HandlerExceptionBecomesError) {
    TestDevice dev;
    // The exception must not leave the device's call; the caller gets a plain error status
    // instead.
    dev.CreateStringProperty("X", "", false, [](Property&, ActionType) -> int { throw std::runtime_error("x"); });
    std::string v;
    EXPECT_EQ(dev.GetProperty("X", v), kErr);
}

// Three threads write, read and change "Gain" while a fourth keeps replacing it, handler included.
// The outcome of a single call depends on timing, so the checks are on what holds in any order,
// and a thread sanitizer can watch the rest.
TEST(HostPropertyConcurrency, ReadWriteReplaceFromManyThreads) {
    TestDevice dev;
    std::atomic<int> applied{0};
    auto make = [&](int base) {
        return dev.CreateIntegerProperty("Gain", base, false, [&applied](Property& p, ActionType a) {
            if (a == ActionType::AfterSet) {
                int32_t v = 0;
                p.Get(v);
                // Counts the writes whose value reads back as a number from 0 up; v starts at 0
                // and every value written is in that range.
                applied += v >= 0;
            }
            return static_cast<int>(kOk);
        });
    };
    ASSERT_EQ(make(0), kOk);
    dev.SetPropertyLimits("Gain", 0, 1000);
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                // The values stay within 0 to 999, inside the limits: for t = 2, i = 142 gives 996
                // and i = 143 wraps to 3.
                dev.SetProperty("Gain", std::to_string((i * 7 + t) % 1000).c_str());
                std::string v;
                dev.GetProperty("Gain", v);
                // Sets the flag to what it already is, so that it competes with the other calls
                // without shutting out the writers.
                dev.SetPropertyReadOnly("Gain", false);
                dev.GetPropertyNames();
            }
        });
    }
    threads.emplace_back([&] {
        for (int i = 0; i < 100 && !stop; ++i) {
            make(i);
            // Replacing makes a new property, so its limits are set again each time. Writers may
            // come in between, which does no harm as their values fit anyway.
            dev.SetPropertyLimits("Gain", 0, 1000);
        }
    });
    for (auto& th : threads) th.join();
    std::string v;
    ASSERT_EQ(dev.GetProperty("Gain", v), kOk);
    int64_t n = -1;
    // Whether a writer or a replacement came last is open, but either leaves a whole number that
    // is not negative.
    EXPECT_TRUE(ParseInteger(v, n));
    EXPECT_GE(n, 0);
    // The exact count depends on timing; one applied write is enough to show that the handlers ran
    // under the load.
    EXPECT_GT(applied.load(), 0);
}

// A wheel of three positions whose hardware is the field pos. The "State" handler moves values
// between the property and pos, and the base's label handler translates between positions and
// labels.
class TestWheel : public CStateDeviceBase<TestWheel> {
public:
    int Initialize() override {
        // The labels come before the label property and the closing UpdateStatus, which already
        // needs a label for the current position. Positions count from 0 and labels from 1:
        // position 0 is "position-1".
        for (long i = 0; i < 3; ++i) SetPositionLabel(i, ("position-" + std::to_string(i + 1)).c_str());
        CreateIntegerProperty(kStatePropertyName, 0, false, [this](Property& p, ActionType a) {
            if (a == ActionType::BeforeGet) p.Set(int64_t{pos});
            if (a == ActionType::AfterSet) p.Get(pos);
            return static_cast<int>(kOk);
        });
        // Positions 0 to 2 are the valid ones; this is the range that makes the move to 3 fail in
        // the test.
        SetPropertyLimits(kStatePropertyName, 0, 2);
        CreateStringProperty(kLabelPropertyName, "", false, LabelHandler());
        return UpdateStatus();
    }
    int Shutdown() override { return kOk; }
    void GetName(char* name) const override { name[0] = '\0'; }
    unsigned long GetNumberOfPositions() const override { return 3; }
    // Starts at 1 while the property is created with 0, so a first label of "position-2" shows
    // that the position was read from the wheel.
    int64_t pos = 1;
};

TEST(HostStateDevice, LabelFollowsStateBothWays) {
    TestWheel w;
    ASSERT_EQ(w.Initialize(), kOk);
    EXPECT_EQ(w.GetType(), DeviceType::State);
    std::vector<std::string> allowed;
    ASSERT_EQ(w.GetAllowedValues(kLabelPropertyName, allowed), kOk);
    // Initialize gives the label property no list of allowed values, so the base took them from
    // the position labels.
    EXPECT_EQ(allowed, (std::vector<std::string>{"position-1", "position-2", "position-3"}));

    std::string label;
    ASSERT_EQ(w.GetProperty(kLabelPropertyName, label), kOk);
    EXPECT_EQ(label, "position-2");
    ASSERT_EQ(w.SetProperty(kLabelPropertyName, "position-3"), kOk);
    // In the wheel, pos is changed by the "State" handler alone, so writing a label went through
    // that property to the hardware.
    EXPECT_EQ(w.pos, 2);
    EXPECT_EQ(w.SetProperty(kLabelPropertyName, "position-9"), kInvalidPropertyValue);
    EXPECT_EQ(w.SetPosition(3), kInvalidPropertyValue);

    // A later label reaches the "Label" property too.
    ASSERT_EQ(w.SetPositionLabel(0, "Red"), kOk);
    // The new label has to be among the allowed values by now, or this write would be refused like
    // "position-9" above.
    ASSERT_EQ(w.SetProperty(kLabelPropertyName, "Red"), kOk);
    long pos = -1;
    ASSERT_EQ(w.GetPosition(pos), kOk);
    EXPECT_EQ(pos, 0);
    // GetPositionLabel is given no size, so the buffer has the host's full string length.
    char buf[kMaxStrLength];
    ASSERT_EQ(w.GetPositionLabel(0, buf), kOk);
    EXPECT_STREQ(buf, "Red");
    // A label asked for a position that does not exist has a status of its own, unlike a move out
    // of range.
    EXPECT_EQ(w.GetPositionLabel(7, buf), kUnknownPosition);
}

// Stub answers for the camera calls the base leaves open; the test looks only at what the base
// itself does.
class TestCamera : public CCameraBase<TestCamera> {
public:
    int Initialize() override { return kOk; }
    int Shutdown() override { return kOk; }
    void GetName(char* name) const override { name[0] = '\0'; }
    int SnapImage() override { return kOk; }
    const unsigned char* GetImageBuffer() override { return nullptr; }
    int64_t GetImageBufferSize() const override { return 0; }
    unsigned GetImageWidth() const override { return 0; }
    unsigned GetImageHeight() const override { return 0; }
    unsigned GetImageBytesPerPixel() const override { return 1; }
    unsigned GetBitDepth() const override { return 8; }
    unsigned GetNumberOfComponents() const override { return 1; }
    int GetComponentName(unsigned, char*) override { return kOk; }
    int GetBinning() const override { return 1; }
    int SetBinning(int) override { return kOk; }
    int SetExposure(double) override { return kOk; }
    double GetExposure() const override { return 0; }
    int SetROI(unsigned, unsigned, unsigned, unsigned) override { return kOk; }
    int GetROI(unsigned&, unsigned&, unsigned&, unsigned&) override { return kOk; }
    int ClearROI() override { return kOk; }
    int PrepareSequenceAcqusition() override { return kOk; }
    int StartSequenceAcquisition(long, double, bool) override { return kOk; }
    int StopSequenceAcquisition() override { return kOk; }
    bool IsCapturing() override { return false; }
    int IsExposureSequenceable(bool& s) const override { s = false; return kOk; }
};

TEST(HostCameraBase, EndOfSequenceLogsAndTellsTheHost) {
    kyrtest::FakeCore core;
    TestCamera cam;
    EXPECT_EQ(cam.GetType(), DeviceType::Camera);
    cam.SetCallback(&core);
    // Called directly, as no sequence or thread runs here. The callback has to be set first,
    // because both the log line and the notice that the sequence ended go to it.
    cam.OnThreadExiting();
    EXPECT_TRUE(core.Logged("Sequence thread exiting"));
    // Exactly once: the host is told of the end a single time.
    EXPECT_EQ(core.Finished(), 1u);
}

}  // namespace
