// Discovery, stable camera IDs, the factory entry and open/close of an ID.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "camera/core/api/CameraTable.h"
#include "camera/core/Logger.h"
#include "camera/core/api/ModelFactory.h"
#include "platform/identity/products.h"
#include "platform/os/clock.h"

namespace kyr {

namespace {

constexpr const char* kDiscovery = "KYRGetNumOfConnectedCameras";
constexpr int kFirmwareTries = 3;

std::string Bounded(const std::string& s) {
    return s.size() < kPathChars ? s : s.substr(0, kPathChars - 1);
}

bool IsCameraPid(uint16_t pid) { return plat::identity::CameraByPid(pid) != nullptr; }

}  // namespace

CameraTable& Table() {
    static CameraTable* table = new CameraTable;  // never freed: locks outlive every call
    return *table;
}

namespace {

// What opening an ID needs to know of its device (read under csTable).
struct DeviceSlot {
    std::string path;
    int32_t pid = 0;
    int ordinal = 1;  // 1 + the cameras of the same product listed before it
};

// The device of enumeration index i (under csTable).
DeviceSlot SlotOfIndex(const CameraTable& t, int i) {
    DeviceSlot d;
    d.path = t.ConnectedCameraPaths[i];
    d.pid = t.ConnectedCameraPIDs[i];
    for (int j = 0; j < i; ++j) {
        d.ordinal += t.ConnectedCameraPIDs[j] == d.pid ? 1 : 0;
    }
    return d;
}

// The enumeration index of the ID's path, or -1 (under csTable).
int IndexOfId(const CameraTable& t, int id) {
    for (int i = 0; i < t.ConnectedCameraCount; ++i) {
        if (t.ConnectedCameraPaths[i] == t.CameraIdPaths[id]) {
            return i;
        }
    }
    return -1;
}

// Holds csTable with no open or close of the ID under way; waits for one that is, without
// holding csTable. The caller must not hold csTable already.
std::unique_lock<plat::RecursiveLock> LockIdle(CameraTable& t, int id) {
    std::unique_lock<plat::RecursiveLock> lk(t.csTable);
    while (t.IdBusy[id]) {
        lk.unlock();
        plat::Sleep(1);
        lk.lock();
    }
    return lk;
}

// Marks an ID busy (made under csTable) until it goes.
class BusyMark {
public:
    BusyMark(CameraTable& t, int id) : t_(t), id_(id) { t_.IdBusy[id_] = true; }
    ~BusyMark() {
        plat::LockGuard g(t_.csTable);
        t_.IdBusy[id_] = false;
    }
    BusyMark(const BusyMark&) = delete;
    BusyMark& operator=(const BusyMark&) = delete;

private:
    CameraTable& t_;
    int id_;
};

// Makes the model object of a device and opens the device; null when the product has no model.
// *opened tells whether the device open succeeded. An object made only to describe the camera
// opens it without changing it.
std::unique_ptr<CCameraBase> MakeCamera(const DeviceSlot& d, bool* opened, bool toDescribe = false) {
    *opened = false;
    std::unique_ptr<CCameraBase> cam = CreateCameraForPid(d.pid);
    if (!cam) {
        return nullptr;
    }
    cam->bOpenToDescribe = toDescribe;
    const size_t n = std::min(d.path.size(), sizeof cam->szDevicePath - 1);
    std::memcpy(cam->szDevicePath, d.path.data(), n);
    cam->szDevicePath[n] = '\0';
    try {
        *opened = cam->OpenCamera(d.ordinal);
    } catch (...) {
        *opened = false;
    }
    return cam;
}

// Closes and frees a camera object that no call can reach any more.
void DestroyCamera(CCameraBase* cam) {
    try {
        cam->CloseCamera();
    } catch (...) {
    }
    cam->JoinThreads();
    delete cam;
}

// Appends text to a NUL-terminated name of 64 bytes, keeping at most 63 characters.
void AppendName(char (&name)[64], const char* text, size_t len) {
    const size_t have = strnlen(name, sizeof name - 1);
    const size_t k = std::min(len, sizeof name - 1 - have);
    std::memcpy(name + have, text, k);
    name[have + k] = '\0';
}

// The record of a camera object, with the user ID in brackets after the name.
void Describe(CCameraBase& cam, KYR_CAMERA_INFO* info) {
    cam.GetCameraProperty(info);
    uint8_t uid[8] = {};
    if (cam.GetID(uid) && uid[0] != 0) {
        AppendName(info->Name, "(", 1);
        AppendName(info->Name, reinterpret_cast<const char*>(uid),
                   strnlen(reinterpret_cast<const char*>(uid), 8));
        AppendName(info->Name, ")", 1);
    }
}

struct Listed {
    std::string path;
    int32_t pid = 0;
};

// The cameras on the bus now.
std::vector<Listed> ListCameras() {
    std::vector<Listed> out;
    for (int g = 0; g < plat::identity::kInterfaceCount; ++g) {
        plat::usb::Device dev(plat::identity::DriverInterface(g));
        const int count = dev.DeviceCount();
        for (int n = 0; n < count && static_cast<int>(out.size()) < kMaxCameras; ++n) {
            if (!dev.Open(n)) {
                continue;
            }
            const uint16_t vid = dev.VendorId();
            const uint16_t pid = dev.ProductId();
            if (vid != plat::identity::kVendorId || !IsCameraPid(pid)) {
                continue;
            }
            const std::string location = dev.LocationPath();
            DebugPrintf(kDiscovery, "LocationPath %s\n", location.c_str());
            std::string lower = location.substr(0, 256);
            std::transform(lower.begin(), lower.end(), lower.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            std::string path;
            if (lower.find("usb") != std::string::npos) {
                path = location;
            } else {
                path = dev.Path();
                DebugPrintf(kDiscovery, "DevPath %s\n", path.c_str());
            }
            out.push_back(Listed{Bounded(path), pid});
            DebugPrintf(kDiscovery, "Camera PID:0x%x: %s\n", pid, out.back().path.c_str());
        }
    }
    return out;
}

// Whether the open camera of an ID should be closed: it no longer answers, or its device is not
// listed. It is looked at under a call lock of its own ID, never under csTable: a close of it in
// progress only makes discovery wait for that close.
bool Vanished(int id, const std::vector<Listed>& listed) {
    CameraTable& t = Table();
    plat::IdLockSet::Call probe(t.CallLocks, id, kDiscoveryLock);
    CCameraBase* cam = probe.Entered() ? t.OpenCameras[id].load() : nullptr;
    if (cam == nullptr) {
        return false;  // closed meanwhile
    }
    bool answered = false;
    for (int attempt = 0; attempt < kFirmwareTries && !answered; ++attempt) {
        uint8_t scratch = 0;
        answered = cam->GetFirmwareVer(&scratch);
        if (!answered) {
            plat::Sleep(50);
        }
    }
    if (!answered) {
        DebugPrintf(kDiscovery, "can't get FW version, close\n");
        return true;
    }
    for (const Listed& l : listed) {
        if (l.path == cam->szDevicePath) {
            return false;
        }
    }
    return true;
}

}  // namespace

int Discover() {
    CameraTable& t = Table();
    plat::LockGuard one(t.csDiscovery);
    DebugPrintf(kDiscovery, ">>\n");
    const std::vector<Listed> listed = ListCameras();
    for (int id = 0; id < kMaxCameras; ++id) {
        if (t.OpenCameras[id].load() != nullptr && Vanished(id, listed)) {
            CloseCameraId(id);
        }
    }
    plat::LockGuard g(t.csTable);
    t.ConnectedCameraCount = static_cast<int>(listed.size());
    for (int k = 0; k < kMaxCameras; ++k) {
        const bool used = k < t.ConnectedCameraCount;
        t.ConnectedCameraPaths[k] = used ? listed[static_cast<size_t>(k)].path : std::string();
        t.ConnectedCameraPIDs[k] = used ? listed[static_cast<size_t>(k)].pid : 0;
    }
    UpdateCameraIdMap();
    DebugPrintf(kDiscovery, "num %d <<\n", t.ConnectedCameraCount);
    return t.ConnectedCameraCount;
}

void UpdateCameraIdMap() {
    CameraTable& t = Table();
    bool kept[kMaxCameras] = {};
    bool fresh[kMaxCameras] = {};
    for (int i = 0; i < t.ConnectedCameraCount; ++i) {
        int found = -1;
        for (int id = 0; id < kMaxCameras && found < 0; ++id) {
            if (!t.CameraIdPaths[id].empty() && t.CameraIdPaths[id] == t.ConnectedCameraPaths[i]) {
                found = id;
            }
        }
        if (found >= 0) {
            kept[found] = true;
        } else {
            fresh[i] = true;
        }
    }
    for (int id = 0; id < kMaxCameras; ++id) {
        // An ID whose camera is still open (opened, or being closed, while this discovery ran)
        // keeps its path until a discovery finds it closed.
        if (!kept[id] && !t.IdBusy[id] && t.OpenCameras[id].load() == nullptr) {
            t.CameraIdPaths[id].clear();
            t.IdAssigned[id].store(false);
        }
    }
    for (int i = 0; i < t.ConnectedCameraCount; ++i) {
        if (!fresh[i]) {
            continue;
        }
        for (int id = 0; id < kMaxCameras; ++id) {
            if (t.CameraIdPaths[id].empty()) {
                t.CameraIdPaths[id] = t.ConnectedCameraPaths[i];
                t.IdAssigned[id].store(true);
                break;
            }
        }
    }
}

int FindCameraId(int index) {
    CameraTable& t = Table();
    if (index < 0 || index >= t.ConnectedCameraCount) {
        return -1;
    }
    for (int id = 0; id < kMaxCameras; ++id) {
        if (!t.CameraIdPaths[id].empty() && t.CameraIdPaths[id] == t.ConnectedCameraPaths[index]) {
            return id;
        }
    }
    return -1;
}

int OpenCameraId(int id) {
    if (static_cast<unsigned>(id) >= static_cast<unsigned>(kMaxCameras)) {
        return KYR_ERROR_INVALID_ID;
    }
    CameraTable& t = Table();
    DeviceSlot dev;
    std::optional<BusyMark> busy;
    {
        auto lk = LockIdle(t, id);
        if (t.CameraIdPaths[id].empty()) {
            return KYR_ERROR_INVALID_ID;
        }
        if (t.OpenCameras[id].load() != nullptr) {
            DebugPrintf("KYROpenCamera", "camera of ID%d is already opened\n", id);
            return KYR_SUCCESS;
        }
        const int index = IndexOfId(t, id);
        if (index < 0) {
            return KYR_ERROR_INVALID_ID;
        }
        dev = SlotOfIndex(t, index);
        busy.emplace(t, id);
    }
    // Made and opened with no table lock held: a slow device holds up no other camera.
    bool opened = false;
    std::unique_ptr<CCameraBase> cam = MakeCamera(dev, &opened);
    if (!cam) {
        return KYR_ERROR_GENERAL;
    }
    DebugPrintf("KYROpenCamera", "iPtIndex%d: %s\n", id, dev.path.c_str());
    if (!opened || !t.CallLocks.MarkOpen(id)) {
        DestroyCamera(cam.release());  // never reachable by a call
        return opened ? KYR_ERROR_GENERAL : KYR_ERROR_OPEN_FAILED;
    }
    t.OpenCameras[id].store(cam.release());
    return KYR_SUCCESS;
}

int CloseCameraId(int id) {
    if (static_cast<unsigned>(id) >= static_cast<unsigned>(kMaxCameras)) {
        return KYR_ERROR_INVALID_ID;
    }
    CameraTable& t = Table();
    CCameraBase* cam = nullptr;
    std::optional<BusyMark> busy;
    {
        auto lk = LockIdle(t, id);
        if (t.CameraIdPaths[id].empty()) {
            return KYR_ERROR_INVALID_ID;
        }
        cam = t.OpenCameras[id].load();
        if (cam == nullptr) {
            return KYR_SUCCESS;
        }
        busy.emplace(t, id);
    }
    // A reader waiting for a frame would hold the close up: every wait ends now, and no new one
    // begins. Then every call in progress is waited for, with no table lock held.
    cam->WakeReaders(true);
    const bool wasOpen = t.CallLocks.Close(
        id,
        [&] {
            DestroyCamera(cam);
            DebugPrintf("KYRCloseCamera", "pCamera iCameraID=%d deleted\n", id);
            t.OpenCameras[id].store(nullptr);
            if (t.CallLocks.IsOpen(id)) {
                DebugPrintf("KYRCloseCamera", "->\n");
            }
        },
        [] { DebugPrintf("KYRCloseCamera", "Slp\n"); });
    if (wasOpen) {
        DebugPrintf("KYRCloseCamera", "<-\n");
    }
    return KYR_SUCCESS;
}

int CameraPropertyAt(KYR_CAMERA_INFO* info, int index) {
    static constexpr const char* kFunc = "KYRGetCameraProperty";
    CameraTable& t = Table();
    bool logged = false;
    for (;;) {
        std::unique_lock<plat::RecursiveLock> lk(t.csTable);
        if (index < 0 || index >= t.ConnectedCameraCount) {
            return KYR_ERROR_INVALID_INDEX;
        }
        if (!logged) {
            DebugPrintf(kFunc, "KYRGetCameraProperty idx%d >>\n", index);
            logged = true;
        }
        const int id = FindCameraId(index);
        if (id < 0) {
            return KYR_ERROR_INVALID_INDEX;
        }
        if (info == nullptr) {
            return KYR_ERROR_GENERAL;
        }
        info->CameraID = id;
        if (t.IdBusy[id]) {  // an open or close under way: look again when it is done
            lk.unlock();
            plat::Sleep(1);
            continue;
        }
        if (t.OpenCameras[id].load() != nullptr) {
            lk.unlock();
            plat::IdLockSet::Call call(t.CallLocks, id, kPropertyLock);
            CCameraBase* cam = call.Entered() ? t.OpenCameras[id].load() : nullptr;
            if (cam == nullptr) {
                continue;  // closed meanwhile
            }
            Describe(*cam, info);
        } else {
            // Not open: a camera object of its own, opened for the moment only and reachable by
            // no call; a failed device open still describes the camera from its model.
            const DeviceSlot dev = SlotOfIndex(t, index);
            BusyMark busy(t, id);
            lk.unlock();
            bool opened = false;
            std::unique_ptr<CCameraBase> cam = MakeCamera(dev, &opened, true);
            DebugPrintf("KYROpenCamera", "iPtIndex%d: %s\n", id, dev.path.c_str());
            if (!cam) {
                return KYR_ERROR_GENERAL;
            }
            Describe(*cam, info);
            DestroyCamera(cam.release());
        }
        DebugPrintf(kFunc, "KYRGetCameraProperty idx%d <<\n", index);
        return KYR_SUCCESS;
    }
}

}  // namespace kyr
