// The seven Fluv classes: each is made by the factory for its product, describes itself as its
// product sheet says, opens, initialises and streams one frame of the full sensor.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "camera/core/api/ModelFactory.h"
#include "fluv_fixture.h"
#include "platform/identity/products.h"

namespace {

using fluvtest::FluvTest;

// One row of expectations for a class. The class name finds the product, plugs the emulated camera
// and names the test case; the four flags choose between the expected values in the test body.
struct ModelCase {
    const char* cls;
    const char* product;
    const char* shortName;
    bool colour, cooled, ddr, usb3Camera;
};

// The flags are positional, in the order colour, cooled, ddr, usb3Camera, so swapping two still
// compiles. Only the Mini row clears the last one, and only the two Pro rows set ddr.
constexpr ModelCase kModels[] = {
    {"CCameraSFluvUlb", "Oxlen KYRFluvUlb", "KYRFluvUlb", false, false, false, true},
    {"CCameraSFluvUlb_Mini", "Oxlen KYRFluvUlb Mini", "KYRFluvUlb Mini", false, false, false,
     false},
    {"CCameraSFluvUlb_C", "Oxlen KYRFluvUlb-Cool", "KYRFluvUlb-C", false, true, false, true},
    {"CCameraSFluvUlb_Pro", "Oxlen KYRFluvUlb-Pro", "KYRFluvUlb-Pro", false, true, true, true},
    {"CCameraSFluvVyr", "Oxlen KYRFluvVyr", "KYRFluvVyr", true, false, false, true},
    {"CCameraSFluvVyr_C", "Oxlen KYRFluvVyr-Cool", "KYRFluvVyr-C", true, true, false, true},
    {"CCameraSFluvVyr_Pro", "Oxlen KYRFluvVyr-Pro", "KYRFluvVyr-Pro", true, true, true, true},
};
// Compares only the number of rows, so a class added to the fixture's list without a row here
// stops the build, while a misspelt name shows up only when the test runs.
static_assert(std::size(kModels) == std::size(fluvtest::kFluvClasses));

class FluvModels : public FluvTest, public ::testing::WithParamInterface<ModelCase> {};

// Checks a bare factory object first, with no camera plugged in, then the same class through the
// exported functions on an emulated camera. ASSERT guards the steps that later ones depend on,
// such as the product pointer and the camera id.
TEST_P(FluvModels, DescribesOpensInitialisesAndStreams) {
    const ModelCase& m = GetParam();
    const plat::identity::CameraProduct* p = plat::identity::CameraByClass(m.cls);
    ASSERT_NE(p, nullptr);
    // The factory's object for the product id: the class's identity and defaults.
    std::unique_ptr<CCameraBase> made = kyr::CreateCameraForPid(p->pid);
    ASSERT_NE(made, nullptr) << m.cls << " is not registered";
    EXPECT_EQ(made->iPID, p->pid);
    EXPECT_EQ(made->iVID, plat::identity::kVendorId);
    EXPECT_TRUE(made->DriverGUID == plat::identity::DriverInterfaceOf(*p));
    EXPECT_STREQ(made->szProductName, m.product);
    EXPECT_STREQ(made->szShortName, m.shortName);
    EXPECT_EQ(made->bDDRBuffer.load(), m.ddr);
    // Defaults before any setting is applied. With the line time taken as package * 1000 / clock,
    // as in the concurrency test, DDR gives 218000 / 20000 = 10.9 and the others 203000 / 9281,
    // about 21.87.
    EXPECT_EQ(made->iCMOSClk.load(), m.ddr ? 20000 : 9281);
    EXPECT_EQ(made->usPkg.load(), m.ddr ? 218 : 203);
    made.reset();

    bus->PlugCamera(m.cls);
    // Exactly one camera must be found before index 0 is read below.
    ASSERT_EQ(KYRGetNumOfConnectedCameras(), 1);
    KYR_CAMERA_INFO info{};
    ASSERT_EQ(KYRGetCameraProperty(&info, 0), KYR_SUCCESS);
    EXPECT_STREQ(info.Name, m.product);
    EXPECT_EQ(info.MaxWidth, 1936);
    EXPECT_EQ(info.MaxHeight, 1096);
    EXPECT_EQ(info.IsColor, m.colour ? KYR_TRUE : KYR_FALSE);
    EXPECT_EQ(info.BayerPattern, KYR_BAYER_RG);
    EXPECT_EQ(info.SupportedBins[0], 1);
    EXPECT_EQ(info.SupportedBins[1], 2);
    // A zero entry ends the list of bins.
    EXPECT_EQ(info.SupportedBins[2], 0);
    EXPECT_DOUBLE_EQ(info.PixelSizeUm, 2.9);
    EXPECT_EQ(info.HasGuidePort, KYR_TRUE);
    EXPECT_EQ(info.IsCooled, m.cooled ? KYR_TRUE : KYR_FALSE);
    EXPECT_EQ(info.IsUSB3Camera, m.usb3Camera ? KYR_TRUE : KYR_FALSE);
    // 20 dB is a factor of 10^(20/20) = 10, hence 0.3584.
    EXPECT_NEAR(info.ElecPerADU, 3.584 / 10.0, 1e-5);  // at the default gain 200 (20 dB)
    EXPECT_EQ(info.BitDepth, 12);
    std::vector<int> types;
    for (KYR_IMG_TYPE t : info.SupportedImageTypes) {
        if (t == KYR_IMG_END)
            break;
        types.push_back(t);
    }
    std::vector<int> want{KYR_IMG_RAW8, KYR_IMG_RAW16};
    if (m.colour)
        want = {KYR_IMG_RAW8, KYR_IMG_RGB24, KYR_IMG_RAW16, KYR_IMG_Y8};
    // Both lists are sorted because the order of the types does not matter; a missing, extra or
    // repeated type still fails.
    std::sort(types.begin(), types.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(types, want);

    const int id = info.CameraID;
    ASSERT_EQ(KYROpenCamera(id), KYR_SUCCESS);
    ASSERT_EQ(KYRInitCamera(id), KYR_SUCCESS);
    int v1 = 0, v2 = 0, v3 = 0, v4 = 0;
    ASSERT_EQ(KYRGetGainOffset(id, &v1, &v2, &v3, &v4), KYR_SUCCESS);
    EXPECT_EQ((std::vector<int>{v1, v2, v3, v4}), (std::vector<int>{10, 18, 300, 75}));
    int n = 0;
    ASSERT_EQ(KYRGetNumOfControls(id, &n), KYR_SUCCESS);
    std::vector<int> controls;
    for (int i = 0; i < n; ++i) {
        KYR_CONTROL_CAPS caps{};
        ASSERT_EQ(KYRGetControlCaps(id, i, &caps), KYR_SUCCESS);
        controls.push_back(caps.ControlType);
    }
    auto has = [&](int t) {
        return std::find(controls.begin(), controls.end(), t) != controls.end();
    };
    for (int t : {KYR_CTRL_GAIN, KYR_CTRL_EXPOSURE, KYR_CTRL_OFFSET, KYR_CTRL_BANDWIDTH,
                  KYR_CTRL_HIGH_SPEED_MODE, KYR_CTRL_TEMPERATURE}) {
        EXPECT_TRUE(has(t)) << t;
    }
    // Must be absent from every class, the cooled ones included.
    for (int t : {KYR_CTRL_GAMMA, KYR_CTRL_HARDWARE_BIN, KYR_CTRL_OVERCLK, KYR_CTRL_PATTERN_ADJUST,
                  KYR_CTRL_ANTI_DEW_HEATER}) {
        EXPECT_FALSE(has(t)) << t;
    }
    // Comparing with the flag checks both directions: present where the row says so, absent
    // elsewhere.
    EXPECT_EQ(has(KYR_CTRL_WB_R), m.colour);
    EXPECT_EQ(has(KYR_CTRL_COOLER_ON), m.cooled);
    KYR_CAMERA_INFO opened{};
    ASSERT_EQ(KYRGetCameraPropertyByID(id, &opened), KYR_SUCCESS);
    EXPECT_EQ(opened.IsTriggerCamera, KYR_TRUE);  // the emulated FPGA has both trigger families

    // One full frame of video.
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 20000, KYR_FALSE), KYR_SUCCESS);
    ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
    // One byte per pixel, 2121856 in all. No format is set beforehand, so this relies on
    // initialisation leaving the full sensor in an 8-bit format.
    std::vector<uint8_t> img(1936 * 1096);
    ASSERT_EQ(KYRGetVideoData(id, img.data(), static_cast<int32_t>(img.size()), 10000),
              KYR_SUCCESS);
    // A negative result means that no frame's pattern matched. The start is 0, 0 with no flips,
    // and the emulated camera comes from the bus because this test plugs it there itself.
    const int64_t f = fluvtest::MatchFrame(img.data(), 1936, 1096, 0, 0, false, false,
                                           bus->Cameras()[0].NextFrameNumber(), m.colour);
    EXPECT_GE(f, 0);
    ASSERT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
    ASSERT_EQ(KYRCloseCamera(id), KYR_SUCCESS);
}

// Skipping 8 characters drops "CCameraS", so "CCameraSFluvUlb_Pro" becomes "FluvUlb_Pro".
// GoogleTest wants unique names of letters, digits and underscores, which rules out the product
// names with their spaces and hyphens.
INSTANTIATE_TEST_SUITE_P(All, FluvModels, ::testing::ValuesIn(kModels),
                         [](const auto& info) { return std::string(info.param.cls + 8); });

}  // namespace
