/*
 * Keeps a device's properties and carries the host's reads and writes to them. Nearly every
 * operation starts at FindProperty, which takes m_ just for the lookup and hands out a shared
 * pointer, so the work on the property happens after the lock is released. A read runs the handler
 * with BeforeGet and then takes the stored text; a write validates, stores, and then runs the
 * handler with AfterSet. The same mutex guards the core pointer and the label.
 */
#include "host/Device.h"

#include "platform/os/clock.h"

namespace mmhost {

// The pointer is borrowed, so core must outlive its use here. After a null, LogMessage drops
// messages and GetCurrentMMTime falls back to the process clock.
void DeviceBase::SetCallback(Core* core) {
    std::lock_guard lk(m_);
    core_ = core;
}

Core* DeviceBase::GetCoreCallback() const {
    std::lock_guard lk(m_);
    return core_;
}

void DeviceBase::SetLabel(const char* label) {
    std::lock_guard lk(m_);
    label_ = label ? label : "";
}

std::string DeviceBase::GetLabel() const {
    std::lock_guard lk(m_);
    return label_;
}

// The shared pointer keeps the property alive for the caller even if CreateProperty replaces it in
// the list meanwhile. Null and unknown names both give nullptr, which callers turn into
// kUnknownProperty.
std::shared_ptr<Property> DeviceBase::FindProperty(const char* name) const {
    if (!name) return nullptr;
    std::lock_guard lk(m_);
    for (const auto& p : props_)
        if (p->Name() == name) return p;
    return nullptr;
}

std::vector<std::string> DeviceBase::GetPropertyNames() const {
    std::lock_guard lk(m_);
    std::vector<std::string> names;
    names.reserve(props_.size());
    for (const auto& p : props_) names.push_back(p->Name());
    return names;
}

bool DeviceBase::HasProperty(const char* name) const { return FindProperty(name) != nullptr; }

int DeviceBase::GetProperty(const char* name, std::string& value) {
    auto p = FindProperty(name);
    if (!p) return kUnknownProperty;
    const int ret = p->Act(ActionType::BeforeGet);
    if (ret != kOk) return ret;
    value = p->Value();
    return kOk;
}

// Parses the text of the string overload, so a String property holding "1.5" reads as 1.5 too.
int DeviceBase::GetProperty(const char* name, double& value) {
    std::string text;
    const int ret = GetProperty(name, text);
    if (ret != kOk) return ret;
    return ParseFloat(text, value) ? kOk : kInvalidPropertyType;
}

// Reads through Property::Get rather than the text, which lets a Float holding "2.7" read as 2.
int DeviceBase::GetProperty(const char* name, int64_t& value) {
    auto p = FindProperty(name);
    if (!p) return kUnknownProperty;
    const int ret = p->Act(ActionType::BeforeGet);
    if (ret != kOk) return ret;
    return p->Get(value) ? kOk : kInvalidPropertyType;
}

int DeviceBase::GetCurrentPropertyValue(const char* name, std::string& value) const {
    auto p = FindProperty(name);
    if (!p) return kUnknownProperty;
    value = p->Value();
    return kOk;
}

// The checks run before anything is stored, so a refused value never reaches the handler.
int DeviceBase::SetProperty(const char* name, const char* value) {
    auto p = FindProperty(name);
    if (!p) return kUnknownProperty;
    if (!value) return kInvalidPropertyValue;
    if (p->IsReadOnly()) return kPropertyReadOnly;
    int ret = p->Validate(value);
    if (ret != kOk) return ret;
    // Must be taken before Set, because the handler reads the new value from the property itself.
    // With "1" stored, a write of "2" whose handler fails ends at "1" again.
    const std::string previous = p->Value();
    if (!p->Set(value)) return kInvalidPropertyValue;
    ret = p->Act(ActionType::AfterSet);
    if (ret != kOk) p->Set(previous);  // a refused change must not show as made
    return ret;
}

int DeviceBase::GetPropertyType(const char* name, PropertyType& type) const {
    auto p = FindProperty(name);
    if (!p) return kUnknownProperty;
    type = p->Type();
    return kOk;
}

int DeviceBase::GetPropertyReadOnly(const char* name, bool& readOnly) const {
    auto p = FindProperty(name);
    if (!p) return kUnknownProperty;
    readOnly = p->IsReadOnly();
    return kOk;
}

int DeviceBase::GetPropertyInitStatus(const char* name, bool& preInit) const {
    auto p = FindProperty(name);
    if (!p) return kUnknownProperty;
    preInit = p->IsPreInit();
    return kOk;
}

int DeviceBase::GetAllowedValues(const char* name, std::vector<std::string>& values) const {
    auto p = FindProperty(name);
    if (!p) return kUnknownProperty;
    values = p->AllowedValues();
    return kOk;
}

// low and high are written only when hasLimits comes back true.
int DeviceBase::GetPropertyLimits(const char* name, bool& hasLimits, double& low, double& high) const {
    auto p = FindProperty(name);
    if (!p) return kUnknownProperty;
    hasLimits = p->GetLimits(low, high);
    return kOk;
}

int DeviceBase::CreateProperty(const char* name, const char* value, PropertyType type, bool readOnly,
                               ActionHandler handler, bool preInit) {
    if (!name || !*name) return kUnknownProperty;
    if (type == PropertyType::Undef) return kInvalidPropertyType;
    auto p = std::make_shared<Property>(name, type, readOnly, preInit, std::move(handler));
    // The value is set before the property enters the list, so a value that does not parse leaves
    // an existing property of that name in place.
    if (!p->Set(value ? value : "")) return kInvalidPropertyValue;
    {
        std::lock_guard lk(m_);
        bool replaced = false;
        for (auto& old : props_) {
            if (old->Name() == p->Name()) {
                // Reusing the slot keeps names unique and leaves the position in creation order,
                // which UpdateStatus follows, unchanged.
                old = p;
                replaced = true;
                break;
            }
        }
        if (!replaced) props_.push_back(p);
    }
    // Called after the block above has released m_, since an override that looks up or changes
    // properties takes that non-recursive mutex again.
    OnPropertyCreated(*p);
    return kOk;
}

int DeviceBase::CreateIntegerProperty(const char* name, int64_t value, bool readOnly, ActionHandler handler,
                                      bool preInit) {
    return CreateProperty(name, std::to_string(value).c_str(), PropertyType::Integer, readOnly,
                          std::move(handler), preInit);
}

int DeviceBase::CreateFloatProperty(const char* name, double value, bool readOnly, ActionHandler handler,
                                    bool preInit) {
    // An infinite or NaN value formats to text that ParseFloat rejects, so creation returns
    // kInvalidPropertyValue.
    return CreateProperty(name, FormatFloat(value).c_str(), PropertyType::Float, readOnly, std::move(handler),
                          preInit);
}

void DeviceBase::OnPropertyCreated(Property&) {}

// The stored value is not checked against the new list; the list takes effect at the next
// SetProperty.
int DeviceBase::SetAllowedValues(const char* name, const std::vector<std::string>& values) {
    auto p = FindProperty(name);
    if (!p) return kUnknownProperty;
    p->SetAllowedValues(values);
    return kOk;
}

int DeviceBase::AddAllowedValue(const char* name, const char* value) {
    auto p = FindProperty(name);
    if (!p) return kUnknownProperty;
    p->AddAllowedValue(value ? value : "");
    return kOk;
}

int DeviceBase::ClearAllowedValues(const char* name) {
    auto p = FindProperty(name);
    if (!p) return kUnknownProperty;
    p->ClearAllowedValues();
    return kOk;
}

// kInvalidPropertyType is also the answer when low is above high or a bound is NaN.
int DeviceBase::SetPropertyLimits(const char* name, double low, double high) {
    auto p = FindProperty(name);
    if (!p) return kUnknownProperty;
    return p->SetLimits(low, high) ? kOk : kInvalidPropertyType;
}

int DeviceBase::SetPropertyReadOnly(const char* name, bool readOnly) {
    auto p = FindProperty(name);
    if (!p) {
        LogMessage(std::string("SetPropertyReadOnly: no property \"") + (name ? name : "") + "\"", true);
        return kUnknownProperty;
    }
    p->SetReadOnly(readOnly);
    return kOk;
}

int DeviceBase::UpdateStatus() {
    std::vector<std::shared_ptr<Property>> props;
    {
        // Works on a copy of the list, because handlers run in the loop below may create
        // properties, which would lock m_ and change props_.
        std::lock_guard lk(m_);
        props = props_;
    }
    for (auto& p : props) {
        const int ret = p->Act(ActionType::BeforeGet);
        if (ret != kOk) return ret;
    }
    return kOk;
}

int DeviceBase::LogMessage(const std::string& message, bool debugOnly) const {
    // Copying the pointer first means the core is called without m_ held, so it may call back into
    // this device.
    Core* core = GetCoreCallback();
    if (!core) return kOk;
    return core->LogMessage(this, message.c_str(), debugOnly);
}

TimeStamp DeviceBase::GetCurrentMMTime() const {
    Core* core = GetCoreCallback();
    if (core) return core->GetCurrentTime();
    return TimeStamp::FromUs(static_cast<int64_t>(plat::GetTickCountUs()));
}

}  // namespace mmhost
