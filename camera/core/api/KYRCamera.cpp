// The exported camera functions.
//
// Each export that works on one camera checks the ID, takes the call lock of its group (the
// camera object stays valid while the lock is held), calls the camera object and maps the result
// to a status. No exception leaves an export.
#include "KYRCamera.h"

#include <algorithm>
#include <cstring>

#include "camera/core/api/CameraTable.h"
#include "camera/core/object/CirBuf.h"
#include "camera/core/Logger.h"
#include "platform/identity/products.h"
#include "platform/os/clock.h"

namespace {

using kyr::CameraTable;
using kyr::Table;

// Call groups (lock index of the ID's lock set).
enum Group : int {
    kGetCameraProperty = kyr::kPropertyLock,
    kInit = 1,
    kNumOfControls = 2,
    kControlCaps = 3,
    kGetControl = 4,
    kSetControl = 5,
    kSetROI = 6,
    kGetROI = 7,
    kStartPos = 8,
    kSupportMode = 9,
    kDroppedFrames = 10,
    kEnableDark = 11,
    kDisableDark = 12,
    kVideo = 13,
    kVideoData = 14,
    kExposure = 16,
    kGuide = 20,
    kUserId = 22,
    kMode = 23,
    kFlash = 24,
    kSerial = 25,
    kPropertyById = 28,
};

KYR_ERROR_CODE Status(int s) { return static_cast<KYR_ERROR_CODE>(s); }
KYR_ERROR_CODE Ok(bool ok) { return ok ? KYR_SUCCESS : KYR_ERROR_GENERAL; }

// What a call does on a camera whose device has gone (unplugged while open, until discovery
// closes it or a capture thread reconnects it): a call that acts on the camera or reports what
// it holds does nothing and returns 4; a stop does its work all the same (the threads end) and
// returns 4; a call that reports what the library keeps of the camera (its description, format,
// counters) answers as usual. The state of an exposure is the camera's: one that is gone exposes
// nothing, so the status call says it is closed like the calls that act on it.
enum class WhenGone : uint8_t { Refuse, ActThenClosed, Answer };

// The per-call protocol: ID check, call lock of the group, camera object.
template <class F>
KYR_ERROR_CODE WithCamera(int id, int group, F&& work, WhenGone gone = WhenGone::Refuse) {
    try {
        CameraTable& t = Table();
        if (static_cast<unsigned>(id) >= static_cast<unsigned>(kyr::kMaxCameras) ||
            !t.IdAssigned[id].load()) {
            return KYR_ERROR_INVALID_ID;
        }
        plat::IdLockSet::Call call(t.CallLocks, id, group);
        CCameraBase* cam = call.Entered() ? t.OpenCameras[id].load() : nullptr;
        if (cam == nullptr) {
            // Not open, or closed while this call waited for its lock (and the path gone since).
            return t.IdAssigned[id].load() ? KYR_ERROR_CAMERA_CLOSED : KYR_ERROR_INVALID_ID;
        }
        // A camera that is gone answers nothing: no value it kept and no setting it took would
        // be true, so the call says the camera is closed.
        if (gone != WhenGone::Answer && cam->DeviceGone()) {
            if (gone == WhenGone::ActThenClosed) {
                work(*cam);
            }
            return KYR_ERROR_CAMERA_CLOSED;
        }
        return Status(work(*cam));
    } catch (...) {
        return KYR_ERROR_GENERAL;
    }
}

// Internal image type, raw-output flag and bytes per pixel of an interface image type.
struct RoiType {
    bool raw;
    int internal;
    int bytesPerPixel;
};
bool RoiTypeOf(int type, RoiType* out) {
    switch (type) {
        case KYR_IMG_RAW8: *out = {true, 0, 1}; return true;
        case KYR_IMG_RGB24: *out = {false, 1, 3}; return true;
        case KYR_IMG_RAW16: *out = {true, 4, 2}; return true;
        case KYR_IMG_Y8: *out = {false, 0, 1}; return true;
        default: return false;
    }
}
KYR_IMG_TYPE InterfaceTypeOf(int internal, bool raw) {
    switch (internal) {
        case 0: return raw ? KYR_IMG_RAW8 : KYR_IMG_Y8;
        case 1: return KYR_IMG_RGB24;
        case 4: return KYR_IMG_RAW16;
        default: return KYR_IMG_Y8;
    }
}

int SetRoi(int id, CCameraBase& cam, int width, int height, int bin, int type) {
    RoiType rt{};
    if (!RoiTypeOf(type, &rt)) {
        return KYR_ERROR_INVALID_IMG_TYPE;
    }
    // A running capture reads frames of the size it started with: the new format stops it, is
    // applied, and video (or trigger capture) resumes; a single exposure under way fails.
    bool applied = false;
    const bool resumed = cam.RestartAround([&] {
        applied = cam.SetResolution(width, height, bin, rt.internal);
        // The raw flag is part of the format: a format the model refuses leaves the type the
        // camera had (raw and luminance share the internal type 0).
        if (applied)
            cam.bRawOutput.store(rt.raw);
        return applied;
    });
    if (!applied) {
        return KYR_ERROR_INVALID_SIZE;
    }
    // The image of the format the model stored: a model that aligns the request (a size
    // truncated to its steps) delivers that size, not the one asked for.
    const int64_t bytes =
        static_cast<int64_t>(cam.iWidth.load()) * cam.iHeight.load() * rt.bytesPerPixel;
    Table().CameraImageSize[id].store(static_cast<int32_t>(std::clamp<int64_t>(bytes, 0, INT32_MAX)));
    // The format is in force; a capture it stopped that could not be started again is not.
    return resumed ? KYR_SUCCESS : KYR_ERROR_GENERAL;
}

// Image fetch shared by the video and single-exposure exports. The caller's size bounds every
// write; an image that no longer fits it (the size noted at KYRSetROIFormat is stale) is refused.
int FetchImage(int id, CCameraBase& cam, unsigned char* buffer, int32_t size, int waitMs) {
    if (size < Table().CameraImageSize[id].load() || cam.CurrentImageBytes() > size) {
        return KYR_ERROR_BUFFER_TOO_SMALL;
    }
    if (buffer == nullptr) {
        return KYR_ERROR_GENERAL;
    }
    if (!cam.bBuffersReady.load()) {
        return KYR_ERROR_TIMEOUT;
    }
    return cam.GetImage(buffer, size, waitMs) ? KYR_SUCCESS : KYR_ERROR_TIMEOUT;
}

// The fetch of a successful single exposure's frame. The frame is in the ring or on its way
// into it when the exposure succeeds, and the fetch waits for it up to 10 s, but only while it
// can still come: a frame taken meanwhile by a video reader, dropped for a format changed since,
// or emptied out of the ring by a reset is not sent again once the exposure's run has ended, so
// the fetch then fails at once rather than holding its caller for the rest of the wait.
int FetchExposure(int id, CCameraBase& cam, unsigned char* buffer, int32_t size) {
    constexpr uint64_t kWaitMs = 10000;
    constexpr int kSliceMs = 20;
    const uint64_t end = plat::GetTickCount64() + kWaitMs;
    for (;;) {
        const int s = FetchImage(id, cam, buffer, size, kSliceMs);
        if (s != KYR_ERROR_TIMEOUT || plat::GetTickCount64() >= end)
            return s;
        // The ring is looked at once the buffers are published (InitBuffers makes it first).
        if (!cam.bBuffersReady.load() || !cam.pCirBuf || !cam.pCirBuf->FrameMayCome())
            return s;
    }
}

}  // namespace

extern "C" {

const char* KYRGetSDKVersion(void) { return "1, 15, 0617"; }

int KYRGetNumOfConnectedCameras(void) {
    try {
        return kyr::Discover();
    } catch (...) {
        return 0;
    }
}

int KYRGetProductIDs(int* pids) {
    if (pids != nullptr) {
        for (int i = 0; i < plat::identity::kCameraCount; ++i) {
            pids[i] = plat::identity::kCameras[i].pid;
        }
    }
    return plat::identity::kCameraCount;
}

KYR_ERROR_CODE KYRGetCameraProperty(KYR_CAMERA_INFO* info, int index) {
    try {
        return Status(kyr::CameraPropertyAt(info, index));
    } catch (...) {
        return KYR_ERROR_GENERAL;
    }
}

KYR_ERROR_CODE KYRGetCameraPropertyByID(int id, KYR_CAMERA_INFO* info) {
    return WithCamera(id, kPropertyById, [&](CCameraBase& cam) -> int {
        if (info == nullptr) return KYR_ERROR_GENERAL;
        cam.GetCameraProperty(info);
        return KYR_SUCCESS;
    }, WhenGone::Answer);
}

KYR_ERROR_CODE KYROpenCamera(int id) {
    try {
        return Status(kyr::OpenCameraId(id));
    } catch (...) {
        return KYR_ERROR_GENERAL;
    }
}

KYR_ERROR_CODE KYRInitCamera(int id) {
    return WithCamera(id, kInit, [&](CCameraBase& cam) -> int {
        // The set-up ends with the full sensor, bin 1, RAW8 as the window, under the region's
        // own call lock (taken after lock 1, so the ascending order of a close is kept). It is
        // refused while a capture runs (the set-up would end it and reset its window under the
        // caller), and no capture starts until the window is in place.
        plat::IdLockSet::Call roi(Table().CallLocks, id, kSetROI);
        return cam.WithoutCapture([&] {
            if (!cam.Initialise()) return KYR_ERROR_GENERAL;
            SetRoi(id, cam, cam.iMaxWidth.load(), cam.iMaxHeight.load(), 1, KYR_IMG_RAW8);
            return KYR_SUCCESS;
        });
    });
}

KYR_ERROR_CODE KYRCloseCamera(int id) {
    try {
        return Status(kyr::CloseCameraId(id));
    } catch (...) {
        return KYR_ERROR_GENERAL;
    }
}

KYR_ERROR_CODE KYRGetNumOfControls(int id, int* count) {
    return WithCamera(id, kNumOfControls, [&](CCameraBase& cam) -> int {
        const int n = cam.BuildControlList();
        if (count == nullptr) return KYR_ERROR_GENERAL;
        *count = n;
        return KYR_SUCCESS;
    }, WhenGone::Answer);
}

KYR_ERROR_CODE KYRGetControlCaps(int id, int index, KYR_CONTROL_CAPS* caps) {
    return WithCamera(id, kControlCaps, [&](CCameraBase& cam) -> int {
        plat::LockGuard g(cam.csCtrlList);
        if (index < 0 || index >= cam.iCtrlNum) return KYR_ERROR_INVALID_CONTROL_TYPE;
        if (caps == nullptr) return KYR_ERROR_GENERAL;
        const int type = cam.CtrlList[index];
        caps->ControlType = static_cast<KYR_CONTROL_TYPE>(type);
        if (type < 0 || type > KYR_CTRL_ANTI_DEW_HEATER || !cam.GetControlCaps(caps, type)) {
            return KYR_ERROR_INVALID_CONTROL_TYPE;
        }
        return KYR_SUCCESS;
    }, WhenGone::Answer);
}

KYR_ERROR_CODE KYRGetControlValue(int id, KYR_CONTROL_TYPE type, int32_t* value, KYR_BOOL* isAuto) {
    return WithCamera(id, kGetControl, [&](CCameraBase& cam) -> int {
        if (value == nullptr || isAuto == nullptr) return KYR_ERROR_GENERAL;
        int v = *value;
        int a = 0;
        const int s = cam.GetControlValue(type, &v, &a);
        *value = v;
        *isAuto = a != 0 ? KYR_TRUE : KYR_FALSE;
        return s;
    });
}

KYR_ERROR_CODE KYRSetControlValue(int id, KYR_CONTROL_TYPE type, int32_t value, KYR_BOOL isAuto) {
    return WithCamera(id, kSetControl, [&](CCameraBase& cam) -> int {
        DebugPrintf("KYRSetControlValue", "set: control %d, val %d, auto %d\n", static_cast<int>(type),
                    value, static_cast<int>(isAuto));
        return cam.SetControlValue(type, value, isAuto == KYR_TRUE);
    });
}

KYR_ERROR_CODE KYRSetROIFormat(int id, int width, int height, int bin, KYR_IMG_TYPE type) {
    return WithCamera(id, kSetROI, [&](CCameraBase& cam) -> int {
        DebugPrintf("KYRSetROIFormat", "width:%d, height:%d, bin:%d, ImgType:%d\n", width, height,
                    bin, static_cast<int>(type));
        return SetRoi(id, cam, width, height, bin, type);
    });
}

KYR_ERROR_CODE KYRGetROIFormat(int id, int* width, int* height, int* bin, KYR_IMG_TYPE* type) {
    return WithCamera(id, kGetROI, [&](CCameraBase& cam) -> int {
        if (width == nullptr || height == nullptr || bin == nullptr || type == nullptr) {
            return KYR_ERROR_GENERAL;
        }
        *width = cam.iWidth.load();
        *height = cam.iHeight.load();
        *bin = cam.iBin.load();
        *type = InterfaceTypeOf(cam.iImgType.load(), cam.bRawOutput.load());
        return KYR_SUCCESS;
    }, WhenGone::Answer);
}

KYR_ERROR_CODE KYRSetStartPos(int id, int x, int y) {
    return WithCamera(id, kStartPos, [&](CCameraBase& cam) -> int {
        DebugPrintf("KYRSetStartPos", "StartPos %d %d\n", x, y);
        const int64_t bin = cam.iBin.load();
        const int64_t sx = x * bin;
        const int64_t sy = y * bin;
        if (sx < INT32_MIN || sx > INT32_MAX || sy < INT32_MIN || sy > INT32_MAX) {
            return KYR_ERROR_OUT_OF_RANGE;
        }
        return cam.MoveStartPos(static_cast<int>(sx), static_cast<int>(sy))
                   ? KYR_SUCCESS
                   : KYR_ERROR_OUT_OF_RANGE;
    });
}

KYR_ERROR_CODE KYRGetStartPos(int id, int* x, int* y) {
    return WithCamera(id, kStartPos, [&](CCameraBase& cam) -> int {
        if (x == nullptr || y == nullptr) return KYR_ERROR_GENERAL;
        const int bin = std::max(1, cam.iBin.load());
        *x = cam.iStartX.load() / bin;
        *y = cam.iStartY.load() / bin;
        return KYR_SUCCESS;
    }, WhenGone::Answer);
}

KYR_ERROR_CODE KYRGetDroppedFrames(int id, int* count) {
    return WithCamera(id, kDroppedFrames, [&](CCameraBase& cam) -> int {
        if (count == nullptr) return KYR_ERROR_GENERAL;
        *count = cam.iDroppedFrames.load();
        return KYR_SUCCESS;
    }, WhenGone::Answer);
}

KYR_ERROR_CODE KYREnableDarkSubtract(int id, char* bmpPath) {
    return WithCamera(id, kEnableDark, [&](CCameraBase& cam) -> int {
        if (bmpPath == nullptr) return KYR_ERROR_INVALID_PATH;
        switch (cam.LoadBMPFromFile(bmpPath)) {
            case 1: return KYR_SUCCESS;
            case 0:
            case 7: return KYR_ERROR_INVALID_FILE_FORMAT;
            case 6: return KYR_ERROR_INVALID_PATH;
            default: return KYR_ERROR_GENERAL;
        }
    });
}

KYR_ERROR_CODE KYRDisableDarkSubtract(int id) {
    return WithCamera(id, kDisableDark, [&](CCameraBase& cam) -> int {
        cam.SetDarkSubtract(false);
        return KYR_SUCCESS;
    }, WhenGone::Answer);
}

KYR_ERROR_CODE KYRStartVideoCapture(int id) {
    return WithCamera(id, kVideo, [&](CCameraBase& cam) -> int {
        // A single exposure whose capture has ended no longer counts as working.
        if (cam.bSnap.load() && cam.ReportExpStatus() == KYR_EXP_WORKING) {
            return KYR_ERROR_EXPOSURE_RUNNING;
        }
        return Ok(cam.StartCapture(false));
    });
}

KYR_ERROR_CODE KYRStopVideoCapture(int id) {
    return WithCamera(id, kVideo, [&](CCameraBase& cam) -> int {
        const bool stopped = cam.StopCapture();
        cam.WakeReaders(false);  // no frame comes any more: a waiting reader returns now
        return stopped ? KYR_SUCCESS : KYR_ERROR_CAMERA_CLOSED;
    }, WhenGone::ActThenClosed);
}

KYR_ERROR_CODE KYRGetVideoData(int id, unsigned char* buffer, int32_t size, int waitMs) {
    return WithCamera(id, kVideoData,
                      [&](CCameraBase& cam) -> int { return FetchImage(id, cam, buffer, size, waitMs); });
}

KYR_ERROR_CODE KYRStartExposure(int id, KYR_BOOL /*isDark*/) {
    return WithCamera(id, kExposure, [&](CCameraBase& cam) -> int {
        if (cam.bSnap.load() || !cam.IsCaptureLive()) {
            cam.StartCapture(true);
            return KYR_SUCCESS;
        }
        return KYR_ERROR_VIDEO_RUNNING;
    });
}

KYR_ERROR_CODE KYRStopExposure(int id) {
    return WithCamera(id, kExposure, [&](CCameraBase& cam) -> int {
        cam.StopCapture();
        cam.WakeReaders(false);
        return KYR_SUCCESS;
    }, WhenGone::ActThenClosed);
}

KYR_ERROR_CODE KYRGetExpStatus(int id, KYR_EXPOSURE_STATUS* status) {
    return WithCamera(id, kExposure, [&](CCameraBase& cam) -> int {
        if (status == nullptr) return KYR_ERROR_GENERAL;
        *status = static_cast<KYR_EXPOSURE_STATUS>(cam.ReportExpStatus());
        return KYR_SUCCESS;
    });
}

KYR_ERROR_CODE KYRGetDataAfterExp(int id, unsigned char* buffer, int32_t size) {
    return WithCamera(id, kExposure, [&](CCameraBase& cam) -> int {
        if (size < Table().CameraImageSize[id].load() || cam.CurrentImageBytes() > size) {
            return KYR_ERROR_BUFFER_TOO_SMALL;
        }
        if (cam.iExpStatus.load() != KYR_EXP_SUCCESS) {
            return KYR_ERROR_TIMEOUT;
        }
        const int s = FetchExposure(id, cam, buffer, size);
        cam.iExpStatus.store(KYR_EXP_IDLE);
        return s;
    });
}

KYR_ERROR_CODE KYRPulseGuideOn(int id, KYR_GUIDE_DIRECTION direction) {
    return WithCamera(id, kGuide,
                      [&](CCameraBase& cam) -> int { return Ok(cam.PulseGuideOn(direction)); });
}

KYR_ERROR_CODE KYRPulseGuideOff(int id, KYR_GUIDE_DIRECTION direction) {
    return WithCamera(id, kGuide,
                      [&](CCameraBase& cam) -> int { return Ok(cam.PulseGuideOff(direction)); });
}

KYR_ERROR_CODE KYRGetID(int id, KYR_ID* userId) {
    return WithCamera(id, kUserId, [&](CCameraBase& cam) -> int {
        if (userId == nullptr) return KYR_ERROR_GENERAL;
        return Ok(cam.GetID(userId->id));
    });
}

KYR_ERROR_CODE KYRSetID(int id, KYR_ID userId) {
    return WithCamera(id, kUserId, [&](CCameraBase& cam) -> int { return Ok(cam.SetID(userId.id)); });
}

KYR_ERROR_CODE KYRGetSerialNumber(int id, KYR_SERIAL_NUMBER* serial) {
    return WithCamera(id, kSerial, [&](CCameraBase& cam) -> int {
        if (serial == nullptr) return KYR_ERROR_GENERAL;
        return Ok(cam.GetSerialNumber(serial->id));
    });
}

KYR_ERROR_CODE KYRGetGainOffset(int id, int* value1, int* value2, int* value3, int* value4) {
    return WithCamera(id, kFlash, [&](CCameraBase& cam) -> int {
        if (value1 == nullptr || value2 == nullptr || value3 == nullptr || value4 == nullptr) {
            return KYR_ERROR_GENERAL;
        }
        *value1 = cam.iGainOffsetInfo[0];
        *value2 = cam.iGainOffsetInfo[1];
        *value3 = cam.iGainOffsetInfo[2];
        *value4 = cam.iGainOffsetInfo[3];
        return KYR_SUCCESS;
    }, WhenGone::Answer);
}

KYR_ERROR_CODE KYRGetCameraSupportMode(int id, KYR_SUPPORTED_MODE* modes) {
    return WithCamera(id, kSupportMode, [&](CCameraBase& cam) -> int {
        if (modes == nullptr) return KYR_ERROR_GENERAL;
        int n = 0;
        int32_t* m = modes->SupportedCameraMode;
        m[n++] = KYR_MODE_NORMAL;
        if (cam.CapFlags[CAP_TRIGGER]) {
            if (cam.CapFlags[CAP_TRIG_FAMILY_A]) {
                m[n++] = KYR_MODE_TRIG_SOFT_EDGE;
                m[n++] = KYR_MODE_TRIG_EDGE;
                m[n++] = KYR_MODE_TRIG_EDGE_INV;
            }
            if (cam.CapFlags[CAP_TRIG_FAMILY_B]) {
                m[n++] = KYR_MODE_TRIG_SOFT_LEVEL;
                m[n++] = KYR_MODE_TRIG_LEVEL;
                m[n++] = KYR_MODE_TRIG_LEVEL_INV;
            }
        }
        m[n] = KYR_MODE_END;
        return KYR_SUCCESS;
    }, WhenGone::Answer);
}

KYR_ERROR_CODE KYRGetCameraMode(int id, KYR_CAMERA_MODE* mode) {
    return WithCamera(id, kMode, [&](CCameraBase& cam) -> int {
        if (mode == nullptr) return KYR_ERROR_GENERAL;
        const int m = cam.iCameraMode.load();
        *mode = static_cast<KYR_CAMERA_MODE>(m >= 1 && m <= 6 ? m : 0);
        return KYR_SUCCESS;
    }, WhenGone::Answer);
}

KYR_ERROR_CODE KYRSetCameraMode(int id, KYR_CAMERA_MODE mode) {
    return WithCamera(id, kMode, [&](CCameraBase& cam) -> int { return cam.SetCameraMode(mode); });
}

KYR_ERROR_CODE KYRSendSoftTrigger(int id, KYR_BOOL start) {
    return WithCamera(id, kMode, [&](CCameraBase& cam) -> int {
        // A camera without trigger modes has no trigger to take, whatever its FPGA: refused with
        // nothing written (on an FPGA, bit 0 of register 11 also opens and closes a long
        // exposure, which a stray trigger would cut short).
        if (!cam.CapFlags[CAP_TRIGGER])
            return KYR_ERROR_GENERAL;
        return Ok(cam.SetSoftTrigger(start == KYR_TRUE));
    });
}

KYR_ERROR_CODE KYRSetTriggerOutputIOConf(int id, KYR_TRIG_OUTPUT_PIN pin, KYR_BOOL pinHigh,
                                         int32_t delay, int32_t duration) {
    return WithCamera(id, kMode, [&](CCameraBase& cam) -> int {
        return cam.SetTriggerOutputIOConf(pin, pinHigh != 0, delay, duration);
    });
}

KYR_ERROR_CODE KYRGetTriggerOutputIOConf(int id, KYR_TRIG_OUTPUT_PIN pin, KYR_BOOL* pinHigh,
                                         int32_t* delay, int32_t* duration) {
    return WithCamera(id, kMode, [&](CCameraBase& cam) -> int {
        if (pin != KYR_TRIG_OUT_PIN_A && pin != KYR_TRIG_OUT_PIN_B) return KYR_ERROR_GENERAL;
        if (pinHigh == nullptr || delay == nullptr || duration == nullptr) return KYR_ERROR_GENERAL;
        const bool a = pin == KYR_TRIG_OUT_PIN_A;
        *pinHigh = (a ? cam.bTrigOutAHigh.load() : cam.bTrigOutBHigh.load()) ? KYR_TRUE : KYR_FALSE;
        *delay = a ? cam.iTrigOutADelay.load() : cam.iTrigOutBDelay.load();
        *duration = a ? cam.iTrigOutADuration.load() : cam.iTrigOutBDuration.load();
        return KYR_SUCCESS;
    }, WhenGone::Answer);
}

}  // extern "C"

// ---- the six exports with C++ linkage ----

KYR_ERROR_CODE KYRSaveHPCTable(int id, unsigned char* bitmap, int32_t length) {
    return WithCamera(id, kFlash, [&](CCameraBase& cam) -> int {
        if (bitmap == nullptr || length < 0) return KYR_ERROR_GENERAL;
        return Ok(cam.CompressAndWriteIntoFLASH(bitmap, length, true));
    });
}

KYR_ERROR_CODE KYRIsHPCEnable(int id, KYR_BOOL* on) {
    return WithCamera(id, kFlash, [&](CCameraBase& cam) -> int {
        if (on == nullptr) return KYR_ERROR_GENERAL;
        *on = cam.bHPC.load() ? KYR_TRUE : KYR_FALSE;
        return KYR_SUCCESS;
    }, WhenGone::Answer);
}

KYR_ERROR_CODE KYREnableHPC(int id, KYR_BOOL on) {
    return WithCamera(id, kFlash, [&](CCameraBase& cam) -> int { return Ok(cam.SetHPCStates(on == KYR_TRUE)); });
}

KYR_ERROR_CODE KYRHPCNumber(int id, int* count) {
    return WithCamera(id, kFlash, [&](CCameraBase& cam) -> int {
        if (count == nullptr) return KYR_ERROR_GENERAL;
        plat::LockGuard g(cam.csHPCList);
        *count = cam.iHPCNum;
        return KYR_SUCCESS;
    }, WhenGone::Answer);
}

KYR_ERROR_CODE KYRSaveImageToCamera(int id, unsigned char* data, int32_t length) {
    return WithCamera(id, kFlash, [&](CCameraBase& cam) -> int {
        if (data == nullptr || length < 0) return KYR_ERROR_GENERAL;
        return Ok(cam.CompressAndWriteIntoFLASH(data, length, false));
    });
}

KYR_ERROR_CODE KYRGetSavedImageFromCamera(int id, unsigned char* data, int32_t length) {
    return WithCamera(id, kFlash, [&](CCameraBase& cam) -> int {
        if (data == nullptr || length < 0) return KYR_ERROR_GENERAL;
        return Ok(cam.ReadFromFLAHAndUnCompress(data, length, false));
    });
}
