// The USB backend over libusb-1.0.
#include "platform/usb/libusb_backend.h"

#include <libusb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/hid/hid.h"
#include "platform/hid/hidraw.h"
#include "platform/identity/products.h"
#include "platform/os/clock.h"
#include "platform/os/thread.h"

namespace plat::usb {
namespace {

// The interface class index (into the product table's class ids) of a product, or -1.
int InterfaceOf(uint16_t pid) {
    // Cameras are looked up directly; a variant leads through its class name to the camera whose
    // interface it shares. ForEachDevice skips a product that gets -1.
    if (const identity::CameraProduct* c = identity::CameraByPid(pid)) {
        return c->iface;
    }
    if (const identity::VariantProduct* v = identity::VariantByPid(pid)) {
        if (const identity::CameraProduct* c = identity::CameraByClass(v->className)) {
            return c->iface;
        }
    }
    return -1;
}

// A scaled time-out as libusb's real milliseconds (0: none).
unsigned RealTimeoutMs(uint32_t scaledMs) {
    // libusb takes 0 as "wait without limit", so only an infinite wait may map to it.
    if (scaledMs == kInfinite) {
        return 0;
    }
    // Rounded up and kept at 1 or more: a wait of 0.3 ms becomes 1, not 0, which would wait
    // forever.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(RealDuration(scaledMs)).count();
    return static_cast<unsigned>(std::clamp<int64_t>(ms, 1, UINT_MAX - 1));
}

Speed SpeedOf(int s) {
    switch (s) {
        case LIBUSB_SPEED_LOW: return Speed::Low;
        case LIBUSB_SPEED_FULL: return Speed::Full;
        case LIBUSB_SPEED_HIGH: return Speed::High;
        case LIBUSB_SPEED_SUPER: return Speed::Super;
        case LIBUSB_SPEED_SUPER_PLUS: return Speed::SuperPlus;
        default: return Speed::Unknown;
    }
}

// Bus 1, address 5 gives "/dev/bus/usb/001/005". The node serves as the key of the open handles
// and names the device in messages. A device plugged in again normally gets a new address, and so
// a new key.
std::string DeviceNode(libusb_device* dev) {
    char node[32];
    std::snprintf(node, sizeof node, "/dev/bus/usb/%03u/%03u", libusb_get_bus_number(dev),
                  libusb_get_device_address(dev));
    return node;
}

// The device's listing: its path and location from its bus and port chain ("1-3.2").
DeviceInfo InfoOf(libusb_device* dev, uint16_t vid, uint16_t pid) {
    uint8_t ports[8] = {};
    // USB allows at most seven ports in a chain, so eight slots are enough. An error gives a
    // negative n, the loop doesn't run and the chain is just the bus number.
    const int n = libusb_get_port_numbers(dev, ports, sizeof ports);
    std::string chain = std::to_string(libusb_get_bus_number(dev));
    for (int i = 0; i < n; ++i) {
        chain += (i == 0 ? "-" : ".") + std::to_string(ports[i]);
    }
    char ids[16];
    std::snprintf(ids, sizeof ids, "%04x:%04x", vid, pid);
    DeviceInfo info;
    // The ids are part of the path, so a device that comes back on the same port with another
    // product id is listed under another path.
    info.path = "usb:" + chain + ":" + ids;
    info.location = "USB " + chain;
    info.vid = vid;
    info.pid = pid;
    return info;
}

// Declared ahead because Handle keeps its Context alive while Context hands out Handles; ~Handle
// is defined after both.
class Context;

// One device opened by this process, shared by every link to it: the libusb handle holding the
// claimed interface.
struct Handle {
    // Keeps the libusb context alive until the destructor's body has closed h, since members are
    // destroyed after the body.
    std::shared_ptr<Context> ctx;
    // Holds a reference of its own, so the pointer can't be reused for another device while OnLeft
    // compares it.
    libusb_device* dev = nullptr;
    libusb_device_handle* h = nullptr;
    // Stays 0 when no bulk IN endpoint was found; SubmitBulkIn then fails the read.
    uint8_t endpoint = 0;
    uint32_t maxPacket = 0;
    Speed speed = Speed::Unknown;
    // Set by the event thread or by any call that finds the device missing, and never cleared.
    // Every link sharing the handle sees it.
    std::atomic<bool> gone{false};
    std::string key;
    ~Handle();
};

// The process's libusb context and its event thread.
class Context : public std::enable_shared_from_this<Context> {
public:
    // Callers share one context as long as somebody holds it; the weak pointer lets the last
    // holder destroy it, and a later call makes a new one. Null when libusb_init fails, and the
    // next call tries again.
    static std::shared_ptr<Context> Get() {
        static std::mutex m;
        static std::weak_ptr<Context> one;
        std::lock_guard<std::mutex> lock(m);
        std::shared_ptr<Context> ctx = one.lock();
        if (ctx == nullptr) {
            libusb_context* raw = nullptr;
            if (libusb_init(&raw) != 0) {
                return nullptr;
            }
            ctx = std::shared_ptr<Context>(new Context(raw));
            ctx->WatchRemovals();
            one = ctx;
        }
        return ctx;
    }

    // The event thread has already stopped by now: each Handle holds the context and calls
    // RemoveUser before it lets go.
    ~Context() {
        if (hotplug_) {
            libusb_hotplug_deregister_callback(ctx_, hotplugHandle_);
        }
        libusb_exit(ctx_);
    }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    libusb_context* Raw() const { return ctx_; }

    // The open handle of the device, shared; null when it cannot be opened (the reason a person
    // can act on is reported).
    std::shared_ptr<Handle> Open(libusb_device* dev, const DeviceInfo& info) {
        const std::string key = DeviceNode(dev);
        {
            std::lock_guard<std::mutex> lock(handlesM_);
            auto it = handles_.find(key);
            if (it != handles_.end()) {
                // lock() gives null when the last link has just let go and ~Handle is still on its
                // way to Forget; the device is then opened afresh.
                if (std::shared_ptr<Handle> h = it->second.weak.lock()) {
                    return h;
                }
            }
        }
        char ids[16];
        std::snprintf(ids, sizeof ids, "%04x:%04x", info.vid, info.pid);
        const std::string what = std::string(identity::IsWheelPid(info.pid) ? "filter wheel" : "camera") +
                                 " " + ids + " at " + key + " (" + info.location + ")";
        libusb_device_handle* h = nullptr;
        int rc = libusb_open(dev, &h);
        if (rc == LIBUSB_ERROR_ACCESS) {
            ReportAccessProblem(key, "kyr: no permission to open the " + what +
                                         ": the udev rules (" KYR_UDEV_RULES_NAME
                                         ") are not installed, or the device was plugged in "
                                         "before they were; install them and plug it in again\n");
        }
        if (rc != 0) {
            return nullptr;
        }
        // A kernel driver bound to the interface is detached by the claim below and attached again
        // on release. The result isn't checked, because the claim shows whether the interface can
        // be had.
        libusb_set_auto_detach_kernel_driver(h, 1);
        rc = libusb_claim_interface(h, 0);
        if (rc != 0) {
            if (rc == LIBUSB_ERROR_BUSY) {
                // The key differs from the one for the permission problem, so the two reports stay
                // apart.
                ReportAccessProblem(key + " busy", "kyr: the " + what +
                                                       " is in use by another program; close "
                                                       "that program and open it again\n");
            }
            libusb_close(h);
            return nullptr;
        }
        // From here on the Handle owns h. Its destructor calls RemoveUser, so don't add a return
        // before AddUser below, or the count would go wrong.
        auto handle = std::make_shared<Handle>();
        handle->ctx = shared_from_this();
        handle->dev = libusb_ref_device(dev);
        handle->h = h;
        handle->key = key;
        handle->speed = SpeedOf(libusb_get_device_speed(dev));
        libusb_config_descriptor* config = nullptr;
        // Falls back to the first configuration when the active one can't be read. If neither
        // gives a bulk IN endpoint, the handle still opens and serves control transfers.
        if ((libusb_get_active_config_descriptor(dev, &config) == 0 ||
             libusb_get_config_descriptor(dev, 0, &config) == 0) &&
            config->bNumInterfaces > 0 &&
            config->interface[0].num_altsetting > 0) {
            const libusb_interface_descriptor& alt = config->interface[0].altsetting[0];
            for (int i = 0; i < alt.bNumEndpoints; ++i) {
                const libusb_endpoint_descriptor& ep = alt.endpoint[i];
                // Takes the first bulk IN endpoint. The top bit of the address means IN, so 0x81
                // is endpoint 1 towards the host; the low two bits of the attributes hold the
                // transfer type.
                if ((ep.bEndpointAddress & LIBUSB_ENDPOINT_IN) != 0 &&
                    (ep.bmAttributes & 3) == LIBUSB_TRANSFER_TYPE_BULK) {
                    handle->endpoint = ep.bEndpointAddress;
                    const int packet = libusb_get_max_packet_size(dev, ep.bEndpointAddress);
                    // A negative result is an error code, stored as 0.
                    handle->maxPacket = packet > 0 ? static_cast<uint32_t>(packet) : 0;
                    break;
                }
            }
        }
        // Outside the block above, because a descriptor may have been read even when it lists no
        // interface.
        if (config != nullptr) {
            libusb_free_config_descriptor(config);
        }
        AddUser();
        std::lock_guard<std::mutex> lock(handlesM_);
        handles_[key] = Entry{handle.get(), handle};
        return handle;
    }

    // Called by a handle going away, before it closes.
    void Forget(Handle* h) {
        // Only its own entry is removed: a new handle for the same device may have taken the key
        // while this one was on its way out.
        std::lock_guard<std::mutex> lock(handlesM_);
        auto it = handles_.find(h->key);
        if (it != handles_.end() && it->second.raw == h) {
            handles_.erase(it);
        }
    }

    // The event thread runs while a handle is open.
    void AddUser() {
        std::lock_guard<std::mutex> lock(threadM_);
        // The first user starts the thread. stop_ is still true from an earlier stop, so it must
        // be cleared before the thread looks at it.
        if (users_++ == 0) {
            stop_.store(false);
            thread_.Start(&Context::EventMain, this);
        }
    }
    void RemoveUser() {
        std::lock_guard<std::mutex> lock(threadM_);
        // The flag is set before the interrupt, so the woken thread sees it and leaves its loop.
        // The join under threadM_ holds up a new AddUser until the old thread has ended; OnLeft
        // takes handlesM_ instead, so it can't block the join.
        if (--users_ == 0) {
            stop_.store(true);
            libusb_interrupt_event_handler(ctx_);
            thread_.Join(kInfinite);
        }
    }

private:
    // raw lets the event thread reach a handle without owning it: locking weak there could make it
    // the last owner and run ~Handle, which joins that same thread. raw is valid under handlesM_
    // because ~Handle erases the entry first.
    struct Entry {
        Handle* raw;
        std::weak_ptr<Handle> weak;
    };

    explicit Context(libusb_context* ctx) : ctx_(ctx) {}

    void WatchRemovals() {
        // Without hotplug support a removal is noticed only when a transfer or a request reports
        // that the device is missing.
        if (libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG) == 0) {
            return;
        }
        hotplug_ = libusb_hotplug_register_callback(
                       ctx_, LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT, 0, identity::kVendorId,
                       LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, &Context::OnLeft, this,
                       &hotplugHandle_) == 0;
    }

    // Event thread: a device left the bus. Its handle is only marked (never released here: the
    // event thread must not be the one that stops itself).
    static int OnLeft(libusb_context*, libusb_device* dev, libusb_hotplug_event, void* self) {
        auto* c = static_cast<Context*>(self);
        std::lock_guard<std::mutex> lock(c->handlesM_);
        for (auto& [key, e] : c->handles_) {
            if (e.raw->dev == dev) {
                e.raw->gone.store(true);
            }
        }
        // 0 keeps the callback registered; 1 would make libusb remove it.
        return 0;
    }

    // Delivers both the transfer completions and the removal events, so OnDone and OnLeft depend
    // on this loop.
    static void EventMain(void* self) {
        auto* c = static_cast<Context*>(self);
        while (!c->stop_.load()) {
            timeval tv{1, 0};  // a bound only: a stop interrupts the wait at once
            libusb_handle_events_timeout_completed(c->ctx_, &tv, nullptr);
        }
    }

    libusb_context* const ctx_;
    bool hotplug_ = false;
    libusb_hotplug_callback_handle hotplugHandle_{};
    std::mutex handlesM_;
    // Guarded by handlesM_, and keyed by device node.
    std::map<std::string, Entry> handles_;
    std::mutex threadM_;
    // The number of open handles, guarded by threadM_.
    int users_ = 0;
    std::atomic<bool> stop_{false};
    Thread thread_;
};

// Forget comes first, so OnLeft can no longer reach this object while it closes. RemoveUser comes
// last, so the event thread keeps running until the device is closed.
Handle::~Handle() {
    ctx->Forget(this);
    libusb_release_interface(h, 0);
    libusb_close(h);
    libusb_unref_device(dev);
    ctx->RemoveUser();
}

class Link final : public DeviceLink {
public:
    Link(std::shared_ptr<Handle> h, DeviceInfo info) : h_(std::move(h)), info_(std::move(info)) {}
    // Waits for the outstanding reads: each Xfer points back to this link, and OnDone uses its
    // mutex and queue.
    ~Link() override { AbortBulkIn(); }
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    DeviceInfo Info() const override { return info_; }
    // gone concerns the device and all its links; stale_ ends just the link that cycled the port.
    bool Connected() const override { return !h_->gone.load() && !stale_.load(); }
    Speed LinkSpeed() const override { return h_->speed; }
    uint32_t BulkMaxPacket() const override { return h_->maxPacket; }

    // *len is the buffer size on entry and the number of bytes moved on success. A failed transfer
    // sets it to 0 in either direction.
    bool Control(Direction dir, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                 uint32_t* len, uint32_t timeoutMs) override {
        const uint32_t n = len != nullptr ? *len : 0;
        // Cleared before the checks, so a refused read reports no data.
        if (len != nullptr && dir == Direction::In) {
            *len = 0;
        }
        // The length field of a USB control request has 16 bits, so a larger n would be cut off by
        // the cast below.
        if (!Connected() || n > 0xFFFF || (data == nullptr && n != 0)) {
            return false;
        }
        // A vendor request to the device: 0x40 for writing, 0xC0 with the IN bit for reading.
        const uint8_t type = static_cast<uint8_t>(
            uint8_t{LIBUSB_REQUEST_TYPE_VENDOR} | uint8_t{LIBUSB_RECIPIENT_DEVICE} |
            (dir == Direction::In ? uint8_t{LIBUSB_ENDPOINT_IN} : uint8_t{LIBUSB_ENDPOINT_OUT}));
        const int rc = libusb_control_transfer(h_->h, type, request, value, index, data,
                                               static_cast<uint16_t>(n), RealTimeoutMs(timeoutMs));
        if (rc == LIBUSB_ERROR_NO_DEVICE) {
            h_->gone.store(true);
        }
        if (rc < 0) {
            if (len != nullptr) {
                *len = 0;
            }
            return false;
        }
        if (len != nullptr) {
            *len = std::min<uint32_t>(static_cast<uint32_t>(rc), n);
        }
        return true;
    }

    // Has no return value: a read that can't be queued is reported through Complete, just as one
    // that fails later.
    void SubmitBulkIn(std::shared_ptr<BulkRequest> req) override {
        if (req == nullptr) {
            return;
        }
        // libusb takes the length as an int, hence the upper limit.
        if (!Connected() || h_->endpoint == 0 || req->Length() > INT_MAX) {
            req->Complete(false, 0, Connected() ? kErrorFailed : kErrorDeviceGone);
            return;
        }
        libusb_transfer* t = libusb_alloc_transfer(0);
        if (t == nullptr) {
            req->Complete(false, 0, kErrorFailed);
            return;
        }
        // Shares ownership of the request, so its buffer lives until the read has ended. Moving
        // the unique_ptr into the queue leaves the Xfer where it is, so the pointer given to
        // libusb stays good.
        auto x = std::make_unique<Xfer>(Xfer{this, t, req});
        // The last 0 means no time-out: the read stays queued until data, an error or a cancel
        // ends it.
        libusb_fill_bulk_transfer(t, h_->h, h_->endpoint, req->Buffer(),
                                  static_cast<int>(req->Length()), &Link::OnDone, x.get(), 0);
        // Under the lock, so that the completion (which takes it) finds the read queued.
        std::lock_guard<std::mutex> lock(m_);
        const int rc = libusb_submit_transfer(t);
        // libusb doesn't call OnDone for a transfer it refused, so the transfer is freed and the
        // request completed here. Complete runs with m_ held, here as in OnDone, so it must not
        // lead back into SubmitBulkIn or AbortBulkIn of this link on the same thread.
        if (rc != 0) {
            libusb_free_transfer(t);
            if (rc == LIBUSB_ERROR_NO_DEVICE) {
                h_->gone.store(true);
            }
            req->Complete(false, 0, rc == LIBUSB_ERROR_NO_DEVICE ? kErrorDeviceGone : kErrorFailed);
            return;
        }
        inflight_.push_back(std::move(x));
    }

    void AbortBulkIn() override {
        // Cancelling only asks; the reads come back through OnDone, which can take m_ because the
        // wait below releases it. Don't call this on the event thread, which would then wait for
        // its own work.
        std::unique_lock<std::mutex> lock(m_);
        // Newest first: the device fills the reads in order, so it never moves on into a later
        // read once an earlier one is cancelled (it would put the middle of a frame there).
        for (auto it = inflight_.rbegin(); it != inflight_.rend(); ++it) {
            if (!(*it)->finished) {
                libusb_cancel_transfer((*it)->t);
            }
        }
        // Each read comes back from the kernel (the event thread runs while this link is open);
        // only then is nothing written into its buffer any more.
        cv_.wait(lock, [this] { return inflight_.empty(); });
    }

    bool ResetBulkIn() override {
        if (!Connected()) {
            return false;
        }
        // libusb expects no transfers to be pending on an endpoint when its halt is cleared, so
        // call AbortBulkIn first.
        return Result(libusb_clear_halt(h_->h, h_->endpoint));
    }

    bool ResetDevice() override {
        if (!Connected()) {
            return false;
        }
        const int rc = libusb_reset_device(h_->h);
        if (rc == LIBUSB_ERROR_NOT_FOUND) {
            h_->gone.store(true);  // it came back as another device: open that
        }
        return Result(rc);
    }

    // A reset that makes the device enumerate again when what it runs has changed (as after a
    // firmware load): this link is done either way, the device is opened again by its listing.
    bool CyclePort() override {
        if (!Connected()) {
            return false;
        }
        // The reads must have come back before the reset, so that none is left writing into its
        // buffer.
        AbortBulkIn();
        const int rc = libusb_reset_device(h_->h);
        // Set whatever the reset returned, so after a failed cycle too the caller has to open the
        // device again.
        stale_.store(true);
        if (rc == LIBUSB_ERROR_NOT_FOUND || rc == LIBUSB_ERROR_NO_DEVICE) {
            h_->gone.store(true);
        }
        // The two errors mean that the device left or must be found anew, which is what a cycle
        // may lead to, so they count as success.
        return rc == 0 || rc == LIBUSB_ERROR_NOT_FOUND || rc == LIBUSB_ERROR_NO_DEVICE;
    }

private:
    // link is a plain pointer, valid because ~Link waits until the queue is empty. finished is
    // guarded by the link's m_.
    struct Xfer {
        Link* link;
        libusb_transfer* t;
        std::shared_ptr<BulkRequest> req;
        bool finished = false;
    };

    // Turns a libusb result into a bool and notes a missing device on the way.
    bool Result(int rc) {
        if (rc == LIBUSB_ERROR_NO_DEVICE) {
            h_->gone.store(true);
        }
        return rc == 0;
    }

    // Event thread: a read came back. Reads end in the order they were queued.
    static void LIBUSB_CALL OnDone(libusb_transfer* t) {
        auto* x = static_cast<Xfer*>(t->user_data);
        Link* self = x->link;
        std::lock_guard<std::mutex> lock(self->m_);
        // Only marked at first; the loop below completes reads strictly from the front. If B,
        // queued after A, comes back first, it waits in the queue, and when A ends both complete,
        // A before B.
        x->finished = true;
        if (t->status == LIBUSB_TRANSFER_NO_DEVICE) {
            self->h_->gone.store(true);
        }
        while (!self->inflight_.empty() && self->inflight_.front()->finished) {
            // Taken out of the queue but kept alive, since its request and transfer are still used
            // below.
            std::unique_ptr<Xfer> done = std::move(self->inflight_.front());
            self->inflight_.pop_front();
            const libusb_transfer* d = done->t;
            const uint32_t actual = d->actual_length > 0 ? static_cast<uint32_t>(d->actual_length) : 0;
            switch (d->status) {
                // A short read is a success too; actual tells how many bytes came.
                case LIBUSB_TRANSFER_COMPLETED:
                    done->req->Complete(true, actual, kErrorNone);
                    break;
                case LIBUSB_TRANSFER_CANCELLED:
                    // A read cancelled after the device left is reported as device gone rather
                    // than as aborted, so the caller learns the real cause.
                    done->req->Complete(false, actual,
                                        self->h_->gone.load() ? kErrorDeviceGone : kErrorAborted);
                    break;
                case LIBUSB_TRANSFER_NO_DEVICE:
                    done->req->Complete(false, actual, kErrorDeviceGone);
                    break;
                default:
                    done->req->Complete(false, actual, kErrorFailed);
                    break;
            }
            // libusb allows a transfer to be freed in its own callback. t may be the one freed
            // here, so it isn't used after the loop.
            libusb_free_transfer(done->t);
        }
        // Notified with m_ held: the waiter may be ~Link, and it can't go on to destroy cv_ until
        // the lock is released.
        self->cv_.notify_all();
    }

    const std::shared_ptr<Handle> h_;
    const DeviceInfo info_;
    std::atomic<bool> stale_{false};
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::unique_ptr<Xfer>> inflight_;
};

// A HID interface's listing opened through the USB layer: it only tells what it is (the reports
// go through platform/hid).
class ListingLink final : public DeviceLink {
public:
    explicit ListingLink(DeviceInfo info) : info_(std::move(info)) {}
    DeviceInfo Info() const override { return info_; }
    // No handle is open behind this link, so it has no removal to notice.
    bool Connected() const override { return true; }
    bool Control(Direction dir, uint8_t, uint16_t, uint16_t, uint8_t*, uint32_t* len,
                 uint32_t) override {
        if (len != nullptr && dir == Direction::In) {
            *len = 0;
        }
        return false;
    }
    uint32_t BulkMaxPacket() const override { return 0; }
    void SubmitBulkIn(std::shared_ptr<BulkRequest> req) override {
        if (req != nullptr) {
            // Completed at once as failed, so nobody waits for a read that will never run.
            req->Complete(false, 0, kErrorFailed);
        }
    }
    void AbortBulkIn() override {}
    bool ResetBulkIn() override { return false; }
    bool ResetDevice() override { return false; }
    bool CyclePort() override { return false; }

private:
    DeviceInfo info_;
};

// Joins two sources under one interface: HID listings come from hidraw, the rest from libusb.
// Nothing is opened until a link is asked for.
class LibusbBackend final : public Backend {
public:
    std::string Name() const override { return "libusb-1.0"; }

    std::vector<DeviceInfo> List(const Guid& interfaceClass) override {
        if (interfaceClass == hid::InterfaceClass()) {
            return hid::ListHidraw();
        }
        std::vector<DeviceInfo> out;
        ForEachDevice(interfaceClass, [&](libusb_device*, const DeviceInfo& info) {
            out.push_back(info);
            // false keeps the walk going, so every match is listed.
            return false;
        });
        return out;
    }

    // Tries the HID listings first, then the USB devices by the same kind of path. Null when
    // nothing has the path or the device can't be opened.
    std::unique_ptr<DeviceLink> Open(const std::string& path) override {
        for (const DeviceInfo& info : hid::ListHidraw()) {
            if (info.path == path) {
                return std::make_unique<ListingLink>(info);
            }
        }
        std::shared_ptr<Context> ctx = Ctx();
        std::unique_ptr<DeviceLink> link;
        ForEachDevice(std::nullopt, [&](libusb_device* dev, const DeviceInfo& info) {
            if (info.path != path) {
                return false;
            }
            if (std::shared_ptr<Handle> h = ctx->Open(dev, info)) {
                link = std::make_unique<Link>(std::move(h), info);
            }
            // Stops at the matching path even when opening failed; no other device is tried in its
            // place.
            return true;
        });
        return link;
    }

private:
    // Calls fn(device, listing) for the table's devices (of one interface class, or all), in path
    // order, until it returns true.
    template <typename Fn>
    void ForEachDevice(std::optional<Guid> interfaceClass, Fn fn) {
        std::shared_ptr<Context> ctx = Ctx();
        if (ctx == nullptr) {
            return;
        }
        libusb_device** list = nullptr;
        // On an error n is negative and list stays null, so the loop and the release below do
        // nothing.
        const ssize_t n = libusb_get_device_list(ctx->Raw(), &list);
        std::vector<std::pair<DeviceInfo, libusb_device*>> found;
        for (ssize_t i = 0; i < n; ++i) {
            libusb_device_descriptor d{};
            if (libusb_get_device_descriptor(list[i], &d) != 0 || d.idVendor != identity::kVendorId) {
                continue;
            }
            const int iface = InterfaceOf(d.idProduct);
            if (iface < 0 ||
                (interfaceClass && identity::DriverInterface(iface) != *interfaceClass)) {
                continue;
            }
            // The device pointers are good only until the list is freed below. fn must take its
            // own reference to keep one, as Context::Open does.
            found.emplace_back(InfoOf(list[i], d.idVendor, d.idProduct), list[i]);
        }
        // Makes the order independent of how libusb lists the devices. Paths compare as text, so
        // "usb:1-10" comes before "usb:1-2".
        std::sort(found.begin(), found.end(),
                  [](const auto& a, const auto& b) { return a.first.path < b.first.path; });
        for (const auto& [info, dev] : found) {
            if (fn(dev, info)) {
                break;
            }
        }
        if (list != nullptr) {
            // The 1 also drops the list's reference to each device.
            libusb_free_device_list(list, 1);
        }
    }

    // Created on first need and then kept for the life of the backend. After a failure context_
    // stays null, so the next call tries again.
    std::shared_ptr<Context> Ctx() {
        std::lock_guard<std::mutex> lock(m_);
        if (context_ == nullptr) {
            context_ = Context::Get();
        }
        return context_;
    }

    std::mutex m_;
    std::shared_ptr<Context> context_;
};

}  // namespace

// Doesn't touch libusb yet; the context is made when a USB listing or an open first needs it.
std::shared_ptr<Backend> MakeLibusbBackend() {
    return std::make_shared<LibusbBackend>();
}

}  // namespace plat::usb
