// USB device library: the API the camera and filter-wheel libraries program against.
//
// A Device lists the devices of one interface class id, opens one by index and carries vendor
// control transfers; its bulk-in endpoint queues reads that complete asynchronously. What answers
// is a Backend chosen at run time: the one SetBackend gives, else the emulator when KYR_EMULATE is
// set, else the real bus (libusb_backend.h and, for the HID interfaces, hidraw); an explicit null
// backend is an empty bus. Opens are not exclusive within a process.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/os/sync.h"

namespace plat::usb {

// 16-byte interface class id.
struct Guid {
    uint32_t d1 = 0;
    uint16_t d2 = 0;
    uint16_t d3 = 0;
    uint8_t d4[8] = {};
    bool operator==(const Guid& o) const;
    bool operator!=(const Guid& o) const { return !(*this == o); }
};
static_assert(sizeof(Guid) == 16);

enum class Direction : uint8_t { Out = 0, In = 1 };

// Error codes of the bulk-in endpoint (LastError).
inline constexpr uint32_t kErrorNone = 0;
inline constexpr uint32_t kErrorIoPending = 997;    // a read is still pending
inline constexpr uint32_t kErrorAborted = 995;      // the read was aborted
inline constexpr uint32_t kErrorDeviceGone = 1167;  // the device is not connected
inline constexpr uint32_t kErrorFailed = 31;        // any other failure

// The signalling speed of a device's link to its host.
enum class Speed : uint8_t { Unknown = 0, Low, Full, High, Super, SuperPlus };

struct DeviceInfo {
    std::string path;      // unique per plugged device and port
    std::string location;  // the port
    uint16_t vid = 0;
    uint16_t pid = 0;
};

// ---------------------------------------------------------------------------------------------
// Backend side

// One queued bulk-in read. Created by the endpoint, handed to the backend, completed once.
class BulkRequest {
public:
    BulkRequest(uint8_t* buf, uint32_t len, Event* event) : buf_(buf), len_(len), event_(event) {}

    uint8_t* Buffer() const { return buf_; }
    uint32_t Length() const { return len_; }

    // Backend: write bytes into the buffer at offset; refused (false) once the request has
    // completed, so nothing is ever written after an abort. Never writes past Length().
    bool Write(uint32_t offset, const uint8_t* data, uint32_t n);
    // Backend: ends the request with the bytes delivered so far (actual <= Length()); signals the
    // event. Later calls are ignored.
    void Complete(bool ok, uint32_t actual, uint32_t error);

    bool Done() const;
    // Result once Done(): success, bytes received, error code.
    bool Result(uint32_t* actual, uint32_t* error) const;
    // The scaled tick (GetTickCountUs) at which the first bytes came: their first Write, or the
    // completion for a backend that fills the buffer itself. 0 while none came.
    uint64_t FirstDataUs() const;

private:
    mutable std::mutex m_;
    uint8_t* buf_;
    uint32_t len_;
    Event* event_;
    bool done_ = false;
    bool ok_ = false;
    uint32_t actual_ = 0;
    uint32_t error_ = kErrorNone;
    uint64_t firstDataUs_ = 0;
};

// An open connection to one device, made by the backend.
class DeviceLink {
public:
    virtual ~DeviceLink() = default;
    virtual DeviceInfo Info() const = 0;
    virtual bool Connected() const = 0;
    // data/len: for an in request the backend fills up to *len bytes and sets *len to the bytes
    // moved; for an out request it sends *len bytes.
    virtual bool Control(Direction dir, uint8_t request, uint16_t value, uint16_t index,
                         uint8_t* data, uint32_t* len, uint32_t timeoutMs) = 0;
    virtual uint32_t BulkMaxPacket() const = 0;
    // Queues a read; completes it later (or at once on failure).
    virtual void SubmitBulkIn(std::shared_ptr<BulkRequest> req) = 0;
    // Completes every pending read (failed, kErrorAborted) before returning.
    virtual void AbortBulkIn() = 0;
    virtual bool ResetBulkIn() = 0;
    virtual bool ResetDevice() = 0;
    // Port cycle: the device re-enumerates (the link may stop working; open again).
    virtual bool CyclePort() = 0;
    virtual Speed LinkSpeed() const { return Speed::Unknown; }
};

class Backend {
public:
    virtual ~Backend() = default;
    // What answers, for messages ("emulator", "libusb-1.0").
    virtual std::string Name() const { return {}; }
    virtual std::vector<DeviceInfo> List(const Guid& interfaceClass) = 0;
    // Null when no device has that path now.
    virtual std::unique_ptr<DeviceLink> Open(const std::string& path) = 0;
};

// Sets the process-wide backend (null: empty bus).
void SetBackend(std::shared_ptr<Backend> backend);
// The process-wide backend; the first call installs the emulator when KYR_EMULATE is set, else
// the real bus, unless a backend was set before.
std::shared_ptr<Backend> GetBackend();

// Problems that keep a device from being opened and that a person has to solve (no permission on
// its device node, the device in use by another program). A backend reports each once per key (a
// device node, say): the text goes to the debug output then and is kept for AccessProblems.
void ReportAccessProblem(const std::string& key, const std::string& text);
// The texts reported so far, in order.
std::vector<std::string> AccessProblems();

// ---------------------------------------------------------------------------------------------
// Caller side

// Wait record of one queued read, in place of an overlapped record. The caller provides the event
// (auto-reset, non-signalled); the endpoint signals it when the read completes.
struct Overlapped {
    Event* event = nullptr;
    std::shared_ptr<BulkRequest> request;  // set by BeginRead
};

using XferContext = BulkRequest*;  // null: the read was not queued

class BulkInEndpoint {
public:
    // Rounded up to a multiple of the largest packet.
    void SetTransferSize(uint32_t bytes);
    uint32_t TransferSize() const;
    uint32_t MaxPacketSize() const;

    // Queues a read of len bytes into buf; the bytes arrive straight in buf. Null on failure.
    XferContext BeginRead(uint8_t* buf, uint32_t len, Overlapped* ov);
    // True when the read has completed within timeoutMs scaled ms.
    bool WaitRead(Overlapped* ov, uint32_t timeoutMs);
    // Ends the read: true on success; *len = bytes received (never more than requested). A read
    // that has not completed yet fails with LastError() == kErrorIoPending.
    bool FinishRead(uint8_t* buf, uint32_t* len, Overlapped* ov, XferContext ctx);
    // Every pending read ends (fails) before this returns.
    bool Abort();
    bool Reset();
    uint32_t LastError() const;

private:
    friend class Device;
    mutable std::mutex m_;
    DeviceLink* link_ = nullptr;
    uint32_t xferSize_ = 0;
    uint32_t lastError_ = kErrorNone;
};

class Device {
public:
    explicit Device(const Guid& interfaceClass);
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    const Guid& InterfaceClass() const { return guid_; }
    // Lists the devices of the interface class now.
    int DeviceCount();
    // Opens the device at index of the current list (listing again first); closes what was open.
    bool Open(int index);
    void Close();
    bool IsOpen() const;
    // Open and the device still answers on its link (false once it was unplugged or
    // re-enumerated).
    bool Connected() const;

    uint16_t VendorId() const;
    uint16_t ProductId() const;
    std::string Path() const;
    std::string LocationPath() const;

    bool ControlTransfer(Direction dir, uint8_t request, uint16_t value, uint16_t index,
                         void* buf, uint32_t* len, uint32_t timeoutMs);
    // The bulk-in endpoint; calls on it fail while the device is not open.
    BulkInEndpoint* BulkIn() { return &bulk_; }

    bool Reset();
    bool CyclePort();
    // The open device's link speed (Unknown while none is open).
    Speed LinkSpeed() const;

private:
    Guid guid_;
    std::vector<DeviceInfo> list_;
    std::unique_ptr<DeviceLink> link_;
    DeviceInfo info_;
    BulkInEndpoint bulk_;
    mutable std::recursive_mutex m_;
};

}  // namespace plat::usb
