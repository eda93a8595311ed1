// Devices of other kinds on the bus: another maker's USB device, or a HID interface that is no
// filter wheel. They enumerate and open like any device and answer nothing.
#pragma once

#include "emulator/device.h"

namespace emu::detail {

class OtherDevice final : public EmuDevice {
public:
    OtherDevice(uint16_t vid, uint16_t pid, const plat::usb::Guid& iface, bool hid)
        : EmuDevice(vid, pid, iface, hid) {}
    uint16_t InputReportLength() const override { return IsHid() ? 9 : 0; }
    uint16_t OutputReportLength() const override { return IsHid() ? 9 : 0; }
    // A HID interface that is no wheel takes reports and answers zeros.
    plat::hid::Error SetOutputReport(const uint8_t* buf, uint32_t len) override {
        return IsHid() && buf != nullptr && len > 0 ? plat::hid::Error::None
                                                    : plat::hid::Error::Failed;
    }
    plat::hid::Error GetInputReport(uint8_t* buf, uint32_t len) override {
        if (!IsHid() || buf == nullptr || len < InputReportLength()) {
            return plat::hid::Error::Failed;
        }
        for (uint32_t i = 1; i < InputReportLength(); ++i) {
            buf[i] = 0;
        }
        return plat::hid::Error::None;
    }
};

}  // namespace emu::detail
