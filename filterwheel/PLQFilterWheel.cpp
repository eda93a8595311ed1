// The exported filter-wheel functions, the process-wide table of wheels and the wheel IDs.
#include "PLQFilterWheel.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "FilterWheel.h"
#include "platform/hid/hid.h"
#include "platform/identity/products.h"
#include "platform/os/IdLockSet.h"
#include "platform/usb/usb.h"

namespace {

constexpr int kMaxWheels = 128;
constexpr const char* kWheelName = "PLQ";
constexpr const char* kSdkVersion = "1, 5, 0615";

// Call lock of each export that works on one open wheel (PLQClose takes all of them).
constexpr int kLockGetProperty = 1;
constexpr int kLockGetPosition = 6;
constexpr int kLockSetPosition = 7;
constexpr int kLockSetDirection = 8;
constexpr int kLockGetDirection = 9;
constexpr int kLockCalibrate = 12;
constexpr int kLockGetHWErrorCode = 14;

struct WheelTable {
    // Serialises discovery, open and close with one another.
    plat::RecursiveLock lifecycle;
    // Guards the path tables below: discovery rewrites them while calls on other IDs check theirs.
    std::mutex pathsLock;
    std::vector<std::string> connectedPaths;     // by enumeration index, from the last discovery
    std::array<std::string, kMaxWheels> idPaths;  // by wheel ID; empty: the ID is free
    // By wheel ID; null while the ID is not open. Published after the ID's locks exist.
    std::array<std::atomic<CFilterWheel*>, kMaxWheels> openWheels{};
    plat::IdLockSet locks{kMaxWheels};
};

// Never freed: an export called while the process exits still finds its table and locks.
WheelTable& Table() {
    static WheelTable* table = new WheelTable;
    return *table;
}

bool IdInRange(int id) {
    return static_cast<unsigned>(id) < static_cast<unsigned>(kMaxWheels);
}

// The ID names a wheel path (an ID that was never given one, or whose wheel vanished, fails).
bool IdHasPath(int id) {
    if (!IdInRange(id)) {
        return false;
    }
    WheelTable& t = Table();
    std::lock_guard<std::mutex> lock(t.pathsLock);
    return !t.idPaths[id].empty();
}

std::string IdPath(int id) {
    WheelTable& t = Table();
    std::lock_guard<std::mutex> lock(t.pathsLock);
    return t.idPaths[id];
}

// Runs body, turning any exception into `onError`: nothing is thrown out of an export.
template <typename Result, typename Body>
Result Guarded(Result onError, Body&& body) {
    try {
        return body();
    } catch (...) {
        return onError;
    }
}

// The protocol of every export that works on one open wheel: ID check, the export's call lock,
// the object look-up (9 when the ID is not open), then work(wheel).
template <typename Work>
PLQ_ERROR_CODE OnWheel(int id, int lockIndex, Work&& work) {
    return Guarded(PLQ_ERROR_GENERAL, [&]() -> PLQ_ERROR_CODE {
        if (!IdHasPath(id)) {
            return PLQ_ERROR_INVALID_ID;
        }
        WheelTable& t = Table();
        plat::IdLockSet::Call call(t.locks, id, lockIndex);
        CFilterWheel* wheel = call.Entered() ? t.openWheels[id].load() : nullptr;
        if (wheel == nullptr) {
            return PLQ_ERROR_CLOSED;
        }
        return work(*wheel);
    });
}

// Lists the HID interfaces that are wheels of ours, in enumeration order (at most kMaxWheels).
std::vector<std::string> FindWheels() {
    std::vector<std::string> found;
    plat::usb::Device list(plat::hid::InterfaceClass());
    const int count = list.DeviceCount();
    for (int i = 0; i < count && static_cast<int>(found.size()) < kMaxWheels; ++i) {
        if (!list.Open(i)) {
            continue;
        }
        const std::string path = list.Path();
        plat::hid::Device hid;
        uint16_t vid = 0;
        uint16_t pid = 0;
        if (hid.Open(path) && hid.GetAttributes(&vid, &pid) && vid == plat::identity::kVendorId &&
            plat::identity::IsWheelPid(pid)) {
            found.push_back(path);
        }
    }
    return found;
}

bool Contains(const std::vector<std::string>& paths, const std::string& path) {
    return std::find(paths.begin(), paths.end(), path) != paths.end();
}

// Keeps the ID of every path still connected, gives each new path the lowest free ID, then frees
// the IDs of the paths that vanished (so a new wheel never takes the ID of one that just left).
void UpdateIdMap(WheelTable& t, const std::vector<std::string>& connected) {
    std::lock_guard<std::mutex> lock(t.pathsLock);
    std::array<bool, kMaxWheels> kept{};
    for (const std::string& path : connected) {
        auto known = std::find(t.idPaths.begin(), t.idPaths.end(), path);
        if (known == t.idPaths.end()) {
            known = std::find_if(t.idPaths.begin(), t.idPaths.end(),
                                 [](const std::string& p) { return p.empty(); });
            if (known == t.idPaths.end()) {
                continue;  // every ID taken: this wheel gets none
            }
            *known = path;
        }
        kept[static_cast<size_t>(known - t.idPaths.begin())] = true;
    }
    for (int id = 0; id < kMaxWheels; ++id) {
        if (!kept[id]) {
            t.idPaths[id].clear();
        }
    }
    t.connectedPaths = connected;
}

}  // namespace

extern "C" {

PLQ_API int PLQGetNum(void) {
    return Guarded(0, []() -> int {
        WheelTable& t = Table();
        plat::LockGuard lifecycle(t.lifecycle);
        const std::vector<std::string> connected = FindWheels();

        // Close the open wheels that are gone: unplugged (the status query says so) or no longer
        // listed.
        for (int id = 0; id < kMaxWheels; ++id) {
            CFilterWheel* wheel = t.openWheels[id].load();
            if (wheel == nullptr) {
                continue;
            }
            int position = -1;
            const bool removed = wheel->IsOpen() && wheel->GetPosition(&position) == PLQ_ERROR_REMOVED;
            if (removed || !Contains(connected, wheel->Path())) {
                PLQClose(id);
            }
        }
        UpdateIdMap(t, connected);
        return static_cast<int>(connected.size());
    });
}

PLQ_API PLQ_ERROR_CODE PLQGetID(int index, int* id) {
    return Guarded(PLQ_ERROR_GENERAL, [&]() -> PLQ_ERROR_CODE {
        WheelTable& t = Table();
        std::lock_guard<std::mutex> lock(t.pathsLock);
        if (index < 0 || static_cast<size_t>(index) >= t.connectedPaths.size()) {
            return PLQ_ERROR_INVALID_INDEX;
        }
        if (id == nullptr) {
            return PLQ_ERROR_GENERAL;
        }
        const auto it = std::find(t.idPaths.begin(), t.idPaths.end(), t.connectedPaths[index]);
        *id = it == t.idPaths.end() ? -1 : static_cast<int>(it - t.idPaths.begin());
        return *id == -1 ? PLQ_ERROR_INVALID_INDEX : PLQ_SUCCESS;
    });
}

PLQ_API PLQ_ERROR_CODE PLQGetProperty(int id, PLQ_INFO* info) {
    return Guarded(PLQ_ERROR_GENERAL, [&]() -> PLQ_ERROR_CODE {
        if (!IdHasPath(id)) {
            return PLQ_ERROR_INVALID_ID;
        }
        if (info == nullptr) {
            return PLQ_ERROR_GENERAL;
        }
        // Filled before the wheel is asked, so a closed ID still gets its ID and name.
        info->ID = id;
        std::fill(std::begin(info->Name), std::end(info->Name), '\0');
        std::copy_n(kWheelName, std::char_traits<char>::length(kWheelName), info->Name);
        info->SlotNum = 0;
        return OnWheel(id, kLockGetProperty,
                       [&](CFilterWheel& wheel) { return wheel.GetSlotNum(&info->SlotNum); });
    });
}

PLQ_API PLQ_ERROR_CODE PLQOpen(int id) {
    return Guarded(PLQ_ERROR_GENERAL, [&]() -> PLQ_ERROR_CODE {
        WheelTable& t = Table();
        plat::LockGuard lifecycle(t.lifecycle);
        if (!IdHasPath(id)) {
            return PLQ_ERROR_INVALID_ID;
        }
        if (t.openWheels[id].load() != nullptr) {
            return PLQ_SUCCESS;
        }
        std::unique_ptr<CFilterWheel> wheel(new (std::nothrow) CFilterWheel);
        if (wheel == nullptr) {
            return PLQ_ERROR_GENERAL;
        }
        if (!wheel->Open(IdPath(id))) {
            return PLQ_ERROR_REMOVED;  // the ID stays closed; the object goes with `wheel`
        }
        if (!t.locks.MarkOpen(id)) {
            return PLQ_ERROR_GENERAL;
        }
        t.openWheels[id].store(wheel.release());
        return PLQ_SUCCESS;
    });
}

PLQ_API PLQ_ERROR_CODE PLQClose(int id) {
    return Guarded(PLQ_ERROR_GENERAL, [&]() -> PLQ_ERROR_CODE {
        WheelTable& t = Table();
        plat::LockGuard lifecycle(t.lifecycle);
        if (!IdHasPath(id)) {
            return PLQ_ERROR_INVALID_ID;
        }
        if (t.openWheels[id].load() == nullptr) {
            return PLQ_SUCCESS;
        }
        // Waits for every call in progress on the ID; a call that was waiting finds it closed.
        t.locks.Close(id, [&] { delete t.openWheels[id].exchange(nullptr); });
        return PLQ_SUCCESS;
    });
}

PLQ_API PLQ_ERROR_CODE PLQGetPosition(int id, int* position) {
    return OnWheel(id, kLockGetPosition, [&](CFilterWheel& wheel) {
        if (!wheel.IsOpen()) {
            return PLQ_ERROR_INVALID_ID;
        }
        return position == nullptr ? PLQ_ERROR_GENERAL : wheel.GetPosition(position);
    });
}

PLQ_API PLQ_ERROR_CODE PLQSetPosition(int id, int slot) {
    return OnWheel(id, kLockSetPosition,
                   [&](CFilterWheel& wheel) { return wheel.SetPosition(slot, true); });
}

PLQ_API PLQ_ERROR_CODE PLQSetDirection(int id, bool oneWay) {
    return OnWheel(id, kLockSetDirection, [&](CFilterWheel& wheel) {
        wheel.SetDirection(oneWay);
        return PLQ_SUCCESS;
    });
}

PLQ_API PLQ_ERROR_CODE PLQGetDirection(int id, bool* oneWay) {
    return OnWheel(id, kLockGetDirection, [&](CFilterWheel& wheel) {
        if (oneWay == nullptr) {
            return PLQ_ERROR_GENERAL;
        }
        *oneWay = wheel.Direction();
        return PLQ_SUCCESS;
    });
}

PLQ_API int PLQGetProductIDs(int* pids) {
    if (pids != nullptr) {
        pids[0] = plat::identity::kWheelPids[0];
        pids[1] = plat::identity::kWheelPids[1];
    }
    return 2;
}

PLQ_API PLQ_ERROR_CODE PLQCalibrate(int id) {
    return OnWheel(id, kLockCalibrate, [](CFilterWheel& wheel) { return wheel.Calibrate(); });
}

PLQ_API PLQ_ERROR_CODE PLQGetHWErrorCode(int id, int* code) {
    return OnWheel(id, kLockGetHWErrorCode, [&](CFilterWheel& wheel) {
        if (wheel.IsOpen() && code != nullptr) {
            *code = wheel.HWErrorCode();
        }
        return PLQ_SUCCESS;
    });
}

PLQ_API const char* PLQGetSDKVersion(void) {
    return kSdkVersion;
}

}  // extern "C"
