// Hardware binning switched on over the smallest windows of every class that offers it: the switch
// either takes effect (the flag reads 1 and video delivers frames of the window) or is refused
// with the camera as it was (the flag reads 0, the window kept, video delivers), never reported
// as done with nothing arriving after it.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "camera/core/api/ModelFactory.h"
#include "line_kit.h"

namespace {

// The classes that list the hardware-bin control.
const char* const kHardwareBinClasses[] = {
    "CCameraSCraltVyr",    "CCameraSCraltVyr_Pro", "CCameraSFeshUlb",     "CCameraSFeshVyr",
    "CCameraSJolvVyr",     "CCameraSJolvVyr_Pro",  "CCameraSKemtVyr_Pro", "CCameraSMurnVyr_Pro",
    "CCameraSPruvVyr",     "CCameraSPruvVyr_Pro",  "CCameraSRilmVyr",     "CCameraSRilmVyr_Pro",
    "CCameraSSeltUlb",     "CCameraSSeltUlb_C",    "CCameraSSeltUlb_Pro", "CCameraSSeltVyr",
    "CCameraSSeltVyr_C",   "CCameraSSeltVyr_Pro",  "CCameraSStovGT",      "CCameraSStovUlb",
    "CCameraSStovUlb_C",   "CCameraSStovUlb_Pro",  "CCameraSStovVyr",     "CCameraSStovVyr_C",
    "CCameraSStovVyr_Pro", "CCameraSTarvGT",       "CCameraSTarvUlb",     "CCameraSTarvUlb_Pro",
    "CCameraSTarvVyr",     "CCameraSTarvVyr_Pro",  "CCameraSVaskVyr_Pro", "CCameraSVunkVyr",
    "CCameraSVunkVyr_C",   "CCameraSWembVyr_Pro",  "CCameraSWespVyr",     "CCameraSWespVyr_C",
    "CCameraSZorvUlb_Pro", "CCameraSZorvVyr_Pro",
};

class HardwareBinSwitch : public linekit::LineTest,
                          public ::testing::WithParamInterface<const char*> {};

// The table holds every class with the control, and no other.
TEST(HardwareBinSwitchTable, ListsEveryClassWithTheControl) {
    kyrtest::TempSettingsDir settings;
    std::vector<std::string> with;
    for (const std::string& name : kyr::RegisteredModels()) {
        if (kyr::FindModel(name)()->CapFlags[CAP_HARDWARE_BIN])
            with.push_back(name);
    }
    const std::vector<std::string> listed(std::begin(kHardwareBinClasses),
                                          std::end(kHardwareBinClasses));
    EXPECT_EQ(with, listed);
}

TEST_P(HardwareBinSwitch, OnOverTheSmallestWindowsTakesEffectOrChangesNothing) {
    const int id = OpenInit(GetParam());
    ASSERT_GE(id, 0);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 10000, KYR_FALSE), KYR_SUCCESS);
    KYR_CAMERA_INFO info{};
    ASSERT_EQ(KYRGetCameraPropertyByID(id, &info), KYR_SUCCESS);
    auto video = [&](int w, int h) {
        EXPECT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
        // Far beyond a frame's time on a loaded machine.
        const bool got = !NextImage(id, w, h, 1, 30000).empty();
        EXPECT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
        return got;
    };
    for (int bin : info.SupportedBins) {
        if (bin == 0)
            break;
        for (int height : {2, 4}) {
            SCOPED_TRACE(testing::Message() << "320 x " << height << " at bin " << bin);
            ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_HARDWARE_BIN, 0, KYR_FALSE), KYR_SUCCESS);
            if (KYRSetROIFormat(id, 320, height, bin, KYR_IMG_RAW8) != KYR_SUCCESS)
                continue;  // a window the camera never reads
            const int status = KYRSetControlValue(id, KYR_CTRL_HARDWARE_BIN, 1, KYR_FALSE);
            int32_t flag = -1;
            KYR_BOOL autoFlag = KYR_FALSE;
            ASSERT_EQ(KYRGetControlValue(id, KYR_CTRL_HARDWARE_BIN, &flag, &autoFlag),
                      KYR_SUCCESS);
            int w = 0, h = 0, b = 0;
            KYR_IMG_TYPE type = KYR_IMG_END;
            ASSERT_EQ(KYRGetROIFormat(id, &w, &h, &b, &type), KYR_SUCCESS);
            EXPECT_EQ(flag, status == KYR_SUCCESS ? 1 : 0);
            EXPECT_EQ(w, 320);
            EXPECT_EQ(h, height);
            EXPECT_EQ(b, bin);
            EXPECT_TRUE(video(w, h)) << (status == KYR_SUCCESS ? "switched on" : "refused")
                                     << ", then no frame";
        }
    }
    CloseUnplug(id);
}

INSTANTIATE_TEST_SUITE_P(Classes, HardwareBinSwitch, ::testing::ValuesIn(kHardwareBinClasses),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
