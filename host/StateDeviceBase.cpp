/*
 * Ties a device's position labels to its two properties: State holds the number, and a map of
 * labels translates both ways. Position reads and writes go through the State property, whereas
 * label look-ups need only the map. Changes to the map reach the Label property as its allowed
 * values, either at once or when that property is created. labelsM_ guards the map and is released
 * before a property is touched, so no handler runs under it.
 */
#include "host/StateDeviceBase.h"

#include <cstring>

#include "host/DeviceUtils.h"

namespace mmhost {

int StateDevice::GetPosition(long& pos) {
    int64_t v = 0;
    const int ret = GetProperty(kStatePropertyName, v);
    if (ret != kOk) return ret;
    pos = static_cast<long>(v);
    return kOk;
}

int StateDevice::SetPosition(long pos) {
    return SetProperty(kStatePropertyName, std::to_string(pos).c_str());
}

int StateDevice::GetPositionLabel(long pos, char* label) const {
    std::lock_guard lk(labelsM_);
    auto it = labels_.find(pos);
    if (it == labels_.end()) return kUnknownPosition;
    CopyText(label, kMaxStrLength, it->second.c_str());
    return kOk;
}

int StateDevice::GetLabelPosition(const char* label, long& pos) const {
    if (!label) return kUnknownLabel;
    std::lock_guard lk(labelsM_);
    // The map runs in ascending position order, so a label given to two positions resolves to the
    // lower one.
    for (const auto& [p, l] : labels_) {
        if (l == label) {
            pos = p;
            return kOk;
        }
    }
    return kUnknownLabel;
}

int StateDevice::SetPositionLabel(long pos, const char* label) {
    if (pos < 0 || !label) return kUnknownPosition;
    std::vector<std::string> all;
    {
        std::lock_guard lk(labelsM_);
        labels_[pos] = label;
        for (const auto& [p, l] : labels_) all.push_back(l);
    }
    if (auto p = FindProperty(kLabelPropertyName)) p->SetAllowedValues(all);
    return kOk;
}

void StateDevice::OnPropertyCreated(Property& prop) {
    if (prop.Name() != kLabelPropertyName) return;
    std::vector<std::string> all;
    {
        std::lock_guard lk(labelsM_);
        for (const auto& [p, l] : labels_) all.push_back(l);
    }
    prop.SetAllowedValues(all);
}

int StateDevice::OnLabel(Property& prop, ActionType action) {
    if (action == ActionType::BeforeGet) {
        long pos = 0;
        const int ret = GetPosition(pos);
        if (ret != kOk) return ret;
        std::string label;
        {
            std::lock_guard lk(labelsM_);
            auto it = labels_.find(pos);
            if (it != labels_.end()) label = it->second;
        }
        // Set does not check allowed values, so the empty text of an unlabelled position is
        // accepted.
        prop.Set(label);
    } else if (action == ActionType::AfterSet) {
        long pos = 0;
        const std::string label = prop.Value();
        if (GetLabelPosition(label.c_str(), pos) != kOk) return kUnknownLabel;
        return SetPosition(pos);
    }
    return kOk;
}

}  // namespace mmhost
