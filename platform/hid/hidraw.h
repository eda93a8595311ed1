// The real HID services: the kernel's hidraw interfaces.
//
// Plain hidraw rather than a HID library: what the wheel needs (its report lengths, set and get of
// one report, removal) is a few system calls on the device node plus the sysfs record, and a
// library's hidraw flavour would add a dependency without giving the report lengths (it does not
// parse the report descriptor) and would wait with its own clock where ours must be used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/hid/hid.h"
#include "platform/usb/usb.h"

namespace plat::hid {

// The filter wheels among the machine's hidraw interfaces (the maker's vendor id and a wheel
// product id): path is the device node, location the interface's physical path.
std::vector<usb::DeviceInfo> ListHidraw();

// The hidraw backend: opens the device nodes ListHidraw gives.
std::shared_ptr<Backend> MakeHidrawBackend();

// The longest input and output report a report descriptor declares, in bytes with the report-id
// byte (there even when the device numbers no reports). Zero for a kind it declares none of.
struct ReportLengths {
    uint16_t input = 0;
    uint16_t output = 0;
};
ReportLengths ParseReportLengths(const uint8_t* desc, size_t len);

}  // namespace plat::hid
