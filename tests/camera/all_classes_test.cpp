// What every one of the 88 model classes does the same way through the exports: the controls it
// does not offer (set, or stored), a camera that answers no request, guide pulses and soft
// triggers; and a refused format, over one class of every body of the window's slot.
#include <gtest/gtest.h>

#include <climits>
#include <ostream>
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

// What a format change could change: the region, bin, type, origin, the output depth and the
// image size the exports check buffers against (a refused call leaves all of them).
struct FormatNow {
    int w = 0, h = 0, bin = 0, type = -1, x = 0, y = 0;
    bool sixteen = false;
    int frameW = 0, frameH = 0, frameBpp = 0;
    int32_t imageBytes = 0;
    bool operator==(const FormatNow&) const = default;
};
void PrintTo(const FormatNow& f, std::ostream* os) {
    *os << f.w << "x" << f.h << " bin " << f.bin << " type " << f.type << " at " << f.x << ","
        << f.y << (f.sixteen ? " 16-bit" : " 8-bit") << ", frame " << f.frameW << "x" << f.frameH
        << "x" << f.frameBpp << ", image " << f.imageBytes << " bytes";
}

// A KYRSetROIFormat the camera refuses changes nothing, whatever type it asks for: region, bin,
// type, origin and depth read back as before, the camera sends the frames it sent, and the video
// running meanwhile goes on with images of the format it had. The refusals: a size larger than
// the sensor, bin 0, a bin the camera does not offer, a width off the camera's steps (taken as
// it is, or aligned, by a camera whose steps allow it). From RAW8 and, where offered, RAW16.
// One class of every body of the window's slot (colour and mono where the body tells them apart).
// (One test over the table: a program start per class would cost more than the checks.)
class RefusedFormat : public linekit::LineTest {
protected:
    void Check(const char* cls);
};

TEST_F(RefusedFormat, ChangesNothingOnAnyWindowBody) {
    for (const char* cls :
         {"CCameraSFluvVyr", "CCameraSRuvoVyr", "CCameraSSeltUlb", "CCameraSRilmVyr",
          "CCameraSStovVyr", "CCameraSTarvVyr", "CCameraSYorlVyr", "CCameraSGorbVyr",
          "CCameraSHirnUlb", "CCameraSNispUlb", "CCameraSLurpVyr", "CCameraSLurpUlb_S",
          "CCameraSFeshVyr"}) {
        SCOPED_TRACE(cls);
        Check(cls);
    }
}

void RefusedFormat::Check(const char* cls) {
    const int id = OpenInit(cls);
    CCameraBase* c = Obj(id);
    ASSERT_NE(c, nullptr);
    KYR_CAMERA_INFO info{};
    ASSERT_EQ(KYRGetCameraPropertyByID(id, &info), KYR_SUCCESS);
    const std::vector<int> types = linekit::ImageTypes(info);
    int unlisted = 2;
    while (std::find(std::begin(info.SupportedBins), std::end(info.SupportedBins), unlisted) !=
           std::end(info.SupportedBins))
        ++unlisted;
    struct Refusal {
        const char* what;
        int w, h, bin;
        bool mayBeTaken;
    };
    const int maxW = static_cast<int>(info.MaxWidth), maxH = static_cast<int>(info.MaxHeight);
    const Refusal refusals[] = {
        {"larger than the sensor", maxW + 64, maxH + 64, 1, false},
        {"bin 0", 320, 240, 0, false},
        {"a bin not offered", 320, 240, unlisted, false},
        {"width off the steps", 321, 240, 1, true},
    };
    auto now = [&] {
        FormatNow f;
        KYR_IMG_TYPE t{};
        EXPECT_EQ(KYRGetROIFormat(id, &f.w, &f.h, &f.bin, &t), KYR_SUCCESS);
        EXPECT_EQ(KYRGetStartPos(id, &f.x, &f.y), KYR_SUCCESS);
        f.type = t;
        f.sixteen = c->b16Bit.load();
        f.frameW = cam.FrameWidth();
        f.frameH = cam.FrameHeight();
        f.frameBpp = cam.BytesPerPixel();
        f.imageBytes = kyr::Table().CameraImageSize[id].load();
        return f;
    };
    auto refuseAll = [&](KYR_IMG_TYPE base, const std::vector<int>& asked) {
        const FormatNow before = now();
        for (const Refusal& r : refusals) {
            for (const int type : asked) {
                SCOPED_TRACE(std::string(r.what) + ", type " + std::to_string(type));
                const int s =
                    KYRSetROIFormat(id, r.w, r.h, r.bin, static_cast<KYR_IMG_TYPE>(type));
                if (s == KYR_SUCCESS && r.mayBeTaken) {
                    ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, base), KYR_SUCCESS);
                    ASSERT_EQ(KYRSetStartPos(id, before.x, before.y), KYR_SUCCESS);
                    continue;
                }
                EXPECT_EQ(s, KYR_ERROR_INVALID_SIZE);
                EXPECT_EQ(now(), before);
            }
        }
    };

    const std::vector<int> all{KYR_IMG_RAW8, KYR_IMG_RGB24, KYR_IMG_RAW16, KYR_IMG_Y8};
    for (const KYR_IMG_TYPE base : {KYR_IMG_RAW16, KYR_IMG_RAW8}) {
        if (std::find(types.begin(), types.end(), base) == types.end())
            continue;
        SCOPED_TRACE(base == KYR_IMG_RAW8 ? "from RAW8" : "from RAW16");
        ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, base), KYR_SUCCESS);
        refuseAll(base, all);
    }

    // While video runs: the images that follow are of the format it had.
    ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
    std::vector<uint8_t> img(320 * 240);
    ASSERT_EQ(linekit::ReadVideo(id, img), KYR_SUCCESS);
    refuseAll(KYR_IMG_RAW8, {KYR_IMG_Y8});
    EXPECT_EQ(linekit::ReadVideo(id, img), KYR_SUCCESS);
    EXPECT_EQ(cam.BytesPerPixel(), 1);
    EXPECT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
    CloseUnplug(id);
}

// The signals a caller sends reach the camera only where they name something it has, the same
// way on every class: a guide pulse on one of the port's four lines (a direction that names no
// line is refused and sends nothing); the soft trigger on a camera with trigger modes, any value
// other than 1 clearing it (a camera without them refuses it and is sent nothing, whether or not
// it has an FPGA). An open camera: neither needs the set-up. One test over every class (a
// program start per class would cost far more than the checks).
class AllClassSignals : public linekit::LineTest {
protected:
    void Check(const char* cls);
};

TEST_F(AllClassSignals, GuidePulsesAndSoftTriggersOnlyWhereTheCameraHasThem) {
    for (const char* cls : ClassNames()) {
        SCOPED_TRACE(cls);
        Check(cls);
    }
}

void AllClassSignals::Check(const char* cls) {
    const int id = Open(cls);
    for (const int dir : {-1, 4, INT_MAX, INT_MIN}) {
        SCOPED_TRACE(dir);
        cam.ClearRequests();
        const auto d = static_cast<KYR_GUIDE_DIRECTION>(dir);
        EXPECT_EQ(KYRPulseGuideOn(id, d), KYR_ERROR_GENERAL);
        EXPECT_EQ(KYRPulseGuideOff(id, d), KYR_ERROR_GENERAL);
        EXPECT_EQ(OutRequests(cam.Requests()), 0);
    }
    for (int dir = KYR_GUIDE_DIR_0; dir <= KYR_GUIDE_DIR_3; ++dir) {
        SCOPED_TRACE(dir);
        const auto d = static_cast<KYR_GUIDE_DIRECTION>(dir);
        EXPECT_EQ(KYRPulseGuideOn(id, d), KYR_SUCCESS);
        EXPECT_TRUE(cam.GuideLine(dir));
        EXPECT_EQ(KYRPulseGuideOff(id, d), KYR_SUCCESS);
        EXPECT_FALSE(cam.GuideLine(dir));
    }

    KYR_CAMERA_INFO info{};
    ASSERT_EQ(KYRGetCameraPropertyByID(id, &info), KYR_SUCCESS);
    const bool trigger = info.IsTriggerCamera == KYR_TRUE;
    for (const int start : {1, INT_MIN, 1, 2, 1, 0}) {
        SCOPED_TRACE(start);
        cam.ClearRequests();
        const int s = KYRSendSoftTrigger(id, static_cast<KYR_BOOL>(start));
        if (!trigger) {
            EXPECT_EQ(s, KYR_ERROR_GENERAL);
            EXPECT_EQ(OutRequests(cam.Requests()), 0);
            continue;
        }
        EXPECT_EQ(s, KYR_SUCCESS);
        EXPECT_EQ(cam.FpgaReg(11) & 1, start == KYR_TRUE ? 1 : 0);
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
// what it holds (the state of an exposure among them) say it is closed (4), a stop still ends its
// capture, and what the library keeps of it (format, counters) still reads. One class of each
// kind of line.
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
        KYR_EXPOSURE_STATUS exp = KYR_EXP_IDLE;
        std::vector<uint8_t> img(64 * 64);
        const int statuses[] = {
            KYRGetExpStatus(id, &exp),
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
