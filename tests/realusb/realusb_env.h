// The program-wide machine of the RealUsb/RealHid tests: one umockdev testbed (mock/usbfs_mock.h) and
// the real backends (libusb-1.0, hidraw) installed as the process's USB and HID layers.
//
// These tests run in the normal and the AddressSanitizer builds, under umockdev's preload
// (umockdev-wrapper, which CTest puts in front of the program); run alone, without it, they skip.
// They are not concurrency suites, so the ThreadSanitizer run leaves them out.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "camera/line_kit.h"
#include "realusb/mock/usbfs_mock.h"

namespace kyrtest {

// The mock of the running program (null when umockdev's preload is not there).
UsbfsMock* Mock();

// The line kit's fixture with its bus behind the mocked kernel interfaces and the real backends.
class RealLineTest : public linekit::LineTest {
protected:
    void SetUp() override {
        if (Mock() == nullptr) {
            GTEST_SKIP() << "needs umockdev's preload (run under umockdev-wrapper)";
        }
        LineTest::SetUp();
    }
    void Attach() override { Mock()->UseBus(bus); }
    void Detach() override {
        if (Mock() != nullptr) {
            Mock()->UseBus(nullptr);
        }
    }
    void Plugged() override { Mock()->Sync(); }
    // The real backend's location names the bus and the port ("USB 1-3").
    std::string PathOf(const emu::Camera& c) const override {
        return "USB 1-" + std::to_string(c.Port());
    }
};

}  // namespace kyrtest
