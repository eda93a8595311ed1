// The real USB bus, over libusb-1.0 (usbfs on Linux).
//
// Lists the devices of the product table (the maker's vendor id and a camera product id, each under
// the interface class id the table gives it; the HID interface class lists the hidraw wheels).
// A device's path names its bus and port chain and its ids, so it stays the same while the device
// stays at its port; its location names the port alone.
//
// Links to one device within the process share one libusb handle that claims its interface (a
// kernel driver bound to it is detached first); the last link to close releases it. A device that
// another program holds fails to open at once, with the reason reported (ReportAccessProblem), as
// does one whose node the user may not open.
//
// One event thread per process serves every transfer: it starts with the first open link and stops
// when the last one closes. Bulk-in reads go straight into the caller's buffers and complete in the
// order they were queued; an abort returns only when each one has come back from the kernel.
#pragma once

#include <memory>

#include "platform/usb/usb.h"

namespace plat::usb {

std::shared_ptr<Backend> MakeLibusbBackend();

}  // namespace plat::usb
