// The emulated bus and the links through which the platform's USB and HID layers reach its
// devices.
#include <algorithm>
#include <mutex>

#include "emulator/bus_core.h"
#include "emulator/camera_device.h"
#include "emulator/emulator.h"
#include "emulator/other_devices.h"
#include "emulator/wheel_device.h"
#include "platform/identity/products.h"

namespace emu {
namespace detail {
namespace {

using plat::usb::BulkRequest;
using plat::usb::Direction;

// One open connection to a device. It belongs to the generation of the device it was opened in:
// after an unplug or a re-enumeration it fails every call.
class UsbLink final : public plat::usb::DeviceLink {
public:
    // The generation and device info are captured here once: Connected() compares against that
    // generation, and Info() keeps giving the same answer whatever happens to the device later,
    // while BulkMaxPacket() and LinkSpeed() ask the device each time.
    explicit UsbLink(std::shared_ptr<EmuDevice> dev)
        : dev_(std::move(dev)),
          gen_(dev_->Generation()),
          info_(dev_->Info()),
          id_(dev_->NewLinkId()) {}
    // Aborts by this link's id, so requests still pending do not outlive the link that submitted
    // them.
    ~UsbLink() override { dev_->AbortBulkIn(id_); }

    plat::usb::DeviceInfo Info() const override { return info_; }
    bool Connected() const override { return dev_->Connected(gen_); }
    bool Control(Direction dir, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                 uint32_t* len, uint32_t) override {
        if (!Connected()) {
            // A failed read reports 0 bytes, so a caller that looks only at the length does not
            // take old buffer contents for data. For an outgoing transfer the length stays as the
            // caller set it.
            if (len != nullptr && dir == Direction::In) {
                *len = 0;
            }
            return false;
        }
        return dev_->Control(dir, request, value, index, data, len);
    }
    uint32_t BulkMaxPacket() const override { return dev_->BulkMaxPacket(); }
    void SubmitBulkIn(std::shared_ptr<BulkRequest> req) override {
        if (req == nullptr) {
            return;
        }
        // The request is completed at once, on the caller's thread, with the device-gone error;
        // returning without completing it would leave whoever waits on it without a result.
        if (!Connected()) {
            req->Complete(false, 0, plat::usb::kErrorDeviceGone);
            return;
        }
        dev_->SubmitBulkIn(id_, std::move(req));
    }
    // Unlike the resets below, this is not gated by Connected(), so requests submitted before an
    // unplug can still be aborted afterwards.
    void AbortBulkIn() override { dev_->AbortBulkIn(id_); }
    bool ResetBulkIn() override { return Connected() && dev_->ResetBulkIn(); }
    bool ResetDevice() override { return Connected() && dev_->ResetDevice(); }
    bool CyclePort() override { return Connected() && dev_->CyclePort(); }
    plat::usb::Speed LinkSpeed() const override { return dev_->LinkSpeed(); }

private:
    // Must stay the first member: members initialise in declaration order, and gen_, info_ and id_
    // are all read through dev_ after the constructor's argument has been moved from.
    std::shared_ptr<EmuDevice> dev_;
    const uint32_t gen_;
    const plat::usb::DeviceInfo info_;
    const uint64_t id_;
};

// The HID counterpart of UsbLink, bound to a generation in the same way. Only the two report calls
// check it and answer Removed; the ids and report lengths are read from the device even after an
// unplug.
class HidLink final : public plat::hid::Link {
public:
    explicit HidLink(std::shared_ptr<EmuDevice> dev)
        : dev_(std::move(dev)), gen_(dev_->Generation()) {}
    uint16_t VendorId() const override { return dev_->Vid(); }
    uint16_t ProductId() const override { return dev_->Pid(); }
    uint16_t InputReportLength() const override { return dev_->InputReportLength(); }
    uint16_t OutputReportLength() const override { return dev_->OutputReportLength(); }
    plat::hid::Error SetOutputReport(const uint8_t* buf, uint32_t len) override {
        if (!dev_->Connected(gen_)) {
            return plat::hid::Error::Removed;
        }
        return dev_->SetOutputReport(buf, len);
    }
    plat::hid::Error GetInputReport(uint8_t* buf, uint32_t len) override {
        if (!dev_->Connected(gen_)) {
            return plat::hid::Error::Removed;
        }
        return dev_->GetInputReport(buf, len);
    }

private:
    std::shared_ptr<EmuDevice> dev_;
    const uint32_t gen_;
};

class UsbBackendImpl final : public plat::usb::Backend {
public:
    explicit UsbBackendImpl(std::shared_ptr<BusCore> core) : core_(std::move(core)) {}
    std::string Name() const override { return "emulator"; }
    std::vector<plat::usb::DeviceInfo> List(const plat::usb::Guid& iface) override {
        return core_->List(iface);
    }
    std::unique_ptr<plat::usb::DeviceLink> Open(const std::string& path) override {
        std::shared_ptr<EmuDevice> dev = core_->Find(path);
        if (dev == nullptr) {
            return nullptr;
        }
        return std::make_unique<UsbLink>(std::move(dev));
    }

private:
    std::shared_ptr<BusCore> core_;
};

class HidBackendImpl final : public plat::hid::Backend {
public:
    explicit HidBackendImpl(std::shared_ptr<BusCore> core) : core_(std::move(core)) {}
    std::string Name() const override { return "emulator"; }
    std::unique_ptr<plat::hid::Link> Open(const std::string& path) override {
        std::shared_ptr<EmuDevice> dev = core_->Find(path);
        // A path that belongs to a device without HID is treated like an unknown path: null, no
        // link.
        if (dev == nullptr || !dev->IsHid()) {
            return nullptr;
        }
        return std::make_unique<HidLink>(std::move(dev));
    }

private:
    std::shared_ptr<BusCore> core_;
};

}  // namespace

BusCore::~BusCore() {
    Shutdown();
}

// Caller holds m_. Devices no longer plugged are moved to the caller's list instead of being
// released here, so that a last reference can be dropped, and the device destroyed, after m_ is
// unlocked. The stable partition keeps the remaining devices in plug order.
void BusCore::PruneLocked(std::vector<std::shared_ptr<EmuDevice>>* gone) {
    auto it = std::stable_partition(devices_.begin(), devices_.end(),
                                    [](const auto& d) { return d->Plugged(); });
    gone->insert(gone->end(), it, devices_.end());
    devices_.erase(it, devices_.end());
}

void BusCore::Add(const std::shared_ptr<EmuDevice>& dev, int port) {
    std::vector<std::shared_ptr<EmuDevice>> gone;
    {
        std::lock_guard<std::mutex> lock(m_);
        PruneLocked(&gone);
        // Refusing a device that is already plugged keeps it from entering the list twice; after
        // Shutdown nothing is accepted any more.
        if (shut_ || dev->Plugged()) {
            return;
        }
        auto taken = [&](int p) {
            return std::any_of(devices_.begin(), devices_.end(),
                               [&](const auto& d) { return d->Port() == p; });
        };
        // Port choice in three steps: the requested port if positive and free, else the port the
        // device already carries, else the next free number from nextPort_. With port 0 and a
        // device that last had port 3, it gets 3 again unless another device now holds it.
        if (port <= 0 || taken(port)) {
            port = dev->Port();
        }
        if (port <= 0 || taken(port)) {
            while (taken(nextPort_)) {
                ++nextPort_;
            }
            port = nextPort_++;
        }
        // Keeps the counter above every port handed out: with nextPort_ at 2, a device placed on
        // port 5 moves it to 6, while a lower port leaves it unchanged.
        nextPort_ = std::max(nextPort_, port + 1);
        // Runs under m_, which is not recursive, so attaching must not call back into a bus method
        // that locks it. weak_from_this() needs the core to be owned by a shared_ptr.
        dev->AttachTo(weak_from_this(), port);
        devices_.push_back(dev);
    }
}

void BusCore::Remove(EmuDevice* dev) {
    // Holds the device across the erase, so it is still alive for DetachFromBus, which is called
    // after m_ is released. A device not in the list is ignored.
    std::shared_ptr<EmuDevice> keep;
    {
        std::lock_guard<std::mutex> lock(m_);
        auto it = std::find_if(devices_.begin(), devices_.end(),
                               [&](const auto& d) { return d.get() == dev; });
        if (it == devices_.end()) {
            return;
        }
        keep = *it;
        devices_.erase(it);
    }
    keep->DetachFromBus();
}

// Setting shut_ and emptying the list under one lock leaves no gap for Add: a device is either in
// the swapped list and detached below, or refused. A second call finds an empty list and does
// nothing more.
void BusCore::Shutdown() {
    std::vector<std::shared_ptr<EmuDevice>> all;
    {
        std::lock_guard<std::mutex> lock(m_);
        shut_ = true;
        all.swap(devices_);
    }
    for (const auto& d : all) {
        d->DetachFromBus();
    }
}

std::vector<plat::usb::DeviceInfo> BusCore::List(const plat::usb::Guid& iface) {
    std::vector<std::shared_ptr<EmuDevice>> gone;
    std::vector<plat::usb::DeviceInfo> out;
    {
        std::lock_guard<std::mutex> lock(m_);
        PruneLocked(&gone);
        for (const auto& d : devices_) {
            if (d->InterfaceClass() == iface && d->Listed()) {
                out.push_back(d->Info());
            }
        }
    }
    return out;
}

std::shared_ptr<EmuDevice> BusCore::Find(const std::string& path) {
    // Declared before the lock on purpose: locals are destroyed in reverse order, so the pruned
    // devices are released only after m_ is unlocked.
    std::vector<std::shared_ptr<EmuDevice>> gone;
    std::lock_guard<std::mutex> lock(m_);
    PruneLocked(&gone);
    for (const auto& d : devices_) {
        if (d->Listed() && d->Info().path == path) {
            return d;
        }
    }
    return nullptr;
}

// Returns a copy to iterate without the lock. It does not prune, so a device unplugged since the
// last Add, List or Find can still be in it.
std::vector<std::shared_ptr<EmuDevice>> BusCore::Devices() {
    std::lock_guard<std::mutex> lock(m_);
    return devices_;
}

// The backend shares ownership of the core and may outlive the Bus; after Shutdown its List is
// empty and its Open returns null.
std::shared_ptr<plat::usb::Backend> BusCore::UsbBackend() {
    return std::make_shared<UsbBackendImpl>(shared_from_this());
}

std::shared_ptr<plat::hid::Backend> BusCore::HidBackend() {
    return std::make_shared<HidBackendImpl>(shared_from_this());
}

}  // namespace detail

// ---------------------------------------------------------------------------------------------
// Public bus

Bus::Bus() : core_(std::make_shared<detail::BusCore>()) {}

Bus::~Bus() {
    // Explicit because backends may still hold the core, in which case its own destructor would
    // not run yet and the devices would stay attached.
    core_->Shutdown();
}

Camera Bus::PlugCamera(std::string_view model, const CameraOptions& options) {
    const detail::Profile* profile = detail::FindProfile(model);
    if (profile == nullptr) {
        return Camera();
    }
    auto dev = std::make_shared<detail::CameraDevice>(*profile, options);
    core_->Add(dev, 0);
    return Camera(std::move(dev));
}

Wheel Bus::PlugWheel(const WheelOptions& options) {
    auto dev = std::make_shared<detail::WheelDevice>(options);
    core_->Add(dev, 0);
    return Wheel(std::move(dev));
}

void Bus::PlugOtherUsb(uint16_t vid, uint16_t pid, const plat::usb::Guid& iface) {
    auto dev = std::make_shared<detail::OtherDevice>(vid, pid, iface, false);
    core_->Add(dev, 0);
}

void Bus::PlugOtherHid(uint16_t vid, uint16_t pid) {
    auto dev = std::make_shared<detail::OtherDevice>(vid, pid, plat::hid::InterfaceClass(), true);
    core_->Add(dev, 0);
}

std::vector<Camera> Bus::Cameras() const {
    std::vector<Camera> out;
    for (const auto& d : core_->Devices()) {
        if (auto cam = std::dynamic_pointer_cast<detail::CameraDevice>(d)) {
            out.emplace_back(std::move(cam));
        }
    }
    return out;
}

std::vector<Wheel> Bus::Wheels() const {
    std::vector<Wheel> out;
    for (const auto& d : core_->Devices()) {
        if (auto w = std::dynamic_pointer_cast<detail::WheelDevice>(d)) {
            out.emplace_back(std::move(w));
        }
    }
    return out;
}

std::shared_ptr<plat::usb::Backend> Bus::UsbBackend() const {
    return core_->UsbBackend();
}
std::shared_ptr<plat::hid::Backend> Bus::HidBackend() const {
    return core_->HidBackend();
}

namespace {
std::mutex g_installLock;
std::shared_ptr<Bus> g_installed;
}  // namespace

void Install(const std::shared_ptr<Bus>& bus) {
    // Keeps the replaced bus alive until the function returns. If this was its last reference, its
    // shutdown then runs outside g_installLock and after the platform layers have been given the
    // new backends, or null ones.
    std::shared_ptr<Bus> previous;
    {
        std::lock_guard<std::mutex> lock(g_installLock);
        previous = std::move(g_installed);
        g_installed = bus;
    }
    plat::usb::SetBackend(bus != nullptr ? bus->UsbBackend() : nullptr);
    plat::hid::SetBackend(bus != nullptr ? bus->HidBackend() : nullptr);
}

void Uninstall() {
    Install(nullptr);
}

std::shared_ptr<Bus> InstalledBus() {
    std::lock_guard<std::mutex> lock(g_installLock);
    return g_installed;
}

}  // namespace emu
