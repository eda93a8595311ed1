// The host's state device "MM_PLQ": one filter wheel, whose slots are the device's positions.
// It reaches the wheel only through the exported filter-wheel functions.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "PLQFilterWheel.h"
#include "host/StateDeviceBase.h"

inline constexpr const char* kPLQDeviceName = "MM_PLQ";
inline constexpr const char* kPLQDeviceDescription = "Oxlen PLQ filter wheel";

class CMyPLQ : public mmhost::CStateDeviceBase<CMyPLQ> {
public:
    // Lists the connected wheels and selects the first; opens nothing.
    CMyPLQ();
    ~CMyPLQ() override;

    int Initialize() override;
    int Shutdown() override;
    void GetName(char* name) const override;
    bool Busy() override;
    unsigned long GetNumberOfPositions() const override;

    int OnSelectedDevice(mmhost::Property& prop, mmhost::ActionType action);
    int OnState(mmhost::Property& prop, mmhost::ActionType action);

private:
    struct WheelEntry {
        std::string name;  // "PLQ (ID n)"
        int id;
    };

    std::atomic<int> iWheelId{-1};   // the selected wheel: the ID of every call
    std::atomic<int> iSlotNum{0};    // its slot count, read by Initialize (0 when not reported)
    std::atomic<int> iLastPos{0};    // last position shown by "State"
    std::atomic<bool> bInitialized{false};
    std::atomic<int64_t> tBusySinceUs{0};  // host time of the last poll that saw the wheel turn
    std::atomic<bool> bBusyHold{false};
    std::vector<WheelEntry> wheels;  // by enumeration index, from the constructor; never changes
    std::mutex selectedLock;         // guards szSelectedWheel ("Selected Device" may be set from
    std::string szSelectedWheel;     // several host threads)
};
