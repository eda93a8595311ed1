// ThreadCtrl, the logger, capture stop, and calls racing a close (run under TSan as well).
#include <thread>

#include "camera/core/Logger.h"
#include "camera/core/object/ThreadCtrl.h"
#include "core_fixture.h"

namespace {

// Thread bodies for ThreadCtrl. Start hands its pointer to the body as p, so the test and the
// thread share the two flags and the event of one Body. Each test declares its Body before the
// ThreadCtrl, so the Body is destroyed last and a thread that is still finishing never touches a
// dead object.
struct Body {
    static void Loop(std::atomic<bool>* run, void* p) {
        static_cast<Body*>(p)->entered = true;
        while (*run) plat::Sleep(1);
    }
    static void Once(std::atomic<bool>*, void* p) { static_cast<Body*>(p)->entered = true; }
    // Ignores the run flag until released.
    static void Stubborn(std::atomic<bool>*, void* p) {
        auto* b = static_cast<Body*>(p);
        b->entered = true;
        while (!b->release) plat::Sleep(1);
    }
    // Blocks on an event that only the stop's wake call sets.
    static void Blocked(std::atomic<bool>*, void* p) {
        auto* b = static_cast<Body*>(p);
        b->entered = true;
        b->ev.Wait();
    }
    // Set on the new thread. Tests poll it so that a stop meets a body that has really begun, not
    // one that is still starting.
    std::atomic<bool> entered{false};
    std::atomic<bool> release{false};
    plat::Event ev;
};

class CoreThreadConcurrency : public ::testing::Test {
protected:
    // The logger writes nothing while this global is off, and these tests check log texts.
    // TearDown switches it off again so that later tests start quiet.
    void SetUp() override { g_bDebugPrint = true; }
    void TearDown() override { g_bDebugPrint = false; }
    // Sleeps and tick counts in these tests go through plat and its scaled clock, so a figure such
    // as 5000 below is scaled milliseconds, not wall time.
    kyrtest::ScopedTimeScale scale{50.0};
    kyrtest::LogCapture log;
};

TEST_F(CoreThreadConcurrency, StartStopAndStates) {
    Body b;
    ThreadCtrl t;
    // No function has been set yet, so Start must refuse and say why in the log.
    EXPECT_FALSE(t.Start(&b));
    EXPECT_TRUE(log.Contains("[ThreadCtrl::Start]: pointer is not assigned\n"));
    t.Stop();  // never started: returns at once, says nothing
    EXPECT_FALSE(log.Contains("WaitForSingleObject"));

    ASSERT_TRUE(t.SetFunc(&Body::Loop));
    ASSERT_TRUE(t.Start(&b));
    EXPECT_TRUE(t.IsRunRequested());
    EXPECT_FALSE(t.SetFunc(&Body::Once));  // refused while asked to run
    while (!t.IsRunning()) plat::Sleep(1);
    // Emptied here so that the message checked below can only come from the second Start.
    log.Clear();
    EXPECT_FALSE(t.Start(&b));
    EXPECT_TRUE(log.Contains("thread is already running\n"));
    // Stop withdraws the run flag, which lets Loop return. The > and < lines mark the beginning
    // and the end of the wait for it.
    t.Stop();
    EXPECT_FALSE(t.IsActive());
    EXPECT_TRUE(log.Contains("WaitForSingleObject >\n"));
    EXPECT_TRUE(log.Contains("WaitForSingleObject <\n"));
    EXPECT_TRUE(log.Contains("My Thr exit\n"));

    // A body that returns by itself passes through the same end and can be started again.
    ASSERT_TRUE(t.SetFunc(&Body::Once));
    for (int i = 0; i < 3; ++i) {
        // Reset in each round, otherwise the value left by the first run would satisfy the check
        // for the next two.
        b.entered = false;
        // Once IsActive has turned false, the next Start must succeed at once, with no Stop in
        // between.
        ASSERT_TRUE(t.Start(&b));
        while (t.IsActive()) plat::Sleep(1);
        EXPECT_TRUE(b.entered.load());
    }
}

TEST_F(CoreThreadConcurrency, StopGivesUpAfterFiveSecondsButTheObjectWaits) {
    Body b;
    {
        ThreadCtrl t;
        t.SetFunc(&Body::Stubborn);
        ASSERT_TRUE(t.Start(&b));
        while (!b.entered) plat::Sleep(1);
        // Taken only after the body has entered, so the time measured is that of Stop and not of
        // the thread's start.
        const uint64_t start = plat::GetTickCount64();
        t.Stop();
        EXPECT_GE(plat::GetTickCount64() - start, 5000u);
        EXPECT_TRUE(t.IsRunning());  // left running, reported
        EXPECT_TRUE(log.Contains("WaitForSingleObject <\n"));
        // Stubborn ignores the run flag, so without this the destructor at the end of the block
        // would wait for ever.
        b.release = true;
    }  // the destructor waits for the body
    EXPECT_TRUE(b.release.load());
}

TEST_F(CoreThreadConcurrency, StopWakesABlockedBody) {
    Body b;
    ThreadCtrl t;
    t.SetFunc(&Body::Blocked);
    ASSERT_TRUE(t.Start(&b));
    while (!b.entered) plat::Sleep(1);
    // Blocked never looks at the run flag. Only the callback given to Stop sets the event, so
    // without it the body would stay in Wait and IsActive would still be true afterwards.
    t.Stop([&] { b.ev.Set(); });
    EXPECT_FALSE(t.IsActive());
}

TEST_F(CoreThreadConcurrency, LoggerFormatAndLimit) {
    log.Clear();
    DebugPrintf("Fn", "value %d\n", 42);
    EXPECT_EQ(log.Text(), "[Fn]: value 42\n");
    log.Clear();
    const std::string longText(300, 'x');
    DebugPrintf("Fn", "%s", longText.c_str());
    // The limit of 255 characters includes the prefix: "[Fn]: " takes 6, so 249 of the 300 x
    // remain.
    EXPECT_EQ(log.Text(), "[Fn]: " + std::string(255 - 6, 'x'));
    log.Clear();
    g_bDebugPrint = false;
    DebugPrintf("Fn", "quiet\n");
    EXPECT_EQ(log.Text(), "");
}

class CoreCaptureConcurrency : public CoreTest {};

TEST_F(CoreCaptureConcurrency, StopEndsACaptureThreadBlockedInABulkRead) {
    // Has to come before PlugAndOpen, because the factory passes opts to the model at the moment
    // it builds it.
    opts.blockInBulkRead = true;
    const int id = PlugAndOpen("CCameraSFluvVyr");
    TestModel* cam = last;
    ASSERT_EQ(KYRInitCamera(id), KYR_SUCCESS);
    ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
    while (!cam->inRead) plat::Sleep(1);
    ASSERT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
    EXPECT_FALSE(cam->IsCaptureRunning());
    // Closing during such a read also ends it before the object goes.
    ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
    EXPECT_EQ(KYRCloseCamera(id), KYR_SUCCESS);
    // The object must already be gone when the close returns, although no stop was called for the
    // second capture.
    EXPECT_EQ(TestModel::Alive().load(), 0);
}

// Five threads keep calling the API on one ID while the test thread closes, opens and finally
// unplugs the camera. A call may succeed or find the camera closed or gone; any code outside its
// list is counted.
TEST_F(CoreCaptureConcurrency, CallsRacingACloseWaitAndFindTheCameraClosed) {
    const int id = PlugAndOpen("CCameraSFluvVyr");
    ASSERT_EQ(KYRInitCamera(id), KYR_SUCCESS);
    ASSERT_EQ(KYRSetROIFormat(id, 32, 32, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    std::atomic<bool> stop{false};
    std::atomic<int> unexpected{0};
    auto allowed = [&](KYR_ERROR_CODE s, std::initializer_list<KYR_ERROR_CODE> ok) {
        for (KYR_ERROR_CODE o : ok) {
            if (s == o) return;
        }
        ++unexpected;
    };
    using C = std::initializer_list<KYR_ERROR_CODE>;
    // CAMERA_CLOSED fits the gap between a close and the next open, INVALID_ID the time after the
    // unplug.
    const C common{KYR_SUCCESS, KYR_ERROR_CAMERA_CLOSED, KYR_ERROR_INVALID_ID};
    std::vector<std::thread> callers;
    callers.emplace_back([&] {
        int32_t v;
        KYR_BOOL a;
        while (!stop) allowed(KYRGetControlValue(id, KYR_CTRL_GAIN, &v, &a), common);
    });
    callers.emplace_back([&] {
        int n = 0;
        while (!stop) allowed(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 1000 + (++n % 100), KYR_FALSE), common);
    });
    callers.emplace_back([&] {
        int w, h, b;
        KYR_IMG_TYPE t;
        while (!stop) allowed(KYRGetROIFormat(id, &w, &h, &b, &t), common);
    });
    callers.emplace_back([&] {
        // Room for one RAW8 frame of the 32 x 32 format set above. The rounds below do not set
        // that format again after reopening, so BUFFER_TOO_SMALL is accepted as well.
        unsigned char buf[32 * 32];
        while (!stop) {
            allowed(KYRGetVideoData(id, buf, sizeof buf, 0),
                    {KYR_SUCCESS, KYR_ERROR_CAMERA_CLOSED, KYR_ERROR_INVALID_ID, KYR_ERROR_TIMEOUT,
                     KYR_ERROR_BUFFER_TOO_SMALL});
        }
    });
    callers.emplace_back([&] {
        while (!stop) {
            allowed(KYRStartVideoCapture(id), {KYR_SUCCESS, KYR_ERROR_CAMERA_CLOSED, KYR_ERROR_INVALID_ID,
                                               KYR_ERROR_GENERAL});
            allowed(KYRStopVideoCapture(id), common);
        }
    });
    for (int round = 0; round < 5; ++round) {
        plat::Sleep(20);
        ASSERT_EQ(KYRCloseCamera(id), KYR_SUCCESS);
        plat::Sleep(5);
        ASSERT_EQ(KYROpenCamera(id), KYR_SUCCESS);
        ASSERT_EQ(KYRInitCamera(id), KYR_SUCCESS);
    }
    // Discovery closes the camera that went away while the calls run; its ID is then gone.
    bus->Cameras()[0].Unplug();
    EXPECT_EQ(KYRGetNumOfConnectedCameras(), 0);
    // Leaves the callers running for a while on an ID that no longer exists.
    plat::Sleep(20);
    stop = true;
    for (std::thread& t : callers) t.join();
    EXPECT_EQ(unexpected.load(), 0);
    int32_t v;
    KYR_BOOL a;
    EXPECT_EQ(KYRGetControlValue(id, KYR_CTRL_GAIN, &v, &a), KYR_ERROR_INVALID_ID);
    // With the callers joined, no lock of this ID may still count a waiter; a leftover would mean
    // that a call left without giving up its place.
    for (int k = 0; k < plat::IdLockSet::kLocksPerId; ++k) {
        EXPECT_EQ(kyr::Table().CallLocks.Waiters(id, k), 0);
    }
}

}  // namespace
