// What every one of the 88 model classes does the same way through the exports: the controls it
// does not offer (set, or stored), and a camera that answers no request.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "line_kit.h"
#include "platform/identity/products.h"
#include "platform/settings/settings.h"

namespace {

class AllClasses : public linekit::LineTest, public testing::WithParamInterface<const char*> {};
using AllClassesGone = linekit::LineTest;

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

// The classes that list no high-speed control although their readout has a high-speed form: the
// stored flag selects it (Pruv's line rate, Mirk's 202-clock lines, the high-speed 8-bit output of
// Klev and Yask), and on Mirk the high-speed control does too. No other unlisted class has a
// high-speed readout.
bool UnlistedHighSpeedReadout(const std::string& cls) {
    for (const char* c : {"CCameraSPruvVyr", "CCameraSPruvVyr_Pro", "CCameraSMirkVyr",
                          "CCameraSMirkVyr_Pro", "CCameraSKlevUlb", "CCameraSKlevUlb_Pro",
                          "CCameraSYaskUlb"}) {
        if (cls == c)
            return true;
    }
    return false;
}
bool UnlistedHighSpeedControl(const std::string& cls) {
    return cls == "CCameraSMirkVyr" || cls == "CCameraSMirkVyr_Pro";
}

// A control the camera does not list is refused with 3 on set and get and changes nothing, in the
// camera object or on the device; the exceptions are the fan of a cooled camera that has one and
// Mirk's high-speed switch, which are taken without being listed. Every listed control reads.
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
        if (type == KYR_CTRL_HIGH_SPEED_MODE && UnlistedHighSpeedControl(GetParam())) {
            EXPECT_EQ(KYRSetControlValue(id, t, 1, KYR_FALSE), KYR_SUCCESS);
            EXPECT_EQ(KYRGetControlValue(id, t, &value, &isAuto), KYR_SUCCESS);
            EXPECT_EQ(value, 1);
            EXPECT_EQ(KYRSetControlValue(id, t, 0, KYR_FALSE), KYR_SUCCESS);
            EXPECT_FALSE(c->bHighSpeed.load());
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

// A camera that refuses every request is not set up: the init says so, and no capture starts on
// it until an init succeeds.
TEST_P(AllClasses, InitFailsWhenTheCameraRefusesEverything) {
    const int id = Open(GetParam());
    cam.RefuseControl(-1);
    EXPECT_EQ(KYRInitCamera(id), KYR_ERROR_GENERAL);
    EXPECT_EQ(KYRStartVideoCapture(id), KYR_ERROR_GENERAL);
    KYR_EXPOSURE_STATUS status = KYR_EXP_IDLE;
    KYRStartExposure(id, KYR_FALSE);
    ASSERT_EQ(KYRGetExpStatus(id, &status), KYR_SUCCESS);
    EXPECT_EQ(status, KYR_EXP_FAILED);
    EXPECT_FALSE(cam.Streaming());
    cam.ClearFaults();
    ASSERT_EQ(KYRInitCamera(id), KYR_SUCCESS);
    EXPECT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
    EXPECT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
    CloseUnplug(id);
}

// A stored high-speed flag on a camera that lists no high speed is taken only where its readout
// has a high-speed form, and then selects it (FPGA register 10 bit 0 clear in 8-bit output);
// elsewhere the camera starts as it does without a stored record.
TEST_P(AllClasses, StoredHighSpeedOnlyWhereTheReadoutHasIt) {
    int id = OpenInit(GetParam());
    CCameraBase* c = Obj(id);
    ASSERT_NE(c, nullptr);
    if (c->IsControlListed(KYR_CTRL_HIGH_SPEED_MODE))
        GTEST_SKIP() << "offers high speed";
    const bool fresh = c->bHighSpeed.load();
    const std::string record = c->wszRegPath;
    CloseUnplug(id);

    const uint8_t on = 1;
    ASSERT_TRUE(plat::settings::WriteBytes(record, "HighSpeed", &on, 1));
    id = OpenInit(GetParam());
    c = Obj(id);
    ASSERT_NE(c, nullptr);
    if (UnlistedHighSpeedReadout(GetParam())) {
        EXPECT_TRUE(c->bHighSpeed.load()) << "stored high speed dropped";
        EXPECT_EQ(cam.FpgaReg(10) & 0x01, 0) << "not in the high-speed readout";
    } else {
        EXPECT_EQ(c->bHighSpeed.load(), fresh) << "stored high speed applied";
    }
    CloseUnplug(id);
}

INSTANTIATE_TEST_SUITE_P(Classes, AllClasses, testing::ValuesIn(ClassNames()),
                         [](const testing::TestParamInfo<const char*>& p) {
                             return std::string(p.param).substr(8);  // without "CCameraS"
                         });

// The Ruvo line on its older firmware (another set-up branch): set up when the camera answers,
// refused when it answers nothing.
TEST_F(AllClassesGone, RuvoOlderFirmwareInit) {
    for (const char* cls : {"CCameraSRuvoVyr", "CCameraSRuvoUlb_Pro"}) {
        SCOPED_TRACE(cls);
        int id = OpenInit(cls, false, 0x11);
        EXPECT_EQ(Obj(id)->FirmwareVer.load(), 0x11);
        CloseUnplug(id);
        id = Open(cls, false, 0x11);
        cam.RefuseControl(-1);
        EXPECT_EQ(KYRInitCamera(id), KYR_ERROR_GENERAL);
        EXPECT_EQ(KYRStartVideoCapture(id), KYR_ERROR_GENERAL);
        cam.ClearFaults();
        CloseUnplug(id);
    }
}

// A camera unplugged while open (before discovery closes it): the calls that act on it or report
// what it holds say it is closed (4), a stop still ends its capture, and what the library keeps of
// it (format, counters) still reads. One class of each kind of line.
TEST_F(AllClassesGone, CallsOnAnUnpluggedCameraSayItIsClosed) {
    for (const char* cls : {"CCameraSFluvVyr", "CCameraSFluvUlb_Pro", "CCameraSHirnVyr",
                            "CCameraSLurpVyr_S", "CCameraSFeshUlb"}) {
        SCOPED_TRACE(cls);
        const int id = OpenInit(cls);
        ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
        cam.Unplug();
        int32_t v = 0;
        KYR_BOOL a = KYR_FALSE;
        KYR_SERIAL_NUMBER sn{};
        std::vector<uint8_t> img(64 * 64);
        const int statuses[] = {
            KYRSetControlValue(id, KYR_CTRL_GAIN, 10, KYR_FALSE),
            KYRGetControlValue(id, KYR_CTRL_EXPOSURE, &v, &a),
            KYRSetROIFormat(id, 64, 64, 1, KYR_IMG_RAW8),
            KYRSetStartPos(id, 2, 2),
            KYRGetVideoData(id, img.data(), static_cast<int32_t>(img.size()), 10),
            KYRPulseGuideOn(id, KYR_GUIDE_DIR_0),
            KYRGetSerialNumber(id, &sn),
            KYRInitCamera(id),
        };
        for (size_t i = 0; i < std::size(statuses); ++i)
            EXPECT_EQ(statuses[i], KYR_ERROR_CAMERA_CLOSED) << "call " << i;
        EXPECT_EQ(KYRStopVideoCapture(id), KYR_ERROR_CAMERA_CLOSED);
        EXPECT_FALSE(Obj(id)->IsCaptureRunning());
        EXPECT_EQ(KYRStartExposure(id, KYR_FALSE), KYR_ERROR_CAMERA_CLOSED);
        EXPECT_FALSE(Obj(id)->IsCaptureRunning());
        int w = 0, h = 0, bin = 0;
        KYR_IMG_TYPE type = KYR_IMG_END;
        EXPECT_EQ(KYRGetROIFormat(id, &w, &h, &bin, &type), KYR_SUCCESS);
        KYRCloseCamera(id);
        KYRGetNumOfConnectedCameras();
    }
}

}  // namespace
