// USB device library over a run-time backend.
#include "platform/usb/usb.h"

#include <algorithm>
#include <cstring>

#include "platform/os/clock.h"
#include "platform/os/debug_out.h"
#include "platform/usb/backend_loader.h"

namespace plat::usb {
namespace {

// Guards only the g_backend pointer. GetBackend hands out a copy of the shared_ptr, so a caller's
// backend stays alive even if SetBackend replaces it meanwhile.
std::mutex g_backendLock;
std::shared_ptr<Backend> g_backend;

// keys and texts grow together under m, one entry each per problem. keys serves only to spot
// repeats, and nothing is removed while the process runs.
struct Problems {
    std::mutex m;
    std::vector<std::string> keys;
    std::vector<std::string> texts;
};
// The list is built on first use, so a report made during static initialisation still finds it
// constructed.
Problems& AccessProblemList() {
    static Problems p;
    return p;
}

}  // namespace

bool Guid::operator==(const Guid& o) const {
    return d1 == o.d1 && d2 == o.d2 && d3 == o.d3 && std::memcmp(d4, o.d4, sizeof(d4)) == 0;
}

// ---------------------------------------------------------------------------------------------
// BulkRequest

bool BulkRequest::Write(uint32_t offset, const uint8_t* data, uint32_t n) {
    std::lock_guard<std::mutex> lock(m_);
    // The room left is computed by subtraction, after offset is known to be within len_, because
    // offset + n could wrap. With len_ 512 and offset 500, 12 bytes fit and an n of 20 is refused
    // whole, not cut short.
    if (done_ || offset > len_ || n > len_ - offset || (data == nullptr && n != 0)) {
        return false;
    }
    if (n != 0) {
        std::memcpy(buf_ + offset, data, n);
        // Only the first non-empty write is stamped. Zero means that no data has come, so a tick
        // of 0 is stored as 1.
        if (firstDataUs_ == 0) {
            firstDataUs_ = std::max<uint64_t>(GetTickCountUs(), 1);
        }
    }
    return true;
}

void BulkRequest::Complete(bool ok, uint32_t actual, uint32_t error) {
    // The event is signalled under the request's lock: a caller that sees Done() may free the
    // event right after, and must not find it still in use here.
    std::lock_guard<std::mutex> lock(m_);
    // The first completion wins: an abort that meets a normal completion can't change a result the
    // reader may already have taken.
    if (done_) {
        return;
    }
    done_ = true;
    ok_ = ok;
    actual_ = std::min(actual, len_);
    // No Write stamped the request, yet bytes arrived: the backend filled the buffer itself, so
    // the completion time stands in.
    if (firstDataUs_ == 0 && actual_ != 0) {
        firstDataUs_ = std::max<uint64_t>(GetTickCountUs(), 1);
    }
    // The flag and the code are kept consistent: success drops any code passed in, and a failure
    // without a code becomes kErrorFailed, so a failed read never reports kErrorNone.
    error_ = ok ? kErrorNone : (error == kErrorNone ? kErrorFailed : error);
    if (event_ != nullptr) {
        event_->Set();
    }
}

bool BulkRequest::Done() const {
    std::lock_guard<std::mutex> lock(m_);
    return done_;
}

uint64_t BulkRequest::FirstDataUs() const {
    std::lock_guard<std::mutex> lock(m_);
    return firstDataUs_;
}

// Before completion this yields false, 0 bytes and kErrorIoPending. Either pointer may be null.
bool BulkRequest::Result(uint32_t* actual, uint32_t* error) const {
    std::lock_guard<std::mutex> lock(m_);
    if (actual != nullptr) {
        *actual = done_ ? actual_ : 0;
    }
    if (error != nullptr) {
        *error = done_ ? error_ : kErrorIoPending;
    }
    return done_ && ok_;
}

// ---------------------------------------------------------------------------------------------
// Backend

void SetBackend(std::shared_ptr<Backend> backend) {
    detail::NoteBackendSet();
    std::lock_guard<std::mutex> lock(g_backendLock);
    g_backend = std::move(backend);
}

std::shared_ptr<Backend> GetBackend() {
    // Must run before g_backendLock is taken: the mutex is not recursive, so a loader that
    // installs its choice through SetBackend would deadlock.
    detail::EnsureBackendLoaded();
    std::lock_guard<std::mutex> lock(g_backendLock);
    return g_backend;
}

void ReportAccessProblem(const std::string& key, const std::string& text) {
    Problems& p = AccessProblemList();
    {
        std::lock_guard<std::mutex> lock(p.m);
        if (std::find(p.keys.begin(), p.keys.end(), key) != p.keys.end()) {
            return;
        }
        p.keys.push_back(key);
        p.texts.push_back(text);
    }
    // The list lock is already released, so slow debug output doesn't hold up other reporters or
    // AccessProblems.
    DebugOutput(text.c_str());
}

std::vector<std::string> AccessProblems() {
    Problems& p = AccessProblemList();
    std::lock_guard<std::mutex> lock(p.m);
    return p.texts;
}

// ---------------------------------------------------------------------------------------------
// BulkInEndpoint

void BulkInEndpoint::SetTransferSize(uint32_t bytes) {
    std::lock_guard<std::mutex> lock(m_);
    uint32_t packet = link_ != nullptr ? link_->BulkMaxPacket() : 0;
    // Without a link the packet size is unknown, so the size is stored as given and Device::Open
    // rounds it later.
    if (packet == 0) {
        xferSize_ = bytes;
        return;
    }
    // Rounds up in 64 bits, as the sum can pass 32 bits: 1000 bytes with 512-byte packets give
    // (1000 + 511) / 512 = 2 packets, so 1024.
    uint64_t rounded = (static_cast<uint64_t>(bytes) + packet - 1) / packet * packet;
    if (rounded > 0xFFFFFFFFull) {
        // Rounding up would pass 32 bits, so the largest multiple that fits is taken, 4294966784
        // for 512-byte packets.
        rounded = 0xFFFFFFFFull / packet * packet;
    }
    xferSize_ = static_cast<uint32_t>(rounded);
}

uint32_t BulkInEndpoint::TransferSize() const {
    std::lock_guard<std::mutex> lock(m_);
    return xferSize_;
}

uint32_t BulkInEndpoint::MaxPacketSize() const {
    std::lock_guard<std::mutex> lock(m_);
    return link_ != nullptr ? link_->BulkMaxPacket() : 0;
}

XferContext BulkInEndpoint::BeginRead(uint8_t* buf, uint32_t len, Overlapped* ov) {
    std::lock_guard<std::mutex> lock(m_);
    if (ov != nullptr) {
        ov->request.reset();  // a failed begin must not leave an older read to be finished
    }
    if (link_ == nullptr) {
        lastError_ = kErrorDeviceGone;
        return nullptr;
    }
    if (buf == nullptr || len == 0 || ov == nullptr || ov->event == nullptr) {
        lastError_ = kErrorFailed;
        return nullptr;
    }
    auto req = std::make_shared<BulkRequest>(buf, len, ov->event);
    // The request is stored before it is submitted, since the backend may complete it at once.
    // This reference also keeps the returned raw pointer valid until FinishRead or the next
    // BeginRead resets it.
    ov->request = req;
    lastError_ = kErrorIoPending;
    // Submitted with m_ held, so Abort or Device::Close can't come between the link check and the
    // queuing.
    link_->SubmitBulkIn(req);
    return req.get();
}

// Takes no endpoint lock, so another thread can abort the read while this one waits.
bool BulkInEndpoint::WaitRead(Overlapped* ov, uint32_t timeoutMs) {
    if (ov == nullptr || ov->request == nullptr || ov->event == nullptr) {
        return false;
    }
    // The event may be shared by several reads and is auto-reset: a wake-up only means that some
    // read ended, so the request itself decides.
    const std::shared_ptr<BulkRequest> req = ov->request;
    const uint64_t start = GetTickCountUs();
    for (;;) {
        if (req->Done()) {
            return true;
        }
        uint32_t wait = kInfinite;
        if (timeoutMs != kInfinite) {
            // The time left is worked out afresh on each pass, because wake-ups meant for other
            // reads use up part of it: with a timeout of 100 and 30 ms gone, the next wait is 70.
            // A timeout of 0 just polls once.
            uint64_t elapsed = (GetTickCountUs() - start) / 1000u;
            if (elapsed >= timeoutMs) {
                return false;
            }
            wait = static_cast<uint32_t>(timeoutMs - elapsed);
        }
        if (!ov->event->Wait(wait) && timeoutMs != kInfinite) {
            // The read may have completed just as the wait ran out, so the request is asked once
            // more.
            return req->Done();
        }
    }
}

bool BulkInEndpoint::FinishRead(uint8_t* buf, uint32_t* len, Overlapped* ov, XferContext ctx) {
    (void)buf;  // the bytes were received straight into the buffer given to BeginRead
    std::shared_ptr<BulkRequest> req = ov != nullptr ? ov->request : nullptr;
    // ctx must be the request that ov holds now. A null or outdated one fails and leaves the read
    // in ov untouched.
    if (req == nullptr || ctx != req.get()) {
        std::lock_guard<std::mutex> lock(m_);
        lastError_ = kErrorFailed;
        if (len != nullptr) {
            *len = 0;
        }
        return false;
    }
    // A pending read stays in ov, so the caller can wait and finish it later.
    if (!req->Done()) {
        std::lock_guard<std::mutex> lock(m_);
        lastError_ = kErrorIoPending;
        if (len != nullptr) {
            *len = 0;
        }
        return false;
    }
    uint32_t actual = 0;
    uint32_t error = kErrorNone;
    bool ok = req->Result(&actual, &error);
    actual = std::min(actual, req->Length());
    if (len != nullptr) {
        *len = actual;
    }
    // Dropping the request makes a second FinishRead on the same record fail. A failed read also
    // ends here, and *len still gives the bytes that came before the failure.
    ov->request.reset();
    std::lock_guard<std::mutex> lock(m_);
    lastError_ = ok ? kErrorNone : error;
    return ok;
}

bool BulkInEndpoint::Abort() {
    std::lock_guard<std::mutex> lock(m_);
    if (link_ == nullptr) {
        lastError_ = kErrorDeviceGone;
        return false;
    }
    // Runs with m_ held, so no new read is queued during the abort. BulkRequest::Complete takes
    // only the request's own lock, so reads can end meanwhile.
    link_->AbortBulkIn();
    return true;
}

bool BulkInEndpoint::Reset() {
    std::lock_guard<std::mutex> lock(m_);
    if (link_ == nullptr) {
        lastError_ = kErrorDeviceGone;
        return false;
    }
    bool ok = link_->ResetBulkIn();
    if (!ok) {
        lastError_ = link_->Connected() ? kErrorFailed : kErrorDeviceGone;
    }
    return ok;
}

uint32_t BulkInEndpoint::LastError() const {
    std::lock_guard<std::mutex> lock(m_);
    return lastError_;
}

// ---------------------------------------------------------------------------------------------
// Device

Device::Device(const Guid& interfaceClass) : guid_(interfaceClass) {}

Device::~Device() {
    Close();
}

int Device::DeviceCount() {
    std::shared_ptr<Backend> backend = GetBackend();
    std::lock_guard<std::recursive_mutex> lock(m_);
    list_.clear();
    if (backend != nullptr) {
        list_ = backend->List(guid_);
    }
    return static_cast<int>(list_.size());
}

// Whatever was open is closed first, even if this open then fails. The index applies to the fresh
// listing, which may differ from the one DeviceCount counted.
bool Device::Open(int index) {
    std::shared_ptr<Backend> backend = GetBackend();
    std::lock_guard<std::recursive_mutex> lock(m_);
    Close();
    list_.clear();
    if (backend == nullptr) {
        return false;
    }
    list_ = backend->List(guid_);
    if (index < 0 || static_cast<size_t>(index) >= list_.size()) {
        return false;
    }
    std::unique_ptr<DeviceLink> link = backend->Open(list_[static_cast<size_t>(index)].path);
    if (link == nullptr) {
        return false;
    }
    info_ = list_[static_cast<size_t>(index)];
    link_ = std::move(link);
    // Lock order is the device's m_, then the endpoint's, as in Close. The endpoint never takes
    // the device's lock, so the two can't deadlock.
    std::lock_guard<std::mutex> bulkLock(bulk_.m_);
    bulk_.link_ = link_.get();
    bulk_.lastError_ = kErrorNone;
    // The transfer size outlives Close, so it may have been set with no link or for another packet
    // size; it is rounded here as in SetTransferSize.
    if (bulk_.xferSize_ != 0) {
        uint32_t packet = link_->BulkMaxPacket();
        if (packet != 0 && bulk_.xferSize_ % packet != 0) {
            uint64_t rounded =
                (static_cast<uint64_t>(bulk_.xferSize_) + packet - 1) / packet * packet;
            bulk_.xferSize_ = rounded > 0xFFFFFFFFull ? 0xFFFFFFFFu / packet * packet
                                                      : static_cast<uint32_t>(rounded);
        }
    }
    return true;
}

void Device::Close() {
    std::lock_guard<std::recursive_mutex> lock(m_);
    if (link_ == nullptr) {
        return;
    }
    {
        // Pending reads end before the link goes; the endpoint stops using it at once.
        std::lock_guard<std::mutex> bulkLock(bulk_.m_);
        // Abort and detach share one hold of the endpoint lock; otherwise a read could be queued
        // between them on a link about to be destroyed.
        link_->AbortBulkIn();
        bulk_.link_ = nullptr;
    }
    link_.reset();
    info_ = DeviceInfo{};
}

bool Device::IsOpen() const {
    std::lock_guard<std::recursive_mutex> lock(m_);
    return link_ != nullptr;
}

bool Device::Connected() const {
    std::lock_guard<std::recursive_mutex> lock(m_);
    return link_ != nullptr && link_->Connected();
}

uint16_t Device::VendorId() const {
    std::lock_guard<std::recursive_mutex> lock(m_);
    return info_.vid;
}

uint16_t Device::ProductId() const {
    std::lock_guard<std::recursive_mutex> lock(m_);
    return info_.pid;
}

std::string Device::Path() const {
    std::lock_guard<std::recursive_mutex> lock(m_);
    return info_.path;
}

std::string Device::LocationPath() const {
    std::lock_guard<std::recursive_mutex> lock(m_);
    return info_.location;
}

bool Device::ControlTransfer(Direction dir, uint8_t request, uint16_t value, uint16_t index,
                             void* buf, uint32_t* len, uint32_t timeoutMs) {
    // Held for the whole transfer, so control transfers on one Device run one at a time and Close
    // waits for the current one.
    std::lock_guard<std::recursive_mutex> lock(m_);
    uint32_t n = len != nullptr ? *len : 0;
    if (link_ == nullptr || !link_->Connected() || (buf == nullptr && n != 0)) {
        // A refused in request reports 0 bytes, while an out request leaves the caller's length as
        // it was.
        if (len != nullptr && dir == Direction::In) {
            *len = 0;
        }
        return false;
    }
    // Starts at the requested length, so a backend that leaves it alone counts as having moved
    // everything; the result is capped at n.
    uint32_t moved = n;
    bool ok =
        link_->Control(dir, request, value, index, static_cast<uint8_t*>(buf), &moved, timeoutMs);
    if (len != nullptr) {
        *len = std::min(moved, n);
    }
    return ok;
}

bool Device::Reset() {
    std::lock_guard<std::recursive_mutex> lock(m_);
    return link_ != nullptr && link_->ResetDevice();
}

// The link stays in place afterwards even if the device re-enumerates, so the caller has to call
// Open again to get a working one.
bool Device::CyclePort() {
    std::lock_guard<std::recursive_mutex> lock(m_);
    return link_ != nullptr && link_->CyclePort();
}

Speed Device::LinkSpeed() const {
    std::lock_guard<std::recursive_mutex> lock(m_);
    return link_ != nullptr ? link_->LinkSpeed() : Speed::Unknown;
}

}  // namespace plat::usb
