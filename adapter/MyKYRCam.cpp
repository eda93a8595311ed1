// CMyKYRCam: construction, initialisation, shutdown and the property handlers.
#include "adapter/MyKYRCam.h"

#include <cstring>
#include <string>

#include "host/DeviceUtils.h"

using mmhost::ActionType;
using mmhost::Property;

namespace {

// Opens and closes the camera and connects its controls to the host's properties. The constructor
// lists the cameras and preselects the first; Initialize opens the selected one, asks for the full
// frame, collects the control records and builds the properties from them; Shutdown stops a
// sequence and closes the camera but leaves the selection. From then on the handlers carry the
// values: before a read they fetch from the camera, after a write they send to it. The handlers
// for selection, binning and pixel type take imageLock and refuse changes while the device is in a
// state that forbids them.
constexpr const char* kFlipNames[] = {"none", "horz", "vert", "both"};  // flip values 0 to 3
constexpr const char* kOff = "off";
constexpr const char* kOn = "on";

// "PixelType" names and what each selects.
struct PixelTypeName {
    const char* name;
    KYR_IMG_TYPE type;
    bool raw12;
    bool rgb48;
};
// RAW12 and RGB48 are host-side forms: the camera is set to RAW16 or RGB24, and the flag makes
// ConvertReceived shift or widen the pixels.
constexpr PixelTypeName kPixelTypes[] = {
    {"RAW8", KYR_IMG_RAW8, false, false},  {"RAW16", KYR_IMG_RAW16, false, false},
    {"RAW12", KYR_IMG_RAW16, true, false}, {"Y8", KYR_IMG_Y8, false, false},
    {"RGB24", KYR_IMG_RGB24, false, false}, {"RGB48", KYR_IMG_RGB24, false, true},
};

// Reverses kPixelTypes. A flag counts only within its own type, so a raw12 flag that is still set
// does not alter the name of an RGB24 format.
const char* PixelTypeNameOf(KYR_IMG_TYPE type, bool raw12, bool rgb48) {
    switch (type) {
        case KYR_IMG_RAW8: return "RAW8";
        case KYR_IMG_RAW16: return raw12 ? "RAW12" : "RAW16";
        case KYR_IMG_RGB24: return rgb48 ? "RGB48" : "RGB24";
        default: return "Y8";
    }
}

// The list ends at KYR_IMG_END or, when it is full, at the end of the array.
bool SupportsType(const KYR_CAMERA_INFO& info, KYR_IMG_TYPE type) {
    for (auto t : info.SupportedImageTypes) {
        if (t == KYR_IMG_END) break;
        if (t == type) return true;
    }
    return false;
}

}  // namespace

// The join has to happen here: once this destructor has finished, a thread still running would no
// longer find this class's Body or its members.
CMyKYRCam::SequenceThread::~SequenceThread() { Join(); }

int CMyKYRCam::SequenceThread::Body() { return pCam->SequenceBody(); }

CMyKYRCam::CMyKYRCam() {
    // -1 stands for no camera; Initialize refuses a negative ID before it opens anything.
    CamInfo.CameraID = -1;
    CreateStringProperty("Description", "KYRCamera Camera Device Adapter", true);

    iNumCams = KYRGetNumOfConnectedCameras();
    // A negative count becomes 0 and a larger one is cut to the room of szCamNames, so 40 cameras
    // give 32 entries.
    iNumListed = iNumCams < 0 ? 0 : (iNumCams > kMaxCams ? kMaxCams : iNumCams);
    std::vector<std::string> names;
    // Entry i belongs to library index i even when an earlier read failed, because
    // OnSelectedDevice uses the position of a name as the camera index.
    for (int i = 0; i < iNumListed; ++i) {
        KYR_CAMERA_INFO info{};
        if (KYRGetCameraProperty(&info, i) != KYR_SUCCESS) continue;  // entry stays empty
        // Forces an end of text, even if the name fills its whole array.
        info.Name[sizeof(info.Name) - 1] = '\0';
        mmhost::CopyText(szCamNames[i], kCamNameLen, info.Name);
        names.emplace_back(szCamNames[i]);
    }
    if (iNumCams <= 0) {
        mmhost::CopyText(szSelectedCam, sizeof(szSelectedCam), "no KYR camera connected");
    } else {
        mmhost::CopyText(szSelectedCam, sizeof(szSelectedCam), szCamNames[0]);
        // Preselecting the first camera lets Initialize work without a choice by the host. If this
        // read fails, CameraID stays -1.
        KYR_CAMERA_INFO info{};
        if (KYRGetCameraProperty(&info, 0) == KYR_SUCCESS) {
            CamInfo = info;
            CamInfo.Name[sizeof(CamInfo.Name) - 1] = '\0';
            iCamId.store(CamInfo.CameraID);
        }
    }
    CreateStringProperty("Selected Device", szSelectedCam, false,
                         mmhost::MakeAction(this, &CMyKYRCam::OnSelectedDevice), true);
    SetAllowedValues("Selected Device", names);

    // The thread object lives as long as the device: SequenceRunning and StopSequenceAcquisition
    // use it without a null check.
    pSeqThread = std::make_unique<SequenceThread>(this);
}

CMyKYRCam::~CMyKYRCam() {
    // The status is also nonzero when Initialize opened the camera but UpdateStatus then failed,
    // so the camera is closed in that case too.
    if (iCamStatus.load() != 0) Shutdown();
    // A sequence started without Initialize still has to end before the thread object goes.
    if (pSeqThread) {
        pSeqThread->bStopSeq.store(true);
        pSeqThread->Join();
    }
}

void CMyKYRCam::GetName(char* name) const { mmhost::CopyText(name, mmhost::kMaxStrLength, kKYRCamDeviceName); }

// Brings the camera to a full frame and then reads back what it really holds. A call on a device
// that is already initialised repeats the camera set-up but returns before the properties are
// created.
int CMyKYRCam::Initialize() {
    std::lock_guard lock(imageLock);
    // FreeBuffers below would otherwise take seqBuf away from a running frame loop.
    if (SequenceRunning()) return mmhost::kCameraBusyAcquiring;
    const int id = CamInfo.CameraID;
    if (id < 0 || KYROpenCamera(id) != KYR_SUCCESS) return mmhost::kNotConnected;
    if (KYRInitCamera(id) != KYR_SUCCESS) {
        KYRCloseCamera(id);  // leave no camera open behind a failed initialisation
        iCamStatus.store(0);
        bInitialized.store(false);
        return mmhost::kNotConnected;
    }
    iCamId.store(id);

    CreateStringProperty("CameraName", CamInfo.Name, true);

    // Full frame at the current bin.
    int32_t bin = iImgBin.load() > 0 ? iImgBin.load() : 1;
    iImgBin.store(bin);
    // Width is cut to a multiple of 8 and height to an even number. A sensor of 1000 x 1000 at bin
    // 3 gives 333 x 333, which becomes 328 x 332.
    iImgWidth.store((CamInfo.MaxWidth / bin) & ~7);
    iImgHeight.store((CamInfo.MaxHeight / bin) & ~1);
    // If the camera refuses the format, the one it holds is read back, so that the region below
    // describes what it will deliver.
    if (KYRSetROIFormat(id, iImgWidth, iImgHeight, bin, iPixType) != KYR_SUCCESS) ReadFormat();
    // OnBinning scales from these region values, so they have to start out equal to the frame just
    // set.
    iRoiWidth = iImgWidth;
    iRoiHeight = iImgHeight;
    iRoiBin = iImgBin;
    iRoiX = iRoiY = 0;
    UpdatePixelFormat();
    FreeBuffers();
    // SetROI and GetROI calculate from the last image's flip, bin and position, which need values
    // before the first image arrives.
    RefreshLastImage();

    iExpMs.store(static_cast<int32_t>(GetExposure()));
    // Set before the properties are created, so that the destructor sees an open camera even if a
    // later step fails.
    iCamStatus.store(1);

    int n = 0;
    // A failed count is treated as no controls; the properties that depend on a control record are
    // then left out.
    if (KYRGetNumOfControls(id, &n) != KYR_SUCCESS || n < 0) n = 0;
    if (n > kMaxCtrls) n = kMaxCtrls;
    pCtrlCaps.clear();
    for (int i = 0; i < n; ++i) {
        KYR_CONTROL_CAPS caps{};
        if (KYRGetControlCaps(id, i, &caps) == KYR_SUCCESS) pCtrlCaps.push_back(caps);
    }
    iNumCtrls = static_cast<int32_t>(pCtrlCaps.size());

    if (bInitialized.load()) return mmhost::kOk;

    CreateProperties();
    if (int ret = UpdateStatus(); ret != mmhost::kOk) return ret;
    bInitialized.store(true);
    return mmhost::kOk;
}

int CMyKYRCam::Shutdown() {
    bInitialized.store(false);
    // This must run before imageLock is taken: the sequence thread needs that lock to finish, so
    // joining it under the lock would deadlock. The call also sets the status to 1, which is why 0
    // is stored at the very end.
    StopSequenceAcquisition();
    std::lock_guard lock(imageLock);
    KYRCloseCamera(Id());
    pCtrlCaps.clear();
    iNumCtrls = 0;
    FreeBuffers();
    iCamStatus.store(0);
    return mmhost::kOk;
}

// The pointer refers into pCtrlCaps and holds only until Initialize or Shutdown changes that list.
// Null means that the camera does not offer the control.
const KYR_CONTROL_CAPS* CMyKYRCam::FindCaps(KYR_CONTROL_TYPE type) const {
    for (const auto& c : pCtrlCaps)
        if (c.ControlType == type) return &c;
    return nullptr;
}

// The limits are the camera's own. Without a record the property is left without limits.
void CMyKYRCam::CreateControlLimits(const char* name, KYR_CONTROL_TYPE type) {
    if (const KYR_CONTROL_CAPS* c = FindCaps(type)) SetPropertyLimits(name, c->MinValue, c->MaxValue);
}

// Offers only what this camera has. CamInfo decides on bins, pixel types, colour and cooling, and
// FindCaps on the optional controls, so Initialize must have filled pCtrlCaps before the call.
int CMyKYRCam::CreateProperties() {
    using mmhost::PropertyType;
    const std::vector<std::string> offOn{kOff, kOn};

    // "Binning": the supported bins, in their stored order up to the first 0.
    CreateIntegerProperty("Binning", 1, false, mmhost::MakeAction(this, &CMyKYRCam::OnBinning));
    std::vector<std::string> bins;
    for (int32_t b : CamInfo.SupportedBins) {
        if (b == 0) break;
        bins.push_back(std::to_string(b));
    }
    SetAllowedValues("Binning", bins);

    CreateStringProperty("PixelType", "", false, mmhost::MakeAction(this, &CMyKYRCam::OnPixelType));
    std::vector<std::string> types;
    if (SupportsType(CamInfo, KYR_IMG_RAW8)) types.push_back("RAW8");
    // One camera type yields two choices, since RAW12 is made from RAW16 data; RGB24 and RGB48
    // below follow the same pattern.
    if (SupportsType(CamInfo, KYR_IMG_RAW16)) {
        types.push_back("RAW16");
        types.push_back("RAW12");
    }
    if (SupportsType(CamInfo, KYR_IMG_Y8)) types.push_back("Y8");
    if (SupportsType(CamInfo, KYR_IMG_RGB24)) {
        types.push_back("RGB24");
        types.push_back("RGB48");
    }
    SetAllowedValues("PixelType", types);

    if (FindCaps(KYR_CTRL_GAIN)) {
        CreateIntegerProperty("Gain", 0, false, ControlValueHandler(KYR_CTRL_GAIN));
        CreateControlLimits("Gain", KYR_CTRL_GAIN);
    }
    if (FindCaps(KYR_CTRL_OFFSET)) {
        CreateIntegerProperty("Offset", 0, false, ControlValueHandler(KYR_CTRL_OFFSET));
        CreateControlLimits("Offset", KYR_CTRL_OFFSET);
    }
    if (FindCaps(KYR_CTRL_BANDWIDTH)) {
        CreateIntegerProperty("USBTraffic", 0, false, ControlValueHandler(KYR_CTRL_BANDWIDTH));
        CreateControlLimits("USBTraffic", KYR_CTRL_BANDWIDTH);
        // "USBTraffic" is passed as the dependent, so it turns read-only while auto mode is on.
        CreateStringProperty("USBTraffic Auto", kOff, false, AutoHandler(KYR_CTRL_BANDWIDTH, {"USBTraffic"}, true));
        SetAllowedValues("USBTraffic Auto", offOn);
    }
    if (FindCaps(KYR_CTRL_TEMPERATURE))
        CreateFloatProperty("CCDTemperature", 0.0, true, mmhost::MakeAction(this, &CMyKYRCam::OnTemperature));
    if (CamInfo.IsColor) {
        CreateIntegerProperty("White Balance Red", 0, false, ControlValueHandler(KYR_CTRL_WB_R));
        CreateControlLimits("White Balance Red", KYR_CTRL_WB_R);
        CreateIntegerProperty("White Balance Blue", 0, false, ControlValueHandler(KYR_CTRL_WB_B));
        CreateControlLimits("White Balance Blue", KYR_CTRL_WB_B);
        // The auto state is read and written through KYR_CTRL_WB_B alone, but it locks both white
        // balance values.
        CreateStringProperty("White Balance Auto", kOff, false,
                             AutoHandler(KYR_CTRL_WB_B, {"White Balance Red", "White Balance Blue"}, true));
        SetAllowedValues("White Balance Auto", offOn);
    }
    if (CamInfo.IsCooled) {
        CreateStringProperty("Cooler Switch", kOff, false, SwitchHandler(KYR_CTRL_COOLER_ON, true));
        SetAllowedValues("Cooler Switch", offOn);
        CreateIntegerProperty("Target Temperature", 0, false, TargetTempHandler());
        CreateControlLimits("Target Temperature", KYR_CTRL_TARGET_TEMP);
        CreateIntegerProperty("Cooler Power Percentage", 0, true, ReadOnlyValueHandler(KYR_CTRL_COOL_POWER_PERC));
        CreateControlLimits("Cooler Power Percentage", KYR_CTRL_COOL_POWER_PERC);
    }
    // Only a cooled camera that offers its heater takes the heater control.
    if (CamInfo.IsCooled && FindCaps(KYR_CTRL_ANTI_DEW_HEATER)) {
        CreateStringProperty("Anti-dew Switch", kOff, false, SwitchHandler(KYR_CTRL_ANTI_DEW_HEATER, true));
        SetAllowedValues("Anti-dew Switch", offOn);
    }
    if (FindCaps(KYR_CTRL_GAMMA)) {
        CreateIntegerProperty("Gamma", 0, false, ControlValueHandler(KYR_CTRL_GAMMA));
        CreateControlLimits("Gamma", KYR_CTRL_GAMMA);
    }
    if (FindCaps(KYR_CTRL_EXPOSURE)) {
        // The list of dependents is empty because exposure has no value property here; it is set
        // through SetExposure.
        CreateStringProperty("Exp Auto", kOff, false, AutoHandler(KYR_CTRL_EXPOSURE, {}, false));
        SetAllowedValues("Exp Auto", offOn);
    }
    if (FindCaps(KYR_CTRL_GAIN)) {
        // With toggleOnWrite false, "Gain" changes its read-only state at the next read of this
        // property, not at the write.
        CreateStringProperty("Gain Auto", kOff, false, AutoHandler(KYR_CTRL_GAIN, {"Gain"}, false));
        SetAllowedValues("Gain Auto", offOn);
    }
    if (FindCaps(KYR_CTRL_FLIP)) {
        CreateStringProperty("Flip", kFlipNames[0], false, mmhost::MakeAction(this, &CMyKYRCam::OnFlip));
        SetAllowedValues("Flip", {kFlipNames[0], kFlipNames[1], kFlipNames[2], kFlipNames[3]});
    }
    if (FindCaps(KYR_CTRL_HIGH_SPEED_MODE)) {
        CreateStringProperty("High Speed Mode", kOff, false, SwitchHandler(KYR_CTRL_HIGH_SPEED_MODE, false));
        SetAllowedValues("High Speed Mode", offOn);
    }
    if (FindCaps(KYR_CTRL_HARDWARE_BIN)) {
        CreateStringProperty("Hardware Bin", kOff, false, SwitchHandler(KYR_CTRL_HARDWARE_BIN, false));
        SetAllowedValues("Hardware Bin", offOn);
    }
    CreateStringProperty("USB Host", CamInfo.IsUSB3Host ? "USB3" : "USB2", true);
    return mmhost::kOk;
}

// --- handlers ---------------------------------------------------------------------------------

mmhost::ActionHandler CMyKYRCam::ControlValueHandler(KYR_CONTROL_TYPE type) {
    // The lambda keeps the control type, so one function serves all the plain numeric controls.
    // Id() is asked at each call and not captured, so the handler follows a later change of
    // camera. A failed read leaves the property's former value.
    return [this, type](Property& prop, ActionType action) {
        if (action == ActionType::BeforeGet) {
            int32_t value = 0;
            KYR_BOOL isAuto = KYR_FALSE;
            if (KYRGetControlValue(Id(), type, &value, &isAuto) == KYR_SUCCESS) prop.Set(value);
        } else if (action == ActionType::AfterSet) {
            int32_t value = 0;
            // KYR_FALSE makes the value a manual one, so writing a number also ends auto mode for
            // this control.
            if (prop.Get(value)) KYRSetControlValue(Id(), type, value, KYR_FALSE);
        }
        return static_cast<int>(mmhost::kOk);
    };
}

mmhost::ActionHandler CMyKYRCam::ReadOnlyValueHandler(KYR_CONTROL_TYPE type) {
    // There is no AfterSet branch, so a write to the property never reaches the camera.
    return [this, type](Property& prop, ActionType action) {
        if (action == ActionType::BeforeGet) {
            int32_t value = 0;
            KYR_BOOL isAuto = KYR_FALSE;
            if (KYRGetControlValue(Id(), type, &value, &isAuto) == KYR_SUCCESS) prop.Set(value);
        }
        return static_cast<int>(mmhost::kOk);
    };
}

mmhost::ActionHandler CMyKYRCam::AutoHandler(KYR_CONTROL_TYPE type, std::vector<std::string> dependents,
                                             bool toggleOnWrite) {
    // The dependents are moved into the lambda because it outlives this call.
    return [this, type, dependents = std::move(dependents), toggleOnWrite](Property& prop, ActionType action) {
        int32_t value = 0;
        KYR_BOOL isAuto = KYR_FALSE;
        if (action == ActionType::BeforeGet) {
            if (KYRGetControlValue(Id(), type, &value, &isAuto) == KYR_SUCCESS) {
                // Writing the plain value switches auto off behind this property's back, so each
                // successful read takes the state from the camera and adjusts the dependents to
                // match.
                prop.Set(isAuto != KYR_FALSE ? kOn : kOff);
                for (const auto& d : dependents) SetPropertyReadOnly(d.c_str(), isAuto != KYR_FALSE);
            }
        } else if (action == ActionType::AfterSet) {
            const bool on = prop.Value() == kOn;
            // The library sets value and auto flag in one call. The present value is therefore
            // read first and sent back together with the new flag.
            KYRGetControlValue(Id(), type, &value, &isAuto);
            KYRSetControlValue(Id(), type, value, on ? KYR_TRUE : KYR_FALSE);
            if (toggleOnWrite)
                for (const auto& d : dependents) SetPropertyReadOnly(d.c_str(), on);
        }
        return static_cast<int>(mmhost::kOk);
    };
}

mmhost::ActionHandler CMyKYRCam::SwitchHandler(KYR_CONTROL_TYPE type, bool positiveOnly) {
    // positiveOnly decides how a negative value reads: -1 is "off" with it and "on" without it. In
    // both cases 0 is "off" and 1 is "on".
    return [this, type, positiveOnly](Property& prop, ActionType action) {
        if (action == ActionType::BeforeGet) {
            int32_t value = 0;
            KYR_BOOL isAuto = KYR_FALSE;
            if (KYRGetControlValue(Id(), type, &value, &isAuto) == KYR_SUCCESS)
                prop.Set((positiveOnly ? value > 0 : value != 0) ? kOn : kOff);
        } else if (action == ActionType::AfterSet) {
            KYRSetControlValue(Id(), type, prop.Value() == kOn ? 1 : 0, KYR_FALSE);
        }
        return static_cast<int>(mmhost::kOk);
    };
}

mmhost::ActionHandler CMyKYRCam::TargetTempHandler() {
    return [this](Property& prop, ActionType action) {
        int32_t value = 0;
        KYR_BOOL isAuto = KYR_FALSE;
        if (action == ActionType::BeforeGet) {
            if (KYRGetControlValue(Id(), KYR_CTRL_TARGET_TEMP, &value, &isAuto) == KYR_SUCCESS) prop.Set(value);
        } else if (action == ActionType::AfterSet) {
            // Read for the auto flag in force, which goes back unchanged with the new target;
            // ControlValueHandler would clear it.
            KYRGetControlValue(Id(), KYR_CTRL_TARGET_TEMP, &value, &isAuto);
            int32_t target = 0;
            if (prop.Get(target)) KYRSetControlValue(Id(), KYR_CTRL_TARGET_TEMP, target, isAuto);
        }
        return static_cast<int>(mmhost::kOk);
    };
}

int CMyKYRCam::OnTemperature(Property& prop, ActionType action) {
    if (action == ActionType::BeforeGet) {
        int32_t value = 0;
        KYR_BOOL isAuto = KYR_FALSE;
        // The control counts in tenths of a degree: 253 becomes 25.3 and -105 becomes -10.5.
        if (KYRGetControlValue(Id(), KYR_CTRL_TEMPERATURE, &value, &isAuto) == KYR_SUCCESS)
            prop.Set(static_cast<double>(value) / 10.0);
    }
    return mmhost::kOk;
}

int CMyKYRCam::OnFlip(Property& prop, ActionType action) {
    if (action == ActionType::BeforeGet) {
        int32_t value = 0;
        KYR_BOOL isAuto = KYR_FALSE;
        // The range test protects the index into kFlipNames; a value such as 4 leaves the property
        // as it was.
        if (KYRGetControlValue(Id(), KYR_CTRL_FLIP, &value, &isAuto) == KYR_SUCCESS && value >= 0 && value <= 3)
            prop.Set(kFlipNames[value]);
    } else if (action == ActionType::AfterSet) {
        const std::string v = prop.Value();
        // The position of the name is the value sent, so "vert" sends 2. A name outside the list
        // sends nothing.
        for (int32_t i = 0; i < 4; ++i)
            if (v == kFlipNames[i]) KYRSetControlValue(Id(), KYR_CTRL_FLIP, i, KYR_FALSE);
    }
    return mmhost::kOk;
}

int CMyKYRCam::OnSelectedDevice(Property& prop, ActionType action) {
    std::lock_guard lock(imageLock);
    if (action == ActionType::BeforeGet) {
        prop.Set(szSelectedCam);
    } else if (action == ActionType::AfterSet) {
        // The camera in use cannot be swapped under an initialised device.
        if (bInitialized.load() || iCamStatus.load() != 0) return mmhost::kErr;
        const std::string v = prop.Value();
        // The position in szCamNames doubles as the library's index. If two cameras share a name,
        // the first one is taken.
        for (int i = 0; i < iNumListed; ++i) {
            if (v != szCamNames[i]) continue;
            KYR_CAMERA_INFO info{};
            // Description, ID and displayed name change together, and only after a successful
            // read; otherwise the former camera stays selected.
            if (KYRGetCameraProperty(&info, i) == KYR_SUCCESS) {
                CamInfo = info;
                CamInfo.Name[sizeof(CamInfo.Name) - 1] = '\0';
                iCamId.store(CamInfo.CameraID);
                mmhost::CopyText(szSelectedCam, sizeof(szSelectedCam), szCamNames[i]);
            }
            break;
        }
    }
    return mmhost::kOk;
}

// Changes the bin and keeps the same part of the sensor in view, by converting the region from its
// old bin to the new one.
int CMyKYRCam::OnBinning(Property& prop, ActionType action) {
    std::lock_guard lock(imageLock);
    if (action == ActionType::BeforeGet) {
        ReadFormat();
        prop.Set(iImgBin.load());
    } else if (action == ActionType::AfterSet) {
        if (SequenceRunning()) return mmhost::kCameraBusyAcquiring;
        int32_t b = 0;
        if (!prop.Get(b) || b <= 0) return mmhost::kInvalidPropertyValue;
        const int id = Id();
        // The 64-bit type keeps the products below from overflowing.
        const int64_t roiBin = iRoiBin > 0 ? iRoiBin : 1;
        // A region of 1000 x 750 at bin 1 becomes 500 x 375 at bin 2, cut to 496 x 374. The cut is
        // permanent: going back to bin 1 gives a width of 992, not 1000.
        const int32_t w = static_cast<int32_t>((roiBin * iRoiWidth / b) & ~int64_t{7});
        const int32_t h = static_cast<int32_t>((roiBin * iRoiHeight / b) & ~int64_t{1});
        const int32_t x = static_cast<int32_t>(roiBin * iRoiX / b);
        const int32_t y = static_cast<int32_t>(roiBin * iRoiY / b);
        // The region values change only once the camera has accepted the format, so a refusal
        // leaves them matching the old bin.
        if (KYRSetROIFormat(id, w, h, b, iPixType) == KYR_SUCCESS) {
            iRoiWidth = w;
            iRoiHeight = h;
            iRoiX = x;
            iRoiY = y;
            iRoiBin = b;
            // The buffers were made for the old size; the next snap or sequence allocates new
            // ones.
            FreeBuffers();
            KYRSetStartPos(id, x, y);
        }
        ReadFormat();
        prop.Set(iImgBin.load());  // the value shown (and put into image metadata) is the bin in force
    }
    return mmhost::kOk;
}

int CMyKYRCam::OnPixelType(Property& prop, ActionType action) {
    std::lock_guard lock(imageLock);
    if (action == ActionType::BeforeGet) {
        ReadFormat();
        prop.Set(PixelTypeNameOf(iPixType, bRAW12, bRGB48));
        // The type just read may differ from the one known so far, and bytes per pixel and
        // components have to follow it.
        UpdatePixelFormat();
    } else if (action == ActionType::AfterSet) {
        if (SequenceRunning()) return mmhost::kCameraBusyAcquiring;
        const std::string v = prop.Value();
        const PixelTypeName* sel = nullptr;
        for (const auto& p : kPixelTypes)
            if (v == p.name) sel = &p;
        if (!sel) return mmhost::kInvalidPropertyValue;
        const int id = Id();
        int x = 0, y = 0;
        // Fetched before the format changes, because the same position is written again
        // afterwards.
        KYRGetStartPos(id, &x, &y);
        if (KYRSetROIFormat(id, iImgWidth, iImgHeight, iImgBin, sel->type) == KYR_SUCCESS) {
            iPixType.store(sel->type);
            // A flag is touched only by a choice of its own type. Choosing Y8 leaves bRAW12 alone,
            // while choosing RAW16 clears it.
            if (sel->type == KYR_IMG_RAW16) bRAW12.store(sel->raw12);
            if (sel->type == KYR_IMG_RGB24) bRGB48.store(sel->rgb48);
            UpdatePixelFormat();
            KYRSetStartPos(id, x, y);  // the region keeps its place
            FreeBuffers();
        }
        // After a refusal this puts the name of the format still in force back into the property.
        prop.Set(PixelTypeNameOf(iPixType, bRAW12, bRGB48));
    }
    return mmhost::kOk;
}
