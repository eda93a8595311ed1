// One device property: a typed value kept as text, with allowed values, numeric limits, flags and
// an optional handler that refreshes the value before the host reads it and applies it after the
// host set it. Every member function is thread-safe; the handler itself runs without the
// property's lock held, so it may call back into the property and into its device.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/HostTypes.h"

namespace mmhost {

class Property;

// A property handler: returns a Status (kOk on success).
using ActionHandler = std::function<int(Property&, ActionType)>;

// Binds a member function of a device as a property handler.
template <class T>
ActionHandler MakeAction(T* obj, int (T::*fn)(Property&, ActionType)) {
    return [obj, fn](Property& p, ActionType a) { return (obj->*fn)(p, a); };
}

class Property {
public:
    Property(std::string name, PropertyType type, bool readOnly, bool preInit, ActionHandler handler);
    Property(const Property&) = delete;
    Property& operator=(const Property&) = delete;

    const std::string& Name() const { return name_; }
    PropertyType Type() const { return type_; }
    bool HasHandler() const { return static_cast<bool>(handler_); }

    // Stores a value without checking allowed values or limits (the device's own write). Text is
    // parsed by the property's type; false (value unchanged) when it is not a number where one is
    // needed. Numbers are kept in a canonical text form.
    bool Set(const std::string& value);
    bool Set(const char* value) { return Set(std::string(value ? value : "")); }
    bool Set(double value);
    bool Set(int64_t value);
    bool Set(int32_t value) { return Set(static_cast<int64_t>(value)); }

    std::string Value() const;
    bool Get(std::string& value) const;
    // False when the value is not a number (or, for int32_t, does not fit).
    bool Get(double& value) const;
    bool Get(int64_t& value) const;
    bool Get(int32_t& value) const;

    bool IsReadOnly() const;
    void SetReadOnly(bool readOnly);
    bool IsPreInit() const;

    void SetAllowedValues(const std::vector<std::string>& values);
    void AddAllowedValue(const std::string& value);
    void ClearAllowedValues();
    std::vector<std::string> AllowedValues() const;

    // Numeric limits; refused (false) for String properties and for low > high.
    bool SetLimits(double low, double high);
    bool HasLimits() const;
    bool GetLimits(double& low, double& high) const;

    // kOk when value parses for the type, is among the allowed values (when there are any) and
    // lies within the limits (when there are any); else kInvalidPropertyValue.
    int Validate(const std::string& value) const;

    // Runs the handler (kOk when there is none). Exceptions from the handler become kErr.
    int Act(ActionType action);

private:
    // Canonical text of value for this type; false when it does not parse.
    bool Canonical(const std::string& value, std::string& out) const;

    const std::string name_;
    const PropertyType type_;
    const ActionHandler handler_;

    mutable std::mutex m_;
    std::string value_;
    bool readOnly_;
    const bool preInit_;
    std::vector<std::string> allowed_;
    bool hasLimits_ = false;
    double low_ = 0.0;
    double high_ = 0.0;
};

// Parsing helpers shared by the host side and the devices.
bool ParseInteger(const std::string& text, int64_t& value);
bool ParseFloat(const std::string& text, double& value);
std::string FormatFloat(double value);

}  // namespace mmhost
