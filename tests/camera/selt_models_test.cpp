// The six Selt and two Klev classes: each is made by the factory for its product, describes itself
// as its product sheet says, and runs end to end through the exports on the emulated camera
// (region, video of the window's pattern, a single and a long exposure, the soft trigger where the
// class has a trigger thread, else the trigger modes refused).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "camera/core/api/ModelFactory.h"
#include "platform/identity/products.h"
#include "selt_fixture.h"

namespace {

using linekit::EndToEndCase;
using selttest::SeltTest;

// One class with the values it must show. The first test below checks each row twice: on a bare
// object from the factory, and through the exports once the camera is plugged in.
struct ModelCase {
    const char* cls;
    const char* product;
    const char* shortName;
    bool colour, cooled, ddr;
    // What the object holds before any camera is opened, not the running values: a CCameraSSeltUlb
    // starts at 6750 and 420 here, while the timing tests see 27000 and 419 once a full-size 8-bit
    // format is set.
    int clock, pkg;
};

constexpr ModelCase kModels[] = {
    {"CCameraSSeltUlb", "Oxlen KYRSeltUlb", "KYRSeltUlb", false, false, false, 6750, 420},
    {"CCameraSSeltUlb_C", "Oxlen KYRSeltUlb-Cool", "KYRSeltUlb-C", false, true, false, 6750, 420},
    {"CCameraSSeltUlb_Pro", "Oxlen KYRSeltUlb-Pro", "KYRSeltUlb-Pro", false, true, true, 20000,
     312},
    {"CCameraSSeltVyr", "Oxlen KYRSeltVyr", "KYRSeltVyr", true, false, false, 6750, 420},
    {"CCameraSSeltVyr_C", "Oxlen KYRSeltVyr-Cool", "KYRSeltVyr-C", true, true, false, 6750, 420},
    {"CCameraSSeltVyr_Pro", "Oxlen KYRSeltVyr-Pro", "KYRSeltVyr-Pro", true, true, true, 20000, 312},
    {"CCameraSKlevUlb", "Oxlen KYRKlevUlb", "KYRKlevUlb", false, false, false, 20000, 173},
    {"CCameraSKlevUlb_Pro", "Oxlen KYRKlevUlb Pro", "KYRKlevUlb Pro", false, true, true, 20000,
     173},
};

class SeltKlevModels : public SeltTest, public ::testing::WithParamInterface<ModelCase> {};

// The order matters: the factory object is checked first without a camera, then the properties are
// read from the closed camera, and what depends on the opened device comes after KYRInitCamera.
TEST_P(SeltKlevModels, DescribesItself) {
    const ModelCase& m = GetParam();
    // Picks the expected values by family: any class without this prefix is taken for a Klev, so a
    // third line added to the table would need its own branch.
    const bool selt = std::string(m.cls).starts_with("CCameraSSelt");
    const plat::identity::CameraProduct* p = plat::identity::CameraByClass(m.cls);
    ASSERT_NE(p, nullptr);
    std::unique_ptr<CCameraBase> made = kyr::CreateCameraForPid(p->pid);
    ASSERT_NE(made, nullptr) << m.cls << " is not registered";
    EXPECT_EQ(made->iPID, p->pid);
    EXPECT_STREQ(made->szProductName, m.product);
    EXPECT_STREQ(made->szShortName, m.shortName);
    EXPECT_EQ(made->bDDRBuffer.load(), m.ddr);
    EXPECT_EQ(made->iCMOSClk.load(), m.clock);
    EXPECT_EQ(made->usPkg.load(), m.pkg);
    EXPECT_EQ(made->iMinPkg.load(), m.pkg);
    EXPECT_EQ(made->iUSBBandwidth.load(), selt ? 385000 : 390000);
    EXPECT_EQ(made->lExposure.load(), 10000u);
    EXPECT_EQ(made->iGain.load(), selt ? 210 : 200);
    EXPECT_EQ(made->iOffset.load(), selt ? 10 : 1);
    // Both families start at 80; a Selt on a USB 3.0 host takes the 60 of the next line only in
    // InitCamera.
    EXPECT_EQ(made->iFPSPerc.load(), 80);
    EXPECT_EQ(made->iFPSPercUSB3.load(), selt ? 60 : 80);
    EXPECT_EQ(made->iAutoGainMax.load(), selt ? 255 : 310);
    // A mono class must leave both white balance values at 0.
    EXPECT_EQ(made->iWB_Red.load(), m.colour ? 70 : 0);
    EXPECT_EQ(made->iWB_Blue.load(), m.colour ? 90 : 0);
    // Ends the factory's object before the same class is plugged in, so the checks below concern
    // only the camera reached through the exports.
    made.reset();

    bus->PlugCamera(m.cls);
    ASSERT_EQ(KYRGetNumOfConnectedCameras(), 1);
    KYR_CAMERA_INFO info{};
    ASSERT_EQ(KYRGetCameraProperty(&info, 0), KYR_SUCCESS);
    EXPECT_STREQ(info.Name, m.product);
    EXPECT_EQ(info.MaxWidth, selt ? 3096 : 1608);
    EXPECT_EQ(info.MaxHeight, selt ? 2080 : 1104);
    EXPECT_EQ(info.IsColor, m.colour ? KYR_TRUE : KYR_FALSE);
    EXPECT_EQ(info.IsCooled, m.cooled ? KYR_TRUE : KYR_FALSE);
    EXPECT_EQ(info.BitDepth, selt ? 14 : 12);
    EXPECT_DOUBLE_EQ(info.PixelSizeUm, selt ? 2.4 : 9.0);
    EXPECT_EQ(info.SupportedBins[0], 1);
    EXPECT_EQ(info.SupportedBins[1], 2);
    // Klev bins by 1 and 2 only, so its third entry must be 0.
    EXPECT_EQ(info.SupportedBins[2], selt ? 3 : 0);
    // Only CCameraSKlevUlb_Pro lacks the guide port: a DDR buffer alone does not remove it, as the
    // Selt Pro classes have both.
    EXPECT_EQ(info.HasGuidePort, m.ddr && !selt ? KYR_FALSE : KYR_TRUE);
    EXPECT_EQ(linekit::ImageTypes(info).size(), m.colour ? 4u : 2u);

    const int id = info.CameraID;
    cam = bus->Cameras().front();
    ASSERT_EQ(KYROpenCamera(id), KYR_SUCCESS);
    ASSERT_EQ(KYRInitCamera(id), KYR_SUCCESS);
    // Read again because the trigger flag is checked on the initialised camera; this overwrites
    // info, which is why the ID was copied out before.
    ASSERT_EQ(KYRGetCameraPropertyByID(id, &info), KYR_SUCCESS);
    // Only the Selt FPGA offers the trigger modes.
    EXPECT_EQ(info.IsTriggerCamera, selt ? KYR_TRUE : KYR_FALSE);
    int offsets[4] = {};
    ASSERT_EQ(KYRGetGainOffset(id, &offsets[0], &offsets[1], &offsets[2], &offsets[3]),
              KYR_SUCCESS);
    if (selt) {
        EXPECT_EQ(std::vector<int>(offsets, offsets + 4), (std::vector<int>{25, 25, 270, 340}));
    } else {
        EXPECT_EQ(std::vector<int>(offsets, offsets + 4), (std::vector<int>{10, 10, 380, 20}));
    }
    // The flags gather over the whole list, so the order of the controls does not matter; for a
    // Klev both must still be false at the end.
    bool hardwareBin = false, highSpeed = false;
    for (const KYR_CONTROL_CAPS& c : linekit::Controls(id)) {
        hardwareBin = hardwareBin || c.ControlType == KYR_CTRL_HARDWARE_BIN;
        highSpeed = highSpeed || c.ControlType == KYR_CTRL_HIGH_SPEED_MODE;
    }
    EXPECT_EQ(hardwareBin, selt);
    EXPECT_EQ(highSpeed, selt);
    // The Klev sensor never bins: the control is not offered.
    EXPECT_EQ(KYRSetControlValue(id, KYR_CTRL_HARDWARE_BIN, 1, KYR_FALSE),
              selt ? KYR_SUCCESS : KYR_ERROR_INVALID_CONTROL_TYPE);
}

// Skips the eight characters of "CCameraS", so "CCameraSSeltUlb_C" becomes "SeltUlb_C". The name
// comes from the class because googletest takes only letters, digits and underscores, and product
// names hold spaces and hyphens.
INSTANTIATE_TEST_SUITE_P(Classes, SeltKlevModels, ::testing::ValuesIn(kModels),
                         [](const auto& info) { return std::string(info.param.cls + 8); });

// A fixture of its own, since a googletest fixture has one parameter type and these cases are
// EndToEndCase.
class SeltKlevEndToEnd : public SeltTest, public ::testing::WithParamInterface<EndToEndCase> {};

TEST_P(SeltKlevEndToEnd, OpenStreamSnapLongExposureTrigger) {
    RunEndToEnd(GetParam());
}

// Each class runs once, with bin, depth and host varied between them rather than in every
// combination. The Selt cases set firstRowRepaired because row 0 of their frames is replaced by a
// later row; the Klev cases leave it at its default.
INSTANTIATE_TEST_SUITE_P(
    Classes, SeltKlevEndToEnd,
    ::testing::Values(
        EndToEndCase{.cls = "CCameraSSeltUlb", .firstRowRepaired = true},
        EndToEndCase{.cls = "CCameraSSeltUlb_C", .type = KYR_IMG_RAW16, .firstRowRepaired = true},
        EndToEndCase{.cls = "CCameraSSeltUlb_Pro", .bin = 2, .firstRowRepaired = true},
        EndToEndCase{.cls = "CCameraSSeltVyr",
                     .usb2Host = true,
                     .type = KYR_IMG_RAW16,
                     .firstRowRepaired = true},
        // Frames far apart: the pattern search of a large binned frame covers the last 60 frames.
        EndToEndCase{
            .cls = "CCameraSSeltVyr_C", .bin = 4, .exposureUs = 60000, .firstRowRepaired = true},
        EndToEndCase{.cls = "CCameraSSeltVyr_Pro",
                     .bin = 2,
                     .type = KYR_IMG_RAW16,
                     .firstRowRepaired = true},
        EndToEndCase{.cls = "CCameraSKlevUlb", .bin = 2},
        EndToEndCase{.cls = "CCameraSKlevUlb_Pro", .bin = 2, .type = KYR_IMG_RAW16}),
    [](const auto& info) {
        const EndToEndCase& c = info.param;
        // The parts that vary go into the name, so "CCameraSSeltVyr_Pro" at bin 2 with 16 bits
        // becomes "SeltVyr_Pro_Bin2_Raw16"; any type other than RAW16 is named Raw8. A second case
        // for a class must differ in one of these parts, as the names have to be unique.
        return std::string(c.cls + 8) + (c.usb2Host ? "_Usb2" : "") + "_Bin" +
               std::to_string(c.bin) + (c.type == KYR_IMG_RAW16 ? "_Raw16" : "_Raw8");
    });

}  // namespace
