// State devices: a device with numbered positions (0 to GetNumberOfPositions() - 1) shown by the
// property "State", each with a label shown by the property "Label".
//
// The device creates "State" (Integer) with its own handler. Position labels are given with
// SetPositionLabel; the device then creates "Label" (String) with the handler LabelHandler():
// its allowed values are filled with the labels when it is created and kept up to date by later
// SetPositionLabel calls. Reading "Label" reads "State" and shows that position's label ("" when
// it has none); writing "Label" sets "State" to the position of the label.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "host/Device.h"

namespace mmhost {

inline constexpr const char* kStatePropertyName = "State";
inline constexpr const char* kLabelPropertyName = "Label";

class StateDevice : public DeviceBase {
public:
    DeviceType GetType() const override { return DeviceType::State; }

    virtual unsigned long GetNumberOfPositions() const = 0;

    // Host helpers over "State" and "Label".
    int GetPosition(long& pos);
    int SetPosition(long pos);
    int GetPositionLabel(long pos, char* label) const;  // label: kMaxStrLength bytes
    int GetLabelPosition(const char* label, long& pos) const;

    // Gives position pos a label (replacing an earlier one); kUnknownPosition for pos < 0.
    int SetPositionLabel(long pos, const char* label);

    // The framework's handler of "Label".
    int OnLabel(Property& prop, ActionType action);
    ActionHandler LabelHandler() { return MakeAction(this, &StateDevice::OnLabel); }

protected:
    void OnPropertyCreated(Property& prop) override;

private:
    mutable std::mutex labelsM_;
    std::map<long, std::string> labels_;
};

template <class U>
class CStateDeviceBase : public StateDevice {};

}  // namespace mmhost
