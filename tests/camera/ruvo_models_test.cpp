// The seven Ruvo classes: each is made by the factory for its product, describes itself as its
// product sheet says, opens, initialises and streams one frame of the full sensor; the classes
// offer no trigger mode and drop a stored hardware-bin flag, whatever the camera could do.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "camera/core/api/ModelFactory.h"
#include "platform/identity/products.h"
#include "platform/settings/settings.h"
#include "ruvo_fixture.h"

namespace {

using ruvotest::RuvoTest;

// One row of expectations for a class, filled by position. Five bools stand side by side, so two
// swapped in a row still compile and only show up as a failed expectation.
struct ModelCase {
    const char* cls;
    const char* product;
    const char* shortName;
    // ddr is checked on the factory's object alone. mini decides two things on the listed and
    // opened camera: it is not reported as USB3, and it has no high speed control.
    bool colour, cooled, ddr, mini, guidePort;
    // exposureMax is in microseconds: 300000000 is 300 s, and 2000000000 is 2000 s, still below
    // the int limit of 2147483647. normalClock holds only once a camera with the newer firmware is
    // initialised; pkg is expected in both usPkg and iMinPkg of a fresh object.
    int exposureMax, normalClock, pkg;
};

// The clock and pkg go in pairs: 37125 with 1440, and 20000 with 780 for the Mini and the two Pro
// classes.
constexpr ModelCase kModels[] = {
    {"CCameraSRuvoUlb", "Oxlen KYRRuvoUlb", "KYRRuvoUlb", false, false, false, false, true,
     300000000, 37125, 1440},
    {"CCameraSRuvoUlb_Mini", "Oxlen KYRRuvoUlb Mini", "KYRRuvoUlb Mini", false, false, false, true,
     true, 2000000000, 20000, 780},
    {"CCameraSRuvoUlb_C", "Oxlen KYRRuvoUlb-Cool", "KYRRuvoUlb-C", false, true, false, false, true,
     2000000000, 37125, 1440},
    {"CCameraSRuvoUlb_Pro", "Oxlen KYRRuvoUlb-Pro", "KYRRuvoUlb-Pro", false, true, true, false,
     true, 2000000000, 20000, 780},
    {"CCameraSRuvoVyr", "Oxlen KYRRuvoVyr", "KYRRuvoVyr", true, false, false, false, true,
     300000000, 37125, 1440},
    {"CCameraSRuvoVyr_C", "Oxlen KYRRuvoVyr-Cool", "KYRRuvoVyr-C", true, true, false, false, true,
     2000000000, 37125, 1440},
    {"CCameraSRuvoVyr_Pro", "Oxlen KYRRuvoVyr-Pro", "KYRRuvoVyr-Pro", true, true, true, false,
     false, 2000000000, 20000, 780},
};
// Compares the two lengths only: a class added to one list alone stops the build, but a differing
// name does not.
static_assert(std::size(kModels) == std::size(ruvotest::kRuvoClasses));

class RuvoModels : public RuvoTest, public ::testing::WithParamInterface<ModelCase> {};

// The first half reads an object made without any camera; the second plugs an emulated one and
// goes through the exported functions. An ASSERT stands where later steps cannot go on without the
// result.
TEST_P(RuvoModels, DescribesOpensInitialisesAndStreams) {
    const ModelCase& m = GetParam();
    const plat::identity::CameraProduct* p = plat::identity::CameraByClass(m.cls);
    ASSERT_NE(p, nullptr);
    // The factory's object for the product id: the class's identity and defaults, the older
    // generation's clock while the firmware is not known.
    std::unique_ptr<CCameraBase> made = kyr::CreateCameraForPid(p->pid);
    ASSERT_NE(made, nullptr) << m.cls << " is not registered";
    EXPECT_EQ(made->iPID, p->pid);
    EXPECT_STREQ(made->szProductName, m.product);
    EXPECT_STREQ(made->szShortName, m.shortName);
    EXPECT_EQ(made->bDDRBuffer.load(), m.ddr);
    EXPECT_EQ(made->iCMOSClk.load(), 74250);
    EXPECT_EQ(made->usPkg.load(), m.pkg);
    EXPECT_EQ(made->iMinPkg.load(), m.pkg);
    EXPECT_EQ(made->iUSBBandwidth.load(), 43272);
    EXPECT_EQ(made->lExposure.load(), 10000u);
    EXPECT_EQ(made->iGain.load(), 200);
    EXPECT_EQ(made->iOffset.load(), 1);
    EXPECT_EQ(made->iFPSPerc.load(), 80);
    EXPECT_TRUE(made->bAutoFPS.load());
    EXPECT_EQ(made->iWB_Red.load(), m.colour ? 60 : 0);
    EXPECT_EQ(made->iWB_Blue.load(), m.colour ? 99 : 0);
    EXPECT_EQ(made->iAutoExpMaxMs.load(), 30000);
    // The factory's object ends here, so the checks below read only what the library makes for the
    // plugged camera.
    made.reset();

    bus->PlugCamera(m.cls);
    // With exactly one camera listed, index 0 below can only be the one just plugged.
    ASSERT_EQ(KYRGetNumOfConnectedCameras(), 1);
    KYR_CAMERA_INFO info{};
    ASSERT_EQ(KYRGetCameraProperty(&info, 0), KYR_SUCCESS);
    EXPECT_STREQ(info.Name, m.product);
    EXPECT_EQ(info.MaxWidth, 1936);
    EXPECT_EQ(info.MaxHeight, 1216);
    EXPECT_EQ(info.IsColor, m.colour ? KYR_TRUE : KYR_FALSE);
    // Monochrome classes report a pattern as well, GR, so IsColor has to be read to tell the two
    // kinds apart.
    EXPECT_EQ(info.BayerPattern, m.colour ? KYR_BAYER_RG : KYR_BAYER_GR);
    // Bins 1 and 2, then the 0 that ends the list.
    EXPECT_EQ(
        (std::vector<int>{info.SupportedBins[0], info.SupportedBins[1], info.SupportedBins[2]}),
        (std::vector<int>{1, 2, 0}));
    EXPECT_DOUBLE_EQ(info.PixelSizeUm, 5.86);
    EXPECT_EQ(info.HasGuidePort, m.guidePort ? KYR_TRUE : KYR_FALSE);
    EXPECT_EQ(info.IsCooled, m.cooled ? KYR_TRUE : KYR_FALSE);
    EXPECT_EQ(info.IsUSB3Camera, m.mini ? KYR_FALSE : KYR_TRUE);
    // Gain counts tenths of a dB: 200 is 20 dB, a factor of 10^(20/20) = 10, so 7.92 electrons per
    // unit at gain 0 become 0.792.
    EXPECT_NEAR(info.ElecPerADU, 7.92 / 10.0, 1e-5);  // at the default gain 200 (20 dB)
    EXPECT_EQ(info.BitDepth, 12);
    std::vector<int> want{KYR_IMG_RAW8, KYR_IMG_RAW16};
    if (m.colour)
        want = {KYR_IMG_RAW8, KYR_IMG_RGB24, KYR_IMG_RAW16, KYR_IMG_Y8};
    // The vectors are compared element by element, so the wanted types are put in ascending order
    // whatever order they are written in above.
    std::sort(want.begin(), want.end());
    EXPECT_EQ(linekit::ImageTypes(info), want);

    // Properties are read by list index, but every call from here on takes the camera's ID.
    const int id = info.CameraID;
    ASSERT_EQ(KYROpenCamera(id), KYR_SUCCESS);
    ASSERT_EQ(KYRInitCamera(id), KYR_SUCCESS);
    int v1 = 0, v2 = 0, v3 = 0, v4 = 0;
    ASSERT_EQ(KYRGetGainOffset(id, &v1, &v2, &v3, &v4), KYR_SUCCESS);
    EXPECT_EQ((std::vector<int>{v1, v2, v3, v4}), (std::vector<int>{10, 27, 240, 90}));
    const std::vector<KYR_CONTROL_CAPS> controls = linekit::Controls(id);
    // Gives the end iterator for a control that is not offered, so a result may be dereferenced
    // only after has() was true.
    auto find = [&](int t) {
        return std::find_if(controls.begin(), controls.end(),
                            [t](const KYR_CONTROL_CAPS& c) { return c.ControlType == t; });
    };
    auto has = [&](int t) { return find(t) != controls.end(); };
    for (int t : {KYR_CTRL_GAIN, KYR_CTRL_EXPOSURE, KYR_CTRL_OFFSET, KYR_CTRL_BANDWIDTH,
                  KYR_CTRL_TEMPERATURE}) {
        EXPECT_TRUE(has(t)) << t;
    }
    for (int t : {KYR_CTRL_GAMMA, KYR_CTRL_HARDWARE_BIN, KYR_CTRL_OVERCLK, KYR_CTRL_PATTERN_ADJUST,
                  KYR_CTRL_ANTI_DEW_HEATER}) {
        EXPECT_FALSE(has(t)) << t;
    }
    EXPECT_EQ(has(KYR_CTRL_HIGH_SPEED_MODE), !m.mini);
    EXPECT_EQ(has(KYR_CTRL_WB_R), m.colour);
    EXPECT_EQ(has(KYR_CTRL_COOLER_ON), m.cooled);
    // An ASSERT, unlike the checks above, because the next line dereferences the iterator found.
    ASSERT_TRUE(has(KYR_CTRL_EXPOSURE));
    EXPECT_EQ(find(KYR_CTRL_EXPOSURE)->MaxValue, m.exposureMax);
    EXPECT_EQ(find(KYR_CTRL_GAIN)->MaxValue, 400);
    int32_t bw = 0;
    // Starts as the opposite of the expected value, so a call that leaves it alone fails the
    // check.
    KYR_BOOL bwAuto = KYR_FALSE;
    ASSERT_EQ(KYRGetControlValue(id, KYR_CTRL_BANDWIDTH, &bw, &bwAuto), KYR_SUCCESS);
    EXPECT_EQ(bw, 80);
    EXPECT_EQ(bwAuto, KYR_TRUE);
    // The emulated camera runs the newer firmware: the class's own clock.
    EXPECT_EQ(Obj(id)->iCMOSClk.load(), m.normalClock);

    // One full frame of video.
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 20000, KYR_FALSE), KYR_SUCCESS);
    ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
    // 1936 * 1216 = 2354176 bytes, one per pixel. No format is set before, so this also relies on
    // initialisation leaving the full sensor at bin 1 in RAW8.
    std::vector<uint8_t> img(1936 * 1216);
    ASSERT_EQ(KYRGetVideoData(id, img.data(), static_cast<int32_t>(img.size()), 10000),
              KYR_SUCCESS);
    // MatchFrame gives the number of the frame the image shows, negative if none fits. The camera
    // is taken from the bus because this test did not keep the one it plugged.
    EXPECT_GE(linekit::MatchFrame(img.data(), 1936, 1216, 0, 0, false, false,
                                  bus->Cameras()[0].NextFrameNumber(), m.colour,
                                  bus->Cameras()[0].Brightness()),
              0);
    ASSERT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
    ASSERT_EQ(KYRCloseCamera(id), KYR_SUCCESS);
}

// Skips the 8 characters of "CCameraS", so "CCameraSRuvoUlb_C" runs as "RuvoUlb_C". The names must
// differ from each other and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(All, RuvoModels, ::testing::ValuesIn(kModels),
                         [](const auto& info) { return std::string(info.param.cls + 8); });

// The FPGA of a Ruvo camera that tells both trigger families (register 28 = 0xC2) still gives no
// trigger mode: the classes have no trigger thread. A stored "HardwareBin" flag is dropped and
// slot 11 refuses it, so a window at bin 2 arrives whole and is binned in software.
TEST_F(RuvoTest, NoTriggerModesAndNoStoredHardwareBin) {
    {
        // The settings are filed under the model's short name, and must be committed before the
        // camera is opened to have an effect there.
        plat::settings::Writer w("KYRRuvoVyr");
        const uint8_t on = 1;
        w.Bytes("HardwareBin", &on, 1);
        ASSERT_TRUE(w.Commit());
    }
    cam = bus->PlugCamera("CCameraSRuvoVyr");
    // Set before the camera is listed and opened, so that opening and initialising already meet
    // this register value.
    cam.PokeFpgaReg(28, 0xC2);
    KYRGetNumOfConnectedCameras();
    const int id = IdOf(cam.Location());
    ASSERT_EQ(KYROpenCamera(id), KYR_SUCCESS);
    ASSERT_EQ(KYRInitCamera(id), KYR_SUCCESS);
    CCameraBase* c = Obj(id);
    EXPECT_FALSE(c->bHardwareBin.load());
    EXPECT_FALSE(c->SetHardwareBin(true));
    // The refused call must also leave the flag as it was, not just return false.
    EXPECT_FALSE(c->bHardwareBin.load());

    KYR_CAMERA_INFO info{};
    ASSERT_EQ(KYRGetCameraPropertyByID(id, &info), KYR_SUCCESS);
    EXPECT_EQ(info.IsTriggerCamera, KYR_FALSE);
    // Walks the trigger modes by value, so it counts on them being consecutive in the enum.
    for (int m = KYR_MODE_TRIG_SOFT_EDGE; m <= KYR_MODE_TRIG_LEVEL_INV; ++m) {
        EXPECT_EQ(KYRSetCameraMode(id, static_cast<KYR_CAMERA_MODE>(m)), KYR_ERROR_INVALID_MODE)
            << m;
    }

    // Width and height are in binned pixels: 160 x 120 at bin 2 needs 320 x 240 from the sensor,
    // which is what the camera must be set to send below.
    ASSERT_EQ(KYRSetROIFormat(id, 160, 120, 2, KYR_IMG_RAW8), KYR_SUCCESS);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 20000, KYR_FALSE), KYR_SUCCESS);
    EXPECT_EQ(cam.FrameWidth(), 320);
    EXPECT_EQ(cam.FrameHeight(), 240);
    int x = 0, y = 0;
    ASSERT_EQ(KYRGetStartPos(id, &x, &y), KYR_SUCCESS);
    ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
    const std::vector<uint8_t> img = FreshImage(id, 160, 120, 1);
    ASSERT_FALSE(img.empty());
    // The start position is in binned pixels and the pattern is looked up in sensor pixels, hence
    // the doubling: a start of 10 is sensor column 20.
    EXPECT_GE(linekit::FindFrame(img, cam.NextFrameNumber(), x * 2, y * 2, 160, 120, 2, false, true,
                                 cam.Brightness()),
              0);
    ASSERT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
}

// Stored values beyond a control's range start at the nearest end of it, not at the model's
// defaults: white balance 0 and 150 start as 1 and 99, a gain of 99999 as the maximum 400.
TEST_F(RuvoTest, StoredValuesBeyondTheControlsStartClamped) {
    {
        plat::settings::Writer w("KYRRuvoVyr");
        w.Dword("WB_Red", 0);
        w.Dword("WB_Blue", 150);
        w.Dword("Gain", 99999);
        // This key feeds the offset control. The expected 0 is the lower end, so the value has to
        // be taken as -1, not as a huge number that would end at the maximum.
        w.Dword("Brightness", 0xFFFFFFFFu);
        ASSERT_TRUE(w.Commit());
    }
    const int id = OpenInit("CCameraSRuvoVyr");
    const std::pair<KYR_CONTROL_TYPE, int> want[] = {
        {KYR_CTRL_WB_R, 1}, {KYR_CTRL_WB_B, 99}, {KYR_CTRL_GAIN, 400}, {KYR_CTRL_OFFSET, 0}};
    for (const auto& [type, value] : want) {
        // -1 is none of the expected values, so a call that succeeds without writing a value is
        // noticed.
        int32_t v = -1;
        KYR_BOOL a = KYR_FALSE;
        ASSERT_EQ(KYRGetControlValue(id, type, &v, &a), KYR_SUCCESS);
        EXPECT_EQ(v, value) << type;
    }
}

}  // namespace
