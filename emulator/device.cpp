/*
 * Holds the plug state of an emulated USB device and the default answers to its transfers. Plug
 * and Unplug go through the bus, which calls back into AttachTo and DetachFromBus; these switch
 * the power hooks and move the generation on, so links made earlier stop counting as connected.
 * The mutex covers only port and bus, while plug state and generation are atomics that can be read
 * without it.
 */
#include "emulator/device.h"

#include <cstdio>

#include "emulator/bus_core.h"
#include "platform/os/clock.h"

namespace emu::detail {

std::string GuidText(const plat::usb::Guid& g) {
    // The braced text takes 38 characters plus the terminator, so 40 bytes suffice.
    char text[40];
    std::snprintf(text, sizeof(text), "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", g.d1,
                  g.d2, g.d3, g.d4[0], g.d4[1], g.d4[2], g.d4[3], g.d4[4], g.d4[5], g.d4[6],
                  g.d4[7]);
    return text;
}

EmuDevice::EmuDevice(uint16_t vid, uint16_t pid, const plat::usb::Guid& iface, bool hid)
    : vid_(vid), pid_(pid), iface_(iface), hid_(hid) {}

plat::usb::DeviceInfo EmuDevice::Info() const {
    int port = Port();
    plat::usb::DeviceInfo info;
    info.vid = vid_;
    info.pid = pid_;
    char text[160];
    // The device path names the device and its port; the location path names the port only.
    std::snprintf(text, sizeof(text), "\\\\?\\%s#vid_%04x&pid_%04x#port%d#%s", hid_ ? "hid" : "usb",
                  vid_, pid_, port, GuidText(iface_).c_str());
    info.path = text;
    std::snprintf(text, sizeof(text), "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(%d)%s", port,
                  hid_ ? "#HID(0)" : "");
    info.location = text;
    return info;
}

int EmuDevice::Port() const {
    std::lock_guard<std::mutex> lock(m_);
    return port_;
}

std::weak_ptr<BusCore> EmuDevice::Bus() const {
    std::lock_guard<std::mutex> lock(m_);
    return bus_;
}

void EmuDevice::Unplug() {
    // Bus() releases the mutex before returning, so the bus can call back into methods that lock
    // it, as AttachTo does.
    if (std::shared_ptr<BusCore> bus = Bus().lock()) {
        bus->Remove(this);
    }
}

void EmuDevice::Plug(int port) {
    if (std::shared_ptr<BusCore> bus = Bus().lock()) {
        bus->Add(shared_from_this(), port);
    }
}

void EmuDevice::AttachTo(std::weak_ptr<BusCore> bus, int port) {
    {
        std::lock_guard<std::mutex> lock(m_);
        bus_ = std::move(bus);
        port_ = port;
    }
    // Power comes first and the plugged flag last, so no link sees the device connected before it
    // is ready or under the old generation.
    PowerOn();
    gen_.fetch_add(1);
    plugged_.store(true);
}

void EmuDevice::DetachFromBus() {
    plugged_.store(false);
    gen_.fetch_add(1);
    PowerOff();
}

void EmuDevice::UnplugSelf() {
    plugged_.store(false);
    gen_.fetch_add(1);
}

bool EmuDevice::Control(plat::usb::Direction dir, uint8_t, uint16_t, uint16_t, uint8_t*,
                        uint32_t* len) {
    if (len != nullptr && dir == plat::usb::Direction::In) {
        *len = 0;
    }
    return false;
}

void EmuDevice::SubmitBulkIn(uint64_t, std::shared_ptr<plat::usb::BulkRequest> req) {
    // Completing the request at once keeps its submitter from waiting for data that never comes.
    req->Complete(false, 0, plat::usb::kErrorFailed);
}

void EmuDevice::AbortBulkIn(uint64_t) {}

bool EmuDevice::Listed() const {
    return plugged_.load() && plat::GetTickCountUs() >= listedFromUs_.load();
}

bool EmuDevice::CyclePort() {
    gen_.fetch_add(1);
    // Widening before the multiplication avoids 32-bit overflow: 5,000,000 ms becomes
    // 5,000,000,000 us.
    listedFromUs_.store(plat::GetTickCountUs() + uint64_t{reenumMs_.load()} * 1000u);
    return true;
}

plat::hid::Error EmuDevice::SetOutputReport(const uint8_t*, uint32_t) {
    return plat::hid::Error::Failed;
}

plat::hid::Error EmuDevice::GetInputReport(uint8_t*, uint32_t) {
    return plat::hid::Error::Failed;
}

}  // namespace emu::detail
