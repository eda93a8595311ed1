/*
 * Stores one value as text in a canonical form for its type and converts it on the way in and out.
 * Set checks only that the value fits the type; allowed values and limits are checked by Validate,
 * and the read-only flag by DeviceBase::SetProperty, so a handler can store a reading that the
 * host could not write. m_ guards the value, flag, list and limits, and is not held while the
 * handler runs.
 */
#include "host/Property.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace mmhost {

// from_chars accepts neither spaces nor a leading plus, so both are stripped first. The whole
// remaining text must be used, which refuses "12x", and value is left alone on failure.
bool ParseInteger(const std::string& text, int64_t& value) {
    const char* b = text.data();
    const char* e = b + text.size();
    while (b < e && *b == ' ') ++b;
    while (e > b && e[-1] == ' ') --e;
    if (b < e && *b == '+') ++b;
    int64_t v = 0;
    auto [p, ec] = std::from_chars(b, e, v);
    if (ec != std::errc() || p != e || b == e) return false;
    value = v;
    return true;
}

bool ParseFloat(const std::string& text, double& value) {
    const char* b = text.data();
    const char* e = b + text.size();
    while (b < e && *b == ' ') ++b;
    while (e > b && e[-1] == ' ') --e;
    if (b < e && *b == '+') ++b;
    double v = 0.0;
    auto [p, ec] = std::from_chars(b, e, v);
    // from_chars also reads "inf" and "nan"; the isfinite test keeps them out of stored values and
    // limit checks.
    if (ec != std::errc() || p != e || b == e || !std::isfinite(v)) return false;
    value = v;
    return true;
}

std::string FormatFloat(double value) {
    char buf[64];
    auto [p, ec] = std::to_chars(buf, buf + sizeof(buf), value);
    if (ec != std::errc()) return "0";
    return std::string(buf, p);
}

// Numeric types start as the single character '0', so their value parses even before the first
// Set.
Property::Property(std::string name, PropertyType type, bool readOnly, bool preInit, ActionHandler handler)
    : name_(std::move(name)),
      type_(type),
      handler_(std::move(handler)),
      value_(type == PropertyType::Integer || type == PropertyType::Float ? 1 : 0, '0'),
      readOnly_(readOnly),
      preInit_(preInit) {}

// Gives equal numbers equal text: " +07" becomes "7" for an Integer and "1.50" becomes "1.5" for a
// Float. It reads no field guarded by m_, so Validate can call it both before and after locking.
bool Property::Canonical(const std::string& value, std::string& out) const {
    switch (type_) {
        case PropertyType::Integer: {
            int64_t v = 0;
            if (!ParseInteger(value, v)) return false;
            out = std::to_string(v);
            return true;
        }
        case PropertyType::Float: {
            double v = 0.0;
            if (!ParseFloat(value, v)) return false;
            out = FormatFloat(v);
            return true;
        }
        default:
            out = value;
            return true;
    }
}

bool Property::Set(const std::string& value) {
    std::string canon;
    if (!Canonical(value, canon)) return false;
    std::lock_guard lk(m_);
    value_ = std::move(canon);
    return true;
}

bool Property::Set(double value) {
    if (!std::isfinite(value)) return false;
    std::string text;
    if (type_ == PropertyType::Integer) {
        // Drops the fraction toward zero: 2.9 stores "2" and -2.9 stores "-2".
        const double r = std::trunc(value);
        // The int64 maximum rounds up to 2^63 as a double, which no longer fits, hence >= at the
        // top; the minimum is exactly -2^63 and is allowed.
        if (r < static_cast<double>(std::numeric_limits<int64_t>::min()) ||
            r >= static_cast<double>(std::numeric_limits<int64_t>::max()))
            return false;
        text = std::to_string(static_cast<int64_t>(r));
    } else {
        text = FormatFloat(value);
    }
    std::lock_guard lk(m_);
    value_ = std::move(text);
    return true;
}

bool Property::Set(int64_t value) {
    std::string text = std::to_string(value);
    std::lock_guard lk(m_);
    value_ = std::move(text);
    return true;
}

std::string Property::Value() const {
    std::lock_guard lk(m_);
    return value_;
}

bool Property::Get(std::string& value) const {
    value = Value();
    return true;
}

bool Property::Get(double& value) const { return ParseFloat(Value(), value); }

bool Property::Get(int64_t& value) const {
    const std::string text = Value();
    // Integer text is tried first because going through a double would lose digits above 2^53.
    // Only text such as "2.7" takes the fallback and gives 2.
    if (ParseInteger(text, value)) return true;
    double d = 0.0;
    if (!ParseFloat(text, d)) return false;
    d = std::trunc(d);
    if (d < static_cast<double>(std::numeric_limits<int64_t>::min()) ||
        d >= static_cast<double>(std::numeric_limits<int64_t>::max()))
        return false;
    value = static_cast<int64_t>(d);
    return true;
}

// Out-of-range numbers are refused rather than wrapped, and value keeps its old content.
bool Property::Get(int32_t& value) const {
    int64_t v = 0;
    if (!Get(v) || v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
        return false;
    value = static_cast<int32_t>(v);
    return true;
}

bool Property::IsReadOnly() const {
    std::lock_guard lk(m_);
    return readOnly_;
}

void Property::SetReadOnly(bool readOnly) {
    std::lock_guard lk(m_);
    readOnly_ = readOnly;
}

bool Property::IsPreInit() const { return preInit_; }

void Property::SetAllowedValues(const std::vector<std::string>& values) {
    std::lock_guard lk(m_);
    allowed_.clear();
    // Duplicates are dropped by exact text, keeping the first one's place; "2" and "2.0" both
    // stay.
    for (const auto& v : values)
        if (std::find(allowed_.begin(), allowed_.end(), v) == allowed_.end()) allowed_.push_back(v);
}

void Property::AddAllowedValue(const std::string& value) {
    std::lock_guard lk(m_);
    if (std::find(allowed_.begin(), allowed_.end(), value) == allowed_.end()) allowed_.push_back(value);
}

void Property::ClearAllowedValues() {
    std::lock_guard lk(m_);
    allowed_.clear();
}

std::vector<std::string> Property::AllowedValues() const {
    std::lock_guard lk(m_);
    return allowed_;
}

bool Property::SetLimits(double low, double high) {
    // Written as a negation so that a NaN bound, for which every comparison is false, is refused
    // too.
    if (type_ == PropertyType::String || !(low <= high)) return false;
    std::lock_guard lk(m_);
    hasLimits_ = true;
    low_ = low;
    high_ = high;
    return true;
}

bool Property::HasLimits() const {
    std::lock_guard lk(m_);
    return hasLimits_;
}

bool Property::GetLimits(double& low, double& high) const {
    std::lock_guard lk(m_);
    if (!hasLimits_) return false;
    low = low_;
    high = high_;
    return true;
}

// Changes nothing. An empty allowed list means no restriction, and when both a list and limits are
// set, the value must pass both.
int Property::Validate(const std::string& value) const {
    std::string canon;
    if (!Canonical(value, canon)) return kInvalidPropertyValue;
    std::lock_guard lk(m_);
    if (!allowed_.empty()) {
        bool found = false;
        for (const auto& a : allowed_) {
            std::string ca;
            // Numeric allowed values match by value ("2" and " 2"), texts match exactly.
            if (a == value || (Canonical(a, ca) && type_ != PropertyType::String && ca == canon)) {
                found = true;
                break;
            }
        }
        if (!found) return kInvalidPropertyValue;
    }
    if (hasLimits_) {
        double d = 0.0;
        // Both ends are inclusive: with limits 0 to 10, "10" passes and "10.5" does not.
        if (!ParseFloat(canon, d) || d < low_ || d > high_) return kInvalidPropertyValue;
    }
    return kOk;
}

// An exception from the handler becomes kErr, so SetProperty restores the previous value as for
// any other failure. Running without m_ lets the handler call Set or Value on this same property
// without deadlock.
int Property::Act(ActionType action) {
    if (!handler_) return kOk;
    try {
        return handler_(*this, action);
    } catch (...) {
        return kErr;
    }
}

}  // namespace mmhost
