// The filter-wheel state device.
#include "adapter/MyPLQ.h"

#include <cstdio>
#include <string>

#include "host/DeviceUtils.h"

namespace {

constexpr const char* kAdapterDescription = "Oxlen PLQ filter wheel Device Adapter";
constexpr const char* kPropDescription = "Description";
constexpr const char* kPropSelectedDevice = "Selected Device";
constexpr const char* kPropName = "Name";
constexpr const char* kNoWheel = "no PLQ connected";
constexpr size_t kMaxListedWheels = 32;  // the wheel list shows the first 32
constexpr int64_t kBusyHoldUs = 500000;  // while turning, the wheel is asked at most this often
// A move asked for while the wheel still turns waits for it, asking every kMovePollMs whether it
// has come to rest, kMovePolls times at most (20 s).
constexpr int kMovePollMs = 50;
constexpr int kMovePolls = 400;

// Why the wheel did not take a move, for the host's log.
const char* MoveFailure(int status) {
    switch (status) {
        case PLQ_ERROR_INVALID_VALUE:
            return "the wheel has not reported its slot count";
        case PLQ_ERROR_REMOVED:
            return "the wheel was removed";
        case PLQ_ERROR_MOVING:
            return "the wheel was still turning";
        case PLQ_ERROR_ERROR_STATE:
            return "the wheel reports an error";
        case PLQ_ERROR_INVALID_ID:
        case PLQ_ERROR_CLOSED:
            return "the wheel is not open";
        default:
            return "the wheel did not answer";
    }
}

std::string WheelName(int id) {
    char text[32];
    std::snprintf(text, sizeof text, "PLQ (ID %d)", id);
    return text;
}

}  // namespace

CMyPLQ::CMyPLQ() {
    CreateStringProperty(kPropDescription, kAdapterDescription, true);

    const int found = PLQGetNum();
    for (int i = 0; i < found && wheels.size() < kMaxListedWheels; ++i) {
        int id = -1;
        PLQGetID(i, &id);
        wheels.push_back({WheelName(id), id});
    }
    if (wheels.empty()) {
        szSelectedWheel = kNoWheel;
    } else {
        szSelectedWheel = wheels.front().name;
        iWheelId.store(wheels.front().id);
    }
    CreateStringProperty(kPropSelectedDevice, szSelectedWheel.c_str(), false,
                         mmhost::MakeAction(this, &CMyPLQ::OnSelectedDevice), true);
    for (const WheelEntry& wheel : wheels) {
        AddAllowedValue(kPropSelectedDevice, wheel.name.c_str());
    }
}

CMyPLQ::~CMyPLQ() {
    Shutdown();
}

int CMyPLQ::Initialize() {
    if (bInitialized.load()) {
        return mmhost::kOk;
    }
    const int id = iWheelId.load();
    if (id < 0 || PLQOpen(id) != PLQ_SUCCESS) {
        return mmhost::kNotConnected;
    }
    PLQ_INFO info{};
    PLQGetProperty(id, &info);  // SlotNum stays 0 when the wheel did not report it
    const int slots = info.SlotNum;
    iSlotNum.store(slots);

    if (int ret = CreateStringProperty(kPropName, kPLQDeviceName, true); ret != mmhost::kOk) {
        return ret;
    }
    for (int i = 0; i < slots; ++i) {
        char label[64];
        std::snprintf(label, sizeof label, "position-%d", i + 1);
        SetPositionLabel(i, label);
    }
    if (int ret = CreateIntegerProperty(mmhost::kStatePropertyName, 0, false,
                                        mmhost::MakeAction(this, &CMyPLQ::OnState));
        ret != mmhost::kOk) {
        return ret;
    }
    SetPropertyLimits(mmhost::kStatePropertyName, 0, slots - 1);
    if (int ret = CreateStringProperty(mmhost::kLabelPropertyName, "", false, LabelHandler());
        ret != mmhost::kOk) {
        return ret;
    }
    if (int ret = UpdateStatus(); ret != mmhost::kOk) {
        return ret;
    }
    bInitialized.store(true);
    return mmhost::kOk;
}

int CMyPLQ::Shutdown() {
    bInitialized.store(false);
    PLQClose(iWheelId.load());
    return mmhost::kOk;
}

void CMyPLQ::GetName(char* name) const {
    mmhost::CopyText(name, mmhost::kMaxStrLength, kPLQDeviceName);
}

unsigned long CMyPLQ::GetNumberOfPositions() const {
    const int slots = iSlotNum.load();
    return slots > 0 ? static_cast<unsigned long>(slots) : 0;
}

bool CMyPLQ::Busy() {
    if (bBusyHold.load() && GetCurrentMMTime().TotalUs() - tBusySinceUs.load() < kBusyHoldUs) {
        return true;  // seen turning less than the hold ago: do not ask again yet
    }
    int position = -1;
    if (PLQGetPosition(iWheelId.load(), &position) != PLQ_SUCCESS) {
        return false;  // a wheel that stopped answering is not waited on
    }
    if (position != -1) {
        bBusyHold.store(false);
        return false;
    }
    // The hold runs from the answer: a poll that waited behind a move's pause, or that sent a
    // re-move itself, does not shorten it.
    tBusySinceUs.store(GetCurrentMMTime().TotalUs());
    bBusyHold.store(true);
    return true;
}

int CMyPLQ::OnSelectedDevice(mmhost::Property& prop, mmhost::ActionType action) {
    std::lock_guard<std::mutex> lock(selectedLock);
    if (action == mmhost::ActionType::BeforeGet) {
        prop.Set(szSelectedWheel);
    } else if (action == mmhost::ActionType::AfterSet) {
        // The open wheel stays the selected one until Shutdown.
        if (bInitialized.load()) {
            return mmhost::kInvalidPropertyValue;
        }
        const std::string value = prop.Value();
        for (const WheelEntry& wheel : wheels) {
            if (wheel.name == value) {
                iWheelId.store(wheel.id);
                szSelectedWheel = wheel.name;
                return mmhost::kOk;
            }
        }
        prop.Set(szSelectedWheel);  // not a listed wheel: nothing changes
    }
    return mmhost::kOk;
}

int CMyPLQ::OnState(mmhost::Property& prop, mmhost::ActionType action) {
    const int id = iWheelId.load();
    if (action == mmhost::ActionType::BeforeGet) {
        int position = -1;
        PLQGetPosition(id, &position);  // its status is not the host's concern
        if (position == -1) {
            prop.Set(static_cast<int64_t>(iLastPos.load()));  // turning: the last position at rest
        } else {
            iLastPos.store(position);
            prop.Set(static_cast<int64_t>(position));
        }
    } else if (action == mmhost::ActionType::AfterSet) {
        int64_t value = 0;
        if (!prop.Get(value) || value < 0 || value >= iSlotNum.load()) {
            return mmhost::kInvalidPropertyValue;
        }
        // A move asked for while the wheel turns follows the move under way, so the last one
        // asked for is where the wheel ends.
        const int slot = static_cast<int>(value);
        int status = PLQSetPosition(id, slot);
        for (int poll = 0; status == PLQ_ERROR_MOVING && poll < kMovePolls; ++poll) {
            mmhost::SleepMs(kMovePollMs);
            status = PLQSetPosition(id, slot);
        }
        if (status != PLQ_SUCCESS) {
            LogMessage("the move to position " + std::to_string(slot) + " was not made: " +
                       MoveFailure(status));
            return status == PLQ_ERROR_REMOVED ? mmhost::kNotConnected : mmhost::kErr;
        }
    }
    return mmhost::kOk;
}
