// Ruvo capture threads against a camera that stops answering during a long exposure, with a host
// reading video meanwhile (run under ThreadSanitizer too): the camera is reconnected (a new device
// object, opened again, reset, the stream restarted, the reads queued on the new endpoint) and
// video goes on; a camera that is gone for good ends the capture as any stop does, and closes; a
// camera looked for again is found on its port, never another camera of its class.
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
            EXPECT_EQ(GoneExposure(id, 100), KYR_EXP_FAILED);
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

// Two cameras of one class, the first losing its link during a long exposure (its port cycled:
// it is away for a while, and the other camera is first in the list meanwhile). The reconnection
// looks for it on its port: found on the second look when it is back by then, a failure that
// ends the run when it is not; never the other camera.
TEST_F(RuvoConcurrency, ReconnectionFindsTheSameCamera) {
    kyrtest::ScopedTimeScale fast(25.0);
    for (const uint32_t backAfterMs : {500u, 10000u}) {
        const bool back = backAfterMs < 1000;
        SCOPED_TRACE(back ? "back on the second look" : "not back");
        emu::CameraOptions o;
        o.firmwareVersion = kNewFw;
        emu::Camera a = bus->PlugCamera("RuvoUlb", o);
        emu::Camera b = bus->PlugCamera("RuvoUlb", o);
        ASSERT_EQ(KYRGetNumOfConnectedCameras(), 2);
        const int id = IdOf(a.Location());
        ASSERT_EQ(KYROpenCamera(id), KYR_SUCCESS);
        ASSERT_EQ(KYRInitCamera(id), KYR_SUCCESS);
        ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 4000000, KYR_FALSE), KYR_SUCCESS);
        ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
        CCameraBase* cb = Obj(id);
        ASSERT_TRUE(WaitFor([&] { return a.Streaming(); }, 5000));
        a.ClearRequests();
        b.ClearRequests();
        a.ListedAgainAfter(backAfterMs);
        {
            plat::usb::Device link(cb->DriverGUID);
            const int n = link.DeviceCount();
            for (int i = 0; i < n; ++i) {
                if (link.Open(i) && link.Path() == a.Path())
                    break;
            }
            ASSERT_EQ(link.Path(), a.Path());
            ASSERT_TRUE(link.CyclePort());
        }
        if (back) {
            EXPECT_TRUE(
                WaitFor([&] { return linekit::ReopenedAndRestarted(a.Requests()); }, 30000))
                << "not opened again on its port";
            EXPECT_TRUE(cb->IsCaptureRunning());
        } else {
            EXPECT_TRUE(WaitFor([&] { return !cb->IsCaptureRunning(); }, 30000));
            EXPECT_EQ(GoneExposure(id, 100), KYR_EXP_FAILED);
        }
        EXPECT_TRUE(b.Requests().empty()) << "the other camera was opened";
        EXPECT_EQ(KYRCloseCamera(id), KYR_SUCCESS);
        a.Unplug();
        b.Unplug();
        KYRGetNumOfConnectedCameras();
    }
}

}  // namespace
