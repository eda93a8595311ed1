// The emulated bus: the list of plugged devices, their ports, and the backends that the
// platform's USB and HID layers call.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "emulator/device.h"

namespace emu::detail {

class BusCore : public std::enable_shared_from_this<BusCore> {
public:
    BusCore() = default;
    ~BusCore();
    BusCore(const BusCore&) = delete;
    BusCore& operator=(const BusCore&) = delete;

    // Plugs the device at `port` (<= 0 or taken: the device's previous port when free, else a
    // new one). Does nothing once the bus is shut down or when the device is plugged already.
    void Add(const std::shared_ptr<EmuDevice>& dev, int port);
    // Unplugs the device (powers it off; its worker threads are joined).
    void Remove(EmuDevice* dev);
    // Unplugs everything; later Adds are ignored.
    void Shutdown();

    std::vector<plat::usb::DeviceInfo> List(const plat::usb::Guid& iface);
    std::shared_ptr<EmuDevice> Find(const std::string& path);
    std::vector<std::shared_ptr<EmuDevice>> Devices();

    std::shared_ptr<plat::usb::Backend> UsbBackend();
    std::shared_ptr<plat::hid::Backend> HidBackend();

private:
    // Takes the devices that left the bus by themselves out of the list (caller holds m_).
    void PruneLocked(std::vector<std::shared_ptr<EmuDevice>>* gone);

    std::mutex m_;
    std::vector<std::shared_ptr<EmuDevice>> devices_;
    int nextPort_ = 1;
    bool shut_ = false;
};

}  // namespace emu::detail
