// Controls (list, records, clamping and dispatch) and the camera-info record.
#include <cmath>
#include <cstring>

#include "core_fixture.h"

namespace {

// These tests drive the exported control functions and the camera-info getter against a fake model
// behind an emulated camera. Each test opens and initialises a camera through OpenInit, then
// changes the model's fields or capability flags directly and checks what the exports return, what
// they write into the caller's record and which operations the model recorded. Calls build on each
// other within a test, because the model keeps its values and its operation log from one call to
// the next.
class CoreControls : public CoreTest {
protected:
    int OpenInit() {
        const int id = PlugAndOpen("CCameraSFluvVyr");
        EXPECT_EQ(KYRInitCamera(id), KYR_SUCCESS);
        return id;
    }
    // Walks the indices from 0 up to the reported count and returns the control types in list
    // order. n starts at -1, so a count call that writes nothing gives an empty list instead of a
    // random loop bound. The checks are EXPECT because ASSERT cannot be used in a function that
    // returns a value.
    std::vector<int> List(int id) {
        int n = -1;
        EXPECT_EQ(KYRGetNumOfControls(id, &n), KYR_SUCCESS);
        std::vector<int> types;
        for (int i = 0; i < n; ++i) {
            KYR_CONTROL_CAPS caps{};
            EXPECT_EQ(KYRGetControlCaps(id, i, &caps), KYR_SUCCESS);
            types.push_back(caps.ControlType);
        }
        return types;
    }
};

TEST_F(CoreControls, ListFollowsTheCapabilities) {
    const int id = OpenInit();
    TestModel* cam = last;
    // The order is part of the contract, since callers address a control by index: type 9 sits at
    // index 7, before type 7 at index 8, and type 8 comes only at index 16.
    EXPECT_EQ(List(id), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 9, 7, 10, 11, 12, 13, 14, 18, 20, 8,
                                          15, 16, 17, 21}));
    // Flags are cleared on a camera that is already initialised, so the list has to be derived
    // from the current flags at each query. The four types left over depend on no flag.
    for (bool& f : cam->CapFlags) f = false;
    EXPECT_EQ(List(id), (std::vector<int>{9, 10, 11, 12}));
    // CAP_WB_R is set while CAP_COLOR stays cleared, so types 3 and 4 must still be missing.
    for (CapFlag f : {CAP_GAIN, CAP_EXPOSURE, CAP_GAMMA, CAP_OFFSET, CAP_BANDWIDTH, CAP_WB_R}) {
        cam->CapFlags[f] = true;
    }
    EXPECT_EQ(List(id), (std::vector<int>{0, 1, 2, 5, 6, 9, 10, 11, 12}));  // no WB on mono

    // An index outside the list leaves the record untouched.
    KYR_CONTROL_CAPS caps;
    // The fill pattern makes any write visible. The list now has nine entries, so index 9 is the
    // first one past its end.
    std::memset(&caps, 0x5A, sizeof caps);
    EXPECT_EQ(KYRGetControlCaps(id, 9, &caps), KYR_ERROR_INVALID_CONTROL_TYPE);
    EXPECT_EQ(KYRGetControlCaps(id, -1, &caps), KYR_ERROR_INVALID_CONTROL_TYPE);
    EXPECT_EQ(caps.ControlType, 0x5A5A5A5A);
}

TEST_F(CoreControls, Records) {
    const int id = OpenInit();
    struct Row {
        int index;  // in the full colour list
        const char* name;
        int max, min, def;
        KYR_BOOL autoOk, writable;
    };
    // The index is a position and not a control type: Temperature is at 16 but has type 8, and
    // TargetTemp is at 18 but has type 16. A change to the list order in the test above moves
    // these rows too.
    const Row rows[] = {
        {0, "Gain", 400, 0, 100, KYR_TRUE, KYR_TRUE},
        {6, "BandWidth", 100, 40, 50, KYR_TRUE, KYR_TRUE},
        {9, "AutoExpMaxGain", 400, 0, 200, KYR_FALSE, KYR_TRUE},
        {10, "AutoExpMaxExpMS", 60000, 1, 100, KYR_FALSE, KYR_TRUE},
        {11, "AutoExpTargetBrightness", 160, 50, 100, KYR_FALSE, KYR_TRUE},
        {16, "Temperature", 1000, -500, 20, KYR_FALSE, KYR_FALSE},
        {17, "CoolPowerPerc", 100, 0, 0, KYR_FALSE, KYR_FALSE},
        {18, "TargetTemp", 30, -40, 0, KYR_FALSE, KYR_TRUE},
        {14, "MonoBin", 1, 0, 0, KYR_FALSE, KYR_TRUE},
    };
    int n;
    ASSERT_EQ(KYRGetNumOfControls(id, &n), KYR_SUCCESS);
    for (const Row& r : rows) {
        KYR_CONTROL_CAPS caps;
        // Refilled for each row, so that a value left by the previous row cannot satisfy a check.
        std::memset(&caps, 0x5A, sizeof caps);
        ASSERT_EQ(KYRGetControlCaps(id, r.index, &caps), KYR_SUCCESS) << r.name;
        EXPECT_STREQ(caps.Name, r.name);
        EXPECT_EQ(caps.MaxValue, r.max) << r.name;
        EXPECT_EQ(caps.MinValue, r.min) << r.name;
        EXPECT_EQ(caps.DefaultValue, r.def) << r.name;
        EXPECT_EQ(caps.IsAutoSupported, r.autoOk) << r.name;
        EXPECT_EQ(caps.IsWritable, r.writable) << r.name;
        // This is the first byte after the terminator, index 5 for "Gain". A copy that pads the
        // rest of the field with zeros would fail here.
        EXPECT_EQ(caps.Name[std::strlen(r.name) + 1], 0x5A) << "bytes after the name are kept";
        EXPECT_EQ(caps.Reserved[0], 0x5A);
    }
}

TEST_F(CoreControls, ValuesAreClampedAndDispatched) {
    const int id = OpenInit();
    TestModel* cam = last;
    struct Row {
        KYR_CONTROL_TYPE type;
        int32_t value;
        KYR_BOOL isAuto;
        KYR_ERROR_CODE status;
        const char* op;   // last recorded operation afterwards ("" = not checked)
        int32_t readBack; // value read back afterwards (INT32_MIN: not read)
    };
    // The rows run in order on one camera and later ones depend on earlier ones. Red 150 is
    // clamped to 99 and sent with the blue value in force, 95; then blue 0 is clamped to 1 and
    // sent with the 99 kept from the row before.
    const Row rows[] = {
        {KYR_CTRL_GAIN, 500, KYR_FALSE, KYR_SUCCESS, "SetGain 400", 400},
        {KYR_CTRL_GAIN, -5, KYR_FALSE, KYR_SUCCESS, "SetGain 0", 0},
        {KYR_CTRL_WB_R, 150, KYR_FALSE, KYR_SUCCESS, "SetWB 99,95", 99},
        {KYR_CTRL_WB_B, 0, KYR_TRUE, KYR_SUCCESS, "SetWB 99,1 auto", 1},
        {KYR_CTRL_GAMMA, 0, KYR_FALSE, KYR_SUCCESS, "", 1},
        {KYR_CTRL_FLIP, 2, KYR_FALSE, KYR_SUCCESS, "", 2},
        {KYR_CTRL_FLIP, 3, KYR_FALSE, KYR_SUCCESS, "", 3},
        {KYR_CTRL_FLIP, 1, KYR_FALSE, KYR_SUCCESS, "", 1},
        {KYR_CTRL_AUTO_EXP_TARGET_BRIGHTNESS, 200, KYR_FALSE, KYR_SUCCESS, "", 160},
        {KYR_CTRL_AUTO_EXP_TARGET_BRIGHTNESS, 10, KYR_FALSE, KYR_SUCCESS, "", 50},
        {KYR_CTRL_AUTO_EXP_MAX_EXP_MS, 90000, KYR_FALSE, KYR_SUCCESS, "", 60000},
        {KYR_CTRL_AUTO_EXP_MAX_GAIN, 300, KYR_FALSE, KYR_SUCCESS, "", 300},
        {KYR_CTRL_TEMPERATURE, 5, KYR_FALSE, KYR_SUCCESS, "", INT32_MIN},
        {KYR_CTRL_MONO_BIN, 1, KYR_FALSE, KYR_SUCCESS, "", 1},
        {KYR_CTRL_PATTERN_ADJUST, 99, KYR_FALSE, KYR_SUCCESS, "", INT32_MIN},
        // The AlwaysFalse defaults refuse.
        {KYR_CTRL_OFFSET, 5, KYR_FALSE, KYR_ERROR_GENERAL, "", INT32_MIN},
        {KYR_CTRL_BANDWIDTH, 80, KYR_FALSE, KYR_ERROR_GENERAL, "", INT32_MIN},
        {KYR_CTRL_OVERCLK, 5, KYR_FALSE, KYR_ERROR_GENERAL, "", INT32_MIN},
        {KYR_CTRL_HARDWARE_BIN, 1, KYR_FALSE, KYR_ERROR_GENERAL, "", 0},
        {KYR_CTRL_HIGH_SPEED_MODE, 1, KYR_FALSE, KYR_ERROR_GENERAL, "", 0},
        // Cooler controls are not the base's; nor are unknown types.
        {KYR_CTRL_FAN_ON, 1, KYR_FALSE, KYR_ERROR_INVALID_CONTROL_TYPE, "", INT32_MIN},
        {KYR_CTRL_COOLER_ON, 1, KYR_FALSE, KYR_ERROR_INVALID_CONTROL_TYPE, "", INT32_MIN},
        {static_cast<KYR_CONTROL_TYPE>(22), 1, KYR_FALSE, KYR_ERROR_INVALID_CONTROL_TYPE, "", INT32_MIN},
        {static_cast<KYR_CONTROL_TYPE>(-1), 1, KYR_FALSE, KYR_ERROR_INVALID_CONTROL_TYPE, "", INT32_MIN},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(KYRSetControlValue(id, r.type, r.value, r.isAuto), r.status) << r.type << "=" << r.value;
        if (*r.op != '\0') {
            EXPECT_EQ(cam->Ops().back(), r.op);
        }
        if (r.readBack != INT32_MIN) {
            // No row expects -77, so a getter that reports success without writing the value is
            // caught.
            int32_t v = -77;
            KYR_BOOL a;
            EXPECT_EQ(KYRGetControlValue(id, r.type, &v, &a), KYR_SUCCESS);
            EXPECT_EQ(v, r.readBack) << r.type;
        }
    }
    int32_t v = 1234;
    // Starts as true to show that a refused read still resets the auto flag, while the value stays
    // at 1234.
    KYR_BOOL a = KYR_TRUE;
    EXPECT_EQ(KYRGetControlValue(id, KYR_CTRL_COOLER_ON, &v, &a), KYR_ERROR_INVALID_CONTROL_TYPE);
    EXPECT_EQ(v, 1234);
    EXPECT_EQ(a, KYR_FALSE);
}

TEST_F(CoreControls, ExposureRequestsAreSentOnceAndRetriedAfterAFailure) {
    const int id = OpenInit();
    TestModel* cam = last;
    auto setExp = [&](int32_t v, KYR_BOOL a) { return KYRSetControlValue(id, KYR_CTRL_EXPOSURE, v, a); };
    EXPECT_EQ(setExp(20000, KYR_FALSE), KYR_SUCCESS);
    // Value and auto flag both equal the last request, so nothing is sent and the count stays at
    // 1.
    EXPECT_EQ(setExp(20000, KYR_FALSE), KYR_SUCCESS);
    EXPECT_EQ(cam->Count("SetExp"), 1u);
    EXPECT_EQ(setExp(20000, KYR_TRUE), KYR_SUCCESS);  // only the auto flag changed
    EXPECT_EQ(cam->Count("SetExp"), 2u);
    // The failing call is recorded as well, which takes the count from 2 to 4 with the retry. A
    // failed request must not be remembered as sent, or the identical retry would be dropped.
    cam->failSetExp = 1;
    EXPECT_EQ(setExp(30000, KYR_TRUE), KYR_ERROR_GENERAL);
    EXPECT_EQ(setExp(30000, KYR_TRUE), KYR_SUCCESS);  // the retry reaches the model
    EXPECT_EQ(cam->Count("SetExp"), 4u);
    EXPECT_EQ(cam->lExposure.load(), 30000u);
    EXPECT_EQ(setExp(10, KYR_FALSE), KYR_SUCCESS);
    EXPECT_EQ(cam->Ops().back(), "SetExp 32");
    int32_t v;
    KYR_BOOL a;
    cam->lExposure = 0x100000005ull;
    ASSERT_EQ(KYRGetControlValue(id, KYR_CTRL_EXPOSURE, &v, &a), KYR_SUCCESS);
    EXPECT_EQ(v, 5);  // the low 32 bits
}

TEST_F(CoreControls, TemperatureInTenthsAndFpgaMonoBin) {
    const int id = OpenInit();
    TestModel* cam = last;
    cam->iTempSource = 4;
    cam->sensorTemp = -12.37f;
    cam->fTemperature = -12.37f;
    int32_t v;
    KYR_BOOL a;
    ASSERT_EQ(KYRGetControlValue(id, KYR_CTRL_TEMPERATURE, &v, &a), KYR_SUCCESS);
    // -12.37 gives -123.7 tenths, which is cut towards zero; rounding would give -124.
    EXPECT_EQ(v, -123);

    emu::Camera hw = bus->Cameras()[0];
    cam->bFPGAMonoBin = true;
    // Bit 7 works inverted: it is set beforehand so that switching the bin on has to clear it.
    hw.PokeFpgaReg(39, 0x80);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_MONO_BIN, 1, KYR_FALSE), KYR_SUCCESS);
    EXPECT_EQ(hw.FpgaReg(39), 0x00);
    // Setting the bit behind the model's back proves that the read comes from the register, as the
    // value last set was 1.
    hw.PokeFpgaReg(39, 0x80);
    ASSERT_EQ(KYRGetControlValue(id, KYR_CTRL_MONO_BIN, &v, &a), KYR_SUCCESS);
    EXPECT_EQ(v, 0);
}

TEST_F(CoreControls, CameraInfoRecord) {
    const int id = OpenInit();
    TestModel* cam = last;
    KYR_CAMERA_INFO info;
    std::memset(&info, 0x5A, sizeof info);
    ASSERT_EQ(KYRGetCameraPropertyByID(id, &info), KYR_SUCCESS);
    EXPECT_STREQ(info.Name, "Oxlen KYRTestVyr");
    EXPECT_EQ(info.CameraID, 0x5A5A5A5A);
    EXPECT_EQ(info.MaxWidth, cam->iMaxWidth.load());
    EXPECT_EQ(info.IsColor, KYR_TRUE);
    EXPECT_EQ(info.BayerPattern, KYR_BAYER_GR);
    // The other twelve entries are zero, so the comparison also demands that the unused bins are
    // cleared.
    const int32_t bins[16] = {1, 2, 3, 4};
    EXPECT_EQ(std::memcmp(info.SupportedBins, bins, sizeof bins), 0);
    // Compared only up to and including the end marker; entries after it are not checked.
    const KYR_IMG_TYPE colourTypes[] = {KYR_IMG_RAW8, KYR_IMG_RGB24, KYR_IMG_Y8, KYR_IMG_RAW16, KYR_IMG_END};
    EXPECT_EQ(std::memcmp(info.SupportedImageTypes, colourTypes, sizeof colourTypes), 0);
    EXPECT_EQ(info.PixelSizeUm, 3.75);
    EXPECT_EQ(info.HasMechanicalShutter, KYR_FALSE);
    EXPECT_EQ(info.IsUSB3Camera, KYR_TRUE);
    EXPECT_EQ(info.BitDepth, 12);
    EXPECT_EQ(info.Reserved[15], 0x5A);

    cam->CapFlags[CAP_COLOR] = false;  // a mono camera never lists RGB24 or Y8
    ASSERT_EQ(KYRGetCameraPropertyByID(id, &info), KYR_SUCCESS);
    const KYR_IMG_TYPE monoTypes[] = {KYR_IMG_RAW8, KYR_IMG_RAW16, KYR_IMG_END};
    EXPECT_EQ(std::memcmp(info.SupportedImageTypes, monoTypes, sizeof monoTypes), 0);

    // Electrons per ADU follow the gain (0.1 dB steps; stepped on the Lurp sensors).
    struct Row {
        const char* name;
        int gain;
        double divisor;
    };
    // For the plain name, gain 200 is 20 dB, a factor of 10. For the Lurp name, gains 80 and 100
    // lie on 32 + 32 * (gain - 80) / 20, and the row for -1 expects the same line.
    const Row rows[] = {
        {"Oxlen KYRTestVyr", 0, 1.0},    {"Oxlen KYRTestVyr", 200, 10.0},
        {"Oxlen KYRLurpVyr", 16, 2.0},   {"Oxlen KYRLurpVyr", 48, 8.0},
        {"Oxlen KYRLurpVyr", 64, 16.0},  {"Oxlen KYRLurpVyr", 80, 32.0},
        {"Oxlen KYRLurpVyr", 100, 64.0}, {"Oxlen KYRLurpVyr", -1, 32.0 + 32.0 * -81 / 20},
    };
    for (const Row& r : rows) {
        // Only the name and the gain change between rows, so the product name alone selects the
        // formula.
        cam->szProductName = r.name;
        cam->iGain = r.gain;
        ASSERT_EQ(KYRGetCameraPropertyByID(id, &info), KYR_SUCCESS);
        EXPECT_NEAR(info.ElecPerADU, 4.0 / r.divisor, 1e-5) << r.name << " gain " << r.gain;
    }
}

}  // namespace
