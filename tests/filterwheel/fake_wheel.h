// A scripted HID wheel for the codec tests: the test writes the exact status reply bytes the wheel
// answers, so every decoding case can be stated byte by byte (including replies no real wheel
// sends). Installed as the process's USB and HID backends for the life of a FakeBus.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/hid/hid.h"
#include "platform/identity/products.h"
#include "platform/usb/usb.h"

namespace fakewheel {

using Bytes = std::vector<uint8_t>;

struct FakeWheel {
    std::string path;
    uint16_t vid = plat::identity::kVendorId;
    uint16_t pid = plat::identity::kWheelPids[0];
    uint16_t inputLength = 16;
    uint16_t outputLength = 8;

    mutable std::mutex m;
    bool plugged = true;
    std::array<uint8_t, 14> status{};  // the status reply (byte 0 is set to 1 when sent)
    uint8_t infoByte4 = 0;             // byte 4 of the info reply
    plat::hid::Error setFails = plat::hid::Error::None;
    plat::hid::Error getFails = plat::hid::Error::None;
    std::vector<Bytes> sent;  // every output report, as long as it was sent
    Bytes lastCommand;

    // A status reply: state, error code, the three copies of section 1, its slots, then those of
    // section 2.
    void SetStatus(uint8_t state, uint8_t error, std::array<uint8_t, 3> pos1, uint8_t slots1,
                   std::array<uint8_t, 3> pos2 = {0, 0, 0}, uint8_t slots2 = 0) {
        std::lock_guard<std::mutex> lock(m);
        status = {1, 0, 0, 0, state, error, pos1[0], pos1[1], pos1[2], slots1,
                  pos2[0], pos2[1], pos2[2], slots2};
    }
    void AtRest(uint8_t pos1, uint8_t slots1, uint8_t pos2 = 0, uint8_t slots2 = 0) {
        SetStatus(1, 0, {pos1, pos1, pos1}, slots1, {pos2, pos2, pos2}, slots2);
    }
    std::vector<Bytes> Sent() const {
        std::lock_guard<std::mutex> lock(m);
        return sent;
    }
    void ClearSent() {
        std::lock_guard<std::mutex> lock(m);
        sent.clear();
    }
    // Output reports that are moves (class 1, code 2 or 3).
    std::vector<Bytes> Moves() const {
        std::vector<Bytes> moves;
        for (const Bytes& r : Sent()) {
            if (r.size() > 5 && r[3] == 1 && (r[4] == 2 || r[4] == 3)) {
                moves.push_back(r);
            }
        }
        return moves;
    }
};

class Link : public plat::hid::Link {
public:
    explicit Link(std::shared_ptr<FakeWheel> w) : w_(std::move(w)) {}
    uint16_t VendorId() const override { return w_->vid; }
    uint16_t ProductId() const override { return w_->pid; }
    uint16_t InputReportLength() const override { return w_->inputLength; }
    uint16_t OutputReportLength() const override { return w_->outputLength; }
    plat::hid::Error SetOutputReport(const uint8_t* buf, uint32_t len) override {
        std::lock_guard<std::mutex> lock(w_->m);
        if (!w_->plugged) {
            return plat::hid::Error::Removed;
        }
        if (w_->setFails != plat::hid::Error::None) {
            return w_->setFails;
        }
        w_->sent.emplace_back(buf, buf + len);
        w_->lastCommand = w_->sent.back();
        return plat::hid::Error::None;
    }
    plat::hid::Error GetInputReport(uint8_t* buf, uint32_t len) override {
        std::lock_guard<std::mutex> lock(w_->m);
        if (!w_->plugged) {
            return plat::hid::Error::Removed;
        }
        if (w_->getFails != plat::hid::Error::None) {
            return w_->getFails;
        }
        std::fill(buf, buf + len, 0);
        const Bytes& cmd = w_->lastCommand;
        const bool info = cmd.size() > 4 && cmd[3] == 2 && cmd[4] == 4;
        for (uint32_t i = 0; i < len && i < w_->status.size(); ++i) {
            buf[i] = info ? 0 : w_->status[i];
        }
        buf[0] = 1;
        if (info && len > 4) {
            buf[4] = w_->infoByte4;
        }
        return plat::hid::Error::None;
    }

private:
    std::shared_ptr<FakeWheel> w_;
};

// The HID interfaces listed under the HID class id; usb::Device::Open on them gives a link that
// carries nothing (the wheel library only lists and reads paths through it).
class UsbLink : public plat::usb::DeviceLink {
public:
    explicit UsbLink(plat::usb::DeviceInfo info) : info_(std::move(info)) {}
    plat::usb::DeviceInfo Info() const override { return info_; }
    bool Connected() const override { return true; }
    bool Control(plat::usb::Direction, uint8_t, uint16_t, uint16_t, uint8_t*, uint32_t*,
                 uint32_t) override {
        return false;
    }
    uint32_t BulkMaxPacket() const override { return 512; }
    void SubmitBulkIn(std::shared_ptr<plat::usb::BulkRequest> req) override {
        req->Complete(false, 0, plat::usb::kErrorFailed);
    }
    void AbortBulkIn() override {}
    bool ResetBulkIn() override { return false; }
    bool ResetDevice() override { return false; }
    bool CyclePort() override { return false; }

private:
    plat::usb::DeviceInfo info_;
};

class Bus : public plat::usb::Backend {
public:
    std::shared_ptr<FakeWheel> Plug(const std::string& path) {
        auto w = std::make_shared<FakeWheel>();
        w->path = path;
        std::lock_guard<std::mutex> lock(m_);
        wheels_.push_back(w);
        return w;
    }
    void Unplug(const std::shared_ptr<FakeWheel>& w) {
        {
            std::lock_guard<std::mutex> lock(w->m);
            w->plugged = false;
        }
        std::lock_guard<std::mutex> lock(m_);
        std::erase(wheels_, w);
    }

    std::vector<plat::usb::DeviceInfo> List(const plat::usb::Guid& cls) override {
        std::vector<plat::usb::DeviceInfo> out;
        if (cls != plat::hid::InterfaceClass()) {
            return out;
        }
        std::lock_guard<std::mutex> lock(m_);
        for (const auto& w : wheels_) {
            out.push_back({w->path, w->path, w->vid, w->pid});
        }
        return out;
    }
    std::unique_ptr<plat::usb::DeviceLink> Open(const std::string& path) override {
        auto w = Find(path);
        if (w == nullptr) {
            return nullptr;
        }
        return std::make_unique<UsbLink>(plat::usb::DeviceInfo{w->path, w->path, w->vid, w->pid});
    }

    std::shared_ptr<FakeWheel> Find(const std::string& path) {
        std::lock_guard<std::mutex> lock(m_);
        for (const auto& w : wheels_) {
            if (w->path == path) {
                return w;
            }
        }
        return nullptr;
    }

    struct HidSide : plat::hid::Backend {
        Bus* bus;
        explicit HidSide(Bus* b) : bus(b) {}
        std::unique_ptr<plat::hid::Link> Open(const std::string& path) override {
            auto w = bus->Find(path);
            return w == nullptr ? nullptr : std::make_unique<Link>(w);
        }
    };

private:
    std::mutex m_;
    std::vector<std::shared_ptr<FakeWheel>> wheels_;
};

}  // namespace fakewheel
