// Discovery, stable camera IDs, the factory entry and open/close of an ID.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "camera/core/CameraTable.h"
#include "camera/core/Logger.h"
#include "camera/core/ModelFactory.h"
#include "platform/identity/products.h"
#include "platform/os/clock.h"

namespace kyr {

namespace {

// Lists the connected cameras, gives each a stable ID, and builds or destroys the camera object
// behind an ID. Discovery refills the list in the shared table, closes open cameras that no longer
// answer or are gone from the list, and then updates the ID map. An ID is tied to a device path,
// so opening looks up the ID's path in the current list to find the product ID to build from.
// Discovery and the map helpers take no lock themselves and rely on the caller holding csTable;
// open and close take it again, which works because it is recursive.
constexpr const char* kDiscovery = "KYRGetNumOfConnectedCameras";
constexpr int kFirmwareTries = 3;

// A 511-character path is kept whole; one of 600 is cut to its first 511.
std::string Bounded(const std::string& s) {
    return s.size() < kPathChars ? s : s.substr(0, kPathChars - 1);
}

bool IsCameraPid(uint16_t pid) { return plat::identity::CameraByPid(pid) != nullptr; }

}  // namespace

CameraTable& Table() {
    static CameraTable* table = new CameraTable;  // never freed: locks outlive every call
    return *table;
}

int Discover() {
    CameraTable& t = Table();
    DebugPrintf(kDiscovery, ">>\n");
    // Only the count is reset. Entries at or beyond it may be left over from an earlier scan, so
    // every reader must stop at the count.
    t.ConnectedCameraCount = 0;
    for (int g = 0; g < plat::identity::kInterfaceCount; ++g) {
        plat::usb::Device dev(plat::identity::DriverInterface(g));
        const int count = dev.DeviceCount();
        for (int n = 0; n < count && t.ConnectedCameraCount < kMaxCameras; ++n) {
            if (!dev.Open(n)) {
                continue;
            }
            const uint16_t vid = dev.VendorId();
            const uint16_t pid = dev.ProductId();
            if (vid != plat::identity::kVendorId || !IsCameraPid(pid)) {
                continue;
            }
            const int k = t.ConnectedCameraCount;
            t.ConnectedCameraPaths[k].clear();
            const std::string location = dev.LocationPath();
            DebugPrintf(kDiscovery, "LocationPath %s\n", location.c_str());
            // The lower-case copy serves only the search for "usb"; the stored path keeps its
            // case, since paths are later compared exactly.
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
            t.ConnectedCameraPaths[k] = Bounded(path);
            t.ConnectedCameraPIDs[k] = pid;
            DebugPrintf(kDiscovery, "Camera PID:0x%x: %s\n", pid, t.ConnectedCameraPaths[k].c_str());
            // Counting last means a skipped device leaves no gap and slot k is complete before it
            // is counted.
            ++t.ConnectedCameraCount;
        }
    }
    // This pass needs the finished list, because a camera counts as present only if its path is in
    // it.
    for (int id = 0; id < kMaxCameras; ++id) {
        CCameraBase* cam = t.OpenCameras[id].load();
        if (cam == nullptr) {
            continue;
        }
        bool answered = false;
        // One good answer is enough. A silent camera costs three tries, each followed by a 50 ms
        // pause.
        for (int attempt = 0; attempt < kFirmwareTries && !answered; ++attempt) {
            uint8_t scratch = 0;
            answered = cam->GetFirmwareVer(&scratch);
            if (!answered) {
                plat::Sleep(50);
            }
        }
        if (!answered) {
            DebugPrintf(kDiscovery, "can't get FW version, close\n");
            CloseCameraId(id);
            // The close has deleted the object, so cam must not be used for the path check below.
            continue;
        }
        bool present = false;
        for (int i = 0; i < t.ConnectedCameraCount && !present; ++i) {
            present = t.ConnectedCameraPaths[i] == cam->szDevicePath;
        }
        if (!present) {
            CloseCameraId(id);
        }
    }
    // This must follow the closes: CloseCameraId rejects an ID whose path is empty, so clearing
    // the map first would leave the object of an unplugged camera open.
    UpdateCameraIdMap();
    DebugPrintf(kDiscovery, "num %d <<\n", t.ConnectedCameraCount);
    return t.ConnectedCameraCount;
}

// Known paths keep their IDs, IDs of vanished paths are freed, and only then do new paths take the
// lowest free ones. With A, B, C on IDs 0, 1, 2 and a new list A, C, D, ID 1 is cleared and goes
// to D, while C stays on 2.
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
        if (!kept[id]) {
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

// Turns a position in the discovery list into an ID; the two can differ once cameras have come and
// gone.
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

std::unique_ptr<CCameraBase> CreateCamera(int index) {
    CameraTable& t = Table();
    if (index < 0 || index >= t.ConnectedCameraCount) {
        return nullptr;
    }
    return CreateCameraForPid(t.ConnectedCameraPIDs[index]);
}

int OpenCameraId(int id) {
    CameraTable& t = Table();
    plat::LockGuard g(t.csTable);
    // The unsigned cast lets one comparison reject negative IDs too: -1 becomes a huge value.
    if (static_cast<unsigned>(id) >= static_cast<unsigned>(kMaxCameras) || t.CameraIdPaths[id].empty()) {
        return KYR_ERROR_INVALID_ID;
    }
    if (t.OpenCameras[id].load() != nullptr) {
        DebugPrintf("KYROpenCamera", "camera of ID%d is already opened\n", id);
        return KYR_SUCCESS;
    }
    int index = -1;
    for (int i = 0; i < t.ConnectedCameraCount && index < 0; ++i) {
        if (t.ConnectedCameraPaths[i] == t.CameraIdPaths[id]) {
            index = i;
        }
    }
    if (index < 0) {
        return KYR_ERROR_INVALID_ID;
    }
    std::unique_ptr<CCameraBase> created = CreateCamera(index);
    if (!created) {
        return KYR_ERROR_GENERAL;
    }
    CCameraBase* cam = created.release();
    // The table owns the object from here, before it is opened, because CloseCameraId finds what
    // to delete through this entry.
    t.OpenCameras[id].store(cam);
    const std::string& path = t.ConnectedCameraPaths[index];
    const size_t n = std::min(path.size(), sizeof cam->szDevicePath - 1);
    std::memcpy(cam->szDevicePath, path.data(), n);
    cam->szDevicePath[n] = '\0';
    // The ordinal counts from 1 among list entries with the same product ID: for PIDs X, Y, X, the
    // entry at index 2 gets ordinal 2.
    int ordinal = 1;
    for (int j = 0; j < index; ++j) {
        ordinal += t.ConnectedCameraPIDs[j] == t.ConnectedCameraPIDs[index] ? 1 : 0;
    }
    bool ok = false;
    try {
        ok = cam->OpenCamera(ordinal);
    } catch (...) {
        ok = false;
    }
    if (!ok && t.CloseOnOpenFailure) {
        CloseCameraId(id);
    }
    // A false setting lasts for one attempt that gets this far; the next failure closes the object
    // again.
    t.CloseOnOpenFailure = true;
    DebugPrintf("KYROpenCamera", "iPtIndex%d: %s\n", id, path.c_str());
    if (!ok) {
        return KYR_ERROR_OPEN_FAILED;
    }
    t.CallLocks.MarkOpen(id);
    return KYR_SUCCESS;
}

int CloseCameraId(int id) {
    CameraTable& t = Table();
    plat::LockGuard g(t.csTable);
    if (static_cast<unsigned>(id) >= static_cast<unsigned>(kMaxCameras) || t.CameraIdPaths[id].empty()) {
        return KYR_ERROR_INVALID_ID;
    }
    CCameraBase* cam = t.OpenCameras[id].load();
    if (cam == nullptr) {
        return KYR_SUCCESS;
    }
    // Within the teardown the order matters: an exception from CloseCamera is swallowed so that
    // the join and delete still run, and the threads are joined before the object they belong to
    // is freed.
    const bool wasOpen = t.CallLocks.Close(
        id,
        [&] {
            try {
                cam->CloseCamera();
            } catch (...) {
            }
            cam->JoinThreads();
            delete cam;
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

}  // namespace kyr
