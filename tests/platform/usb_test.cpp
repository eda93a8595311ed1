/*
 * Exercises the USB and HID device layers, mostly against in-process fakes. A read begun on
 * usb::Device travels through a FakeLink into the queue of a FakeDevice and stays there until a
 * test delivers bytes, or an abort or close ends it. Reads follow a fixed order: BeginRead,
 * WaitRead, FinishRead, with the same buffer and Overlapped throughout. The backend is
 * process-wide state, so the UsbFake fixture installs a fresh one for each test and clears it
 * afterwards, while the tests about choosing a backend run in a child process with its own
 * environment. The remaining tests cover report descriptor parsing and the generated udev rules.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/hid/hid.h"
#include "platform/hid/hidraw.h"
#include "platform/identity/products.h"
#include "platform/os/clock.h"
#include "platform/usb/usb.h"
#include "run_self.h"
#include "support/fixtures.h"

namespace usb = plat::usb;
namespace hid = plat::hid;

namespace {

const usb::Guid kCameraClass{0x11223344u, 0x5566u, 0x7788u, {1, 2, 3, 4, 5, 6, 7, 8}};
// Differs from kCameraClass in the last byte alone, so a GUID comparison that stopped early would
// wrongly find devices under it.
const usb::Guid kOtherClass{0x11223344u, 0x5566u, 0x7788u, {1, 2, 3, 4, 5, 6, 7, 9}};

// One fake device: the state outlives the links opened on it, so a "device thread" may keep
// completing reads while links come and go.
struct FakeDevice {
    // Guards the fields below against the link methods and a delivering thread. The
    // single-threaded tests write `connected` and read `lastRequest` without it.
    std::mutex m;
    // Oldest read first: SubmitBulkIn appends at the back and Deliver takes from the front.
    std::deque<std::shared_ptr<usb::BulkRequest>> pending;
    bool connected = true;
    int controls = 0;
    uint8_t lastRequest = 0;

    // Completes the oldest pending read with n bytes of `fill`; false when none is pending.
    bool Deliver(uint8_t fill, uint32_t n) {
        std::shared_ptr<usb::BulkRequest> req;
        {
            // The lock covers just the removal from the queue. Write and Complete run after it is
            // released, and an AbortBulkIn that comes in between no longer finds this request, so
            // the read ends through the delivery instead.
            std::lock_guard<std::mutex> lock(m);
            if (pending.empty()) {
                return false;
            }
            req = pending.front();
            pending.pop_front();
        }
        // The bytes written are cut to the request's length, but Complete is told the full n. With
        // n = 100 on a 64-byte read, 64 bytes are written and 100 reported, which leaves the
        // limiting of the count to the code under test.
        std::vector<uint8_t> bytes(std::min(n, req->Length()), fill);
        req->Write(0, bytes.data(), static_cast<uint32_t>(bytes.size()));
        req->Complete(true, n, usb::kErrorNone);
        return true;
    }
    size_t Pending() {
        std::lock_guard<std::mutex> lock(m);
        return pending.size();
    }
};

// Links opened on the same path share one FakeDevice, so a test can change the device's state
// behind a link that usb::Device holds.
class FakeLink : public usb::DeviceLink {
public:
    FakeLink(std::shared_ptr<FakeDevice> dev, usb::DeviceInfo info)
        : dev_(std::move(dev)), info_(std::move(info)) {}
    usb::DeviceInfo Info() const override { return info_; }
    bool Connected() const override {
        std::lock_guard<std::mutex> lock(dev_->m);
        return dev_->connected;
    }
    // Succeeds even when the device is marked disconnected, and writes through `data` without
    // checking it. Refusals for either reason must therefore come from usb::Device before it gets
    // here.
    bool Control(usb::Direction dir, uint8_t request, uint16_t value, uint16_t, uint8_t* data,
                 uint32_t* len, uint32_t) override {
        std::lock_guard<std::mutex> lock(dev_->m);
        ++dev_->controls;
        dev_->lastRequest = request;
        // Fills the whole room offered with a rising pattern, then reports a short answer of at
        // most 2 bytes. With value 0x10 and *len = 4 the buffer holds 10 11 12 13 (hex) and *len
        // comes back as 2.
        if (dir == usb::Direction::In) {
            for (uint32_t i = 0; i < *len; ++i) {
                data[i] = static_cast<uint8_t>(value + i);
            }
            *len = std::min<uint32_t>(*len, 2);
        }
        return true;
    }
    uint32_t BulkMaxPacket() const override { return 512; }
    void SubmitBulkIn(std::shared_ptr<usb::BulkRequest> req) override {
        std::unique_lock<std::mutex> lock(dev_->m);
        // A missing device does not make the submit fail: the request is completed with an error
        // on the spot. The caller still gets a read it can wait for, and sees the error when it
        // finishes it. The lock is dropped first so that Complete runs outside it.
        if (!dev_->connected) {
            lock.unlock();
            req->Complete(false, 0, usb::kErrorDeviceGone);
            return;
        }
        dev_->pending.push_back(std::move(req));
    }
    void AbortBulkIn() override {
        std::deque<std::shared_ptr<usb::BulkRequest>> all;
        {
            std::lock_guard<std::mutex> lock(dev_->m);
            // Taking the whole queue in one swap lets the requests be completed without holding
            // the device's mutex. Reads submitted after the swap land in the emptied queue and are
            // not aborted.
            all.swap(dev_->pending);
        }
        for (auto& r : all) {
            r->Complete(false, 0, usb::kErrorAborted);
        }
    }
    bool ResetBulkIn() override { return true; }
    bool ResetDevice() override { return true; }
    bool CyclePort() override { return true; }

private:
    std::shared_ptr<FakeDevice> dev_;
    usb::DeviceInfo info_;
};

class FakeBackend : public usb::Backend {
public:
    FakeBackend() {
        // Device i gets path "fake#i", location "port(i+1)" and product id 0x100 + i, so index 1
        // is fake#1 on port2 with 0x101. The differing values let a test tell which one was
        // opened.
        for (int i = 0; i < 2; ++i) {
            usb::DeviceInfo info{"fake#" + std::to_string(i), "port" + std::to_string(i + 1),
                                 0x1234, static_cast<uint16_t>(0x100 + i)};
            devices_.emplace_back(info, std::make_shared<FakeDevice>());
        }
    }
    std::vector<usb::DeviceInfo> List(const usb::Guid& g) override {
        std::vector<usb::DeviceInfo> out;
        // Results keep the order of devices_, so the index given to usb::Device::Open is also the
        // index for Dev().
        if (g == kCameraClass) {
            for (auto& d : devices_) {
                out.push_back(d.first);
            }
        }
        return out;
    }
    // Each call builds a new link on the existing FakeDevice, so reopening finds the same queue
    // and counters. An unknown path gives null.
    std::unique_ptr<usb::DeviceLink> Open(const std::string& path) override {
        for (auto& d : devices_) {
            if (d.first.path == path) {
                return std::make_unique<FakeLink>(d.second, d.first);
            }
        }
        return nullptr;
    }
    // The index is not checked and must be 0 or 1.
    FakeDevice& Dev(int i) { return *devices_[static_cast<size_t>(i)].second; }

private:
    std::vector<std::pair<usb::DeviceInfo, std::shared_ptr<FakeDevice>>> devices_;
};

class UsbFake : public ::testing::Test {
protected:
    void SetUp() override {
        backend_ = std::make_shared<FakeBackend>();
        usb::SetBackend(backend_);
    }
    // Without this the fake would stay installed for whichever test runs next in the process.
    void TearDown() override { usb::SetBackend(nullptr); }
    std::shared_ptr<FakeBackend> backend_;
};

// Runs with null set as both backends and pins down how the two layers answer then: false, null or
// zero from each call, with no crash.
TEST(UsbEmptyBus, EveryCallFailsCleanly) {
    usb::SetBackend(nullptr);
    hid::SetBackend(nullptr);
    usb::Device dev(kCameraClass);
    EXPECT_EQ(dev.DeviceCount(), 0);
    EXPECT_FALSE(dev.Open(0));
    EXPECT_FALSE(dev.IsOpen());
    // A valid buffer and a matching length are passed, so the refusals below come from the device
    // not being open rather than from bad arguments.
    uint8_t buf[8] = {};
    uint32_t len = sizeof(buf);
    EXPECT_FALSE(dev.ControlTransfer(usb::Direction::In, 0xAD, 0, 0, buf, &len, 500));
    EXPECT_FALSE(dev.Reset());
    EXPECT_FALSE(dev.CyclePort());
    EXPECT_EQ(dev.VendorId(), 0);
    // BulkIn gives a usable endpoint object even on a device that was not opened; the object
    // itself turns the work away.
    usb::BulkInEndpoint* ep = dev.BulkIn();
    EXPECT_EQ(ep->MaxPacketSize(), 0u);
    plat::Event ev;
    usb::Overlapped ov{&ev, nullptr};
    EXPECT_EQ(ep->BeginRead(buf, sizeof(buf), &ov), nullptr);
    EXPECT_FALSE(ep->WaitRead(&ov, 0));
    // Set again because ControlTransfer received its address and may have changed it.
    len = sizeof(buf);
    EXPECT_FALSE(ep->FinishRead(buf, &len, &ov, nullptr));
    EXPECT_FALSE(ep->Abort());
    EXPECT_FALSE(ep->Reset());

    hid::Device h;
    EXPECT_FALSE(h.Open("anything"));
    // Failed marks a device that is not open. The Hid test further down expects Removed for one
    // that was open and then unplugged.
    EXPECT_EQ(h.LastError(), hid::Error::Failed);
    uint16_t a = 0, b = 0;
    EXPECT_FALSE(h.GetAttributes(&a, &b));
    EXPECT_FALSE(h.GetInputReport(buf, sizeof(buf)));
    EXPECT_FALSE(h.SetOutputReport(buf, sizeof(buf)));
}

TEST_F(UsbFake, ListsOpensAndCarriesControlTransfers) {
    usb::Device dev(kCameraClass);
    EXPECT_EQ(usb::Device(kOtherClass).DeviceCount(), 0);
    EXPECT_EQ(dev.DeviceCount(), 2);
    ASSERT_TRUE(dev.Open(1));
    EXPECT_EQ(dev.ProductId(), 0x101);
    EXPECT_EQ(dev.VendorId(), 0x1234);
    EXPECT_EQ(dev.Path(), "fake#1");
    EXPECT_EQ(dev.LocationPath(), "port2");

    uint8_t buf[8] = {};
    // Asks for 4 bytes to show that the shorter count of the link, 2, reaches the caller through
    // len.
    uint32_t len = 4;
    ASSERT_TRUE(dev.ControlTransfer(usb::Direction::In, 0xA7, 0x10, 0, buf, &len, 500));
    EXPECT_EQ(len, 2u);
    EXPECT_EQ(buf[0], 0x10);
    EXPECT_EQ(backend_->Dev(1).lastRequest, 0xA7);
    // len is still 2 from the call before, so this is an In transfer with a length but no buffer.
    // FakeLink::Control would write through the null pointer, which means the refusal has to
    // happen before the link is called.
    EXPECT_FALSE(dev.ControlTransfer(usb::Direction::In, 0xA7, 0, 0, nullptr, &len, 500));

    // FakeLink::Control does not look at this flag, so the failure below shows that usb::Device
    // asks the link whether it is connected.
    backend_->Dev(1).connected = false;
    len = 0;
    EXPECT_FALSE(dev.ControlTransfer(usb::Direction::Out, 0xA9, 0, 0, nullptr, &len, 500));
    // Plugged in again, so that the failure of the next Open is due to index 2 being past the two
    // devices.
    backend_->Dev(1).connected = true;

    // A failed open closes what was open.
    EXPECT_FALSE(dev.Open(2));
    EXPECT_FALSE(dev.IsOpen());
    EXPECT_EQ(dev.Path(), "");
    len = 0;
    EXPECT_FALSE(dev.ControlTransfer(usb::Direction::Out, 0xA9, 0, 0, nullptr, &len, 500));
}

TEST_F(UsbFake, TransferSizeIsRoundedUpToWholePackets) {
    usb::Device dev(kCameraClass);
    ASSERT_TRUE(dev.Open(0));
    auto* ep = dev.BulkIn();
    EXPECT_EQ(ep->MaxPacketSize(), 512u);
    // Pairs of the size asked for and the size kept, with 512-byte packets. 513 needs a second
    // packet and becomes 1024. 0xFFFFFFFF would round up to 2^32, which does not fit in 32 bits,
    // so it ends at 0xFFFFFE00, the largest multiple of 512 that does.
    const std::pair<uint32_t, uint32_t> cases[] = {
        {0, 0}, {1, 512}, {512, 512}, {513, 1024}, {0xFFFFFFFFu, 0xFFFFFE00u}};
    for (auto [in, out] : cases) {
        ep->SetTransferSize(in);
        EXPECT_EQ(ep->TransferSize(), out) << in;
    }
}

TEST_F(UsbFake, QueuedReadsCompleteInOrderWithASharedEvent) {
    usb::Device dev(kCameraClass);
    ASSERT_TRUE(dev.Open(0));
    auto* ep = dev.BulkIn();
    plat::Event ev;  // one auto-reset event for every read
    constexpr int kReads = 3;
    uint8_t bufs[kReads][64];
    usb::Overlapped ovs[kReads];
    // Each read has its own context, buffer and Overlapped, and the three must be handed back
    // together to FinishRead.
    usb::XferContext ctx[kReads];
    for (int i = 0; i < kReads; ++i) {
        ovs[i].event = &ev;
        ctx[i] = ep->BeginRead(bufs[i], sizeof(bufs[i]), &ovs[i]);
        ASSERT_NE(ctx[i], nullptr);
    }
    // The first two complete; both signals land on the same event.
    ASSERT_TRUE(backend_->Dev(0).Deliver(0xA0, 64));
    // A short read: 10 bytes into a buffer of 64, so the length reported below must be 10.
    ASSERT_TRUE(backend_->Dev(0).Deliver(0xA1, 10));
    // Both completions happened before the first wait, and an auto-reset event remembers one
    // signal, not two. The second WaitRead can succeed only by looking at the request's own state.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(ep->WaitRead(&ovs[i], 1000)) << i;
        // In: the room in the buffer. Out: the bytes received.
        uint32_t len = sizeof(bufs[i]);
        ASSERT_TRUE(ep->FinishRead(bufs[i], &len, &ovs[i], ctx[i])) << i;
        EXPECT_EQ(len, i == 0 ? 64u : 10u);
        EXPECT_EQ(bufs[i][0], 0xA0 + i);
        // Finishing a completed read detaches its request, which leaves the Overlapped free for
        // another BeginRead.
        EXPECT_EQ(ovs[i].request, nullptr);
    }
    // The third has not completed: a signal left on the event by the others does not count.
    kyrtest::ScopedTimeScale scale(100);
    EXPECT_FALSE(ep->WaitRead(&ovs[2], 50));
    uint32_t len = 64;
    // Finishing too early is not fatal: it reports kErrorIoPending and keeps the request, so the
    // same call succeeds once the data has arrived.
    EXPECT_FALSE(ep->FinishRead(bufs[2], &len, &ovs[2], ctx[2]));
    EXPECT_EQ(ep->LastError(), usb::kErrorIoPending);
    EXPECT_NE(ovs[2].request, nullptr);  // still pending, still finishable
    ASSERT_TRUE(backend_->Dev(0).Deliver(0xA2, 64));
    EXPECT_TRUE(ep->WaitRead(&ovs[2], 1000));
    len = 64;
    EXPECT_TRUE(ep->FinishRead(bufs[2], &len, &ovs[2], ctx[2]));
    EXPECT_EQ(bufs[2][63], 0xA2);
    // A successful finish also clears the earlier kErrorIoPending.
    EXPECT_EQ(ep->LastError(), usb::kErrorNone);
}

TEST_F(UsbFake, ReadNeverReportsOrWritesMoreThanRequested) {
    usb::Device dev(kCameraClass);
    ASSERT_TRUE(dev.Open(0));
    auto* ep = dev.BulkIn();
    uint8_t buf[128];
    // Marks the whole buffer. The read covers the first 100 bytes, so the 28 after them must still
    // hold 0x55 at the end.
    std::memset(buf, 0x55, sizeof(buf));
    plat::Event ev;
    usb::Overlapped ov{&ev, nullptr};
    usb::XferContext ctx = ep->BeginRead(buf, 100, &ov);
    ASSERT_NE(ctx, nullptr);
    std::vector<uint8_t> big(500, 0xEE);
    EXPECT_FALSE(ctx->Write(90, big.data(), 20));  // would pass the end: refused whole
    EXPECT_FALSE(ctx->Write(0, big.data(), 101));
    // Offset plus length wraps in 32 bits: 0xFFFFFFF0 + 0x20 gives 0x10, which a bounds check on
    // the plain sum would accept as lying within 100.
    EXPECT_FALSE(ctx->Write(0xFFFFFFF0u, big.data(), 0x20));
    EXPECT_TRUE(ctx->Write(0, big.data(), 100));
    // Claims 5000 bytes for a read of 100. FinishRead must cap the count, or its caller would
    // trust bytes that are not in the buffer.
    ctx->Complete(true, 5000, usb::kErrorNone);
    ctx->Complete(false, 0, usb::kErrorFailed);  // ignored
    ASSERT_TRUE(ep->WaitRead(&ov, 0));
    uint32_t len = 100;
    ASSERT_TRUE(ep->FinishRead(buf, &len, &ov, ctx));
    EXPECT_EQ(len, 100u);
    EXPECT_EQ(buf[99], 0xEE);
    for (size_t i = 100; i < sizeof(buf); ++i) {
        ASSERT_EQ(buf[i], 0x55) << i;
    }
}

TEST_F(UsbFake, AbortAndCloseEndEveryPendingRead) {
    usb::Device dev(kCameraClass);
    ASSERT_TRUE(dev.Open(0));
    auto* ep = dev.BulkIn();
    plat::Event ev;
    uint8_t bufs[2][16];
    usb::Overlapped ovs[2] = {{&ev, nullptr}, {&ev, nullptr}};
    usb::XferContext ctx[2];
    for (int i = 0; i < 2; ++i) {
        ctx[i] = ep->BeginRead(bufs[i], 16, &ovs[i]);
        ASSERT_NE(ctx[i], nullptr);
    }
    ASSERT_TRUE(ep->Abort());
    EXPECT_EQ(backend_->Dev(0).Pending(), 0u);
    for (int i = 0; i < 2; ++i) {
        // The timeout of 0 works because Abort has already completed both reads, and neither wait
        // depends on the one event they share.
        EXPECT_TRUE(ep->WaitRead(&ovs[i], 0));
        uint32_t len = 16;
        EXPECT_FALSE(ep->FinishRead(bufs[i], &len, &ovs[i], ctx[i]));
        // A failed read reports zero bytes, not the room that was passed in.
        EXPECT_EQ(len, 0u);
        EXPECT_EQ(ep->LastError(), usb::kErrorAborted);
    }

    // Close aborts too, and the endpoint refuses work until the device is open again.
    usb::Overlapped ov{&ev, nullptr};
    usb::XferContext c = ep->BeginRead(bufs[0], 16, &ov);
    ASSERT_NE(c, nullptr);
    // A second reference, so that the request can still be examined once the device has closed and
    // FinishRead has let go of it.
    std::shared_ptr<usb::BulkRequest> keep = ov.request;
    dev.Close();
    EXPECT_TRUE(keep->Done());
    EXPECT_FALSE(keep->Write(0, bufs[1], 1));  // nothing lands after the abort
    uint32_t len = 16;
    EXPECT_FALSE(ep->FinishRead(bufs[0], &len, &ov, c));
    // The endpoint pointer taken before Close remains valid; it refuses new reads with
    // kErrorDeviceGone.
    EXPECT_EQ(ep->BeginRead(bufs[0], 16, &ov), nullptr);
    EXPECT_EQ(ep->LastError(), usb::kErrorDeviceGone);
    EXPECT_FALSE(ep->Abort());
    // Opening the other device makes the same endpoint object work on it, as the read queued on
    // Dev(1) shows.
    ASSERT_TRUE(dev.Open(1));
    c = ep->BeginRead(bufs[0], 16, &ov);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(backend_->Dev(1).Pending(), 1u);

    // A begin that fails leaves nothing of the earlier, unfinished read to be finished.
    dev.Close();
    // ov still refers to the read that Close has just ended. If the failed begin left it there, a
    // later FinishRead could take that old result for the new read's.
    EXPECT_EQ(ep->BeginRead(bufs[1], 16, &ov), nullptr);
    EXPECT_EQ(ov.request, nullptr);
    EXPECT_FALSE(ep->FinishRead(bufs[1], &len, &ov, nullptr));
}

TEST_F(UsbFake, ReadOnAnUnpluggedDeviceFailsAtOnce) {
    usb::Device dev(kCameraClass);
    ASSERT_TRUE(dev.Open(0));
    backend_->Dev(0).connected = false;
    plat::Event ev;
    uint8_t buf[16];
    usb::Overlapped ov{&ev, nullptr};
    usb::XferContext c = dev.BulkIn()->BeginRead(buf, 16, &ov);
    // BeginRead succeeds even with the device gone, because the link accepts the request and
    // completes it with an error. The failure shows up in FinishRead, after a wait that returns at
    // once.
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(dev.BulkIn()->WaitRead(&ov, 0));
    uint32_t len = 16;
    EXPECT_FALSE(dev.BulkIn()->FinishRead(buf, &len, &ov, c));
    EXPECT_EQ(dev.BulkIn()->LastError(), usb::kErrorDeviceGone);
}

// A capture thread streams while another thread sends control transfers and the main thread
// closes and re-opens the device.
using UsbConcurrency = UsbFake;

// Passes when reads keep completing across 20 close and open cycles, no aborted read hangs, and
// nothing is left queued on the device.
TEST_F(UsbConcurrency, CaptureControlAndReopen) {
    kyrtest::ScopedTimeScale scale(20);
    usb::Device dev(kCameraClass);
    ASSERT_TRUE(dev.Open(0));
    std::atomic<bool> stop{false};
    std::atomic<int> frames{0};
    // The capture thread's event and buffer: a read the device is filling when the thread
    // gives it up still writes into them.
    plat::Event ev;
    std::vector<uint8_t> buf(4096);
    // The threads use the device and the locals above: every way out of the test (a failed
    // assertion included) stops and joins them before those go.
    std::vector<std::thread> threads;
    // Declared after `threads`, so it is destroyed first. Destroying a std::thread that is still
    // joinable ends the program, which would hide the assertion that failed.
    struct JoinAll {
        std::atomic<bool>& stop;
        std::vector<std::thread>& threads;
        ~JoinAll() {
            stop = true;
            for (std::thread& t : threads)
                t.join();
        }
    } joinAll{stop, threads};

    threads.emplace_back([&] {  // capture
        while (!stop.load()) {
            // A new Overlapped for each read, on the same event. Signals left over from earlier
            // reads do no harm since WaitRead does not count them as completion.
            usb::Overlapped ov{&ev, nullptr};
            usb::XferContext c = dev.BulkIn()->BeginRead(buf.data(), 4096, &ov);
            // Null while the main thread has the device closed; the thread tries again until it is
            // reopened.
            if (c == nullptr) {
                plat::Sleep(1);
                continue;
            }
            // Waits in short slices so that `stop` is noticed even if no data arrives.
            while (!dev.BulkIn()->WaitRead(&ov, 20) && !stop.load()) {
            }
            // The loop above also ends on `stop`, so ask once more whether the read is done. One
            // that is still pending must be ended before buf and ov can be given up.
            if (!dev.BulkIn()->WaitRead(&ov, 0)) {
                dev.BulkIn()->Abort();
                // Aborted here or by a close meanwhile; a read the device was filling at that
                // moment ends once it is filled.
                EXPECT_TRUE(dev.BulkIn()->WaitRead(&ov, 5000)) << "an aborted read did not end";
            }
            uint32_t len = 4096;
            // Called for aborted reads as well, to detach the request. Those return false and are
            // not counted as frames.
            if (dev.BulkIn()->FinishRead(buf.data(), &len, &ov, c)) {
                EXPECT_LE(len, 4096u);
                frames.fetch_add(1);
            }
        }
    });
    threads.emplace_back([&] {  // device
        while (!stop.load()) {
            // Delivers to whatever is queued, whether or not the device is being closed, so that a
            // delivery can overlap an abort. Yields when the queue is empty.
            if (!backend_->Dev(0).Deliver(0x3C, 4096)) {
                std::this_thread::yield();
            }
        }
    });
    threads.emplace_back([&] {  // control
        while (!stop.load()) {
            uint8_t b[2];
            uint32_t len = 2;
            // The result is ignored because the device may be closed at this moment. The calls are
            // here to overlap with Close and Open.
            dev.ControlTransfer(usb::Direction::In, 0xB3, 0, 0, b, &len, 500);
            dev.BulkIn()->SetTransferSize(1000);
            dev.BulkIn()->MaxPacketSize();
        }
    });
    for (int i = 0; i < 20; ++i) {
        plat::Sleep(20);
        dev.Close();
        plat::Sleep(5);
        // A failure here returns from the test at once and leaves stopping the threads to joinAll.
        ASSERT_TRUE(dev.Open(0));
    }
    // Far beyond what ten frames take on a loaded machine.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Frames from the reopen loop count too, so this usually has little left to wait for. The
    // deadline turns a stalled stream into a failed expectation instead of a hang.
    while (frames.load() < 10 && std::chrono::steady_clock::now() < end) {
        std::this_thread::yield();
    }
    EXPECT_GE(frames.load(), 10);
    stop = true;
    for (std::thread& t : threads)
        t.join();
    // joinAll joins whatever is still in the vector, and joining a thread twice throws. Emptying
    // it leaves the destructor nothing to do.
    threads.clear();
    dev.Close();
    EXPECT_EQ(backend_->Dev(0).Pending(), 0u);
}

// An explicit backend wins over KYR_EMULATE: the emulator is then never loaded, for USB or HID.
TEST(UsbBackendChoice, ChildWithExplicitBackend) {
    // In a normal run of the whole program the variable is not set and the test skips itself. The
    // parent test below sets it when it starts this one by name.
    if (std::getenv("KYR_TEST_BACKEND_CHILD") == nullptr) {
        GTEST_SKIP()
            << "only runs as the child of UsbBackendChoice.ExplicitBackendWinsOverEnvironment";
    }
    auto fake = std::make_shared<FakeBackend>();
    usb::SetBackend(fake);
    kyrtest::LogCapture log;
    EXPECT_EQ(usb::GetBackend(), fake);
    // KYR_EMULATE names a wheel in this process, so a loaded emulator would show up here as a HID
    // backend.
    EXPECT_EQ(hid::GetBackend(), nullptr);
    EXPECT_EQ(usb::Device(kCameraClass).DeviceCount(), 2);
}

// The environment is given to a new process because a backend chosen earlier in this one would
// decide the result.
TEST(UsbBackendChoice, ExplicitBackendWinsOverEnvironment) {
    EXPECT_TRUE(kyrtest::RunSelf("UsbBackendChoice.ChildWithExplicitBackend",
                                 {{"KYR_EMULATE", "wheel:1"}, {"KYR_TEST_BACKEND_CHILD", "1"}}));
}

// Nothing emulated and nothing set: the machine's own bus answers, through libusb and hidraw.
TEST(UsbBackendChoice, ChildWithNothingEmulated) {
    if (std::getenv("KYR_TEST_BACKEND_CHILD") == nullptr) {
        GTEST_SKIP() << "only runs as the child of UsbBackendChoice.RealBusWhenNothingIsEmulated";
    }
    // Asserted rather than expected, since the names below are read through these pointers.
    ASSERT_NE(usb::GetBackend(), nullptr);
    ASSERT_NE(hid::GetBackend(), nullptr);
    EXPECT_EQ(usb::GetBackend()->Name(), "libusb-1.0");
    EXPECT_EQ(hid::GetBackend()->Name(), "hidraw");
}

TEST(UsbBackendChoice, RealBusWhenNothingIsEmulated) {
    EXPECT_TRUE(kyrtest::RunSelf("UsbBackendChoice.ChildWithNothingEmulated",
                                 {{"KYR_EMULATE", ""}, {"KYR_TEST_BACKEND_CHILD", "1"}}));
}

// The report lengths a wheel's report descriptor gives: the longest input and output report, with
// the report-id byte; a descriptor cut short or with long items is read as far as it goes.
TEST(HidReportLengths, FromTheReportDescriptor) {
    using B = std::vector<uint8_t>;
    // Expected lengths count one extra byte for the report id, even when the descriptor has no
    // ids: 8 bytes in and 3 out give 9 and 4. Twelve one-bit fields take 2 bytes and give 3. A
    // direction without a report stays 0, not 1.
    struct Case {
        const char* what;
        B desc;
        uint16_t input, output;
    } const cases[] = {
        {"no report ids: 8 bytes in, 3 out",
         {0x75, 0x08, 0x95, 0x08, 0x81, 0x02, 0x95, 0x03, 0x91, 0x02}, 9, 4},
        {"two numbered input reports: the longer counts",
         {0x75, 0x08, 0x85, 0x01, 0x95, 0x04, 0x81, 0x02, 0x85, 0x02, 0x95, 0x0A, 0x81, 0x02}, 11,
         0},
        {"bits round up to bytes", {0x75, 0x01, 0x95, 0x0C, 0x81, 0x02}, 3, 0},
        {"push and pop keep the size",
         {0x75, 0x08, 0xA4, 0x75, 0x10, 0xB4, 0x95, 0x02, 0x91, 0x02}, 0, 3},
        {"a long item is skipped", {0xFE, 0x02, 0x00, 0xAA, 0xBB, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02},
         2, 0},
        {"cut short inside an item", {0x75, 0x08, 0x95, 0x02, 0x81, 0x02, 0x96, 0x01}, 3, 0},
        {"empty", {}, 0, 0},
    };
    for (const Case& c : cases) {
        // Names the case in the failure message, which would otherwise point at the same line for
        // each of them.
        SCOPED_TRACE(c.what);
        // The last case passes size 0, where data() may be a null pointer, so the parser must not
        // read before checking the size.
        const hid::ReportLengths l = hid::ParseReportLengths(c.desc.data(), c.desc.size());
        EXPECT_EQ(l.input, c.input);
        EXPECT_EQ(l.output, c.output);
    }
}

// --- HID

class FakeHidLink : public hid::Link {
public:
    // Holds a pointer into the backend, so the backend must outlive its links. In the test below
    // it does, being declared before the device.
    explicit FakeHidLink(std::atomic<bool>* plugged) : plugged_(plugged) {}
    uint16_t VendorId() const override { return 0x1234; }
    uint16_t ProductId() const override { return 0x0F01; }
    uint16_t InputReportLength() const override { return 9; }
    uint16_t OutputReportLength() const override { return 9; }
    // Ignores the report's content; the plugged flag alone decides between None and Removed.
    hid::Error SetOutputReport(const uint8_t*, uint32_t) override {
        return plugged_->load() ? hid::Error::None : hid::Error::Removed;
    }
    hid::Error GetInputReport(uint8_t* buf, uint32_t len) override {
        if (!plugged_->load()) {
            return hid::Error::Removed;
        }
        // Fills the full length asked for, so checking the last byte of a report shows that the
        // length was passed on unchanged.
        std::memset(buf, 0x42, len);
        return hid::Error::None;
    }

private:
    std::atomic<bool>* plugged_;
};

class FakeHidBackend : public hid::Backend {
public:
    std::unique_ptr<hid::Link> Open(const std::string& path) override {
        return path == "wheel" ? std::make_unique<FakeHidLink>(&plugged) : nullptr;
    }
    // Shared with the links by pointer: clearing it unplugs a device that is already open.
    std::atomic<bool> plugged{true};
};

TEST(Hid, ReportsAttributesAndRemoval) {
    auto backend = std::make_shared<FakeHidBackend>();
    hid::SetBackend(backend);
    hid::Device d;
    // The same object is used for the next Open, so a failed attempt must leave it able to open a
    // valid path.
    EXPECT_FALSE(d.Open("nothing"));
    ASSERT_TRUE(d.Open("wheel"));
    uint16_t vid = 0, pid = 0, in = 0, out = 0;
    ASSERT_TRUE(d.GetAttributes(&vid, &pid));
    EXPECT_EQ(pid, 0x0F01);
    ASSERT_TRUE(d.GetReportLengths(&in, &out));
    EXPECT_EQ(in, 9);
    uint8_t report[9] = {0};
    EXPECT_TRUE(d.GetInputReport(report, sizeof(report)));
    EXPECT_EQ(report[8], 0x42);
    EXPECT_EQ(d.LastError(), hid::Error::None);
    // The device stays open on our side. The next call must report Removed, whereas a call after
    // Close reports Failed, which lets a caller tell an unplugged wheel from a closed one.
    backend->plugged = false;
    EXPECT_FALSE(d.SetOutputReport(report, sizeof(report)));
    EXPECT_EQ(d.LastError(), hid::Error::Removed);
    d.Close();
    EXPECT_FALSE(d.GetInputReport(report, sizeof(report)));
    EXPECT_EQ(d.LastError(), hid::Error::Failed);
    // HID and camera devices are listed by GUID, so the two must not coincide.
    EXPECT_NE(hid::InterfaceClass(), kCameraClass);
    // This test has no fixture to clear the process-wide backend for it.
    hid::SetBackend(nullptr);
}

}  // namespace

namespace {

// The udev rules made from the product table at build time: one rule per camera product (the
// variants too) on its USB device and per wheel product on its hidraw node, each only tagging the
// node for the user at the seat, none setting a mode.
TEST(UdevRules, EveryProductOfTheTableTaggedForTheSeatUser) {
    const char* dir = std::getenv("KYR_TEST_BUILD_DIR");
    if (dir == nullptr) {
        GTEST_SKIP() << "KYR_TEST_BUILD_DIR not set";
    }
    std::ifstream in(std::string(dir) + "/60-kyrcam.rules");
    ASSERT_TRUE(in.good());
    std::vector<std::string> rules;
    for (std::string line; std::getline(in, line);) {
        // Comments and blank lines are dropped, so the size of `rules` is the number of rules and
        // can be compared with the table below.
        if (!line.empty() && line[0] != '#') {
            rules.push_back(line);
        }
    }
    // Counts the rules that start with the given subsystem and carry both ids. The ids are matched
    // as four lower-case hex digits, so 0x0F01 is looked for as "0f01". The product id is expected
    // under ATTRS for hidraw, because it belongs to a parent of that node, and under ATTR for the
    // USB device itself.
    auto ruleFor = [&](const char* subsystem, uint16_t pid) {
        char ids[96];
        std::snprintf(ids, sizeof ids, "idVendor}==\"%04x\", ATTR%s{idProduct}==\"%04x\"",
                      plat::identity::kVendorId, std::string(subsystem) == "hidraw" ? "S" : "",
                      pid);
        return std::count_if(rules.begin(), rules.end(), [&](const std::string& r) {
            return r.find(std::string("SUBSYSTEM==\"") + subsystem + "\"") == 0 &&
                   r.find(ids) != std::string::npos;
        });
    };
    for (const auto& c : plat::identity::kCameras) {
        // Exactly one: 0 means the product has no rule, 2 that it was generated twice.
        EXPECT_EQ(ruleFor("usb", c.pid), 1) << c.className;
    }
    for (const auto& v : plat::identity::kVariants) {
        EXPECT_EQ(ruleFor("usb", v.pid), 1) << v.productText;
    }
    for (const uint16_t pid : plat::identity::kWheelPids) {
        EXPECT_EQ(ruleFor("hidraw", pid), 1) << pid;
    }
    // The loops above find missing and repeated rules; the total finds ones that belong to no
    // product in the table.
    EXPECT_EQ(rules.size(), size_t{plat::identity::kCameraCount + plat::identity::kVariantCount + 2});
    for (const std::string& r : rules) {
        EXPECT_NE(r.find("TAG+=\"uaccess\""), std::string::npos) << r;
        EXPECT_EQ(r.find("MODE"), std::string::npos) << r;
    }
}

}  // namespace
