// Per-class capabilities the core honours, with a test class of each kind: a class without a
// trigger thread offers no trigger mode whatever its FPGA could do, and a class whose hardware-bin
// slot never sets the flag drops a stored "HardwareBin" (its frames at bin 2 are then the
// software-binned ones the rest of the class expects).
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "kit_cams.h"
#include "line_kit.h"
#include "platform/settings/settings.h"

namespace {

using linekit::LineTest;

class KitCapabilities : public LineTest {};

TEST_F(KitCapabilities, TriggerModesAndStoredHardwareBinFollowTheClass) {
    for (const bool bare : {false, true}) {
        SCOPED_TRACE(bare ? "class without trigger thread or hardware bin" : "reference class");
        std::optional<kyr::ScopedModelOverride> install;
        if (bare)
            install.emplace(kittest::kClass, [] { return std::make_unique<kittest::BareCam>(); });
        {
            plat::settings::Writer w(kittest::kModel.sheet.shortName);
            const uint8_t on = 1;
            w.Bytes("HardwareBin", &on, 1);
            ASSERT_TRUE(w.Commit());
        }
        const int id = OpenInit(kittest::kClass);
        CCameraBase* c = Obj(id);
        EXPECT_EQ(c->bHardwareBin.load(), !bare);

        // The emulated FPGA has both trigger families.
        KYR_CAMERA_INFO info{};
        ASSERT_EQ(KYRGetCameraPropertyByID(id, &info), KYR_SUCCESS);
        EXPECT_EQ(info.IsTriggerCamera, bare ? KYR_FALSE : KYR_TRUE);
        for (int m = KYR_MODE_TRIG_SOFT_EDGE; m <= KYR_MODE_TRIG_LEVEL_INV; ++m) {
            EXPECT_EQ(KYRSetCameraMode(id, static_cast<KYR_CAMERA_MODE>(m)),
                      bare ? KYR_ERROR_INVALID_MODE : KYR_SUCCESS)
                << m;
        }
        ASSERT_EQ(KYRSetCameraMode(id, KYR_MODE_NORMAL), KYR_SUCCESS);

        // Bin 2: the sensor bins where the flag stays, else the camera sends the whole window
        // and the image road bins it.
        ASSERT_EQ(KYRSetROIFormat(id, 160, 120, 2, KYR_IMG_RAW8), KYR_SUCCESS);
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 20000, KYR_FALSE), KYR_SUCCESS);
        EXPECT_EQ(cam.FrameWidth(), bare ? 320 : 160);
        int x = 0, y = 0;
        ASSERT_EQ(KYRGetStartPos(id, &x, &y), KYR_SUCCESS);
        ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
        // A frame sent just now: FindFrame searches the latest frames only.
        const std::vector<uint8_t> img = FreshImage(id, 160, 120, 1);
        ASSERT_FALSE(img.empty());
        if (bare) {
            EXPECT_GE(linekit::FindFrame(img, cam.NextFrameNumber(), x * 2, y * 2, 160, 120, 2,
                                         false, true),
                      0);
        }
        ASSERT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
        CloseUnplug(id);
    }
}

}  // namespace
