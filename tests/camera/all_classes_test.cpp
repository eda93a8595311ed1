// What every one of the 88 model classes does the same way through the exports: the controls it
// does not offer, and a camera that answers no request.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "line_kit.h"
#include "platform/identity/products.h"

namespace {

class AllClasses : public linekit::LineTest, public testing::WithParamInterface<const char*> {};

std::vector<const char*> ClassNames() {
    std::vector<const char*> out;
    for (const auto& p : plat::identity::kCameras)
        out.push_back(p.className);
    return out;
}

// What a control of any type could change in the camera object.
auto SettingsOf(const CCameraBase& c) {
    return std::make_tuple(c.iGain.load(), c.lExposure.load(), c.iGamma.load(), c.iWB_Red.load(),
                           c.iWB_Blue.load(), c.bAutoWB.load(), c.iOffset.load(), c.iFPSPerc.load(),
                           c.iOverCLKPerc.load(), c.bFlipRow.load(), c.bFlipColumn.load(),
                           c.bHardwareBin.load(), c.bHighSpeed.load(), c.bMonoBin.load(),
                           c.iPattern.load(), c.iTargetTemp.load(), c.bCoolerOn.load(),
                           c.fCoolPowerPerc.load());
}

int OutRequests(const std::vector<emu::LoggedRequest>& log) {
    int n = 0;
    for (const emu::LoggedRequest& r : log)
        n += r.dir == plat::usb::Direction::Out ? 1 : 0;
    return n;
}

// A control the camera does not list is refused with 3 on set and get and changes nothing, in the
// camera object or on the device; the one exception is the fan of a cooled camera that has one,
// which is taken without being listed. Every listed control reads.
TEST_P(AllClasses, ControlsNotListedAreRefused) {
    const int id = OpenInit(GetParam());
    CCameraBase* c = Obj(id);
    ASSERT_NE(c, nullptr);
    std::vector<int> listed;
    for (const KYR_CONTROL_CAPS& caps : linekit::Controls(id))
        listed.push_back(caps.ControlType);
    KYR_CAMERA_INFO info{};
    ASSERT_EQ(KYRGetCameraPropertyByID(id, &info), KYR_SUCCESS);
    const bool fan = info.IsCooled == KYR_TRUE && c->FirmwareVer.load() >= 0x30;
    for (int type = 0; type <= KYR_CTRL_ANTI_DEW_HEATER; ++type) {
        SCOPED_TRACE("control " + std::to_string(type));
        const auto t = static_cast<KYR_CONTROL_TYPE>(type);
        int32_t value = -12345;
        KYR_BOOL isAuto = KYR_FALSE;
        if (std::find(listed.begin(), listed.end(), type) != listed.end()) {
            EXPECT_EQ(KYRGetControlValue(id, t, &value, &isAuto), KYR_SUCCESS);
            continue;
        }
        if (type == KYR_CTRL_FAN_ON && fan) {
            EXPECT_EQ(KYRSetControlValue(id, t, 1, KYR_FALSE), KYR_SUCCESS);
            EXPECT_EQ(KYRGetControlValue(id, t, &value, &isAuto), KYR_SUCCESS);
            EXPECT_EQ(value, 1);
            continue;
        }
        KYR_CONTROL_CAPS caps{};
        ASSERT_TRUE(c->GetControlCaps(&caps, type));
        const auto before = SettingsOf(*c);
        cam.ClearRequests();
        for (const int32_t v : {caps.MaxValue, caps.MinValue}) {
            EXPECT_EQ(KYRSetControlValue(id, t, v, KYR_TRUE), KYR_ERROR_INVALID_CONTROL_TYPE);
            EXPECT_EQ(KYRSetControlValue(id, t, v, KYR_FALSE), KYR_ERROR_INVALID_CONTROL_TYPE);
        }
        EXPECT_EQ(KYRGetControlValue(id, t, &value, &isAuto), KYR_ERROR_INVALID_CONTROL_TYPE);
        EXPECT_EQ(value, -12345);
        EXPECT_EQ(isAuto, KYR_FALSE);
        EXPECT_EQ(OutRequests(cam.Requests()), 0);
        EXPECT_TRUE(SettingsOf(*c) == before);
    }
    CloseUnplug(id);
}

INSTANTIATE_TEST_SUITE_P(Classes, AllClasses, testing::ValuesIn(ClassNames()),
                         [](const testing::TestParamInfo<const char*>& p) {
                             return std::string(p.param).substr(8);  // without "CCameraS"
                         });

}  // namespace
