// Basic types of the host's device interface: status codes, device and property kinds, time.
#pragma once

#include <cstdint>

namespace mmhost {

// Longest text the host exchanges with a device (names, values, labels), terminator included.
inline constexpr unsigned kMaxStrLength = 1024;

// Status codes returned by device operations and core callbacks.
enum Status : int {
    kOk = 0,
    kErr = 1,
    kUnknownProperty = 2,       // no property of that name
    kInvalidPropertyValue = 3,  // not an allowed value, outside the limits, or not a number
    kPropertyReadOnly = 4,      // the host tried to set a read-only property
    kInvalidPropertyType = 5,   // the operation does not fit the property's type
    kUnknownLabel = 6,          // a state device has no position with that label
    kUnknownPosition = 7,       // a state device has no such position
    kInvalidInputParam = 21,    // an argument the device cannot take (a region off the sensor)
    kBufferOverflow = 22,       // the host's image buffer is full
    kSnapImageFailed = 25,
    kCameraBusyAcquiring = 30,
    kNotConnected = 35,
};

// What a status means, for messages to a person ("device not connected").
constexpr const char* StatusText(int status) {
    switch (status) {
        case kOk:
            return "success";
        case kErr:
            return "general error";
        case kUnknownProperty:
            return "unknown property";
        case kInvalidPropertyValue:
            return "invalid property value";
        case kPropertyReadOnly:
            return "property is read-only";
        case kInvalidPropertyType:
            return "invalid property type";
        case kUnknownLabel:
            return "unknown label";
        case kUnknownPosition:
            return "unknown position";
        case kInvalidInputParam:
            return "invalid input parameter";
        case kBufferOverflow:
            return "image buffer overflow";
        case kSnapImageFailed:
            return "snap failed";
        case kCameraBusyAcquiring:
            return "camera busy acquiring";
        case kNotConnected:
            return "device not connected";
        default:
            return "unknown status";
    }
}

enum class DeviceType : int {
    Unknown = 0,
    Camera = 2,
    State = 4,
};

enum class PropertyType : int {
    Undef = 0,
    String = 1,
    Float = 2,
    Integer = 3,
};

// Why a property handler runs.
enum class ActionType : int {
    NoAction = 0,
    BeforeGet = 1,  // the host is about to read the value: refresh it
    AfterSet = 2,   // the host has set a new, validated value: apply it
};

// A point in the host's time, in seconds and microseconds.
struct TimeStamp {
    int64_t sec = 0;
    int64_t usec = 0;

    int64_t TotalUs() const { return sec * 1000000 + usec; }
    double TotalMs() const { return static_cast<double>(TotalUs()) / 1000.0; }
    static TimeStamp FromUs(int64_t us) { return TimeStamp{us / 1000000, us % 1000000}; }
    friend int64_t operator-(const TimeStamp& a, const TimeStamp& b) { return a.TotalUs() - b.TotalUs(); }
};

}  // namespace mmhost
