// One emulated USB device on the bus: its identity, its place on the bus (port, path, plug state)
// and the hooks through which links reach it. Cameras, filter wheels and other makers' devices
// derive from it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/hid/hid.h"
#include "platform/usb/usb.h"

namespace emu::detail {

class BusCore;

class EmuDevice : public std::enable_shared_from_this<EmuDevice> {
public:
    EmuDevice(uint16_t vid, uint16_t pid, const plat::usb::Guid& iface, bool hid);
    virtual ~EmuDevice() = default;
    EmuDevice(const EmuDevice&) = delete;
    EmuDevice& operator=(const EmuDevice&) = delete;

    uint16_t Vid() const { return vid_; }
    uint16_t Pid() const { return pid_; }
    const plat::usb::Guid& InterfaceClass() const { return iface_; }
    bool IsHid() const { return hid_; }

    // Plug state. The generation changes whenever the device leaves the bus or re-enumerates;
    // a link made in another generation is no longer connected.
    bool Plugged() const { return plugged_.load(); }
    uint32_t Generation() const { return gen_.load(); }
    bool Connected(uint32_t gen) const { return plugged_.load() && gen_.load() == gen; }
    // Plugged and enumerated: a device re-enumerating after a port cycle is plugged but not yet
    // listed (ListedAgainAfter).
    bool Listed() const;
    plat::usb::DeviceInfo Info() const;
    int Port() const;

    // Unplugs / plugs the device through its bus (port <= 0: the port it had, else a free one).
    void Unplug();
    void Plug(int port);

    // --- called by the bus ---
    void AttachTo(std::weak_ptr<BusCore> bus, int port);  // sets port and path, powers on
    void DetachFromBus();                                 // unplugged: powers off
    std::weak_ptr<BusCore> Bus() const;

    // --- USB side (links call these only while connected, except AbortBulkIn) ---
    virtual bool Control(plat::usb::Direction dir, uint8_t request, uint16_t value, uint16_t index,
                         uint8_t* data, uint32_t* len);
    virtual uint32_t BulkMaxPacket() const { return 0; }
    virtual void SubmitBulkIn(uint64_t link, std::shared_ptr<plat::usb::BulkRequest> req);
    virtual void AbortBulkIn(uint64_t link);
    virtual bool ResetBulkIn() { return false; }
    virtual bool ResetDevice() { return true; }
    // The link speed the device signals at on its port.
    virtual plat::usb::Speed LinkSpeed() const { return plat::usb::Speed::Full; }
    // Re-enumeration: the device stays plugged under a new generation.
    virtual bool CyclePort();
    uint64_t NewLinkId() { return nextLink_.fetch_add(1) + 1; }
    // After the next port cycles the device takes this long (scaled ms) to be listed again.
    void ListedAgainAfter(uint32_t ms) { reenumMs_.store(ms); }

    // --- HID side ---
    virtual uint16_t InputReportLength() const { return 0; }
    virtual uint16_t OutputReportLength() const { return 0; }
    virtual plat::hid::Error SetOutputReport(const uint8_t* buf, uint32_t len);
    virtual plat::hid::Error GetInputReport(uint8_t* buf, uint32_t len);

protected:
    // Power hooks: PowerOn runs when the device is plugged in (before it is listed), PowerOff
    // after it left the bus (on the caller's thread, possibly the device's own worker).
    virtual void PowerOn() {}
    virtual void PowerOff() {}
    // Marks the device unplugged without its bus (used by a device's own worker thread); the bus
    // forgets it at its next look at the list.
    void UnplugSelf();
    void BumpGeneration() { gen_.fetch_add(1); }

private:
    const uint16_t vid_;
    const uint16_t pid_;
    const plat::usb::Guid iface_;
    const bool hid_;
    std::atomic<bool> plugged_{false};
    std::atomic<uint32_t> gen_{0};
    std::atomic<uint64_t> nextLink_{0};
    std::atomic<uint32_t> reenumMs_{0};
    std::atomic<uint64_t> listedFromUs_{0};  // on the scaled tick count
    mutable std::mutex m_;  // port, path, bus
    int port_ = 0;
    std::weak_ptr<BusCore> bus_;
};

std::string GuidText(const plat::usb::Guid& g);

}  // namespace emu::detail
