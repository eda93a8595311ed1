// Devices as the host sees them (Device) and the common base every device derives from
// (DeviceBase): label, core callback, log, time, and the property system.
//
// Property calls are thread-safe. Handlers run without any lock of the property system held, so
// a handler may read and change other properties of its device (for example their read-only
// flags). Creating a property under a name that already exists replaces the old property; a
// handler still running on the old one finishes on it safely.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/Core.h"
#include "host/HostTypes.h"
#include "host/Property.h"

namespace mmhost {

// The host's view of a device. The host reaches the camera and state-device operations by
// checking GetType() and casting to CameraDevice or StateDevice.
class Device {
public:
    virtual ~Device() = default;

    virtual int Initialize() = 0;
    virtual int Shutdown() = 0;
    // Copies the device's name into name (kMaxStrLength bytes).
    virtual void GetName(char* name) const = 0;
    virtual DeviceType GetType() const = 0;
    virtual bool Busy() = 0;

    virtual void SetCallback(Core* core) = 0;
    virtual void SetLabel(const char* label) = 0;
    virtual std::string GetLabel() const = 0;

    virtual std::vector<std::string> GetPropertyNames() const = 0;
    virtual bool HasProperty(const char* name) const = 0;
    // Runs the property's handler for reading, then gives its value.
    virtual int GetProperty(const char* name, std::string& value) = 0;
    // The host's write: refused for read-only properties and for values that are not allowed or
    // outside the limits; then stores the value and runs the handler for writing. A handler that
    // fails leaves the previous value in place.
    virtual int SetProperty(const char* name, const char* value) = 0;
    virtual int GetPropertyType(const char* name, PropertyType& type) const = 0;
    virtual int GetPropertyReadOnly(const char* name, bool& readOnly) const = 0;
    virtual int GetPropertyInitStatus(const char* name, bool& preInit) const = 0;
    virtual int GetAllowedValues(const char* name, std::vector<std::string>& values) const = 0;
    virtual int GetPropertyLimits(const char* name, bool& hasLimits, double& low, double& high) const = 0;
};

class DeviceBase : public Device {
public:
    DeviceBase() = default;
    DeviceBase(const DeviceBase&) = delete;
    DeviceBase& operator=(const DeviceBase&) = delete;

    bool Busy() override { return false; }

    void SetCallback(Core* core) override;
    Core* GetCoreCallback() const;
    void SetLabel(const char* label) override;
    std::string GetLabel() const override;

    std::vector<std::string> GetPropertyNames() const override;
    bool HasProperty(const char* name) const override;
    int GetProperty(const char* name, std::string& value) override;
    int SetProperty(const char* name, const char* value) override;
    int GetPropertyType(const char* name, PropertyType& type) const override;
    int GetPropertyReadOnly(const char* name, bool& readOnly) const override;
    int GetPropertyInitStatus(const char* name, bool& preInit) const override;
    int GetAllowedValues(const char* name, std::vector<std::string>& values) const override;
    int GetPropertyLimits(const char* name, bool& hasLimits, double& low, double& high) const override;

    // Typed readings (handler run first, as GetProperty).
    int GetProperty(const char* name, double& value);
    int GetProperty(const char* name, int64_t& value);

    // The stored value, without running the handler.
    int GetCurrentPropertyValue(const char* name, std::string& value) const;

protected:
    // Creates (or replaces) a property with an initial value; kInvalidPropertyValue when the
    // value does not parse for the type, kInvalidPropertyType for PropertyType::Undef.
    int CreateProperty(const char* name, const char* value, PropertyType type, bool readOnly,
                       ActionHandler handler = {}, bool preInit = false);
    int CreateStringProperty(const char* name, const char* value, bool readOnly,
                             ActionHandler handler = {}, bool preInit = false) {
        return CreateProperty(name, value, PropertyType::String, readOnly, std::move(handler), preInit);
    }
    int CreateIntegerProperty(const char* name, int64_t value, bool readOnly,
                              ActionHandler handler = {}, bool preInit = false);
    int CreateFloatProperty(const char* name, double value, bool readOnly,
                            ActionHandler handler = {}, bool preInit = false);

    int SetAllowedValues(const char* name, const std::vector<std::string>& values);
    int AddAllowedValue(const char* name, const char* value);
    int ClearAllowedValues(const char* name);
    int SetPropertyLimits(const char* name, double low, double high);
    // Sets the read-only flag of a named property; a name without a property is logged and
    // changes nothing (kUnknownProperty).
    int SetPropertyReadOnly(const char* name, bool readOnly);

    // Runs every property's handler for reading, in creation order; stops at and returns the
    // first non-zero status.
    int UpdateStatus();

    // Called after a property was created or replaced (the state-device base fills "Label").
    virtual void OnPropertyCreated(Property& prop);

    int LogMessage(const std::string& message, bool debugOnly = false) const;
    // The host's current time; without a core, the process clock.
    TimeStamp GetCurrentMMTime() const;

    std::shared_ptr<Property> FindProperty(const char* name) const;

private:
    mutable std::mutex m_;
    std::vector<std::shared_ptr<Property>> props_;  // creation order
    Core* core_ = nullptr;
    std::string label_;
};

}  // namespace mmhost
