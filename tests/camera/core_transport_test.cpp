// The transport: vendor requests, firmware version, FPGA groups and operations, gamma, device
// open and reconnect, buffers.
#include <cmath>
#include <limits>
#include <utility>

#include "camera/core/Logger.h"
#include "core_fixture.h"

namespace {

using Writes = std::vector<std::pair<int, int>>;

// Each test starts with one open camera: cam is the model object under test and hw the emulated
// device that logs what reaches it. The log is cleared after the open, so a test sees only its own
// requests.
class CoreTransport : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        id = PlugAndOpen("CCameraSFluvVyr");
        cam = last;
        hw = bus->Cameras()[0];
        hw.ClearRequests();
    }
    // FPGA register writes since the last call, in order.
    Writes FpgaWrites() {
        Writes w;
        for (const emu::LoggedRequest& r : hw.Requests()) {
            // In a register write, value holds the register number and index the byte. Other
            // requests are dropped, and the log is emptied afterwards so that the next call
            // returns only newer writes.
            if (r.request == REQ_WRITE_FPGA) w.emplace_back(r.value, r.index);
        }
        hw.ClearRequests();
        return w;
    }
    // The group as the FPGA must see it: latch, bytes low first, latch.
    static Writes Group(int reg, uint64_t value, int bytes) {
        // Register 1 is set to 1 before the bytes and to 0 after them. Group(36, 256, 2), for
        // example, gives {1,1}, {36,0}, {37,1}, {1,0}.
        Writes w{{1, 1}};
        for (int i = 0; i < bytes; ++i) w.emplace_back(reg + i, static_cast<int>((value >> (8 * i)) & 0xFF));
        w.emplace_back(1, 0);
        return w;
    }

    int id = -1;
    TestModel* cam = nullptr;
    emu::Camera hw;
};

TEST_F(CoreTransport, FirmwareVersionDecoding) {
    struct Row {
        std::optional<uint8_t> version;
        emu::FirmwareAnswer answer;
        bool ok;
        uint8_t decoded;
    };
    // A version below 0x10 moves to the high half of the byte, so 5 becomes 0x50 and 0x0F becomes
    // 0xF0, while 0x10 and above stay as they are. The NoV answer still counts as success but
    // yields 0x10; a failed request yields 0x10 too, with false.
    const Row rows[] = {
        {5, emu::FirmwareAnswer::Normal, true, 0x50},
        {0x31, emu::FirmwareAnswer::Normal, true, 0x31},
        {0x0F, emu::FirmwareAnswer::Normal, true, 0xF0},
        {0x10, emu::FirmwareAnswer::Normal, true, 0x10},
        {0x31, emu::FirmwareAnswer::NoV, true, 0x10},
        {0x31, emu::FirmwareAnswer::Fail, false, 0x10},
    };
    for (const Row& r : rows) {
        emu::CameraOptions o;
        o.firmwareVersion = r.version;
        emu::Camera c = bus->PlugCamera("FluvVyr", o);
        // The fixture's own camera plus the one plugged in this round. The unplug at the end of
        // the round keeps the count at 2 for the next one.
        ASSERT_EQ(KYRGetNumOfConnectedCameras(), 2);
        const int cid = IdOf(c);
        ASSERT_EQ(KYROpenCamera(cid), KYR_SUCCESS);
        // Set only after the open, so that the altered answer meets the direct query below and not
        // the open itself.
        c.SetFirmwareAnswer(r.answer);
        uint8_t v = 0;
        EXPECT_EQ(Cam(cid)->GetFirmwareVer(&v), r.ok) << int(*r.version);
        EXPECT_EQ(v, r.decoded) << int(*r.version);
        ASSERT_EQ(KYRCloseCamera(cid), KYR_SUCCESS);
        c.Unplug();
    }
}

TEST_F(CoreTransport, FpgaGroupsAreLatchedLowByteFirstAndClamped) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Row {
        const char* what;
        std::function<bool()> call;
        Writes expected;
    };
    // Two kinds of limit show up here. Width keeps only its low 16 bits (0x12345 becomes 0x2345),
    // while VMAX, exposure and trigger times stop at their maximum: 0x100000005 must give
    // 0xFFFFFF, not the 5 that cutting to 32 bits would leave. Bandwidth falls as the register
    // rises, from 100 at 1 to 0.2 at 0xFFFE; NaN ends at 0xFFFE, but -5 at 1 like 100. An exposure
    // of 0 is raised to 32.
    const Row rows[] = {
        {"bandwidth 100", [&] { return cam->SetFPGABandWidth(100.0f); }, Group(36, 1, 2)},
        {"bandwidth 50", [&] { return cam->SetFPGABandWidth(50.0f); }, Group(36, 256, 2)},
        {"bandwidth 0.2", [&] { return cam->SetFPGABandWidth(0.2f); }, Group(36, 0xFFFE, 2)},
        {"bandwidth 0", [&] { return cam->SetFPGABandWidth(0.0f); }, Group(36, 0xFFFE, 2)},
        {"bandwidth NaN", [&] { return cam->SetFPGABandWidth(nan); }, Group(36, 0xFFFE, 2)},
        {"bandwidth -5", [&] { return cam->SetFPGABandWidth(-5.0f); }, Group(36, 1, 2)},
        {"bandwidth 200", [&] { return cam->SetFPGABandWidth(200.0f); }, Group(36, 1, 2)},
        {"h start", [&] { return cam->SetFPGAHStart(0x1234); }, Group(2, 0x1234, 2)},
        {"width", [&] { return cam->SetFPGAWidth(0x12345); }, Group(4, 0x2345, 2)},
        {"v start", [&] { return cam->SetFPGAVStart(7); }, Group(6, 7, 2)},
        {"height", [&] { return cam->SetFPGAHeight(0xABCD); }, Group(8, 0xABCD, 2)},
        {"pkg", [&] { return cam->SetFPGAPkg(1100); }, Group(19, 1100, 2)},
        {"vmax", [&] { return cam->SetFPGAVMAX(0x123456); }, Group(16, 0x123456, 3)},
        {"vmax over", [&] { return cam->SetFPGAVMAX(0x1000000); }, Group(16, 0xFFFFFF, 3)},
        {"vmax 64-bit", [&] { return cam->SetFPGAVMAX(0x100000005ull); }, Group(16, 0xFFFFFF, 3)},
        {"exp 0", [&] { return cam->SetFPGAExp(0); }, Group(44, 32, 4)},
        {"exp", [&] { return cam->SetFPGAExp(1234567); }, Group(44, 1234567, 4)},
        {"exp over", [&] { return cam->SetFPGAExp(3000000000ull); }, Group(44, 2000000000, 4)},
        {"exp 64-bit", [&] { return cam->SetFPGAExp((1ull << 40) + 5); }, Group(44, 2000000000, 4)},
        {"trig A delay", [&] { return cam->SetTrigOutADelay(0xFFFFFFFFu); }, Group(48, 2000000000, 4)},
        {"trig A duration", [&] { return cam->SetTrigOutADuration(9); }, Group(52, 9, 4)},
        {"trig B delay", [&] { return cam->SetTrigOutBDelay(10); }, Group(56, 10, 4)},
        {"trig B duration", [&] { return cam->SetTrigOutBDuration(11); }, Group(60, 11, 4)},
        {"frame size", [&] { return cam->SetFPGAFrameSize(0xFFFFFFFFu); }, Group(64, 0xFFFFFFFE, 4)},
        {"gain", [&] { return cam->SetFPGAGain(0x180, 128, 129, 64); },
         Writes{{1, 1}, {12, 0x80}, {13, 128}, {14, 129}, {15, 64}, {1, 0}}},
    };
    for (const Row& r : rows) {
        // The rows hold callables, so each setter runs here and not while the table is built. That
        // way FpgaWrites returns the writes of one row at a time.
        EXPECT_TRUE(r.call()) << r.what;
        EXPECT_EQ(FpgaWrites(), r.expected) << r.what;
    }
    // The soft trigger: register 11 bit 0 through its shadow, no latch.
    hw.PokeFpgaReg(11, 0x90);
    // Only bit 0 may change: 0x90 becomes 0x91 and then 0x90 again, with the upper bits kept.
    EXPECT_TRUE(cam->SetSoftTrigger(true));
    EXPECT_EQ(FpgaWrites(), (Writes{{11, 0x91}}));
    EXPECT_TRUE(cam->SetSoftTrigger(false));
    EXPECT_EQ(FpgaWrites(), (Writes{{11, 0x90}}));
    EXPECT_EQ(cam->FPGAReg11, 0x90);
}

TEST_F(CoreTransport, FpgaVersionBlockAndMemoryTest) {
    struct Row {
        uint8_t regs[6];  // 28 to 33
        uint16_t version;
        uint8_t digits[4];
    };
    // The rows use two layouts. In the first, the version is register 29 alone and the digits are
    // the halves of registers 30 and 31 (0x21, 0x43 give 2, 1, 4, 3). In the second, register 30
    // is the high byte over 29, giving 0x1234, the digits come from 32 and 33, and the 0x99 in
    // register 31 must not appear.
    const Row rows[] = {
        {{2, 0x15, 0x21, 0x43, 0, 0}, 0x15, {2, 1, 4, 3}},
        {{0xA0, 0x34, 0x12, 0x99, 0x56, 0x78}, 0x1234, {5, 6, 7, 8}},
    };
    for (const Row& r : rows) {
        for (int i = 0; i < 6; ++i) hw.PokeFpgaReg(28 + i, r.regs[i]);
        uint16_t v = 0;
        uint8_t d[4] = {};
        EXPECT_TRUE(cam->GetFPGAVer(&v, d));
        EXPECT_EQ(v, r.version);
        EXPECT_EQ(std::vector<uint8_t>(d, d + 4), std::vector<uint8_t>(r.digits, r.digits + 4));
    }
    kyrtest::LogCapture log;
    g_bDebugPrint = true;
    hw.SetDdrNeverReady(true);
    hw.ClearRequests();
    // With memory that never becomes ready, the test must give up and return false instead of
    // looping.
    EXPECT_FALSE(cam->FPGADDRTest());
    int reads = 0, resets = 0;
    for (const emu::LoggedRequest& q : hw.Requests()) {
        reads += q.request == REQ_READ_FPGA && q.value == 35;
        resets += q.request == REQ_WRITE_FPGA && q.value == 24 && q.index == 0x80;
    }
    // Both counts in one number: five reads of register 35 and five writes of 0x80 to register 24
    // make 5 * 10 + 5.
    EXPECT_EQ(reads * 10 + resets, 55);
    EXPECT_TRUE(log.Contains("DDR ERROR!"));
    g_bDebugPrint = false;
}

TEST_F(CoreTransport, SensorRegistersAndSmallRequests) {
    hw.PokeSensorReg(0x3000, 0x1203);
    // Bits 4 to 7 are replaced and the rest of the register is kept, so 0x1203 becomes 0x12F3.
    EXPECT_TRUE(cam->WriteSensorRegBits(0x3000, 4, 7, 0xF));
    EXPECT_EQ(hw.SensorReg(0x3000), 0x12F3);
    EXPECT_TRUE(cam->WriteSensorRegBits(0x3000, 8, 3, 0xF));  // empty mask: unchanged
    EXPECT_EQ(hw.SensorReg(0x3000), 0x12F3);
    uint16_t v16 = 0;
    EXPECT_TRUE(cam->ReadSensorReg16(0x3000, &v16));
    EXPECT_EQ(v16, 0x12F3);

    hw.ClearRequests();
    // The size travels as a count of 49152-byte blocks, rounded up: 49152 is 1 block and 49153 is
    // 2. 43690 blocks are 2147450880 bytes, the largest whole number of blocks that a 32-bit int
    // can hold.
    EXPECT_TRUE(cam->SendImageSize(49152));
    EXPECT_TRUE(cam->SendImageSize(49153));
    EXPECT_TRUE(cam->SendImageSize(49152 * 43690));
    EXPECT_FALSE(cam->SendImageSize(-1));
    std::vector<std::pair<int, int>> sizes;
    for (const emu::LoggedRequest& q : hw.Requests()) {
        if (q.request == REQ_IMAGE_SIZE) sizes.emplace_back(q.value, q.index);
    }
    // Three entries for four calls: the negative size was refused before anything was sent.
    EXPECT_EQ(sizes, (std::vector<std::pair<int, int>>{{0, 1}, {0, 2}, {0, 43690}}));

    EXPECT_TRUE(cam->BeginLongExp());
    EXPECT_TRUE(cam->bLongExpStarted.load());
    EXPECT_TRUE(hw.LongExpLine());
    EXPECT_TRUE(cam->EndLongExp());
    EXPECT_FALSE(cam->bLongExpStarted.load());
}

TEST_F(CoreTransport, AClosedCameraSendsNothing) {
    ASSERT_EQ(KYRCloseCamera(id), KYR_SUCCESS);
    // A model object that was never opened, so it has no device behind it. The log is cleared
    // after the close above, because the requests of the close itself must not count.
    auto closed = std::make_unique<TestModel>("CCameraSFluvVyr");
    hw.ClearRequests();
    // The targets start at 7 to show what a failed read does to them: a sensor read sets its
    // target to 0, an FPGA read leaves it alone, and the firmware query falls back to 0x10.
    uint16_t v16 = 7;
    uint8_t v8 = 7, fw = 0;
    EXPECT_FALSE(closed->SendCommand(REQ_START_STREAM));
    EXPECT_FALSE(closed->WriteFPGAReg(0, 1));
    EXPECT_FALSE(closed->ReadSensorReg16(1, &v16));
    EXPECT_EQ(v16, 0);
    EXPECT_FALSE(closed->ReadSensorReg(1, &v8));
    EXPECT_EQ(v8, 0);
    v8 = 7;
    EXPECT_FALSE(closed->ReadFPGAReg(1, &v8));
    EXPECT_EQ(v8, 7);  // an FPGA read leaves its target
    EXPECT_FALSE(closed->GetFirmwareVer(&fw));
    EXPECT_EQ(fw, 0x10);
    EXPECT_FALSE(closed->IsUSB3Host());
    EXPECT_FALSE(closed->ResetEndPoint());
    EXPECT_FALSE(closed->ResetDevice());
    // The erase reports failure as 1, unlike the calls around it, which return false.
    EXPECT_EQ(closed->EraseSPISector(7), 1);
    EXPECT_FALSE(closed->SetFPGAExp(100));
    EXPECT_TRUE(hw.Requests().empty());
}

TEST_F(CoreTransport, GammaTables) {
    EXPECT_FALSE(cam->SetGamma(80));  // no tables before InitCamera
    EXPECT_EQ(cam->iGamma.load(), 0);
    ASSERT_EQ(KYRInitCamera(id), KYR_SUCCESS);
    // 50 is the neutral setting: both tables must map each value to itself. ASSERT in the loops
    // stops at the first wrong entry instead of reporting up to 65536 of them.
    ASSERT_TRUE(cam->SetGamma(50));
    for (int j = 0; j < 256; ++j) ASSERT_EQ(cam->GammaLUT8[j], j);
    for (int i = 0; i < 65536; ++i) ASSERT_EQ(cam->pGammaLUT16[i], i);
    ASSERT_TRUE(cam->SetGamma(100));
    // The value matches a square-root curve: sqrt(64 / 255) * 255 is about 127.7, cut to 127. The
    // top end stays at 255.
    EXPECT_EQ(cam->GammaLUT8[64], 127);
    EXPECT_EQ(cam->GammaLUT8[255], 255);
    // Settings outside 1 to 100 are accepted and moved to the nearest end, so the call succeeds
    // and GetGamma shows the value really used.
    ASSERT_TRUE(cam->SetGamma(0));
    EXPECT_EQ(cam->GetGamma(), 1);
    ASSERT_TRUE(cam->SetGamma(150));
    EXPECT_EQ(cam->GetGamma(), 100);
}

TEST_F(CoreTransport, OpenReconnectAndASecondInitialisation) {
    EXPECT_TRUE(cam->OpenCamera(1));  // already open: no change
    EXPECT_TRUE(cam->bOpen.load());
    ASSERT_EQ(KYRInitCamera(id), KYR_SUCCESS);
    // Kept to compare addresses later: the same pointer after the second InitCamera shows that the
    // buffer was not allocated anew.
    uint8_t* frame = cam->pOutFrame.get();
    ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
    ASSERT_TRUE(cam->IsCaptureRunning());
    EXPECT_EQ(KYRInitCamera(id), KYR_ERROR_CAPTURE_RUNNING);  // refused while it captures
    EXPECT_TRUE(cam->IsCaptureRunning());
    ASSERT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
    ASSERT_EQ(KYRInitCamera(id), KYR_SUCCESS);  // keeps the buffers
    EXPECT_EQ(cam->pOutFrame.get(), frame);

    EXPECT_TRUE(cam->ReConnectCamera());
    EXPECT_TRUE(cam->bOpen.load());
    // The reconnect must land on the same port; the firmware query that follows shows that the new
    // handle really works.
    EXPECT_EQ(cam->pUSBDevice->LocationPath(), hw.Location());
    uint8_t fw = 0;
    EXPECT_TRUE(cam->GetFirmwareVer(&fw));
    hw.Unplug();
    // With the device gone, a failed reconnect must leave the camera marked closed, not open on a
    // dead handle.
    EXPECT_FALSE(cam->ReConnectCamera());
    EXPECT_FALSE(cam->bOpen.load());
}

TEST_F(CoreTransport, IdPageKeepsTheRestOfThePage) {
    std::vector<uint8_t> page(256);
    // The XOR gives all 256 bytes different values, so a lost, shifted or overwritten byte shows
    // up in the comparison.
    for (int i = 0; i < 256; ++i) page[i] = static_cast<uint8_t>(i ^ 0x5A);
    hw.PokeFlash(0x70000, page);
    const uint8_t uid[8] = {'c', 'a', 'm', '1', 0, 0, 0, 0};
    ASSERT_TRUE(cam->SetID(uid));
    const std::vector<uint8_t> after = hw.ReadFlash(0x70000, 256);
    EXPECT_EQ(after[0], 'I');
    EXPECT_EQ(after[1], 'D');
    EXPECT_EQ(after[2], 'c');
    // The ID record takes the first 10 bytes, 'I', 'D' and the 8 bytes of uid. The rest of the
    // page must survive although the flash is erased for the write.
    EXPECT_EQ(std::vector<uint8_t>(after.begin() + 10, after.end()),
              std::vector<uint8_t>(page.begin() + 10, page.end()));
    // Each flash job is bracketed by SPI mode 0 and 1.
    const auto reqs = hw.Requests();
    // Nothing has cleared the log since SetUp, so its first and last entries are those of SetID.
    ASSERT_FALSE(reqs.empty());
    EXPECT_EQ(reqs.front().request, REQ_SPI_MODE);
    EXPECT_EQ(reqs.front().value, 0);
    EXPECT_EQ(reqs.back().request, REQ_SPI_MODE);
    EXPECT_EQ(reqs.back().value, 1);
}

}  // namespace

namespace {

// A bus with one camera whose flash never reports a finished erase.
class BusyFlashLink : public plat::usb::DeviceLink {
public:
    // polls points to the counter of the backend that opened this link, so the backend has to
    // outlive the link.
    BusyFlashLink(plat::usb::DeviceInfo info, std::atomic<int>* polls)
        : info_(std::move(info)), polls_(polls) {}
    plat::usb::DeviceInfo Info() const override { return info_; }
    bool Connected() const override { return true; }
    // Each request succeeds and reads are filled with zeros. The one exception is a read of the
    // erase request, whose first byte stays 1, so the caller sees a working device that is busy
    // for ever.
    bool Control(plat::usb::Direction dir, uint8_t request, uint16_t, uint16_t, uint8_t* data,
                 uint32_t* len, uint32_t) override {
        if (dir == plat::usb::Direction::In && data != nullptr && len != nullptr) {
            std::fill(data, data + *len, 0);
            if (request == REQ_SPI_ERASE && *len > 0) {
                ++*polls_;
                data[0] = 1;  // busy
            }
        }
        return true;
    }
    uint32_t BulkMaxPacket() const override { return 512; }
    void SubmitBulkIn(std::shared_ptr<plat::usb::BulkRequest> r) override {
        // Completes the request with an error right away, so that nobody is left waiting for data
        // that will not come.
        r->Complete(false, 0, plat::usb::kErrorFailed);
    }
    void AbortBulkIn() override {}
    bool ResetBulkIn() override { return true; }
    bool ResetDevice() override { return true; }
    bool CyclePort() override { return true; }

private:
    plat::usb::DeviceInfo info_;
    std::atomic<int>* polls_;
};

// Stands in for the emulated bus: it lists one device, opens it whatever path is asked for, and
// counts the erase polls of all its links together.
class BusyFlashBackend : public plat::usb::Backend {
public:
    explicit BusyFlashBackend(plat::usb::DeviceInfo info) : info_(std::move(info)) {}
    std::vector<plat::usb::DeviceInfo> List(const plat::usb::Guid&) override { return {info_}; }
    std::unique_ptr<plat::usb::DeviceLink> Open(const std::string&) override {
        return std::make_unique<BusyFlashLink>(info_, &polls);
    }
    std::atomic<int> polls{0};

private:
    plat::usb::DeviceInfo info_;
};

// Uses no fixture, because CoreTest would install the emulated bus where this test needs its own
// backend. The time scale and the temporary settings therefore have to be set up here.
TEST(CoreFlash, AnEraseThatNeverEndsFailsAfterAFewSeconds) {
    kyrtest::ScopedTimeScale scale(50.0);
    kyrtest::TempSettingsDir settings;
    const plat::identity::CameraProduct* p = plat::identity::CameraByClass("CCameraSFluvVyr");
    // The product ID is looked up by class, so the listed device carries the ID that belongs to
    // the model opened below.
    plat::usb::DeviceInfo info{"busy-flash", "USB(1)", plat::identity::kVendorId, p->pid};
    auto backend = std::make_shared<BusyFlashBackend>(info);
    plat::usb::SetBackend(backend);
    {
        TestModel cam("CCameraSFluvVyr");
        ASSERT_TRUE(cam.OpenCamera(1));
        const uint64_t start = plat::GetTickCount64();
        // The erase has to end by its own time limit, here at least 3000 ms, and return 1. More
        // than one poll shows that it kept asking and did not just sleep.
        EXPECT_EQ(cam.EraseSPISector(4), 1);
        EXPECT_GE(plat::GetTickCount64() - start, 3000u);
        EXPECT_GT(backend->polls.load(), 1);
        const uint8_t uid[8] = {'x'};
        // SetID has to erase before it can write, so the same endless erase must make it fail as
        // well.
        EXPECT_FALSE(cam.SetID(uid));
        cam.CloseCamera();
    }
    // The backend is global state and is removed for the tests that follow. The block above ends
    // first, so the camera is destroyed while its backend is still in place.
    plat::usb::SetBackend(nullptr);
}

}  // namespace
