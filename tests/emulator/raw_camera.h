// A camera opened through platform/usb and spoken to in raw vendor requests, as a driver would.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "emulator/emulator.h"
#include "platform/identity/products.h"
#include "platform/os/sync.h"
#include "platform/usb/usb.h"

namespace emutest {

using plat::usb::Direction;

class RawCamera {
public:
    // Opens the index-th device of the camera's interface class.
    explicit RawCamera(const emu::Camera& cam, int index = 0)
        : dev_(plat::identity::DriverInterface(
              plat::identity::CameraByPid(cam.Model().pid)->iface)) {
        opened_ = dev_.Open(index);
    }
    bool Opened() const { return opened_; }
    plat::usb::Device& Dev() { return dev_; }

    bool Out(uint8_t req, uint16_t value = 0, uint16_t index = 0, std::vector<uint8_t> data = {}) {
        uint32_t len = static_cast<uint32_t>(data.size());
        return dev_.ControlTransfer(Direction::Out, req, value, index,
                                    data.empty() ? nullptr : data.data(), &len, 500);
    }
    // Empty on failure.
    std::vector<uint8_t> In(uint8_t req, uint16_t value, uint16_t index, uint32_t len) {
        std::vector<uint8_t> buf(len);
        uint32_t n = len;
        if (!dev_.ControlTransfer(Direction::In, req, value, index, buf.data(), &n, 500)) {
            return {};
        }
        buf.resize(n);
        return buf;
    }
    bool Fpga(uint16_t reg, uint8_t value) { return Out(0xBD, reg, value); }
    int FpgaRead(uint16_t reg) {
        std::vector<uint8_t> b = In(0xBC, reg, 0, 1);
        return b.size() == 1 ? b[0] : -1;
    }
    // A multi-byte FPGA value, low byte first, under the latch.
    void FpgaGroup(uint16_t reg, uint32_t value, int bytes) {
        Fpga(1, 1);
        for (int i = 0; i < bytes; ++i) {
            Fpga(static_cast<uint16_t>(reg + i), static_cast<uint8_t>(value >> (8 * i)));
        }
        Fpga(1, 0);
    }
    bool Sensor8(uint16_t reg, uint8_t value) { return Out(0xB6, reg, value); }
    bool Sensor16(uint16_t reg, uint16_t value) { return Out(0xA6, reg, value); }

    // Programs an FPGA window of w x h at 8 or 16 bits and starts streaming (Fluv register map:
    // sensor out of standby, FPGA run bit cleared).
    void StartFluvWindow(int w, int h, bool b16, int sensorX = 0, int sensorY = 0) {
        Fpga(0, 0x30);  // stopped, bit 5 set
        Fpga(10, b16 ? 0x11 : 0x01);
        FpgaGroup(2, 0, 2);
        FpgaGroup(6, 9, 2);
        FpgaGroup(4, static_cast<uint32_t>(w), 2);
        FpgaGroup(8, static_cast<uint32_t>(h), 2);
        Sensor8(0x3040, static_cast<uint8_t>(sensorX));
        Sensor8(0x3041, static_cast<uint8_t>(sensorX >> 8));
        Sensor8(0x303C, static_cast<uint8_t>(sensorY));
        Sensor8(0x303D, static_cast<uint8_t>(sensorY >> 8));
        Out(0xA9);
        Sensor8(0x3000, 0);
        Fpga(0, 0x20);  // run
    }

private:
    plat::usb::Device dev_;
    bool opened_ = false;
};

// Queued reads on the bulk-in endpoint.
struct Read {
    explicit Read(uint32_t len) : buf(len, 0xEE) { ov.event = &event; }
    plat::Event event;
    plat::usb::Overlapped ov;
    std::vector<uint8_t> buf;
    plat::usb::XferContext ctx = nullptr;
    bool Begin(plat::usb::BulkInEndpoint* ep) {
        ctx = ep->BeginRead(buf.data(), static_cast<uint32_t>(buf.size()), &ov);
        return ctx != nullptr;
    }
    // Bytes received, or -1 when the read failed or did not end within timeoutMs.
    int Finish(plat::usb::BulkInEndpoint* ep, uint32_t timeoutMs) {
        if (!ep->WaitRead(&ov, timeoutMs)) {
            return -1;
        }
        uint32_t n = static_cast<uint32_t>(buf.size());
        return ep->FinishRead(buf.data(), &n, &ov, ctx) ? static_cast<int>(n) : -1;
    }
};

// Wait for something that must come (returns as soon as it does); generous so that a loaded
// machine does not fail a test.
inline constexpr uint32_t kArriveMs = 60000;

inline uint16_t Word(const std::vector<uint8_t>& b, size_t i) {
    return static_cast<uint16_t>(b[2 * i] | b[2 * i + 1] << 8);
}

}  // namespace emutest
