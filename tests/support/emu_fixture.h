// Emulated-bus fixtures: a fresh bus installed as the process's USB and HID backends for one test.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "emulator/emulator.h"

namespace kyrtest {

// Installs a new emulated bus as the process backend while it lives; at the end the backends are
// emptied and the bus unplugs everything (every device thread is joined).
class EmuBus {
public:
    EmuBus() : bus_(std::make_shared<emu::Bus>()) { emu::Install(bus_); }
    ~EmuBus() {
        emu::Uninstall();
        bus_.reset();
    }
    EmuBus(const EmuBus&) = delete;
    EmuBus& operator=(const EmuBus&) = delete;

    emu::Bus& operator*() const { return *bus_; }
    emu::Bus* operator->() const { return bus_.get(); }
    const std::shared_ptr<emu::Bus>& Ptr() const { return bus_; }

private:
    std::shared_ptr<emu::Bus> bus_;
};

// A gtest fixture with a fresh bus per test.
class EmuTest : public ::testing::Test {
protected:
    EmuBus bus;
};

}  // namespace kyrtest
