// Ruvo capture threads against a camera that stops answering during a long exposure, with a host
// reading video meanwhile (run under ThreadSanitizer too): the camera is reconnected (a new device
// object, opened again, reset, the stream restarted, the reads queued on the new endpoint) and
// video goes on; a camera that is gone for good ends the capture as any stop does, and closes.
#include <gtest/gtest.h>

#include <vector>

#include "ruvo_fixture.h"

namespace {

using ruvotest::kNewFw;
using ruvotest::kOldFw;

class RuvoConcurrency : public ruvotest::RuvoTest {};

TEST_F(RuvoConcurrency, ReconnectionDuringALongExposure) {
    kyrtest::ScopedTimeScale fast(25.0);
    struct {
        const char* name;
        const char* cls;
        uint8_t firmware;
        int exposureUs;
        bool gone;
    } const cases[] = {{"NotAnswering", "CCameraSRuvoUlb", kNewFw, 4000000, false},
                       {"Unplugged", "CCameraSRuvoVyr_C", kOldFw, 600000, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int id = OpenInit(c.cls, false, c.firmware);
        const bool colour = cam.Model().colour;
        ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, c.exposureUs, KYR_FALSE), KYR_SUCCESS);
        int x = 0, y = 0;
        ASSERT_EQ(KYRGetStartPos(id, &x, &y), KYR_SUCCESS);
        ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
        ASSERT_FALSE(NextImage(id, 320, 240, 1, 60000).empty());
        CCameraBase* cb = Obj(id);
        if (c.gone) {
            {
                linekit::BackgroundReader reader(id, 320, 240, 1);
                cam.Unplug();
                ASSERT_TRUE(WaitFor([&] { return !cb->IsCaptureRunning(); }, 30000));
            }
            // The normal end of a capture: the automatic exposure thread stopped, nothing counted
            // as dropped, the exposure failed; then a clean close.
            EXPECT_FALSE(cb->thrSetGainExp.IsActive());
            int dropped = -1;
            ASSERT_EQ(KYRGetDroppedFrames(id, &dropped), KYR_SUCCESS);
            EXPECT_EQ(dropped, 0);
            EXPECT_EQ(WaitExposure(id, 100), KYR_EXP_FAILED);
            EXPECT_EQ(KYRCloseCamera(id), KYR_SUCCESS);
            continue;
        }
        {
            linekit::BackgroundReader reader(id, 320, 240, 1);
            cam.ClearRequests();
            cam.RefuseControl(1, REQ_GET_FW_VERSION);  // the probe of the empty pass
            cam.Stall(true);                           // nothing comes until the device is reset
            EXPECT_TRUE(
                WaitFor([&] { return linekit::ReopenedAndRestarted(cam.Requests()); }, 30000))
                << "not opened again and restarted";
            EXPECT_TRUE(reader.WaitMore(1, 60000));
        }
        const std::vector<uint8_t> img = NextImage(id, 320, 240, 1, 60000);
        ASSERT_FALSE(img.empty());
        EXPECT_GE(linekit::MatchFrame(img.data(), 320, 240, x, y, false, false,
                                      cam.NextFrameNumber(), colour, cam.Brightness()),
                  0);
        EXPECT_TRUE(cb->IsCaptureRunning());
        CloseUnplug(id);
    }
}

}  // namespace
