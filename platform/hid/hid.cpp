// HID services over a run-time backend.
#include "platform/hid/hid.h"

#include "platform/usb/backend_loader.h"

namespace plat::hid {
namespace {

std::mutex g_backendLock;
std::shared_ptr<Backend> g_backend;

}  // namespace

const usb::Guid& InterfaceClass() {
    // Our own made-up id for the HID interface class; it only has to be the same for the
    // backend and the callers.
    static const usb::Guid kHid{
        0x6B79A1D0u, 0x4C2Eu, 0x4A8Fu, {0x9E, 0x31, 0x5D, 0x07, 0xC4, 0x48, 0x1B, 0xA2}};
    return kHid;
}

void SetBackend(std::shared_ptr<Backend> backend) {
    detail::NoteBackendSet();
    std::lock_guard<std::mutex> lock(g_backendLock);
    g_backend = std::move(backend);
}

std::shared_ptr<Backend> GetBackend() {
    // Runs before the lock is taken: a loader that installs its backend through SetBackend needs
    // the same mutex, which is not recursive.
    detail::EnsureBackendLoaded();
    std::lock_guard<std::mutex> lock(g_backendLock);
    // The caller gets its own reference, so a backend replaced meanwhile lives until that caller
    // lets go.
    return g_backend;
}

bool Device::Open(const std::string& path) {
    // Fetched before m_ is locked, so the backend lock and the device lock are never held
    // together.
    std::shared_ptr<Backend> backend = GetBackend();
    std::lock_guard<std::mutex> lock(m_);
    // The old link goes first, so a failed Open leaves the device closed and not on its former
    // path.
    link_.reset();
    std::unique_ptr<Link> link = backend != nullptr ? backend->Open(path) : nullptr;
    if (link == nullptr) {
        last_ = Error::Failed;
        return false;
    }
    link_ = std::move(link);
    last_ = Error::None;
    return true;
}

void Device::Close() {
    std::lock_guard<std::mutex> lock(m_);
    // last_ stays as it was, so the error of an earlier call can still be read after closing.
    link_.reset();
}

bool Device::IsOpen() const {
    std::lock_guard<std::mutex> lock(m_);
    return link_ != nullptr;
}

bool Device::GetAttributes(uint16_t* vid, uint16_t* pid) {
    std::lock_guard<std::mutex> lock(m_);
    if (link_ == nullptr || vid == nullptr || pid == nullptr) {
        last_ = Error::Failed;
        return false;
    }
    *vid = link_->VendorId();
    *pid = link_->ProductId();
    last_ = Error::None;
    return true;
}

bool Device::GetReportLengths(uint16_t* inputLen, uint16_t* outputLen) {
    std::lock_guard<std::mutex> lock(m_);
    if (link_ == nullptr || inputLen == nullptr || outputLen == nullptr) {
        last_ = Error::Failed;
        return false;
    }
    *inputLen = link_->InputReportLength();
    *outputLen = link_->OutputReportLength();
    last_ = Error::None;
    return true;
}

bool Device::SetOutputReport(const uint8_t* buf, uint32_t len) {
    std::lock_guard<std::mutex> lock(m_);
    if (link_ == nullptr || buf == nullptr || len == 0) {
        last_ = Error::Failed;
        return false;
    }
    // The link's own error is kept, so LastError can tell Removed from Failed where the bool
    // cannot. The link stays in place after either, and IsOpen remains true until Close or another
    // Open.
    last_ = link_->SetOutputReport(buf, len);
    return last_ == Error::None;
}

bool Device::GetInputReport(uint8_t* buf, uint32_t len) {
    // Held for the whole transfer, so a Close on another thread waits and cannot destroy the link
    // in use.
    std::lock_guard<std::mutex> lock(m_);
    if (link_ == nullptr || buf == nullptr || len == 0) {
        last_ = Error::Failed;
        return false;
    }
    last_ = link_->GetInputReport(buf, len);
    return last_ == Error::None;
}

Error Device::LastError() const {
    std::lock_guard<std::mutex> lock(m_);
    return last_;
}

}  // namespace plat::hid
