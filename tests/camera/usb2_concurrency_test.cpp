// The USB 2.0 lines' threads against the callers' threads: the capture thread, the automatic
// exposure thread of each form (one step per run, or a loop) and the frame ring's copy thread
// while a caller changes gain, exposure, white balance, origin and format and a reader takes
// images; stops and closes while all of them run. Run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "usb2_kit.h"

namespace {

using usb2test::Usb2Test;

class Usb2Concurrency : public Usb2Test {};

TEST_F(Usb2Concurrency, SettersReadersAndStopsAgainstTheThreads) {
    enum class End { Stop, Close };
    struct Case {
        const char* cls;
        int w, h;
        End end;
    };
    const Case cases[] = {
        {"CCameraSHirnVyr", 160, 120, End::Stop},  // one-shot steps with white balance
        {"CCameraSNispUlb", 160, 128, End::Close},
        {"CCameraSGorbVyr", 128, 64, End::Stop},  // values applied by the loop
        {"CCameraSDulkVyr", 160, 120, End::Close},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cls);
        const int id = OpenInit(c.cls);
        ASSERT_EQ(KYRSetROIFormat(id, c.w, c.h, 1, KYR_IMG_RAW8), KYR_SUCCESS);
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 5000, KYR_TRUE), KYR_SUCCESS);
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_GAIN, 40, KYR_TRUE), KYR_SUCCESS);
        KYRSetControlValue(id, KYR_CTRL_WB_R, 50, KYR_TRUE);  // colour classes only
        ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
        std::atomic<bool> done{false};
        std::thread setter([&] {
            for (int i = 0; !done.load(); ++i) {
                KYRSetControlValue(id, KYR_CTRL_GAIN, 20 + i % 60,
                                   i % 3 == 0 ? KYR_TRUE : KYR_FALSE);
                KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 2000 + (i % 7) * 1000, KYR_TRUE);
                KYRSetControlValue(id, KYR_CTRL_WB_B, 40 + i % 20, KYR_TRUE);
                if (i % 5 == 4)  // Gorb starts the stream anew for a new origin
                    KYRSetStartPos(id, (i * 8) % 64, (i * 4) % 32);
                // Stops and resumes video (Gorb's stream starts 100 ms after its reads are queued).
                if (i % 40 == 39)
                    KYRSetROIFormat(id, c.w, c.h, 1, KYR_IMG_RAW8);
                plat::Sleep(5);
            }
        });
        {
            linekit::BackgroundReader reader(id, c.w, c.h, 1);
            EXPECT_TRUE(reader.WaitMore(20, 10000));
        }
        if (c.end == End::Stop) {
            EXPECT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
        } else {
            EXPECT_EQ(KYRCloseCamera(id), KYR_SUCCESS);
        }
        done = true;
        setter.join();
        EXPECT_FALSE(cam.Streaming());
        CloseUnplug(id);
    }
}

// During a long single exposure a new format ends it failed, and a close returns at once.
TEST_F(Usb2Concurrency, CloseDuringALongExposure) {
    for (const char* cls : {"CCameraSHirnUlb", "CCameraSNispUlb", "CCameraSGorbVyr"}) {
        SCOPED_TRACE(cls);
        const int id = OpenInit(cls);
        ASSERT_EQ(KYRSetROIFormat(id, 128, 64, 1, KYR_IMG_RAW8), KYR_SUCCESS);
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 40000000, KYR_FALSE), KYR_SUCCESS);
        ASSERT_EQ(KYRStartExposure(id, KYR_FALSE), KYR_SUCCESS);
        ASSERT_TRUE(WaitFor([&] { return cam.LongExpLine(); }, 5000));
        // A new format ends the exposure failed.
        ASSERT_EQ(KYRSetROIFormat(id, 64, 32, 1, KYR_IMG_RAW8), KYR_SUCCESS);
        EXPECT_EQ(WaitExposure(id, 3000), KYR_EXP_FAILED);
        ASSERT_EQ(KYRStartExposure(id, KYR_FALSE), KYR_SUCCESS);
        ASSERT_TRUE(WaitFor([&] { return cam.LongExpLine(); }, 5000));
        const uint64_t t0 = plat::GetTickCount64();
        EXPECT_EQ(KYRCloseCamera(id), KYR_SUCCESS);
        EXPECT_LT(plat::GetTickCount64() - t0, 10000u);  // not the 40 s
        EXPECT_FALSE(cam.LongExpLine());
        cam.Unplug();
    }
}

}  // namespace
