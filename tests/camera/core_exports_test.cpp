// The exported functions: ID and state checks, status mapping, region formats, image fetches.
#include <cstring>
#include <functional>
#include <string>

#include "core_fixture.h"

namespace {

// These tests call the exported functions through a camera ID and check the status codes, the
// values handed back and the effect on a fake model or the emulated hardware. A table of callable
// exports lets one test put the same bad or closed IDs through the whole set. The other tests open
// a camera, in most cases initialise it, and then compare results with the model's operation log,
// the remembered image size or a register. Several tests alter model fields directly to create
// states that the exports alone would not produce.
struct ExportCase {
    const char* name;
    std::function<KYR_ERROR_CODE(int id)> call;
};

// Every export that works on one camera ID, with harmless arguments.
std::vector<ExportCase> LockedExports() {
    // The arguments are static so that the lambdas can use them without a capture and still find
    // them alive after this function has returned. They are shared by the entries, so a call may
    // see what an earlier one wrote.
    static unsigned char buf[16];
    static int i1, i2, i3, i4;
    static int32_t l1, l2;
    static KYR_BOOL b;
    static KYR_CONTROL_CAPS caps;
    static KYR_CAMERA_INFO info;
    static KYR_IMG_TYPE type;
    static KYR_EXPOSURE_STATUS st;
    static KYR_ID uid;
    static KYR_SERIAL_NUMBER sn;
    static KYR_SUPPORTED_MODE modes;
    static KYR_CAMERA_MODE mode;
    static char path[] = "/nonexistent.bmp";
    return {
        {"InitCamera", [](int id) { return KYRInitCamera(id); }},
        {"GetNumOfControls", [](int id) { return KYRGetNumOfControls(id, &i1); }},
        {"GetControlCaps", [](int id) { return KYRGetControlCaps(id, 0, &caps); }},
        {"GetControlValue", [](int id) { return KYRGetControlValue(id, KYR_CTRL_GAIN, &l1, &b); }},
        {"SetControlValue", [](int id) { return KYRSetControlValue(id, KYR_CTRL_GAIN, 1, KYR_FALSE); }},
        {"SetROIFormat", [](int id) { return KYRSetROIFormat(id, 8, 8, 1, KYR_IMG_RAW8); }},
        {"GetROIFormat", [](int id) { return KYRGetROIFormat(id, &i1, &i2, &i3, &type); }},
        {"SetStartPos", [](int id) { return KYRSetStartPos(id, 0, 0); }},
        {"GetStartPos", [](int id) { return KYRGetStartPos(id, &i1, &i2); }},
        {"GetDroppedFrames", [](int id) { return KYRGetDroppedFrames(id, &i1); }},
        {"EnableDarkSubtract", [](int id) { return KYREnableDarkSubtract(id, path); }},
        {"DisableDarkSubtract", [](int id) { return KYRDisableDarkSubtract(id); }},
        {"StartVideoCapture", [](int id) { return KYRStartVideoCapture(id); }},
        {"StopVideoCapture", [](int id) { return KYRStopVideoCapture(id); }},
        {"GetVideoData", [](int id) { return KYRGetVideoData(id, buf, sizeof buf, 0); }},
        {"StartExposure", [](int id) { return KYRStartExposure(id, KYR_FALSE); }},
        {"StopExposure", [](int id) { return KYRStopExposure(id); }},
        {"GetExpStatus", [](int id) { return KYRGetExpStatus(id, &st); }},
        {"GetDataAfterExp", [](int id) { return KYRGetDataAfterExp(id, buf, sizeof buf); }},
        {"PulseGuideOn", [](int id) { return KYRPulseGuideOn(id, KYR_GUIDE_DIR_0); }},
        {"PulseGuideOff", [](int id) { return KYRPulseGuideOff(id, KYR_GUIDE_DIR_0); }},
        {"GetID", [](int id) { return KYRGetID(id, &uid); }},
        {"SetID", [](int id) { return KYRSetID(id, uid); }},
        {"GetGainOffset", [](int id) { return KYRGetGainOffset(id, &i1, &i2, &i3, &i4); }},
        {"GetCameraSupportMode", [](int id) { return KYRGetCameraSupportMode(id, &modes); }},
        {"GetCameraMode", [](int id) { return KYRGetCameraMode(id, &mode); }},
        {"SetCameraMode", [](int id) { return KYRSetCameraMode(id, KYR_MODE_NORMAL); }},
        {"SendSoftTrigger", [](int id) { return KYRSendSoftTrigger(id, KYR_TRUE); }},
        {"GetSerialNumber", [](int id) { return KYRGetSerialNumber(id, &sn); }},
        {"SaveHPCTable", [](int id) { return KYRSaveHPCTable(id, buf, sizeof buf); }},
        {"IsHPCEnable", [](int id) { return KYRIsHPCEnable(id, &b); }},
        {"EnableHPC", [](int id) { return KYREnableHPC(id, KYR_FALSE); }},
        {"HPCNumber", [](int id) { return KYRHPCNumber(id, &i1); }},
        {"SaveImageToCamera", [](int id) { return KYRSaveImageToCamera(id, buf, sizeof buf); }},
        {"GetSavedImageFromCamera", [](int id) { return KYRGetSavedImageFromCamera(id, buf, sizeof buf); }},
        {"GetCameraPropertyByID", [](int id) { return KYRGetCameraPropertyByID(id, &info); }},
        {"SetTriggerOutputIOConf",
         [](int id) { return KYRSetTriggerOutputIOConf(id, KYR_TRIG_OUT_PIN_A, KYR_TRUE, 0, 0); }},
        {"GetTriggerOutputIOConf",
         [](int id) { return KYRGetTriggerOutputIOConf(id, KYR_TRIG_OUT_PIN_A, &b, &l1, &l2); }},
    };
}

class CoreExports : public CoreTest {};

TEST_F(CoreExports, EveryExportAnswersBadIdsAndClosedCamerasWithItsStatus) {
    const auto exports = LockedExports();
    // A guard on the table: a new export that takes an open ID needs an entry above and a new
    // count here. The six left out are the version, product ID and camera count queries, the
    // property by index, and open and close.
    ASSERT_EQ(exports.size(), 38u);  // 44 exports less the six that take no open ID
    UseTestModel("CCameraSFluvVyr");
    bus->PlugCamera("FluvVyr");
    // Counting the cameras is also what discovers them and assigns the IDs, so it has to come
    // before IdOf.
    ASSERT_EQ(KYRGetNumOfConnectedCameras(), 1);
    const int id = IdOf(bus->Cameras()[0]);
    ASSERT_EQ(id, 0);

    struct Row {
        const char* state;
        int id;
        KYR_ERROR_CODE expected;
    };
    // The two statuses differ by whether a device owns the ID. ID 5 has none and is invalid, while
    // the plugged camera's ID is valid but closed.
    const Row rows[] = {
        {"negative ID", -1, KYR_ERROR_INVALID_ID},
        {"ID 128", 128, KYR_ERROR_INVALID_ID},
        {"ID without a device", 5, KYR_ERROR_INVALID_ID},
        {"never opened", id, KYR_ERROR_CAMERA_CLOSED},
    };
    for (const Row& r : rows) {
        for (const ExportCase& e : exports) {
            EXPECT_EQ(e.call(r.id), r.expected) << e.name << " / " << r.state;
        }
    }
    ASSERT_EQ(KYROpenCamera(id), KYR_SUCCESS);
    ASSERT_EQ(KYRCloseCamera(id), KYR_SUCCESS);
    // After an open and a close the ID must answer just as it did before it was first opened.
    for (const ExportCase& e : exports) {
        EXPECT_EQ(e.call(id), KYR_ERROR_CAMERA_CLOSED) << e.name << " / closed";
    }
    // Close and open of an ID: closing a closed ID is fine, a bad ID is refused.
    EXPECT_EQ(KYRCloseCamera(id), KYR_SUCCESS);
    EXPECT_EQ(KYRCloseCamera(-1), KYR_ERROR_INVALID_ID);
    EXPECT_EQ(KYROpenCamera(128), KYR_ERROR_INVALID_ID);
    EXPECT_EQ(KYROpenCamera(7), KYR_ERROR_INVALID_ID);
}

TEST_F(CoreExports, LibraryFunctionsWithoutAnId) {
    EXPECT_STREQ(KYRGetSDKVersion(), "1, 15, 0617");
    // A null array only asks for the number of products, so a caller can size its buffer before
    // the second call.
    EXPECT_EQ(KYRGetProductIDs(nullptr), 88);
    int pids[88] = {};
    EXPECT_EQ(KYRGetProductIDs(pids), 88);
    EXPECT_EQ(pids[0], plat::identity::kCameras[0].pid);
    EXPECT_EQ(pids[87], plat::identity::kCameras[87].pid);
    KYR_CAMERA_INFO info;
    // No camera is plugged in this test, so even index 0 is refused.
    EXPECT_EQ(KYRGetCameraProperty(&info, 0), KYR_ERROR_INVALID_INDEX);
    EXPECT_EQ(KYRGetCameraProperty(&info, -1), KYR_ERROR_INVALID_INDEX);
}

TEST_F(CoreExports, OpenTwiceChangesNothingAndInitSetsTheFullSensor) {
    const int id = PlugAndOpen("CCameraSFluvVyr");
    TestModel* cam = last;
    EXPECT_EQ(KYROpenCamera(id), KYR_SUCCESS);
    // The second open must keep the existing model object; a replacement would lose its state and
    // leave cam dangling.
    EXPECT_EQ(Cam(id), cam);
    ASSERT_EQ(KYRInitCamera(id), KYR_SUCCESS);
    // A copy of the log, so the checks below look at one fixed state.
    const auto ops = cam->Ops();
    ASSERT_GE(ops.size(), 2u);
    EXPECT_EQ(ops[0], "InitCamera");
    EXPECT_EQ(ops.back(), "SetResolution " + std::to_string(cam->iMaxWidth.load()) + "x" +
                              std::to_string(cam->iMaxHeight.load()) + " b1 t0");
    int w, h, bin;
    KYR_IMG_TYPE t;
    ASSERT_EQ(KYRGetROIFormat(id, &w, &h, &bin, &t), KYR_SUCCESS);
    EXPECT_EQ(t, KYR_IMG_RAW8);
    // RAW8 takes one byte per pixel, so the remembered size is simply width times height.
    EXPECT_EQ(kyr::Table().CameraImageSize[id].load(), w * h);

    cam->failInit = true;
    EXPECT_EQ(KYRInitCamera(id), KYR_ERROR_GENERAL);
}

TEST_F(CoreExports, RegionTypesMapToTheModelAndBack) {
    const int id = PlugAndOpen("CCameraSFluvVyr");
    TestModel* cam = last;
    ASSERT_EQ(KYRInitCamera(id), KYR_SUCCESS);
    struct Row {
        KYR_IMG_TYPE type;
        bool raw;
        int internal;
        int bytes;  // of a 64 x 32 image
    };
    // RAW8 and Y8 share internal type 0 and differ only in the raw flag, so both have to be right
    // for the type to be read back. The byte counts are for the binned output: 64 x 32 gives 2048
    // bytes, three times that for RGB24 and twice for RAW16, whatever the bin.
    const Row rows[] = {
        {KYR_IMG_RAW8, true, 0, 64 * 32},
        {KYR_IMG_RGB24, false, 1, 64 * 32 * 3},
        {KYR_IMG_RAW16, true, 4, 64 * 32 * 2},
        {KYR_IMG_Y8, false, 0, 64 * 32},
    };
    for (const Row& r : rows) {
        ASSERT_EQ(KYRSetROIFormat(id, 64, 32, 2, r.type), KYR_SUCCESS) << r.type;
        EXPECT_EQ(cam->bRawOutput.load(), r.raw) << r.type;
        EXPECT_EQ(cam->Ops().back(), "SetResolution 64x32 b2 t" + std::to_string(r.internal));
        EXPECT_EQ(kyr::Table().CameraImageSize[id].load(), r.bytes) << r.type;
        int w, h, bin;
        KYR_IMG_TYPE back;
        ASSERT_EQ(KYRGetROIFormat(id, &w, &h, &bin, &back), KYR_SUCCESS);
        EXPECT_EQ(back, r.type);
        // Packs the three numbers into one comparison, here 64322.
        EXPECT_EQ(w * 1000 + h * 10 + bin, 64 * 1000 + 32 * 10 + 2);
    }
    // A type outside 0..3 leaves everything as it was.
    const bool raw = cam->bRawOutput.load();
    const size_t n = cam->Ops().size();
    EXPECT_EQ(KYRSetROIFormat(id, 64, 32, 1, static_cast<KYR_IMG_TYPE>(5)), KYR_ERROR_INVALID_IMG_TYPE);
    EXPECT_EQ(cam->bRawOutput.load(), raw);
    EXPECT_EQ(cam->Ops().size(), n);
    // A size the model rejects keeps the remembered image size and the raw flag (Y8 before).
    const int32_t size = kyr::Table().CameraImageSize[id].load();
    // RAW8 would need the raw flag set, so a flag that is still false shows that the rejected
    // request left no half-applied format.
    EXPECT_EQ(KYRSetROIFormat(id, 1 << 20, 32, 1, KYR_IMG_RAW8), KYR_ERROR_INVALID_SIZE);
    EXPECT_FALSE(cam->bRawOutput.load());
    EXPECT_EQ(kyr::Table().CameraImageSize[id].load(), size);
    // Unknown internal types read back as Y8.
    cam->iImgType = 7;
    int w, h, bin;
    KYR_IMG_TYPE back;
    ASSERT_EQ(KYRGetROIFormat(id, &w, &h, &bin, &back), KYR_SUCCESS);
    EXPECT_EQ(back, KYR_IMG_Y8);
    // Start positions go to the model in sensor pixels and come back binned.
    ASSERT_EQ(KYRSetROIFormat(id, 64, 32, 2, KYR_IMG_RAW8), KYR_SUCCESS);
    ASSERT_EQ(KYRSetStartPos(id, 5, 3), KYR_SUCCESS);
    EXPECT_EQ(cam->Ops().back(), "SetStartPos 10,6");
    int x, y;
    ASSERT_EQ(KYRGetStartPos(id, &x, &y), KYR_SUCCESS);
    EXPECT_EQ(x * 100 + y, 5 * 100 + 3);
    EXPECT_EQ(KYRSetStartPos(id, -1, 0), KYR_ERROR_OUT_OF_RANGE);
    // Multiplied by the bin of 2, this would not fit in 32 bits, so it has to be refused and not
    // wrapped.
    EXPECT_EQ(KYRSetStartPos(id, INT32_MAX, 0), KYR_ERROR_OUT_OF_RANGE);
}

TEST_F(CoreExports, BooleanArgumentsCountOnlyExactlyOne) {
    const int id = PlugAndOpen("CCameraSFluvVyr");
    TestModel* cam = last;
    ASSERT_EQ(KYRInitCamera(id), KYR_SUCCESS);
    // 2 is non-zero but not KYR_TRUE, so the gain is sent without the auto mark.
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_GAIN, 20, static_cast<KYR_BOOL>(2)), KYR_SUCCESS);
    EXPECT_EQ(cam->Ops().back(), "SetGain 20");
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_GAIN, 21, KYR_TRUE), KYR_SUCCESS);
    EXPECT_EQ(cam->Ops().back(), "SetGain 21 auto");
    int32_t v;
    KYR_BOOL a;
    ASSERT_EQ(KYRGetControlValue(id, KYR_CTRL_GAIN, &v, &a), KYR_SUCCESS);
    EXPECT_EQ(a, KYR_TRUE);
    EXPECT_EQ(v, 21);

    emu::Camera hw = bus->Cameras()[0];
    ASSERT_EQ(KYRSendSoftTrigger(id, KYR_TRUE), KYR_SUCCESS);
    EXPECT_EQ(hw.FpgaReg(11) & 1, 1);
    // The bit was set by the call above, so this shows that 2 actively clears it and is not just
    // ignored.
    ASSERT_EQ(KYRSendSoftTrigger(id, static_cast<KYR_BOOL>(2)), KYR_SUCCESS);
    EXPECT_EQ(hw.FpgaReg(11) & 1, 0);
}

TEST_F(CoreExports, ImageFetchesNeverWritePastTheCallersBuffer) {
    const int id = PlugAndOpen("CCameraSFluvVyr");
    TestModel* cam = last;
    ASSERT_EQ(KYRInitCamera(id), KYR_SUCCESS);
    ASSERT_EQ(KYRSetROIFormat(id, 16, 8, 1, KYR_IMG_RGB24), KYR_SUCCESS);
    const int size = 16 * 8 * 3;
    // 384 bytes of image plus 16 guard bytes; the fill value reveals a write to a place that
    // should stay untouched.
    std::vector<unsigned char> buf(size + 16, 0xEE);
    // One byte short: refused, untouched.
    EXPECT_EQ(KYRGetVideoData(id, buf.data(), size - 1, 10), KYR_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(buf[0], 0xEE);
    ASSERT_EQ(KYRGetVideoData(id, buf.data(), size, 10), KYR_SUCCESS);
    EXPECT_EQ(cam->Ops().back(), "GetImage " + std::to_string(size) + " 10");
    EXPECT_EQ(buf[size], 0xEE);
    // The model's size grew behind the export's back (the remembered size is stale): refused.
    cam->iWidth = 32;
    // Refilled because the successful fetch above was allowed to write to the buffer.
    std::fill(buf.begin(), buf.end(), 0xEE);
    EXPECT_EQ(KYRGetVideoData(id, buf.data(), size, 10), KYR_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(buf[0], 0xEE);
    // Put back so that the null buffer is the only reason left for the next call to fail.
    cam->iWidth = 16;
    EXPECT_EQ(KYRGetVideoData(id, nullptr, size, 10), KYR_ERROR_GENERAL);
}

TEST_F(CoreExports, SingleExposureStatusesAndFetch) {
    const int id = PlugAndOpen("CCameraSFluvVyr");
    TestModel* cam = last;
    // Exactly one 64 x 64 RAW8 image, 4096 bytes.
    unsigned char buf[64 * 64];
    KYR_EXPOSURE_STATUS st;
    EXPECT_EQ(KYRStartExposure(id, KYR_FALSE), KYR_SUCCESS);  // not initialised: nothing starts
    EXPECT_EQ(cam->threadRuns.load(), 0);
    ASSERT_EQ(KYRGetExpStatus(id, &st), KYR_SUCCESS);
    EXPECT_EQ(st, KYR_EXP_FAILED);  // a start that failed ends failed at once
    ASSERT_EQ(KYRInitCamera(id), KYR_SUCCESS);
    ASSERT_EQ(KYRSetROIFormat(id, 64, 64, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    EXPECT_EQ(KYRGetDataAfterExp(id, buf, sizeof buf), KYR_ERROR_TIMEOUT);  // none yet

    struct Row {
        int threadResult;
        KYR_EXPOSURE_STATUS status;
        KYR_ERROR_CODE fetch;
    };
    const Row rows[] = {
        {KYR_EXP_SUCCESS, KYR_EXP_SUCCESS, KYR_SUCCESS},
        {KYR_EXP_FAILED, KYR_EXP_FAILED, KYR_ERROR_TIMEOUT},
        {KYR_EXP_WORKING, KYR_EXP_FAILED, KYR_ERROR_TIMEOUT},  // no result recorded: failed
    };
    for (const Row& r : rows) {
        // Chooses the result that the exposure thread leaves behind. It must be set before the
        // start, as the thread runs on its own from then on.
        cam->snapResult = r.threadResult;
        ASSERT_EQ(KYRStartExposure(id, KYR_FALSE), KYR_SUCCESS);
        // The exposure ends on another thread, so the status is polled until it leaves the working
        // state; an ASSERT that fails inside the loop ends the test.
        do {
            ASSERT_EQ(KYRGetExpStatus(id, &st), KYR_SUCCESS);
        } while (st == KYR_EXP_WORKING);
        EXPECT_EQ(st, r.status);
        EXPECT_EQ(KYRGetDataAfterExp(id, buf, sizeof buf), r.fetch);
        ASSERT_EQ(KYRGetExpStatus(id, &st), KYR_SUCCESS);
        // Fetching a good image uses up the result and the status goes back to idle. A failed
        // exposure has nothing to fetch and stays failed.
        EXPECT_EQ(st, r.status == KYR_EXP_SUCCESS ? KYR_EXP_IDLE : r.status);
    }
    // Video refuses a single exposure; a working single exposure refuses video.
    ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
    EXPECT_EQ(KYRStartExposure(id, KYR_FALSE), KYR_ERROR_VIDEO_RUNNING);
    ASSERT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
    // Keeps the exposure working, so that the video start below meets a running exposure
    // regardless of thread timing. The stop at the end is what finishes it.
    cam->holdSnap = true;
    ASSERT_EQ(KYRStartExposure(id, KYR_FALSE), KYR_SUCCESS);
    EXPECT_EQ(KYRStartVideoCapture(id), KYR_ERROR_EXPOSURE_RUNNING);
    ASSERT_EQ(KYRStopExposure(id), KYR_SUCCESS);
}

TEST_F(CoreExports, ModesTriggerOutputsAndSmallRecords) {
    emu::CameraOptions o;
    o.serial = std::array<uint8_t, 8>{1, 2, 3, 4, 5, 6, 7, 8};
    const int id = PlugAndOpen("CCameraSFluvVyr", o);
    TestModel* cam = last;
    KYR_SUPPORTED_MODE modes;
    // 99 stands in each entry beforehand, so the modes and the end marker must really be written.
    std::fill(std::begin(modes.SupportedCameraMode), std::end(modes.SupportedCameraMode), 99);
    cam->CapFlags[CAP_TRIGGER] = false;
    ASSERT_EQ(KYRGetCameraSupportMode(id, &modes), KYR_SUCCESS);
    EXPECT_EQ(modes.SupportedCameraMode[0], KYR_MODE_NORMAL);
    EXPECT_EQ(modes.SupportedCameraMode[1], KYR_MODE_END);
    // With both families the list holds seven modes at 0 to 6, which moves the end marker to entry
    // 7.
    cam->CapFlags[CAP_TRIGGER] = cam->CapFlags[CAP_TRIG_FAMILY_A] = cam->CapFlags[CAP_TRIG_FAMILY_B] = true;
    ASSERT_EQ(KYRGetCameraSupportMode(id, &modes), KYR_SUCCESS);
    EXPECT_EQ(modes.SupportedCameraMode[6], KYR_MODE_TRIG_LEVEL_INV);
    EXPECT_EQ(modes.SupportedCameraMode[7], KYR_MODE_END);

    KYR_CAMERA_MODE mode;
    // A model mode without a public counterpart is reported as normal.
    cam->iCameraMode = 9;
    ASSERT_EQ(KYRGetCameraMode(id, &mode), KYR_SUCCESS);
    EXPECT_EQ(mode, KYR_MODE_NORMAL);
    cam->iCameraMode = 0;

    KYR_BOOL high;
    // Pin 2 is refused, and the 5 and 6 must survive; the packed 56 checks both at once. The valid
    // pin then overwrites them with zeros.
    int32_t delay = 5, duration = 6;
    EXPECT_EQ(KYRGetTriggerOutputIOConf(id, static_cast<KYR_TRIG_OUTPUT_PIN>(2), &high, &delay, &duration),
              KYR_ERROR_GENERAL);
    EXPECT_EQ(delay * 10 + duration, 56);
    ASSERT_EQ(KYRGetTriggerOutputIOConf(id, KYR_TRIG_OUT_PIN_B, &high, &delay, &duration), KYR_SUCCESS);
    EXPECT_EQ(high, KYR_TRUE);
    EXPECT_EQ(delay + duration, 0);

    int v[4];
    ASSERT_EQ(KYRGetGainOffset(id, &v[0], &v[1], &v[2], &v[3]), KYR_SUCCESS);
    // The sum matches four values of -1.
    EXPECT_EQ(v[0] + v[1] + v[2] + v[3], -4);

    KYR_SERIAL_NUMBER sn;
    ASSERT_EQ(KYRGetSerialNumber(id, &sn), KYR_SUCCESS);
    EXPECT_EQ(sn.id[7], 8);
    // Takes the serial number away from the emulated camera, so the same call has to fail now.
    bus->Cameras()[0].SetSerial({});
    EXPECT_EQ(KYRGetSerialNumber(id, &sn), KYR_ERROR_GENERAL);
}

}  // namespace
