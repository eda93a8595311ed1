// A machine whose USB devices are the emulator's, seen through the kernel's interfaces: a umockdev
// testbed holds a mocked sysfs and /dev with one USB device (usbfs node) per emulated camera and
// one hidraw interface per emulated wheel, and answers the system calls made on their nodes from
// the emulator's device models. The real libusb and our real backends run over it unchanged.
//
// The program must run under umockdev's preload (umockdev-wrapper); Available() tells.
//
// What the testbed cannot give by itself, this file adds in the program:
//  - poll(): umockdev's nodes are always writable, where a usbfs node is writable only when a URB
//    can be reaped and reports an error once the device is gone; without this libusb's event
//    thread would spin. poll() is interposed for the usbfs nodes (and passed through otherwise).
//  - open(): a node can be refused with EACCES (the test program runs as root, for whom the file
//    mode refuses nothing).
#pragma once

#include <poll.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "emulator/emulator.h"
#include "platform/os/sync.h"

namespace kyrtest {

struct MockNode;

class UsbfsMock {
public:
    // True when the program runs under umockdev's preload.
    static bool Available();

    UsbfsMock();
    ~UsbfsMock();
    UsbfsMock(const UsbfsMock&) = delete;
    UsbfsMock& operator=(const UsbfsMock&) = delete;

    // The emulated bus behind the nodes (null: none; the nodes of the one before go, with
    // "remove" events). Plug and unplug on it, then Sync().
    void UseBus(std::shared_ptr<emu::Bus> bus);
    // Brings the mocked sysfs and /dev in line with the bus: a device that left (or enumerated
    // again) loses its node and sysfs record, with a "remove" event; a listed one without a node
    // gets one, with an "add" event. Devices leaving by themselves are noticed without it.
    void Sync();

    // The usbfs node of an emulated device (by its emulator path), empty if none.
    std::string NodeOf(const std::string& emuPath);
    // Knobs of a device's node (by emulator path): opens refused for lack of permission; the
    // interface claimed by another program; a kernel driver bound to the interface.
    void DenyOpen(const std::string& emuPath, bool deny);
    void SetClaimedElsewhere(const std::string& emuPath, bool claimed);
    void BindKernelDriver(const std::string& emuPath);
    // Kernel drivers detached from interfaces so far; URBs discarded so far.
    int Detaches() const;
    int Discards() const;
    // Resets of a device that made it enumerate again (its firmware had changed).
    int Renumerations() const;

    // --- called by the interposed system calls and the node handlers ---
    bool Denied(const char* path);
    void NoteOpen(int fd, const char* path);
    void NoteClose(int fd);
    int Poll(pollfd* fds, unsigned long n, int timeout);
    void Wake();
    std::atomic<int> detaches_{0};
    std::atomic<int> discards_{0};
    std::atomic<int> renumerations_{0};
    plat::Event completions_;  // set whenever an emulated read ends

private:
    std::shared_ptr<MockNode> Enumerate(const plat::usb::DeviceInfo& info, bool hid);
    void Retire(const std::shared_ptr<MockNode>& node);
    void Watch();
    std::shared_ptr<MockNode> ByPath(const std::string& emuPath);

    void* testbed_ = nullptr;  // UMockdevTestbed
    std::shared_ptr<emu::Bus> bus_;
    std::mutex syncM_;  // testbed changes
    mutable std::mutex m_;
    std::vector<std::shared_ptr<MockNode>> live_;
    std::vector<std::shared_ptr<MockNode>> retired_;
    std::map<std::string, std::shared_ptr<MockNode>> byNode_;  // every node ever made
    std::map<int, std::string> fds_;                           // open usbfs descriptors
    std::set<std::string> denied_;
    int nextDevnum_ = 2;
    int nextHidraw_ = 0;
    int wakeFd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread watcher_;
};

}  // namespace kyrtest
