// The hidraw backend.
#include "platform/hid/hidraw.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

#include "platform/identity/products.h"
#include "platform/os/clock.h"

namespace plat::hid {
namespace {

constexpr char kClassDir[] = "/sys/class/hidraw";
constexpr char kNodePrefix[] = "/dev/hidraw";
// How long a report may wait for the interface to take it, in scaled ms.
constexpr uint32_t kReportTimeoutMs = 1000;

// The value of `name=` in a uevent file, or empty.
std::string UeventValue(const std::string& file, const std::string& name) {
    // A file that cannot be opened yields no lines, so it gives the same empty result as a missing
    // name.
    std::ifstream in(file);
    std::string line;
    const std::string prefix = name + "=";
    while (std::getline(in, line)) {
        if (line.rfind(prefix, 0) == 0) {
            return line.substr(prefix.size());
        }
    }
    return {};
}

// HID_ID is "bus:vendor:product" in hexadecimal ("0003:00003C7E:00007F01").
bool ParseHidId(const std::string& id, uint32_t* bus, uint32_t* vid, uint32_t* pid) {
    unsigned b = 0, v = 0, p = 0;
    // The example above gives bus 3, vendor 0x3C7E and product 0x7F01. With fewer than three
    // fields the outputs are left untouched.
    if (std::sscanf(id.c_str(), "%x:%x:%x", &b, &v, &p) != 3) {
        return false;
    }
    *bus = b;
    *vid = v;
    *pid = p;
    return true;
}

Error FromErrno(int e) {
    return e == ENODEV || e == ESHUTDOWN || e == ENXIO ? Error::Removed : Error::Failed;
}

int RealMs(uint32_t scaledMs) {
    // Rounded up so that a wait below one real millisecond does not become a poll that returns at
    // once. The clamp keeps the count within int and above the negative values that poll takes as
    // "wait for ever".
    const auto real = std::chrono::ceil<std::chrono::milliseconds>(RealDuration(scaledMs));
    return static_cast<int>(std::clamp<int64_t>(real.count(), 0, 1 << 30));
}

// One open device node. It owns the descriptor from construction to destruction; the ids and
// report lengths are those read at opening, so they can still be asked for after the wheel is
// unplugged.
class HidrawLink final : public Link {
public:
    HidrawLink(int fd, uint16_t vid, uint16_t pid, ReportLengths lengths)
        : fd_(fd), vid_(vid), pid_(pid), lengths_(lengths) {}
    ~HidrawLink() override { ::close(fd_); }
    HidrawLink(const HidrawLink&) = delete;
    HidrawLink& operator=(const HidrawLink&) = delete;

    uint16_t VendorId() const override { return vid_; }
    uint16_t ProductId() const override { return pid_; }
    uint16_t InputReportLength() const override { return lengths_.input; }
    uint16_t OutputReportLength() const override { return lengths_.output; }

    Error SetOutputReport(const uint8_t* buf, uint32_t len) override {
        if (buf == nullptr || len == 0) {
            return Error::Failed;
        }
        // The node is opened non-blocking, so the waiting happens here and not in write.
        const Error ready = Ready(POLLOUT);
        if (ready != Error::None) {
            return ready;
        }
        const ssize_t n = ::write(fd_, buf, len);
        if (n < 0) {
            return FromErrno(errno);
        }
        // A report has to go out whole; a partial write counts as a failure.
        return static_cast<uint32_t>(n) == len ? Error::None : Error::Failed;
    }

    Error GetInputReport(uint8_t* buf, uint32_t len) override {
        // The ioctl's size field holds 14 bits.
        if (buf == nullptr || len == 0 || len >= (1u << 14)) {
            return Error::Failed;
        }
        // No events are asked for, so this only looks for a hang-up and returns without waiting.
        const Error ready = Ready(0);
        if (ready != Error::None) {
            return ready;
        }
        const int n = ::ioctl(fd_, HIDIOCGINPUT(len), buf);
        if (n < 0) {
            return FromErrno(errno);
        }
        // The kernel may return a shorter report than was asked for. With len 17 and n 9, bytes 9
        // to 16 are zeroed, so the caller does not read stale data there.
        if (static_cast<uint32_t>(n) < len) {
            std::memset(buf + n, 0, len - static_cast<uint32_t>(n));
        }
        return Error::None;
    }

private:
    // A removed interface shows as a hang-up on its node; `events` also waits (up to the report
    // time-out) until the node can take a report.
    Error Ready(short events) {
        pollfd p{fd_, events, 0};
        const int r = ::poll(&p, 1, events != 0 ? RealMs(kReportTimeoutMs) : 0);
        if (r < 0) {
            return FromErrno(errno);
        }
        // poll reports these three without being asked. They are tested before the requested
        // events because a removed node may show both, and removal has to win.
        if ((p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
            return Error::Removed;
        }
        if (events != 0 && (p.revents & events) == 0) {
            return Error::Failed;  // timed out
        }
        return Error::None;
    }

    const int fd_;
    const uint16_t vid_;
    const uint16_t pid_;
    const ReportLengths lengths_;
};

class HidrawBackend final : public Backend {
public:
    std::string Name() const override { return "hidraw"; }

    std::unique_ptr<Link> Open(const std::string& path) override {
        // Accepts only hidraw node paths; refusing ".." keeps the prefix meaningful, since
        // "/dev/hidraw/../x" would also begin with it.
        if (path.rfind(kNodePrefix, 0) != 0 || path.find("..") != std::string::npos) {
            return nullptr;
        }
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) {
            // Only a permission problem is reported, as the user can cure it; other failures, such
            // as a node that has gone, just return null.
            if (errno == EACCES || errno == EPERM) {
                usb::ReportAccessProblem(
                    path, "kyr: no permission to open the filter wheel at " + path +
                              ": the udev rules (" KYR_UDEV_RULES_NAME
                              ") are not installed, or the wheel was plugged in before they "
                              "were; install them and plug the wheel in again\n");
            }
            return nullptr;
        }
        hidraw_devinfo info{};
        int size = 0;
        // No link owns fd yet, so each failure from here on has to close it. The upper bound on
        // size is the capacity of desc.value, which the next ioctl fills.
        if (::ioctl(fd, HIDIOCGRAWINFO, &info) < 0 || ::ioctl(fd, HIDIOCGRDESCSIZE, &size) < 0 ||
            size < 0 || size > HID_MAX_DESCRIPTOR_SIZE) {
            ::close(fd);
            return nullptr;
        }
        hidraw_report_descriptor desc{};
        // The kernel reads this field to know how many bytes to copy, so it has to be set before
        // the call.
        desc.size = static_cast<uint32_t>(size);
        if (::ioctl(fd, HIDIOCGRDESC, &desc) < 0) {
            ::close(fd);
            return nullptr;
        }
        const ReportLengths lengths = ParseReportLengths(desc.value, desc.size);
        // The link takes over fd. The kernel's id fields are signed 16-bit, and the casts restore
        // ids above 0x7FFF.
        return std::make_unique<HidrawLink>(fd, static_cast<uint16_t>(info.vendor),
                                            static_cast<uint16_t>(info.product), lengths);
    }
};

}  // namespace

std::vector<usb::DeviceInfo> ListHidraw() {
    std::vector<usb::DeviceInfo> out;
    DIR* dir = ::opendir(kClassDir);
    if (dir == nullptr) {
        return out;
    }
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name.rfind("hidraw", 0) != 0) {
            continue;
        }
        const std::string base = std::string(kClassDir) + "/" + name;
        // The HID device is the interface's parent ("device"), two levels above its own
        // directory ("<hid device>/hidraw/hidrawN").
        std::string parent = base + "/device";
        // When the direct "device" entry gives no readable uevent, the class entry's link is
        // resolved and the parent is reached by climbing two levels from the real directory.
        if (::access((parent + "/uevent").c_str(), R_OK) != 0) {
            char* real = ::realpath(base.c_str(), nullptr);
            parent = real != nullptr ? std::string(real) + "/../.." : std::string();
            std::free(real);
        }
        uint32_t bus = 0, vid = 0, pid = 0;
        if (!ParseHidId(UeventValue(parent + "/uevent", "HID_ID"), &bus, &vid, &pid) ||
            vid != identity::kVendorId || !identity::IsWheelPid(pid)) {
            continue;
        }
        std::string node = UeventValue(base + "/uevent", "DEVNAME");
        // A DEVNAME of "hidraw3" becomes "/dev/hidraw3"; without one, the digits after the six
        // letters of "hidraw" give the same path.
        node = node.empty() ? std::string(kNodePrefix) + name.substr(6) : "/dev/" + node;
        usb::DeviceInfo info;
        info.path = node;
        info.location = UeventValue(parent + "/uevent", "HID_PHYS");
        if (info.location.empty()) {
            info.location = node;
        }
        info.vid = static_cast<uint16_t>(vid);
        info.pid = static_cast<uint16_t>(pid);
        out.push_back(std::move(info));
    }
    ::closedir(dir);
    // readdir promises no order, so sorting makes the listing repeatable. Paths compare as text:
    // hidraw10 comes before hidraw2.
    std::sort(out.begin(), out.end(),
              [](const usb::DeviceInfo& a, const usb::DeviceInfo& b) { return a.path < b.path; });
    return out;
}

std::shared_ptr<Backend> MakeHidrawBackend() {
    return std::make_shared<HidrawBackend>();
}

// Walks the descriptor item by item, keeping the current size, count and report id, and adds size
// times count to that id's total at each input or output item. Size 8 and count 16 make 128 bits,
// hence 16 bytes plus the id byte: 17.
ReportLengths ParseReportLengths(const uint8_t* desc, size_t len) {
    struct Globals {
        uint32_t size = 0;
        uint32_t count = 0;
        uint8_t id = 0;
    };
    Globals g;
    std::vector<Globals> stack;
    std::map<uint8_t, uint64_t> bits[2];  // input, output: bits per report id
    size_t i = 0;
    while (desc != nullptr && i < len) {
        const uint8_t prefix = desc[i];
        if (prefix == 0xFE) {  // long item: size, tag, data
            if (i + 1 >= len) {
                break;
            }
            // Three bytes for prefix, size and tag, then the data: a size of 5 moves on by 8.
            i += 3 + size_t{desc[i + 1]};
            continue;
        }
        // The two low bits code the data length as 0, 1, 2 or 4 bytes, so code 3 means 4.
        const size_t n = (prefix & 3) == 3 ? 4 : (prefix & 3);
        // A cut-off item ends the walk; the totals gathered so far still count.
        if (i + 1 + n > len) {
            break;
        }
        uint32_t value = 0;
        for (size_t k = 0; k < n; ++k) {
            // Data is little-endian: bytes 0x00 0x01 give 256.
            value |= uint32_t{desc[i + 1 + k]} << (8 * k);
        }
        // The mask drops the length bits, so 0x75 and 0x76 both count as report size.
        switch (prefix & 0xFC) {
            case 0x74: g.size = value; break;                          // report size
            case 0x94: g.count = value; break;                         // report count
            case 0x84: g.id = static_cast<uint8_t>(value); break;      // report id
            case 0xA4: stack.push_back(g); break;                      // push
            case 0xB4:                                                 // pop
                // A pop without a matching push is ignored and the current state stays.
                if (!stack.empty()) {
                    g = stack.back();
                    stack.pop_back();
                }
                break;
            // Added up, not replaced, because several items with one id share a report. The 64-bit
            // product cannot overflow from two 32-bit factors.
            case 0x80: bits[0][g.id] += uint64_t{g.size} * g.count; break;  // input
            case 0x90: bits[1][g.id] += uint64_t{g.size} * g.count; break;  // output
            default: break;
        }
        i += 1 + n;
    }
    auto longest = [](const std::map<uint8_t, uint64_t>& m) -> uint16_t {
        uint64_t best = 0;
        for (const auto& [id, b] : m) {
            // Rounds bits up to whole bytes and adds the id byte: 12 bits give 2 + 1 = 3. An empty
            // map skips this and leaves zero.
            best = std::max(best, (b + 7) / 8 + 1);
        }
        return static_cast<uint16_t>(std::min<uint64_t>(best, 0xFFFF));
    };
    return ReportLengths{longest(bits[0]), longest(bits[1])};
}

}  // namespace plat::hid
