/*
 * Plays the kernel's usbfs and hidraw for the devices of an emulated bus, so that libusb and the
 * hidraw code run unchanged on top of it. Sync compares what the bus lists with the live nodes,
 * gives newcomers a MockNode and a umockdev record, and retires those that left. Ioctls and writes
 * on a node reach its MockNode through umockdev's signals and are passed to the emulator's link.
 * Finished bulk reads signal completions_, which the watcher thread turns into a readable wakeFd_
 * to rouse threads blocked in the interposed poll. Where both are needed, syncM_ is taken before
 * m_.
 */
#include "realusb/mock/usbfs_mock.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <linux/usbdevice_fs.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <umockdev.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/hid/hid.h"
#include "platform/identity/products.h"

namespace kyrtest {
namespace {

UMockdevTestbed* Tb(void* p) {
    return static_cast<UMockdevTestbed*>(p);
}

// How the interposed system calls find the mock, since their signatures leave no room for it.
// While it is null they go straight to the next definition.
std::atomic<UsbfsMock*> g_mock{nullptr};

// RTLD_NEXT looks past this program to the next library that defines the name. Calling poll or
// open directly from here would come back to the versions at the end and recurse.
template <typename Fn>
Fn Next(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}
using PollFn = int (*)(pollfd*, nfds_t, int);
using OpenFn = int (*)(const char*, int, ...);
using Open2Fn = int (*)(const char*, int);
using CloseFn = int (*)(int);

PollFn RealPoll() {
    // Looked up once; the initialisation of a local static is thread-safe, and several threads may
    // poll at the same time.
    static const PollFn f = Next<PollFn>("poll");
    return f;
}

// Starts with the four characters "/sys", which substr(4) removes further down because the P:
// lines of a umockdev record are relative to it.
constexpr char kUsbRoot[] = "/sys/devices/pci0000:00/0000:00:14.0/usb1";

std::string Hex(const std::vector<uint8_t>& bytes) {
    std::string out;
    // Two digits and the terminating null. The bytes 18 and 1 come out as "1201".
    char b[3];
    for (uint8_t c : bytes) {
        std::snprintf(b, sizeof b, "%02X", c);
        out += b;
    }
    return out;
}

// Low byte first, as USB descriptors require: 0x0300 is stored as 00 03.
void Put16(std::vector<uint8_t>& v, uint16_t x) {
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
}

// The descriptors attribute of a device with one vendor interface and its bulk-in endpoint.
std::vector<uint8_t> Descriptors(uint16_t vid, uint16_t pid, bool super, uint32_t packet) {
    std::vector<uint8_t> d = {18, 1};
    Put16(d, super ? 0x0300 : 0x0200);
    // The last byte is the packet size of endpoint 0. USB 3 gives it as a power of two, so 9 means
    // 512, while USB 2 gives it in bytes.
    d.insert(d.end(), {0xFF, 0, 0, static_cast<uint8_t>(super ? 9 : 64)});
    Put16(d, vid);
    Put16(d, pid);
    Put16(d, 0x0100);
    d.insert(d.end(), {0, 0, 0, 1});
    // The length of the configuration with all that follows it: 9 + 9 + 7 = 25, plus 6 for the
    // companion descriptor at SuperSpeed = 31. It must change along with the blocks below, as
    // parsers rely on it to find the end.
    const uint16_t total = super ? 31 : 25;
    d.insert(d.end(), {9, 2});
    Put16(d, total);
    d.insert(d.end(), {1, 1, 0, 0x80, 50});
    d.insert(d.end(), {9, 4, 0, 0, 1, 0xFF, 0, 0, 0});
    // Address 0x81 is endpoint 1 in the IN direction, and type 2 is bulk.
    d.insert(d.end(), {7, 5, 0x81, 2});
    Put16(d, static_cast<uint16_t>(packet));
    d.push_back(0);
    if (super) {
        // The SuperSpeed companion has to follow directly after the endpoint it describes.
        d.insert(d.end(), {6, 0x30, 0, 0, 0, 0});
    }
    return d;
}

// A vendor report descriptor with one input and one output report of the given lengths (with the
// report-id byte, which this descriptor leaves unnumbered).
std::vector<uint8_t> ReportDescriptor(uint16_t input, uint16_t output) {
    std::vector<uint8_t> d = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF,
                              0x00, 0x75, 0x08};
    // The given lengths include the report-id byte and the descriptor's count does not, so a
    // length of 9 becomes a count of 8. Lengths must lie between 1 and 256, or the count does not
    // fit its single byte.
    d.insert(d.end(), {0x95, static_cast<uint8_t>(input - 1), 0x09, 0x01, 0x81, 0x02});
    d.insert(d.end(), {0x95, static_cast<uint8_t>(output - 1), 0x09, 0x01, 0x91, 0x02});
    d.push_back(0xC0);
    return d;
}

}  // namespace

// One enumeration of an emulated device: its node, its sysfs record, the emulator link that
// answers it and the URBs in flight on it.
struct MockNode {
    // One submitted URB, from SUBMITURB until it is reaped. It owns a reference to both umockdev
    // objects, which Release hands over to `retired`.
    struct Urb {
        UMockdevIoctlData* urb = nullptr;
        UMockdevIoctlData* buf = nullptr;
        std::vector<uint8_t> bounce;  // what the emulator writes into, copied out at reap
        std::shared_ptr<plat::usb::BulkRequest> req;  // null: a control URB, done at once
        int status = 0;
        uint32_t actual = 0;
        bool Ready() const { return req == nullptr || req->Done(); }
    };

    // Not owned. The mock keeps its nodes and clears them in its destructor, so it outlives them
    // there.
    UsbfsMock* owner = nullptr;
    // Decides which half is used: hidLink and wheel when true, usb and cam when false.
    bool hid = false;
    std::string emuPath;
    std::string sysPath;  // the record to remove
    std::string devNode;
    UMockdevIoctlBase* handler = nullptr;
    std::unique_ptr<plat::usb::DeviceLink> usb;
    std::unique_ptr<plat::hid::Link> hidLink;
    emu::Camera cam;
    emu::Wheel wheel;
    std::optional<uint8_t> firmware;  // running when it enumerated
    std::vector<uint8_t> reportDescriptor;
    // Set when the node leaves the bus or a reset makes it a different device, and not cleared
    // again: a device that returns gets a new MockNode.
    std::atomic<bool> gone{false};
    std::atomic<bool> claimedElsewhere{false};
    std::atomic<bool> driverBound{false};

    // Guards urbs and retired. Emulator calls that submit or complete a bulk read are made without
    // holding it.
    std::mutex m;
    std::deque<Urb> urbs;
    std::vector<GObject*> retired;  // released at the next call (after their sync to the client)

    // Release merely moves references into `retired`, so FreeRetired has to come after the loop to
    // drop them.
    ~MockNode() {
        for (Urb& u : urbs) {
            Release(u);
        }
        FreeRetired();
        if (handler != nullptr) {
            g_object_unref(handler);
        }
    }
    // Does not unref: the objects may still have to be copied back to the client after the handler
    // returns. Outside the destructor the caller must hold m.
    void Release(Urb& u) {
        if (u.buf != nullptr) {
            retired.push_back(G_OBJECT(u.buf));
        }
        if (u.urb != nullptr) {
            retired.push_back(G_OBJECT(u.urb));
        }
        u.buf = u.urb = nullptr;
    }
    // Outside the destructor the caller must hold m.
    void FreeRetired() {
        for (GObject* o : retired) {
            g_object_unref(o);
        }
        retired.clear();
    }
    // True as soon as one URB is finished, even if older ones are still waiting, which matches the
    // order in which REAPURB picks them.
    bool Reapable() {
        std::lock_guard<std::mutex> lock(m);
        for (const Urb& u : urbs) {
            if (u.Ready()) {
                return true;
            }
        }
        return false;
    }
    // A USB node without a link counts as disconnected. Sync and Watch use this to notice that a
    // device has left.
    bool Disconnected() const {
        if (hid) {
            return !wheel.Plugged();
        }
        return usb == nullptr || !usb->Connected();
    }

    void Ioctl(UMockdevIoctlClient* client);
    void UsbIoctl(UMockdevIoctlClient* client, unsigned long request, UMockdevIoctlData* arg);
    void HidIoctl(UMockdevIoctlClient* client, unsigned long request, UMockdevIoctlData* arg);
    void Write(UMockdevIoctlClient* client);
};

namespace {

// Sends the answer to the client: `result` is what its system call returns, `err` the errno to go
// with it.
void Done(UMockdevIoctlClient* client, long result, int err = 0) {
    umockdev_ioctl_client_complete(client, result, err);
}

// Follows a pointer stored in the client's data and returns a new reference, which the caller must
// unref or put into `retired`. The error text is dropped; failure shows as null.
UMockdevIoctlData* Resolve(UMockdevIoctlData* data, size_t offset, size_t len) {
    GError* e = nullptr;
    UMockdevIoctlData* out = umockdev_ioctl_data_resolve(data, offset, len, &e);
    if (e != nullptr) {
        g_error_free(e);
    }
    return out;
}

// `node` is the raw pointer given to g_signal_connect, so the MockNode must live as long as the
// handler can emit. TRUE tells umockdev that the request has been dealt with.
gboolean OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer node) {
    static_cast<MockNode*>(node)->Ioctl(client);
    return TRUE;
}

gboolean OnWrite(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer node) {
    static_cast<MockNode*>(node)->Write(client);
    return TRUE;
}

}  // namespace

void MockNode::Ioctl(UMockdevIoctlClient* client) {
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    {
        // Done before the dispatch, so that objects retired by this call survive until the next
        // one.
        std::lock_guard<std::mutex> lock(m);
        FreeRetired();
    }
    if (hid) {
        HidIoctl(client, request, arg);
    } else {
        UsbIoctl(client, request, arg);
    }
}

// Each path answers the client exactly once through Done and drops its own reference to the
// resolved data afterwards.
void MockNode::UsbIoctl(UMockdevIoctlClient* client, unsigned long request,
                        UMockdevIoctlData* arg) {
    const bool reap = request == USBDEVFS_REAPURBNDELAY || request == USBDEVFS_REAPURB;
    // Reaping and discarding go on working after the device has gone, as the capability flags
    // below promise. libusb needs this to collect the URBs that the disconnect ended.
    if (gone.load() && !reap && request != USBDEVFS_DISCARDURB) {
        Done(client, -1, ENODEV);
        return;
    }
    switch (request) {
        case USBDEVFS_GET_CAPABILITIES: {
            UMockdevIoctlData* d = Resolve(arg, 0, sizeof(uint32_t));
            // An xHCI host's: bulk reads of any length in one URB (scatter-gather), so libusb
            // queues one URB per read.
            const uint32_t caps = USBDEVFS_CAP_BULK_SCATTER_GATHER |
                                  USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                                  USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
            std::memcpy(d->data, &caps, sizeof caps);
            Done(client, 0);
            g_object_unref(d);
            return;
        }
        case USBDEVFS_CLAIMINTERFACE:
            // Both cases give EBUSY but differ in the way out: a bound driver can be detached with
            // USBDEVFS_DISCONNECT, a claim held elsewhere cannot.
            if (claimedElsewhere.load()) {
                Done(client, -1, EBUSY);
            } else if (driverBound.load()) {
                Done(client, -1, EBUSY);  // the kernel driver holds it
            } else {
                Done(client, 0);
            }
            return;
        case USBDEVFS_RELEASEINTERFACE:
        case USBDEVFS_SETINTERFACE:
        case USBDEVFS_SETCONFIGURATION:
            Done(client, 0);
            return;
        case USBDEVFS_GETDRIVER: {
            if (!driverBound.load()) {
                // ENODATA is the kernel's answer for an interface without a driver, so it is a
                // normal result here.
                Done(client, -1, ENODATA);
                return;
            }
            UMockdevIoctlData* d = Resolve(arg, 0, sizeof(usbdevfs_getdriver));
            auto* g = reinterpret_cast<usbdevfs_getdriver*>(d->data);
            std::snprintf(g->driver, sizeof g->driver, "kyrtest");
            Done(client, 0);
            g_object_unref(d);
            return;
        }
        case USBDEVFS_IOCTL: {
            // This request wraps another one, whose code sits in the structure.
            UMockdevIoctlData* d = Resolve(arg, 0, sizeof(usbdevfs_ioctl));
            const auto* io = reinterpret_cast<const usbdevfs_ioctl*>(d->data);
            if (io->ioctl_code == USBDEVFS_CONNECT) {
                Done(client, 0);
            } else if (io->ioctl_code == USBDEVFS_DISCONNECT) {
                // The exchange tests and clears in one step, so two detaches at the same time
                // count once and the loser gets ENODATA.
                if (driverBound.exchange(false)) {
                    owner->detaches_.fetch_add(1);
                    Done(client, 0);
                } else {
                    Done(client, -1, ENODATA);
                }
            } else {
                Done(client, -1, ENOTTY);
            }
            g_object_unref(d);
            return;
        }
        case USBDEVFS_CLEAR_HALT:
            if (usb->ResetBulkIn()) {
                Done(client, 0);
            } else {
                // EPIPE while the device is still there, ENODEV once it is not, so the caller can
                // tell a stalled endpoint from an unplugged device.
                Done(client, -1, usb->Connected() ? EPIPE : ENODEV);
            }
            return;
        case USBDEVFS_RESET: {
            // A device whose firmware changed since it enumerated comes back as a new device
            // after a reset: the kernel drops it, and the reset fails with ENODEV.
            const std::optional<uint8_t> now = cam.Valid() ? cam.RunningFirmware() : std::nullopt;
            // Applies to models with bootEeprom alone. Both sides are optionals, so going from no
            // firmware to some counts as a change as well.
            if (cam.Valid() && cam.Model().bootEeprom && now != firmware) {
                owner->renumerations_.fetch_add(1);
                usb->CyclePort();
                // Set before the answer is sent, so the caller's next ioctl on this descriptor
                // already gets ENODEV.
                gone.store(true);
                Done(client, -1, ENODEV);
                owner->completions_.Set();  // the watcher syncs the testbed
                owner->Wake();
                return;
            }
            Done(client, usb->ResetDevice() ? 0 : -1, usb->Connected() ? EIO : ENODEV);
            return;
        }
        case USBDEVFS_SUBMITURB: {
            UMockdevIoctlData* u = Resolve(arg, 0, sizeof(usbdevfs_urb));
            if (u == nullptr) {
                Done(client, -1, EFAULT);
                return;
            }
            auto* urb = reinterpret_cast<usbdevfs_urb*>(u->data);
            // The field is signed; a negative length is treated as an empty buffer, and then
            // nothing is resolved below.
            const uint32_t len = static_cast<uint32_t>(std::max(urb->buffer_length, 0));
            UMockdevIoctlData* b =
                len > 0 ? Resolve(u, offsetof(usbdevfs_urb, buffer), len) : nullptr;
            Urb entry;
            entry.urb = u;
            entry.buf = b;
            // A control URB's buffer starts with the 8-byte setup packet, followed by the data
            // stage. Shorter ones fall through to the EINVAL below.
            if (urb->type == USBDEVFS_URB_TYPE_CONTROL && b != nullptr && len >= 8) {
                const uint8_t* s = b->data;
                const uint8_t type = s[0];
                const uint8_t req = s[1];
                // Setup fields are little-endian: bytes 10 00 (hex) give the value 0x0010.
                const uint16_t value = static_cast<uint16_t>(s[2] | s[3] << 8);
                const uint16_t index = static_cast<uint16_t>(s[4] | s[5] << 8);
                // The length in the setup packet is limited to the room behind it. A 10-byte
                // buffer that asks for 64 gets at most 2, so the link cannot write past the end.
                const uint32_t wlen = std::min<uint32_t>(static_cast<uint32_t>(s[6] | s[7] << 8),
                                                         len - 8);
                bool ok = false;
                uint32_t moved = wlen;
                // Bits 5 and 6 hold the request type, and 0x40 means vendor. Other types leave
                // `ok` false and end as a stall, without reaching the link.
                if ((type & 0x60) == 0x40) {  // vendor request
                    const auto dir = (type & 0x80) != 0 ? plat::usb::Direction::In
                                                        : plat::usb::Direction::Out;
                    ok = usb->Control(dir, req, value, index, b->data + 8, &moved, 1000);
                }
                // The submit succeeds either way; a failed transfer shows in the URB's status when
                // it is reaped, as with a real device.
                entry.status = ok ? 0 : -EPIPE;
                entry.actual = ok ? moved : 0;
                {
                    // `req` stays null, so the entry is ready to be reaped from the moment it is
                    // queued.
                    std::lock_guard<std::mutex> lock(m);
                    urbs.push_back(std::move(entry));
                }
                Done(client, 0);
                // No BulkRequest is involved and nothing signals completions_, so a thread blocked
                // in Poll has to be woken directly.
                owner->Wake();
                return;
            }
            // Bit 7 of the endpoint marks the IN direction. Bulk writes and other transfer types
            // are turned down.
            if (urb->type != USBDEVFS_URB_TYPE_BULK || (urb->endpoint & 0x80) == 0) {
                std::lock_guard<std::mutex> lock(m);
                Release(entry);
                Done(client, -1, EINVAL);
                return;
            }
            // Sized before its address is handed out. Moving the entry into the deque keeps the
            // vector's storage, so the pointer held by the BulkRequest stays valid; a later resize
            // would break it.
            entry.bounce.resize(len);
            entry.req = std::make_shared<plat::usb::BulkRequest>(entry.bounce.data(), len,
                                                                 &owner->completions_);
            // The entry is moved away on the next lines and may be reaped by another thread, so
            // the submit needs its own reference.
            std::shared_ptr<plat::usb::BulkRequest> req = entry.req;
            {
                std::lock_guard<std::mutex> lock(m);
                // Queued before it is submitted: the link may complete the read inside
                // SubmitBulkIn, and a poller woken by that must already find the URB here.
                urbs.push_back(std::move(entry));
            }
            Done(client, 0);
            usb->SubmitBulkIn(req);
            return;
        }
        case USBDEVFS_DISCARDURB: {
            uint64_t addr = 0;
            // The argument's own bytes are the address of the URB in the client, which is what
            // identifies it. The copy is limited to the data present.
            std::memcpy(&addr, arg->data, std::min<size_t>(sizeof addr, arg->data_len));
            std::shared_ptr<plat::usb::BulkRequest> found;
            {
                std::lock_guard<std::mutex> lock(m);
                for (Urb& u : urbs) {
                    // A URB that has finished is not found and gives EINVAL; it stays queued and
                    // is reaped with its own result.
                    if (u.urb->client_addr == addr && u.req != nullptr && !u.req->Done()) {
                        found = u.req;
                    }
                }
            }
            if (found == nullptr) {
                Done(client, -1, EINVAL);
                return;
            }
            owner->discards_.fetch_add(1);
            // Outside the lock, because completing signals completions_. The URB is not removed
            // here: the client still has to reap it, and then sees -ENOENT.
            found->Complete(false, 0, plat::usb::kErrorAborted);
            Done(client, 0);
            return;
        }
        case USBDEVFS_REAPURB:
        case USBDEVFS_REAPURBNDELAY: {
            std::unique_lock<std::mutex> lock(m);
            // Takes the earliest submitted URB that has finished and passes over pending ones.
            // REAPURB is answered at once as well, so it does not block here.
            auto it = std::find_if(urbs.begin(), urbs.end(), [](const Urb& u) { return u.Ready(); });
            if (it == urbs.end()) {
                lock.unlock();
                // EAGAIN means nothing has finished yet. ENODEV tells libusb that no more will
                // come.
                Done(client, -1, gone.load() ? ENODEV : EAGAIN);
                return;
            }
            Urb u = std::move(*it);
            urbs.erase(it);
            auto* urb = reinterpret_cast<usbdevfs_urb*>(u.urb->data);
            if (u.req != nullptr) {
                uint32_t actual = 0;
                uint32_t error = 0;
                const bool ok = u.req->Result(&actual, &error);
                // The count comes from whoever completed the read, so it is limited to the bounce
                // buffer before the copy below.
                actual = std::min<uint32_t>(actual, static_cast<uint32_t>(u.bounce.size()));
                // The client's buffer is filled here, in the reaping call, and not while the
                // emulator is writing. An aborted read reports 0 bytes and leaves it untouched.
                if (actual > 0 && u.buf != nullptr) {
                    std::memcpy(u.buf->data, u.bounce.data(), actual);
                }
                u.actual = actual;
                // The statuses Linux uses: -ENOENT for a cancelled URB, -ESHUTDOWN for a device
                // that has gone, -EPIPE for other failures. libusb derives its transfer status
                // from them.
                u.status = ok                                    ? 0
                           : error == plat::usb::kErrorAborted    ? -ENOENT
                           : error == plat::usb::kErrorDeviceGone ? -ESHUTDOWN
                                                                  : -EPIPE;
            }
            urb->actual_length = static_cast<int>(u.actual);
            urb->status = u.status;
            // The argument points at the caller's URB pointer: it is set to the reaped URB.
            UMockdevIoctlData* slot = Resolve(arg, 0, sizeof(void*));
            umockdev_ioctl_data_set_ptr(slot, 0, u.urb);
            Done(client, 0);
            Release(u);
            retired.push_back(G_OBJECT(slot));
            return;
        }
        default:
            Done(client, -1, ENOTTY);
            return;
    }
}

void MockNode::HidIoctl(UMockdevIoctlClient* client, unsigned long request,
                        UMockdevIoctlData* arg) {
    if (gone.load()) {
        Done(client, -1, ENODEV);
        return;
    }
    if (request == HIDIOCGRAWINFO) {
        UMockdevIoctlData* d = Resolve(arg, 0, sizeof(hidraw_devinfo));
        auto* info = reinterpret_cast<hidraw_devinfo*>(d->data);
        // The kernel's number for the USB bus, the same as the 0003 prefix in the HID record
        // below.
        info->bustype = 3;
        // The kernel's structure has signed 16-bit fields, so ids from 0x8000 up appear negative
        // and readers must cast them back.
        info->vendor = static_cast<int16_t>(hidLink->VendorId());
        info->product = static_cast<int16_t>(hidLink->ProductId());
        Done(client, 0);
        g_object_unref(d);
    } else if (request == HIDIOCGRDESCSIZE) {
        UMockdevIoctlData* d = Resolve(arg, 0, sizeof(int));
        // Clients ask for the size first and then fetch the descriptor with the next request.
        const int size = static_cast<int>(reportDescriptor.size());
        std::memcpy(d->data, &size, sizeof size);
        Done(client, 0);
        g_object_unref(d);
    } else if (request == HIDIOCGRDESC) {
        UMockdevIoctlData* d = Resolve(arg, 0, sizeof(hidraw_report_descriptor));
        auto* desc = reinterpret_cast<hidraw_report_descriptor*>(d->data);
        desc->size = static_cast<uint32_t>(reportDescriptor.size());
        // The structure has a fixed array for the bytes. Descriptors built by ReportDescriptor are
        // 27 bytes long and fit easily.
        std::memcpy(desc->value, reportDescriptor.data(), reportDescriptor.size());
        Done(client, 0);
        g_object_unref(d);
    } else if (_IOC_TYPE(request) == 'H' && _IOC_NR(request) == _IOC_NR(HIDIOCGINPUT(0))) {
        const uint32_t len = _IOC_SIZE(request);
        UMockdevIoctlData* d = Resolve(arg, 0, len);
        const plat::hid::Error e = hidLink->GetInputReport(d->data, len);
        if (e == plat::hid::Error::None) {
            // On success hidraw returns the number of bytes, not 0.
            Done(client, static_cast<long>(len));
        } else {
            Done(client, -1, e == plat::hid::Error::Removed ? ENODEV : EIO);
        }
        g_object_unref(d);
    } else {
        Done(client, -1, ENOTTY);
    }
}

// Output reports reach a hidraw node through write(), not an ioctl. A USB node has nothing to do
// with writes and refuses them.
void MockNode::Write(UMockdevIoctlClient* client) {
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    if (gone.load() || !hid) {
        Done(client, -1, ENODEV);
        return;
    }
    const plat::hid::Error e =
        hidLink->SetOutputReport(arg->data, static_cast<uint32_t>(arg->data_len));
    if (e == plat::hid::Error::None) {
        Done(client, arg->data_len);
    } else {
        Done(client, -1, e == plat::hid::Error::Removed ? ENODEV : EIO);
    }
}

// ---------------------------------------------------------------------------------------------
// UsbfsMock

bool UsbfsMock::Available() {
    // Looks at the environment because the preload library takes effect at program start and
    // cannot be added afterwards.
    const char* preload = std::getenv("LD_PRELOAD");
    return preload != nullptr && std::strstr(preload, "umockdev-preload") != nullptr;
}

UsbfsMock::UsbfsMock() : completions_(false, false) {
    testbed_ = umockdev_testbed_new();
    // Non-blocking, so that of two pollers woken by the same signal the one that reads second does
    // not hang.
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Published once the testbed and the descriptor exist, since another thread's poll may use the
    // mock from here on.
    g_mock.store(this);
    watcher_ = std::thread([this] { Watch(); });
}

UsbfsMock::~UsbfsMock() {
    // Retires the remaining nodes while the testbed and the watcher are still there.
    UseBus(nullptr);
    // Set before the event is signalled. The other way round, the watcher could wake, see no stop
    // and go back to waiting without end.
    stop_.store(true);
    completions_.Set();
    watcher_.join();
    g_mock.store(nullptr);
    {
        std::lock_guard<std::mutex> lock(m_);
        live_.clear();
    }
    // Released before the nodes in retired_ and byNode_, because the handlers attached to it carry
    // raw pointers to them.
    g_object_unref(Tb(testbed_));
    std::lock_guard<std::mutex> lock(m_);
    retired_.clear();
    byNode_.clear();
    ::close(wakeFd_);
}

void UsbfsMock::UseBus(std::shared_ptr<emu::Bus> bus) {
    {
        // Held across the retirement and the change of bus, so that a Sync from the watcher cannot
        // enumerate devices of the old bus in between. The block ends before the call to Sync,
        // which takes the same mutex.
        std::lock_guard<std::mutex> sync(syncM_);
        std::vector<std::shared_ptr<MockNode>> leaving;
        {
            std::lock_guard<std::mutex> lock(m_);
            // Taken out under the lock and retired without it, since Retire locks m_ itself.
            leaving.swap(live_);
        }
        for (const auto& n : leaving) {
            Retire(n);
        }
        bus_ = std::move(bus);
    }
    Sync();
}

void UsbfsMock::Wake() {
    const uint64_t one = 1;
    // An eventfd adds up what is written, so several wakes before a read merge into one. A write
    // refused because the counter is full does no harm: the descriptor is readable already.
    [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

void UsbfsMock::Watch() {
    while (!stop_.load()) {
        completions_.Wait(plat::kInfinite);
        // Comes first and on each signal: most signals are finished reads, and their pollers
        // should not wait for the check below.
        Wake();
        bool changed = false;
        {
            std::lock_guard<std::mutex> lock(m_);
            for (const auto& n : live_) {
                changed = changed || n->Disconnected() || n->gone.load();
            }
        }
        // m_ has been released by now, as Sync takes syncM_ and then m_. Nothing is synced once
        // the destructor has begun to stop the thread.
        if (changed && !stop_.load()) {
            Sync();
        }
    }
}

// Searches live nodes alone, so a retired node with the same path is not returned. The shared
// pointer keeps the result usable after the lock is dropped.
std::shared_ptr<MockNode> UsbfsMock::ByPath(const std::string& emuPath) {
    std::lock_guard<std::mutex> lock(m_);
    for (const auto& n : live_) {
        if (n->emuPath == emuPath) {
            return n;
        }
    }
    return nullptr;
}

void UsbfsMock::Sync() {
    std::lock_guard<std::mutex> sync(syncM_);
    std::vector<std::shared_ptr<MockNode>> leaving;
    {
        std::lock_guard<std::mutex> lock(m_);
        for (auto it = live_.begin(); it != live_.end();) {
            if ((*it)->Disconnected() || (*it)->gone.load()) {
                leaving.push_back(*it);
                it = live_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Leavers go before the bus is listed. A device that was cycled under the same path is then no
    // longer in live_ and gets a new node in this same pass.
    for (const auto& n : leaving) {
        Retire(n);
    }
    std::shared_ptr<emu::Bus> bus = bus_;
    // With no bus set, this pass has only retired nodes.
    if (bus == nullptr) {
        return;
    }
    std::shared_ptr<plat::usb::Backend> backend = bus->UsbBackend();
    std::vector<std::pair<plat::usb::DeviceInfo, bool>> listed;
    for (int i = 0; i < plat::identity::kInterfaceCount; ++i) {
        for (auto& info : backend->List(plat::identity::DriverInterface(i))) {
            listed.emplace_back(std::move(info), false);
        }
    }
    for (auto& info : backend->List(plat::hid::InterfaceClass())) {
        listed.emplace_back(std::move(info), true);
    }
    for (const auto& [info, hid] : listed) {
        // Makes repeated calls harmless, and gives a device listed under two interface classes a
        // single node, because the first one is in live_ by the time the second is looked at.
        if (ByPath(info.path) != nullptr) {
            continue;
        }
        // Runs without m_, which ByPath and the interposed calls need. A device that gives null is
        // skipped and tried again at the next Sync.
        if (std::shared_ptr<MockNode> n = Enumerate(info, hid)) {
            std::lock_guard<std::mutex> lock(m_);
            live_.push_back(n);
            byNode_[n->devNode] = n;
        }
    }
}

// Opens the emulator's link, names the node and adds it to the testbed. Called from Sync with
// syncM_ held, which is what protects bus_ and the two number counters.
std::shared_ptr<MockNode> UsbfsMock::Enumerate(const plat::usb::DeviceInfo& info, bool hid) {
    auto n = std::make_shared<MockNode>();
    n->owner = this;
    n->hid = hid;
    n->emuPath = info.path;
    int port = 0;
    if (hid) {
        for (const emu::Wheel& w : bus_->Wheels()) {
            if (w.Path() == info.path) {
                n->wheel = w;
            }
        }
        n->hidLink = bus_->HidBackend()->Open(info.path);
        if (!n->wheel.Valid() || n->hidLink == nullptr) {
            return nullptr;  // another maker's HID interface: not a wheel's
        }
        // Wheels get made-up ports from 100 and USB devices that are not cameras from 200, to keep
        // their sysfs directories apart from the cameras' own ports.
        port = 100 + nextHidraw_;
        n->reportDescriptor =
            ReportDescriptor(n->hidLink->InputReportLength(), n->hidLink->OutputReportLength());
    } else {
        for (const emu::Camera& c : bus_->Cameras()) {
            if (c.Path() == info.path) {
                n->cam = c;
                port = c.Port();
            }
        }
        n->usb = bus_->UsbBackend()->Open(info.path);
        if (n->usb == nullptr) {
            return nullptr;
        }
        if (n->cam.Valid()) {
            // Kept for USBDEVFS_RESET, which compares it with the firmware running then to decide
            // whether the device comes back as a new one.
            n->firmware = n->cam.RunningFirmware();
        } else {
            port = 200 + nextDevnum_;
        }
    }
    n->handler = umockdev_ioctl_base_new();
    // Passes a raw pointer without a reference; retired_ keeps the node alive for as long as the
    // testbed may still use the handler.
    g_signal_connect(n->handler, "handle-ioctl", G_CALLBACK(OnIoctl), n.get());
    g_signal_connect(n->handler, "handle-write", G_CALLBACK(OnWrite), n.get());
    std::string portDir = kUsbRoot;
    portDir.append("/1-").append(std::to_string(port));
    char text[64];
    std::string record;
    if (hid) {
        // Numbers are not reused, so a replugged wheel gets a new node name, and descriptors open
        // on the old name still lead to the old node.
        const int index = nextHidraw_++;
        n->devNode = "/dev/hidraw" + std::to_string(index);
        // The kernel's naming of HID devices: ids 1234 and 0F01 with index 0 give
        // "0003:1234:0F01.0001". HID_ID below holds the same ids with eight digits each.
        std::snprintf(text, sizeof text, "0003:%04X:%04X.%04X", info.vid, info.pid, index + 1);
        const std::string parent = portDir + "/1-" + std::to_string(port) + ":1.0/" + text;
        n->sysPath = parent;
        char id[64];
        std::snprintf(id, sizeof id, "0003:%08X:%08X", info.vid, info.pid);
        // Two records in one string, separated by an empty line: the HID device, and below it the
        // hidraw node that has the device file.
        record = "P: " + parent.substr(4) + "\nE: SUBSYSTEM=hid\nE: HID_ID=" + id +
                 "\nE: HID_PHYS=usb-0000:00:14.0-" + std::to_string(port) + "/input0\n\n" +
                 "P: " + parent.substr(4) + "/hidraw/hidraw" + std::to_string(index) +
                 "\nN: hidraw" + std::to_string(index) +
                 "\nE: SUBSYSTEM=hidraw\nE: DEVNAME=/dev/hidraw" + std::to_string(index) + "\n";
    } else {
        const int devnum = nextDevnum_++;
        // usbfs names are padded to three digits: device 7 becomes bus/usb/001/007.
        std::snprintf(text, sizeof text, "bus/usb/001/%03d", devnum);
        n->devNode = std::string("/dev/") + text;
        n->sysPath = portDir;
        const bool super = n->usb->LinkSpeed() == plat::usb::Speed::Super;
        // A link that reports no packet size gets 64, so that the endpoint descriptor does not
        // carry a zero.
        const uint32_t packet = n->usb->BulkMaxPacket() != 0 ? n->usb->BulkMaxPacket() : 64;
        char num[8];
        std::snprintf(num, sizeof num, "%03d", devnum);
        record = "P: " + portDir.substr(4) + "\nN: " + text +
                 "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: BUSNUM=001\nE: DEVNUM=" + num +
                 "\nE: DEVNAME=" + n->devNode + "\nA: busnum=1\nA: devnum=" +
                 std::to_string(devnum) + "\nA: bConfigurationValue=1\nA: speed=" +
                 (super ? "5000" : "480") +
                 "\nH: descriptors=" + Hex(Descriptors(info.vid, info.pid, super, packet)) + "\n";
    }
    GError* e = nullptr;
    // The handler is attached first, so the node can answer by the time the record makes the
    // device visible. If attaching fails the record is not added, and `e` holds a single error.
    if (!umockdev_testbed_attach_ioctl(Tb(testbed_), n->devNode.c_str(), n->handler, &e) ||
        !umockdev_testbed_add_from_string(Tb(testbed_), record.c_str(), &e)) {
        std::fprintf(stderr, "usbfs mock: %s\n", e != nullptr ? e->message : "?");
        if (e != nullptr) {
            g_error_free(e);
        }
        return nullptr;
    }
    return n;
}

// Must be called without m_, which it locks. The node moves to retired_ instead of being freed,
// because open descriptors may still reap from it.
void UsbfsMock::Retire(const std::shared_ptr<MockNode>& n) {
    // Comes first, so that calls on open descriptors already fail when the removal is announced.
    n->gone.store(true);
    // Sent while the device is still in the testbed, as the event refers to its sysfs path.
    umockdev_testbed_uevent(Tb(testbed_), n->sysPath.c_str(), "remove");
    umockdev_testbed_remove_device(Tb(testbed_), n->sysPath.c_str());
    {
        std::lock_guard<std::mutex> lock(m_);
        retired_.push_back(n);
    }
    // Lets threads blocked in Poll look again and report the error state.
    Wake();
}

std::string UsbfsMock::NodeOf(const std::string& emuPath) {
    std::shared_ptr<MockNode> n = ByPath(emuPath);
    return n != nullptr ? n->devNode : std::string();
}

void UsbfsMock::DenyOpen(const std::string& emuPath, bool deny) {
    // The refusal is tied to the current node name. A camera that enumerates again gets a new
    // number and can be opened unless denied afresh.
    const std::string node = NodeOf(emuPath);
    std::lock_guard<std::mutex> lock(m_);
    if (deny) {
        denied_.insert(node);
    } else {
        denied_.erase(node);
    }
}

void UsbfsMock::SetClaimedElsewhere(const std::string& emuPath, bool claimed) {
    if (std::shared_ptr<MockNode> n = ByPath(emuPath)) {
        // Holds for this enumeration; a node created later starts unclaimed. A path that is not
        // live is ignored.
        n->claimedElsewhere.store(claimed);
    }
}

void UsbfsMock::BindKernelDriver(const std::string& emuPath) {
    if (std::shared_ptr<MockNode> n = ByPath(emuPath)) {
        // Stays bound until a client detaches it with USBDEVFS_DISCONNECT.
        n->driverBound.store(true);
    }
}

int UsbfsMock::Detaches() const { return detaches_.load(); }
int UsbfsMock::Discards() const { return discards_.load(); }
int UsbfsMock::Renumerations() const { return renumerations_.load(); }

bool UsbfsMock::Denied(const char* path) {
    std::lock_guard<std::mutex> lock(m_);
    return denied_.count(path) != 0;
}

void UsbfsMock::NoteOpen(int fd, const char* path) {
    // Compares the 13 characters of the prefix. Other files, hidraw nodes included, are not
    // recorded and get the ordinary poll.
    if (std::strncmp(path, "/dev/bus/usb/", 13) != 0) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_);
    fds_[fd] = path;
}

void UsbfsMock::NoteClose(int fd) {
    std::lock_guard<std::mutex> lock(m_);
    // The system reuses descriptor numbers, so a stale entry would make a later file look like a
    // usbfs node.
    fds_.erase(fd);
}

// Answers for usbfs descriptors from the state of their nodes and leaves the others to the real
// poll, joined with wakeFd_ so that a change in a node ends the wait.
int UsbfsMock::Poll(pollfd* fds, unsigned long n, int timeout) {
    std::vector<std::pair<unsigned long, std::shared_ptr<MockNode>>> usb;
    {
        std::lock_guard<std::mutex> lock(m_);
        for (unsigned long i = 0; i < n; ++i) {
            // Two steps: descriptor to path, path to node. byNode_ keeps retired nodes, so a
            // descriptor opened before an unplug still finds its own. The shared pointers hold the
            // nodes through the wait, which runs without m_.
            auto f = fds_.find(fds[i].fd);
            if (f == fds_.end()) {
                continue;
            }
            auto node = byNode_.find(f->second);
            if (node != byNode_.end()) {
                usb.emplace_back(i, node->second);
            }
        }
    }
    if (usb.empty()) {
        return RealPoll()(fds, n, timeout);
    }
    // A usbfs node is writable while a URB can be reaped, and in error once the device is gone.
    auto state = [&](unsigned long i, MockNode& node) -> short {
        if (node.gone.load()) {
            return POLLERR | POLLHUP;
        }
        return node.Reapable() ? static_cast<short>(fds[i].events & POLLOUT) : 0;
    };
    // If a node is ready already, the real poll below runs with a timeout of 0: it does not wait,
    // but still collects the state of the other descriptors.
    bool ready = false;
    for (auto& [i, node] : usb) {
        ready = ready || state(i, *node) != 0;
    }
    std::vector<pollfd> copy(fds, fds + n);
    for (auto& [i, node] : usb) {
        // poll skips negative descriptors and sets their revents to 0. The position stays, so
        // indexes still match the caller's array.
        copy[i].fd = -1;
    }
    // Goes to index n, just behind the caller's entries, hence n + 1 below.
    copy.push_back(pollfd{wakeFd_, POLLIN, 0});
    const int r = RealPoll()(copy.data(), n + 1, ready ? 0 : timeout);
    if (r < 0) {
        return r;
    }
    if ((copy[n].revents & POLLIN) != 0) {
        uint64_t v = 0;
        // One read sets the eventfd back to zero, however many wakes have added up; otherwise the
        // next poll would return at once.
        [[maybe_unused]] ssize_t got = ::read(wakeFd_, &v, sizeof v);
    }
    int count = 0;
    for (unsigned long i = 0; i < n; ++i) {
        fds[i].revents = copy[i].revents;
    }
    for (auto& [i, node] : usb) {
        // Worked out again after the wait, as that is when it may have changed. The wake-up is
        // shared, so a result of 0 can mean that another node was concerned and not that the
        // timeout ran out.
        fds[i].revents = state(i, *node);
    }
    for (unsigned long i = 0; i < n; ++i) {
        // poll returns the number of entries with something to report, not the number of events.
        // The wake entry is left out, since the caller does not know of it.
        count += fds[i].revents != 0 ? 1 : 0;
    }
    return count;
}

}  // namespace kyrtest

// ---------------------------------------------------------------------------------------------
// The interposed system calls (exported from the test program, so that libusb's calls land here
// before umockdev's preload).

extern "C" {

int poll(pollfd* fds, nfds_t n, int timeout) {
    // Read once into a local, so the check and the call use the same pointer even if the mock is
    // being taken down.
    kyrtest::UsbfsMock* m = kyrtest::g_mock.load();
    if (m == nullptr) {
        return kyrtest::RealPoll()(fds, n, timeout);
    }
    return m->Poll(fds, n, timeout);
}

// Records successful opens and passes the descriptor through. A failed one is returned without
// touching the mock, which leaves errno as the real call set it.
static int OpenNoted(const char* path, int fd) {
    if (kyrtest::UsbfsMock* m = kyrtest::g_mock.load(); m != nullptr && fd >= 0 && path != nullptr) {
        m->NoteOpen(fd, path);
    }
    return fd;
}

static bool Refused(const char* path) {
    kyrtest::UsbfsMock* m = kyrtest::g_mock.load();
    if (m != nullptr && path != nullptr && m->Denied(path)) {
        // What a missing permission on the node looks like. Checked before the real open, so no
        // descriptor is created that would have to be closed.
        errno = EACCES;
        return true;
    }
    return false;
}

int open(const char* path, int flags, ...) {
    static const kyrtest::OpenFn next = kyrtest::Next<kyrtest::OpenFn>("open");
    mode_t mode = 0;
    // The third argument exists only with these flags, and reading it otherwise is undefined.
    // O_TMPFILE consists of several bits, one of them shared with O_DIRECTORY, so the whole mask
    // is compared.
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list ap;
        va_start(ap, flags);
        mode = va_arg(ap, mode_t);
        va_end(ap);
    }
    if (Refused(path)) {
        return -1;
    }
    return OpenNoted(path, next(path, flags, mode));
}

// The entry point glibc uses for open without a mode in fortified builds. Without it such calls
// would get round both the refusal and the recording.
int __open_2(const char* path, int flags) {
    static const kyrtest::Open2Fn next = kyrtest::Next<kyrtest::Open2Fn>("__open_2");
    if (Refused(path)) {
        return -1;
    }
    return OpenNoted(path, next(path, flags));
}

int close(int fd) {
    static const kyrtest::CloseFn next = kyrtest::Next<kyrtest::CloseFn>("close");
    if (kyrtest::UsbfsMock* m = kyrtest::g_mock.load()) {
        // Before the real close: once the number is free, another thread's open could receive and
        // record it, and forgetting it afterwards would erase the new entry.
        m->NoteClose(fd);
    }
    return next(fd);
}

}  // extern "C"
