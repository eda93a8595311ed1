// Module registry and the registry-backed module exports; thread base; metadata.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "host/DeviceUtils.h"
#include "host/Metadata.h"
#include "host/ModuleInterface.h"
#include "host/ThreadBase.h"
#include "platform/os/sync.h"

using namespace mmhost;

namespace {

// The registry is state shared by the whole process, so it is emptied both before and after each
// test: every test starts from the same two devices at indexes 0 and 1, and leaves none behind for
// other tests.
class HostRegistry : public ::testing::Test {
protected:
    void SetUp() override {
        ClearDeviceRegistry();
        RegisterDevice("MM_KYRCam", DeviceType::Camera, "Oxlen KYR camera");
        RegisterDevice("MM_PLQ", DeviceType::State, "Oxlen PLQ filter wheel");
    }
    void TearDown() override { ClearDeviceRegistry(); }
};

TEST_F(HostRegistry, ListsDevicesInRegistrationOrder) {
    EXPECT_EQ(GetModuleVersion(), 10);
    EXPECT_EQ(GetDeviceInterfaceVersion(), 67);
    ASSERT_EQ(GetNumberOfDevices(), 2u);
    char name[64];
    ASSERT_TRUE(GetDeviceName(0, name, sizeof(name)));
    EXPECT_STREQ(name, "MM_KYRCam");
    ASSERT_TRUE(GetDeviceName(1, name, sizeof(name)));
    EXPECT_STREQ(name, "MM_PLQ");
    int type = 0;
    ASSERT_TRUE(GetDeviceType("MM_PLQ", &type));
    // The type crosses the export as a plain int, so the test pins the numbers themselves: 4 for
    // State here, 2 for Camera below.
    EXPECT_EQ(type, 4);
    ASSERT_TRUE(GetDeviceType("MM_KYRCam", &type));
    EXPECT_EQ(type, 2);
    char desc[64];
    ASSERT_TRUE(GetDeviceDescription("MM_PLQ", desc, sizeof(desc)));
    EXPECT_STREQ(desc, "Oxlen PLQ filter wheel");

    // Registering again replaces, it does not add.
    RegisterDevice("MM_PLQ", DeviceType::State, "other");
    EXPECT_EQ(GetNumberOfDevices(), 2u);
    ASSERT_TRUE(GetDeviceDescription("MM_PLQ", desc, sizeof(desc)));
    EXPECT_STREQ(desc, "other");
}

TEST_F(HostRegistry, LookupsAreBoundedAndExact) {
    char name[16];
    // The fill shows that a refused lookup leaves the caller's buffer untouched, without even a
    // terminator at its start.
    std::memset(name, '#', sizeof(name));
    EXPECT_FALSE(GetDeviceName(2, name, sizeof(name)));  // past the device count
    EXPECT_EQ(name[0], '#');
    EXPECT_FALSE(GetDeviceName(0, name, 9));  // "MM_KYRCam" needs 10 bytes
    EXPECT_EQ(name[0], '#');
    EXPECT_TRUE(GetDeviceName(0, name, 10));
    EXPECT_STREQ(name, "MM_KYRCam");
    EXPECT_FALSE(GetDeviceName(0, nullptr, 10));

    int type = -7;
    // Near misses: wrong case, a trailing space, the last letter missing, and no text. A name must
    // match as a whole.
    for (const char* bad : {"mm_kyrcam", "MM_KYRCam ", "MM_KYRCa", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(GetDeviceType(bad, &type));
    }
    EXPECT_FALSE(GetDeviceType(nullptr, &type));
    EXPECT_FALSE(GetDeviceType("MM_PLQ", nullptr));
    // Still the starting value, so none of the refused lookups wrote to the output.
    EXPECT_EQ(type, -7);
    char desc[8];
    EXPECT_FALSE(GetDeviceDescription("MM_KYRCam", desc, sizeof(desc)));  // does not fit
    EXPECT_FALSE(GetDeviceDescription(nullptr, desc, sizeof(desc)));
}

TEST(HostDeviceUtils, CopyTextIsBounded) {
    char buf[4] = {'x', 'x', 'x', 'x'};
    // A text that is too long is cut to three characters plus the terminator, and false reports
    // the cut.
    EXPECT_FALSE(CopyText(buf, sizeof(buf), "abcdef"));
    EXPECT_STREQ(buf, "abc");
    EXPECT_TRUE(CopyText(buf, sizeof(buf), "abc"));
    // A null source fails too, but empties the buffer instead of leaving the old "abc" in it.
    EXPECT_FALSE(CopyText(buf, sizeof(buf), nullptr));
    EXPECT_STREQ(buf, "");
}

TEST(HostMetadata, RoundTripsAwkwardTexts) {
    Metadata md;
    md.PutTag("Camera", "MM_KYRCam");
    md.PutTag("Binning", "2");
    // The key and value hold the characters that structure the text form ('=', newline,
    // backslash), so they come back equal only if they are escaped.
    md.PutTag("odd=key\\", "line\nbreak = and \\ back");
    Metadata back;
    ASSERT_TRUE(back.Deserialize(md.Serialize().c_str()));
    EXPECT_EQ(back.Tags(), md.Tags());
    EXPECT_FALSE(back.Deserialize("novalue\n"));
    // The failed parse also dropped the three tags read before it.
    EXPECT_TRUE(back.Tags().empty());
    EXPECT_FALSE(back.Deserialize("a=b"));  // unterminated line
    EXPECT_FALSE(back.Deserialize("a=\\x\n"));
}

class CountingThread : public ThreadBase {
public:
    // Joined here and not left to the base: Body uses go and runs, which are destroyed before the
    // base's destructor runs.
    ~CountingThread() override { Join(); }
    // Stays set once set: the second run in the test below passes its Wait without another Set.
    plat::Event go{true, false};
    std::atomic<int> runs{0};

protected:
    int Body() override {
        go.Wait();
        return ++runs;
    }
};

TEST(HostThreadConcurrency, StartRefusedWhileRunningAndRestartsAfterJoin) {
    CountingThread t;
    ASSERT_EQ(t.Start(), kOk);
    // Not a race: Body cannot return before go is set, so the thread is surely still running here
    // and at the second Start.
    EXPECT_TRUE(t.IsRunning());
    EXPECT_EQ(t.Start(), kErr);
    t.go.Set();
    t.Join();
    EXPECT_FALSE(t.IsRunning());
    EXPECT_EQ(t.ExitCode(), 1);
    ASSERT_EQ(t.Start(), kOk);  // joins nothing new: the last thread already ended
    t.Join();
    EXPECT_EQ(t.ExitCode(), 2);
    t.Join();  // twice is harmless
}

}  // namespace
