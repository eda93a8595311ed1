// HID services: the filter wheel's reports and attributes.
//
// HID interfaces are listed with a usb::Device for InterfaceClass(); an entry's path is opened
// here. What answers is a Backend chosen at run time, like the USB one (the real one is hidraw.h).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/usb/usb.h"

namespace plat::hid {

// The HID interface class id.
const usb::Guid& InterfaceClass();

enum class Error : uint8_t { None = 0, Removed = 1, Failed = 2 };

class Link {
public:
    virtual ~Link() = default;
    virtual uint16_t VendorId() const = 0;
    virtual uint16_t ProductId() const = 0;
    // Report lengths including the report-id byte.
    virtual uint16_t InputReportLength() const = 0;
    virtual uint16_t OutputReportLength() const = 0;
    virtual Error SetOutputReport(const uint8_t* buf, uint32_t len) = 0;
    virtual Error GetInputReport(uint8_t* buf, uint32_t len) = 0;
};

class Backend {
public:
    virtual ~Backend() = default;
    // What answers, for messages ("emulator", "hidraw").
    virtual std::string Name() const { return {}; }
    // Null when no interface has that path now.
    virtual std::unique_ptr<Link> Open(const std::string& path) = 0;
};

void SetBackend(std::shared_ptr<Backend> backend);
// The process-wide backend; the first call installs the emulator when KYR_EMULATE is set.
std::shared_ptr<Backend> GetBackend();

class Device {
public:
    Device() = default;
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    bool Open(const std::string& path);
    void Close();
    bool IsOpen() const;

    bool GetAttributes(uint16_t* vid, uint16_t* pid);
    bool GetReportLengths(uint16_t* inputLen, uint16_t* outputLen);
    // buf[0] is the report id.
    bool SetOutputReport(const uint8_t* buf, uint32_t len);
    bool GetInputReport(uint8_t* buf, uint32_t len);
    // Error of the last call; Removed once the device is unplugged.
    Error LastError() const;

private:
    mutable std::mutex m_;
    std::unique_ptr<Link> link_;
    Error last_ = Error::None;
};

}  // namespace plat::hid
