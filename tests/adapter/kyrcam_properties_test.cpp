// Camera device MM_KYRCam: its properties and their handlers, on emulated cameras.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "kyrcam_fixture.h"

namespace {

using kyrtest::CtrlValue;
using kyrtest::Prop;
using kyrtest::ReadOnly;

// Checks that the camera device's properties mirror the emulated camera: which ones exist, what
// they allow, and whether writes and reads pass through to the controls. The tests compare two
// views of the same camera, the device's properties and direct library calls using the ID in id_.
// That ID must therefore be set before the helpers here are used; Open does it, and the selection
// test, which builds its device by hand, sets it itself. Checks on optional properties are mostly
// guarded by HasProperty, so a model without them still passes.
class KyrCamProperties : public kyrtest::KyrCamFixture {
protected:
    // Controls are read by position, and the type is known only once the caps are read, so this
    // walks the whole list. An entry whose caps cannot be read is passed over, and a type that
    // never turns up gives false.
    bool Lists(KYR_CONTROL_TYPE type) {
        int n = 0;
        EXPECT_EQ(KYRGetNumOfControls(id_, &n), KYR_SUCCESS);
        for (int i = 0; i < n; ++i) {
            KYR_CONTROL_CAPS caps{};
            if (KYRGetControlCaps(id_, i, &caps) == KYR_SUCCESS && caps.ControlType == type) return true;
        }
        return false;
    }
    KYR_CAMERA_INFO Info() {
        KYR_CAMERA_INFO info{};
        EXPECT_EQ(KYRGetCameraPropertyByID(id_, &info), KYR_SUCCESS);
        return info;
    }
};

struct CapabilityCase {
    const char* model;
    bool usb2Host;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it a
// failure would show the struct as raw bytes.
void PrintTo(const CapabilityCase& c, std::ostream* os) { *os << c.model << (c.usb2Host ? " on a USB 2.0 port" : ""); }

// WithParamInterface adds just the parameter. TestWithParam would bring in a second
// ::testing::Test base next to the one from the fixture.
class KyrCamCapabilities : public KyrCamProperties, public ::testing::WithParamInterface<CapabilityCase> {};

// Which properties exist follows the camera's description and control list.
TEST_P(KyrCamCapabilities, PropertySetFollowsTheCamera) {
    emu::CameraOptions opt;
    // The port type has to be set before the camera is plugged, because the options are handed
    // over at that moment.
    opt.usb2Host = GetParam().usb2Host;
    KYRCAM_OPEN_OR_SKIP(GetParam().model, opt);
    const KYR_CAMERA_INFO info = Info();
    auto has = [&](const char* n) { return cam_->HasProperty(n); };

    for (const char* always : {"Description", "Selected Device", "CameraName", "Binning", "PixelType", "USB Host"})
        EXPECT_TRUE(has(always)) << always;
    EXPECT_EQ(Prop(*cam_, "CameraName"), std::string(info.Name));
    EXPECT_EQ(Prop(*cam_, "USB Host"), info.IsUSB3Host ? "USB3" : "USB2");
    // The line above compares the device with the library; this one compares it with the requested
    // port, so an option that never reached the emulated camera fails too.
    EXPECT_EQ(Prop(*cam_, "USB Host"), GetParam().usb2Host ? "USB2" : "USB3");

    for (const char* n : {"White Balance Red", "White Balance Blue", "White Balance Auto"})
        EXPECT_EQ(has(n), info.IsColor == KYR_TRUE) << n;
    for (const char* n : {"Cooler Switch", "Target Temperature", "Cooler Power Percentage"})
        EXPECT_EQ(has(n), info.IsCooled == KYR_TRUE) << n;
    EXPECT_EQ(has("Anti-dew Switch"), info.IsCooled == KYR_TRUE && Lists(KYR_CTRL_ANTI_DEW_HEATER));
    // Two properties may hang on one control, as Gain and Gain Auto do, and then exist or are
    // absent together. The expectation comes from the camera's own list, so a new model needs no
    // table of its own.
    struct ByControl {
        const char* name;
        KYR_CONTROL_TYPE type;
    } byControl[] = {
        {"Gain", KYR_CTRL_GAIN},           {"Gain Auto", KYR_CTRL_GAIN},
        {"Offset", KYR_CTRL_OFFSET},       {"USBTraffic", KYR_CTRL_BANDWIDTH},
        {"USBTraffic Auto", KYR_CTRL_BANDWIDTH}, {"CCDTemperature", KYR_CTRL_TEMPERATURE},
        {"Gamma", KYR_CTRL_GAMMA},         {"Exp Auto", KYR_CTRL_EXPOSURE},
        {"Flip", KYR_CTRL_FLIP},           {"High Speed Mode", KYR_CTRL_HIGH_SPEED_MODE},
        {"Hardware Bin", KYR_CTRL_HARDWARE_BIN},
    };
    for (const auto& b : byControl) EXPECT_EQ(has(b.name), Lists(b.type)) << b.name;

    // Allowed values from the description.
    std::vector<std::string> bins, want;
    // A zero ends the list of bins: 1, 2, 0 gives "1" and "2". The vectors are compared whole, so
    // the order of the allowed values counts as well.
    for (int32_t b : info.SupportedBins) {
        if (b == 0) break;
        want.push_back(std::to_string(b));
    }
    ASSERT_EQ(cam_->GetAllowedValues("Binning", bins), mmhost::kOk);
    EXPECT_EQ(bins, want);
    std::vector<std::string> types;
    ASSERT_EQ(cam_->GetAllowedValues("PixelType", types), mmhost::kOk);
    // Counting instead of searching also catches a type listed twice. RGB48 must appear once on a
    // colour camera and not at all on a mono one.
    EXPECT_EQ(std::count(types.begin(), types.end(), "RGB48"), info.IsColor == KYR_TRUE ? 1 : 0);
    EXPECT_EQ(std::count(types.begin(), types.end(), "RAW12"), std::count(types.begin(), types.end(), "RAW16"));

    // Limits of a control property are those of its control.
    if (has("Gain")) {
        bool hasLimits = false;
        double lo = 0, hi = 0;
        ASSERT_EQ(cam_->GetPropertyLimits("Gain", hasLimits, lo, hi), mmhost::kOk);
        EXPECT_TRUE(hasLimits);
        // One above the upper limit must be refused: with a limit of 100 this writes "101". The
        // cast keeps std::to_string from adding decimals.
        EXPECT_EQ(cam_->SetProperty("Gain", std::to_string(static_cast<int64_t>(hi) + 1).c_str()),
                  mmhost::kInvalidPropertyValue);
    }
}

// The generator is needed because test names may hold only letters, digits and underscores, which
// rules out the text of PrintTo. The second case becomes FluvUlb_usb2.
INSTANTIATE_TEST_SUITE_P(Models, KyrCamCapabilities,
                         ::testing::Values(CapabilityCase{"FluvVyr", false}, CapabilityCase{"FluvUlb", true},
                                           CapabilityCase{"FluvVyr_C", false}),
                         [](const auto& info) { return std::string(info.param.model) + (info.param.usb2Host ? "_usb2" : ""); });

TEST_F(KyrCamProperties, ControlValuesReachTheCamera) {
    KYRCAM_OPEN_OR_SKIP("FluvVyr");
    if (cam_->HasProperty("Gain")) {
        ASSERT_EQ(cam_->SetProperty("Gain", "7"), mmhost::kOk);
        EXPECT_EQ(CtrlValue(id_, KYR_CTRL_GAIN), 7);
        // Writing through the library, past the device, shows that the property is read from the
        // camera and not from the last value the host set.
        ASSERT_EQ(KYRSetControlValue(id_, KYR_CTRL_GAIN, 9, KYR_FALSE), KYR_SUCCESS);
        EXPECT_EQ(Prop(*cam_, "Gain"), "9");
    }
    // Flip names are the values 0 to 3.
    if (cam_->HasProperty("Flip")) {
        ASSERT_EQ(cam_->SetProperty("Flip", "vert"), mmhost::kOk);
        EXPECT_EQ(CtrlValue(id_, KYR_CTRL_FLIP), 2);
        // This takes the reverse direction, from number to name, again with the device unaware of
        // the change.
        ASSERT_EQ(KYRSetControlValue(id_, KYR_CTRL_FLIP, 3, KYR_FALSE), KYR_SUCCESS);
        EXPECT_EQ(Prop(*cam_, "Flip"), "both");
        EXPECT_EQ(cam_->SetProperty("Flip", "diag"), mmhost::kInvalidPropertyValue);
    }
    // The temperature is shown in degrees: the control reads tenths.
    if (cam_->HasProperty("CCDTemperature")) {
        EXPECT_TRUE(ReadOnly(*cam_, "CCDTemperature"));
        double shown = 0;
        ASSERT_EQ(cam_->GetProperty("CCDTemperature", shown), mmhost::kOk);
        const int32_t tenths = CtrlValue(id_, KYR_CTRL_TEMPERATURE);
        // The tolerance allows for a value rounded to whole degrees: 253 tenths is 25.3, and 25 is
        // 0.3 away. Cutting off the fraction would fail at 259 tenths, where 25 is 0.9 away.
        EXPECT_NEAR(shown, tenths / 10.0, 0.51);
        EXPECT_EQ(cam_->SetProperty("CCDTemperature", "5"), mmhost::kPropertyReadOnly);
    }
}

TEST_F(KyrCamProperties, AutomaticModesToggleReadOnly) {
    KYRCAM_OPEN_OR_SKIP("FluvVyr");
    if (cam_->HasProperty("Gain Auto")) {
        // The value is written before auto goes on, since the property refuses writes afterwards;
        // it also gives a known number to find unchanged.
        ASSERT_EQ(cam_->SetProperty("Gain", "5"), mmhost::kOk);
        ASSERT_EQ(cam_->SetProperty("Gain Auto", "on"), mmhost::kOk);
        KYR_BOOL isAuto = KYR_FALSE;
        EXPECT_EQ(CtrlValue(id_, KYR_CTRL_GAIN, &isAuto), 5);  // the value is kept
        EXPECT_EQ(isAuto, KYR_TRUE);
        EXPECT_EQ(Prop(*cam_, "Gain Auto"), "on");
        EXPECT_TRUE(ReadOnly(*cam_, "Gain"));
        EXPECT_EQ(cam_->SetProperty("Gain", "6"), mmhost::kPropertyReadOnly);
        ASSERT_EQ(cam_->SetProperty("Gain Auto", "off"), mmhost::kOk);
        EXPECT_EQ(Prop(*cam_, "Gain Auto"), "off");
        EXPECT_FALSE(ReadOnly(*cam_, "Gain"));
    }
    // White balance and bandwidth switch their values read-only as soon as auto is written.
    struct Case {
        const char* autoProp;
        KYR_CONTROL_TYPE type;
        std::vector<const char*> values;
    } cases[] = {
        {"White Balance Auto", KYR_CTRL_WB_B, {"White Balance Red", "White Balance Blue"}},
        {"USBTraffic Auto", KYR_CTRL_BANDWIDTH, {"USBTraffic"}},
    };
    for (const auto& c : cases) {
        if (!cam_->HasProperty(c.autoProp)) continue;
        SCOPED_TRACE(c.autoProp);
        // "on" runs first so that the "off" pass starts from locked values and proves that they
        // are released.
        for (const char* onOff : {"on", "off"}) {
            const bool on = std::string(onOff) == "on";
            ASSERT_EQ(cam_->SetProperty(c.autoProp, onOff), mmhost::kOk);
            KYR_BOOL isAuto = KYR_FALSE;
            // Called for the flag alone; the value may be anything while the camera adjusts it.
            CtrlValue(id_, c.type, &isAuto);
            EXPECT_EQ(isAuto, on ? KYR_TRUE : KYR_FALSE);
            for (const char* v : c.values) EXPECT_EQ(ReadOnly(*cam_, v), on) << v;
            EXPECT_EQ(Prop(*cam_, c.autoProp), onOff);
        }
    }
}

TEST_F(KyrCamProperties, CoolerProperties) {
    KYRCAM_OPEN_OR_SKIP("FluvVyr_C");
    ASSERT_EQ(cam_->SetProperty("Cooler Switch", "on"), mmhost::kOk);
    EXPECT_EQ(CtrlValue(id_, KYR_CTRL_COOLER_ON), 1);
    EXPECT_EQ(Prop(*cam_, "Cooler Switch"), "on");
    bool hasLimits = false;
    double lo = 0, hi = 0;
    ASSERT_EQ(cam_->GetPropertyLimits("Target Temperature", hasLimits, lo, hi), mmhost::kOk);
    ASSERT_TRUE(hasLimits);
    // One degree above the lower limit stays in range without fixing a model's limits here: a
    // limit of -40 gives -39. The control must then hold the same number, so the target is in
    // whole degrees, unlike the tenths of the measured temperature.
    const int64_t target = static_cast<int64_t>(lo + 1);
    ASSERT_EQ(cam_->SetProperty("Target Temperature", std::to_string(target).c_str()), mmhost::kOk);
    EXPECT_EQ(CtrlValue(id_, KYR_CTRL_TARGET_TEMP), target);
    EXPECT_TRUE(ReadOnly(*cam_, "Cooler Power Percentage"));
    if (Lists(KYR_CTRL_ANTI_DEW_HEATER)) {
        ASSERT_EQ(cam_->SetProperty("Anti-dew Switch", "on"), mmhost::kOk);
        EXPECT_EQ(CtrlValue(id_, KYR_CTRL_ANTI_DEW_HEATER), 1);
    }
    ASSERT_EQ(cam_->SetProperty("Cooler Switch", "off"), mmhost::kOk);
    EXPECT_EQ(CtrlValue(id_, KYR_CTRL_COOLER_ON), 0);
}

TEST_F(KyrCamProperties, SelectionAndReinitialisation) {
    // Two cameras of one model carry one name: the name selects the lower index.
    if (!Plug("FluvVyr") || !Plug("FluvVyr")) GTEST_SKIP() << skipReason_;
    KYR_CAMERA_INFO first{};
    ASSERT_EQ(KYRGetCameraProperty(&first, 0), KYR_SUCCESS);
    cam_ = std::make_unique<CMyKYRCam>();
    cam_->SetCallback(&core_);
    std::vector<std::string> names;
    ASSERT_EQ(cam_->GetAllowedValues("Selected Device", names), mmhost::kOk);
    ASSERT_EQ(names.size(), 1u);  // the same name once
    ASSERT_EQ(cam_->SetProperty("Selected Device", names[0].c_str()), mmhost::kOk);
    ASSERT_EQ(cam_->Initialize(), mmhost::kOk);
    // Set by hand as Open did not run; the closed-camera check after Shutdown needs it.
    id_ = first.CameraID;
    EXPECT_EQ(Prop(*cam_, "CameraName"), std::string(first.Name));

    // The camera cannot be swapped under an initialised device.
    EXPECT_NE(cam_->SetProperty("Selected Device", names[0].c_str()), mmhost::kOk);

    // A second Initialize keeps the properties; Shutdown then Initialize creates them again.
    const auto props = cam_->GetPropertyNames();
    EXPECT_EQ(cam_->Initialize(), mmhost::kOk);
    EXPECT_EQ(cam_->GetPropertyNames(), props);
    EXPECT_EQ(cam_->Shutdown(), mmhost::kOk);
    int32_t v = 0;
    KYR_BOOL a = KYR_FALSE;
    // This error shows that Shutdown closed the camera itself, so the next Initialize has to open
    // it again.
    EXPECT_EQ(KYRGetControlValue(id_, KYR_CTRL_GAIN, &v, &a), KYR_ERROR_CAMERA_CLOSED);
    EXPECT_EQ(cam_->Initialize(), mmhost::kOk);
    EXPECT_EQ(cam_->GetPropertyNames(), props);
    EXPECT_EQ(Prop(*cam_, "Binning"), "1");
}

}  // namespace
