// CCameraBase: construction, buffers, teardown, gamma, device open and close, slot defaults.
#include "camera/core/object/CameraBase.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <string_view>

#include "camera/core/object/CirBuf.h"
#include "camera/core/pixels/ImgProc.h"
#include "camera/core/Logger.h"
#include "camera/core/object/ThermistorTable.h"
#include "platform/identity/products.h"
#include "platform/os/clock.h"

using plat::usb::Direction;

namespace {

// Pauses of a reconnection: before the camera is looked for, and before the second look, ms.
constexpr uint32_t kReconnectPauseMs = 50;
constexpr uint32_t kReopenRetryMs = 1000;

}  // namespace

void DoNothingFunc(std::atomic<bool>*, void*) {}

CCameraBase::CCameraBase() : imgProc(std::make_unique<ImgProc>()) {
    thrWorking.SetEndFunc(&CCameraBase::CaptureEndedFunc);
    thrTrigger.SetEndFunc(&CCameraBase::CaptureEndedFunc);
    imgProc->InitTables();
    iThermMaxTemp = ThermistorMaxTemp();
    iThermMinTemp = ThermistorMinTemp();
    std::fill(std::begin(BinOffsetTable), std::end(BinOffsetTable), static_cast<signed char>(0x7F));
}

CCameraBase::~CCameraBase() {
    DebugPrintf("CCameraBase::~CCameraBase", "~CCameraBase\n");
    // Normally every thread has ended in CloseCamera; never free the object under a running one.
    JoinThreads();
    // The threads were joined above, so none of them can still be using the ring. Its own thread
    // is stopped before the ring is freed.
    if (pCirBuf) {
        pCirBuf->StopInstBufThr();
        pCirBuf.reset();
    }
}

// ---------------------------------------------------------------------------------------------
// Buffers

int64_t CCameraBase::CurrentImageBytes() const {
    // The product is taken in 64 bits, so a large sensor cannot overflow it, and a negative size
    // counts as 0. For 1920 x 1080, type 1 gives 6,220,800 bytes, types 3 and 4 give 4,147,200,
    // and other types give 2,073,600.
    const int64_t px =
        static_cast<int64_t>(std::max(0, iWidth.load())) * std::max(0, iHeight.load());
    switch (iImgType.load()) {
        case 1:
            return px * 3;
        case 3:
        case 4:
            return px * 2;
        default:
            return px;
    }
}

uint64_t CCameraBase::FrameLayoutKey(int width, int height, int bin, bool hardwareBin,
                                     bool sixteen) {
    // Each value saturates at the largest number its field holds, so an oversized or negative one
    // cannot spill into its neighbour. A 20-bit width of 1,048,576 is stored as 1,048,575, and -1
    // as 0.
    const auto field = [](int v, int bits) {
        return static_cast<uint64_t>(std::clamp(v, 0, (1 << bits) - 1));
    };
    // Width takes bits 0 to 19, height 20 to 39, bin 40 to 47, the hardware-bin flag bit 48 and
    // the depth flag bit 49. Bit 63 is set whatever the settings are, which keeps the key from
    // being 0.
    return uint64_t{1} << 63 | field(width, 20) | field(height, 20) << 20 | field(bin, 8) << 40 |
           uint64_t{hardwareBin} << 48 | uint64_t{sixteen} << 49;
}

uint64_t CCameraBase::FrameLayoutKey() const {
    return FrameLayoutKey(iWidth.load(), iHeight.load(), iBin.load(), bHardwareBin.load(),
                          b16Bit.load());
}

void CCameraBase::InitBuffers() {
    // A capture running from an earlier initialisation is stopped first; the buffers, made for
    // the sensor size, are then reused (never freed or moved while the object lives, so that
    // the threads and calls that use them need no lock for them).
    StopCapture();
    JoinThreads();
    imgProc->SetBayerPattern(iBayerPattern);
    if (bBuffersReady.load()) {
        plat::LockGuard m(csHPCMap);
        bHPCDirty = true;
        return;
    }
    const size_t w = static_cast<size_t>(std::max(0, iMaxWidth.load()));
    const size_t h = static_cast<size_t>(std::max(0, iMaxHeight.load()));
    // Two bytes a pixel, so that one allocation holds a 16-bit frame of the whole sensor as well
    // as an 8-bit one.
    const size_t frame = w * h * 2;
    // The gamma table is shared with calls of other groups (gamma, start position) that may run
    // already: made aside, put in place under the lock that guards it. The hot-pixel maps are
    // made when a table is loaded into them (LoadHPCTable).
    {
        // An identity table, so 16-bit samples pass unchanged until SetGamma rewrites it. Filling
        // it before the lock is taken keeps the hold on csGamma short.
        auto lut = std::make_unique<uint16_t[]>(65536);
        for (uint32_t i = 0; i < 65536; ++i) {
            lut[i] = static_cast<uint16_t>(i);
        }
        plat::LockGuard g(csGamma);
        // A table already in place is kept, since it may hold the curve of an earlier SetGamma.
        if (!pGammaLUT16) {
            pGammaLUT16 = std::move(lut);
        }
    }
    try {
        pCirBuf = std::make_unique<CirBuf>(static_cast<int>(std::min<size_t>(frame, INT32_MAX)));
        pCirBuf->EndFeed();  // fed only while a capture runs
        pCirBuf->CountDropsInto(&iDroppedFrames);
    } catch (const std::bad_alloc&) {
        // Without memory for the ring the pointer stays null and the rest of the set-up goes on,
        // so code that uses pCirBuf has to test it first.
        pCirBuf.reset();
    }
    pUSBBuf[0] = MakeFrameBytes(frame);
    pUSBBuf[1] = MakeFrameBytes(frame);
    pOutFrame = MakeFrameBytes(frame);
    iFrameBufBytes = frame;
    // Set after the buffers and their size: a thread that sees the flag true may use them without
    // a lock, so nothing above may move below this line.
    bBuffersReady.store(true);
    if (bReadersShut.load() && pCirBuf)
        pCirBuf->WakeReaders(true);  // closed (or gone) while the ring was being made
}

// ---------------------------------------------------------------------------------------------
// Slot defaults

int CCameraBase::GetGain(bool* autoGain) {
    if (autoGain != nullptr) {
        *autoGain = bAutoGain.load();
    }
    return iGain.load();
}

bool CCameraBase::SetGamma(int gamma) {
    plat::LockGuard g(csGamma);
    // Before InitBuffers there is no 16-bit table. The call then fails and leaves iGamma as it
    // was, so the stored value and the tables stay in step.
    if (!pGammaLUT16) {
        return false;
    }
    const int gm = std::clamp(gamma, 1, 100);
    iGamma.store(gm);
    // The exponent falls in two straight pieces that meet near 1.0 at gamma 50: gamma 1 gives
    // 1.98, 50 gives 1.0, 51 gives 0.99 and 100 gives 0.5. An exponent below 1 brightens the
    // middle tones. At gamma 100 the 8-bit sample 64 becomes 127 (255 x the root of 64/255 is
    // 127.75, and the fraction is dropped).
    const float e = gm > 50 ? (150 - gm) / 100.0f : (200 - 2 * gm) / 100.0f;
    // Gamma 50 gives exactly 1.0f, so the equality test holds. The tables are then filled
    // directly, because a pow result just under a whole number would lose one in the cast.
    if (e == 1.0f) {
        for (uint32_t i = 0; i < 65536; ++i) {
            pGammaLUT16[i] = static_cast<uint16_t>(i);
        }
        for (int j = 0; j < 256; ++j) {
            GammaLUT8[j] = static_cast<uint8_t>(j);
        }
        return true;
    }
    for (uint32_t i = 0; i < 65536; ++i) {
        const double v = std::min(65535.0, 65535.0 * std::pow(i / 65535.0, static_cast<double>(e)));
        pGammaLUT16[i] = static_cast<uint16_t>(v);
    }
    for (int j = 0; j < 256; ++j) {
        const double v = std::min(255.0, 255.0 * std::pow(j / 255.0, static_cast<double>(e)));
        GammaLUT8[j] = static_cast<uint8_t>(v);
    }
    return true;
}

int CCameraBase::GetGamma() {
    return iGamma.load();
}
bool CCameraBase::SetOffset(int) {
    return AlwaysFalse();
}
bool CCameraBase::SetHighSpeedMode(bool) {
    return AlwaysFalse();
}
bool CCameraBase::SetHardwareBin(bool) {
    return AlwaysFalse();
}
bool CCameraBase::SetDDRBuffer(bool) {
    return AlwaysFalse();
}
bool CCameraBase::SetFPSPerc(int, bool) {
    return AlwaysFalse();
}
bool CCameraBase::SetOverCLKPerc(int) {
    return AlwaysFalse();
}
void CCameraBase::SetPatternAdjust(int) {
    DoNothing();
}
float CCameraBase::GetSensorTempInside() {
    return 0.0f;
}
bool CCameraBase::IsHardwareBinActive() {
    // The flag alone is not enough: it may be set at bin 1, where there is nothing to bin.
    return bHardwareBin.load() && iBin.load() > 1;
}

bool CCameraBase::DDRBufferReapply(bool on) {
    bDDRBuffer.store(on);
    // The register bit is the inverse of the flag: switching the buffer on clears bit 6. The flag
    // was stored first and keeps its new value even when the re-apply fails.
    return ReapplyMode([&] { SetFPGARegBits(10, 0x40, on ? 0x00 : 0x40); });
}

// ---------------------------------------------------------------------------------------------
// Device open and close

bool CCameraBase::OpenCamera(int ordinal) {
    // An open camera is left as it is, whatever ordinal is asked for. ReConnectCamera has to clear
    // bOpen before it calls here, or nothing would be reopened.
    if (bOpen.load()) {
        return true;
    }
    iCamIndex.store(ordinal);
    if (iVID == 0 || iPID == 0) {
        DebugPrintf("CCameraBase::OpenCamera", "PID or PID is not assigned\n");
        return false;
    }
    {
        plat::LockGuard g(csUSB);
        if (!pUSBDevice) {
            pUSBDevice = std::make_unique<plat::usb::Device>(DriverGUID);
        }
        int count = pUSBDevice->DeviceCount();
        if (count == 0) {
            // An empty list is final when the device object already looks for DriverGUID. An
            // object made for another interface class is replaced by one for DriverGUID and the
            // list is read once more.
            if (pUSBDevice->InterfaceClass() == DriverGUID) {
                DebugPrintf("CCameraBase::OpenCamera", "no camera found\n");
                return false;
            }
            pUSBDevice = std::make_unique<plat::usb::Device>(DriverGUID);
            count = pUSBDevice->DeviceCount();
            if (count == 0) {
                DebugPrintf("CCameraBase::OpenCamera", "no camera found\n");
                return false;
            }
        }
    }
    if (OpenListed(ordinal) == 0) {
        DebugPrintf("CCameraBase::OpenCamera", "open camera fail\n");
        return false;
    }
    bOpen.store(true);
    DebugPrintf("CCameraBase::OpenCamera", "open camera success\n");
    bUSB3Host.store(IsUSB3Host());
    if (bUSB3Host.load()) {
        DebugPrintf("CCameraBase::OpenCamera", "***********USB3.0 Host*********** \n");
        // The USB 3.0 percentage is taken over on this branch alone; on a USB 2.0 host iFPSPerc
        // keeps its value.
        iFPSPerc.store(iFPSPercUSB3.load());
        usFPGARunValue.store(0x21);
    } else {
        DebugPrintf("CCameraBase::OpenCamera", "***********USB2.0 Host***********\n");
        usFPGARunValue.store(0x61);
    }
    uint8_t fw = 0;
    GetFirmwareVer(&fw);
    FirmwareVer.store(fw);
    CheckTriggerSupport();
    return true;
}

void CCameraBase::CloseCamera() {
    if (!bOpen.load()) {
        return;
    }
    if (bSnap.load()) {
        SaveSetting();
    }
    StopCapture();
    {
        plat::LockGuard g(csUSB);
        // Tested again under csUSB, because a reconnection on another thread may have closed the
        // device since the first test.
        if (bOpen.load()) {
            if (pUSBDevice) {
                pUSBDevice->Close();
            }
            bOpen.store(false);
        }
    }
    DebugPrintf("CCameraBase::CloseCamera", "camera closed\n");
}

bool CCameraBase::Initialise() {
    FailedRequestCount count(*this);
    bool ok = InitCamera();
    const uint32_t failed = count.Count();
    // InitCamera can return true although single requests failed, so the count of failures decides
    // as well.
    if (ok && failed != 0) {
        DebugPrintf("CCameraBase::Initialise", "%u requests of the set-up failed\n", failed);
        ok = false;
    }
    bInitFailed.store(!ok);
    return ok;
}

uint16_t CCameraBase::OpenListed(int ordinal, const std::string* port) {
    plat::LockGuard g(csUSB);
    // A port given by the caller wins over the one being reconnected to. ReConnectCamera sets
    // sReopenPort because OpenCamera takes only an ordinal and has no way to hand a port down.
    if (port == nullptr && !sReopenPort.empty())
        port = &sReopenPort;
    auto accepted = [this](uint16_t vid, uint16_t pid) {
        if (vid != iVID)
            return false;
        if (pid == iPID)
            return true;
        // Another product id is accepted only if the variant table knows it and names this
        // camera's class. The names are compared as text, not as pointers.
        const plat::identity::VariantProduct* v = plat::identity::VariantByPid(pid);
        return v != nullptr && szVariantClass != nullptr &&
               std::string_view(szVariantClass) == v->className;
    };
    const int n = pUSBDevice ? std::min(pUSBDevice->DeviceCount(), 255) : 0;
    int matches = 0;
    for (int i = 0; i < n; ++i) {
        // The identifiers are read from an opened device, so each entry is opened in turn. One
        // that fails to open or is another product is passed over and does not count towards the
        // ordinal.
        if (!pUSBDevice->Open(i) || !accepted(pUSBDevice->VendorId(), pUSBDevice->ProductId()))
            continue;
        // With a port only the location decides and matches stays 0. Otherwise accepted devices
        // are counted from 1: in a list of a foreign device and two of ours, ordinal 2 opens the
        // third entry, and ordinal 0 opens none.
        if (port != nullptr ? pUSBDevice->LocationPath() == *port : ++matches == ordinal) {
            sOpenPort = pUSBDevice->LocationPath();
            return pUSBDevice->ProductId();
        }
    }
    // The last device tried may still be open after the loop, so it is closed before failure is
    // reported.
    if (pUSBDevice)
        pUSBDevice->Close();
    return 0;
}

bool CCameraBase::ReopenAtPort(const plat::usb::Guid& iface, uint32_t pauseMs,
                               const std::atomic<bool>* run,
                               const std::function<bool(int attempt)>& open) {
    // A pause that ends at once when the caller's run flag clears (false then).
    auto pause = [run](uint32_t ms) {
        if (run != nullptr)
            return SleepWhileRunning(run, static_cast<int>(ms));
        plat::Sleep(ms);
        return true;
    };
    for (int attempt = 0; attempt < 2; ++attempt) {
        // With a pauseMs of 50 the first attempt comes after 50 ms and the second 1000 ms after
        // the first has failed.
        if (!pause(attempt == 0 ? pauseMs : kReopenRetryMs))
            return false;
        {
            // The lock covers only the exchange of the device object; it is not held here during
            // the pauses or while open runs.
            plat::LockGuard g(csUSB);
            pUSBDevice = std::make_unique<plat::usb::Device>(iface);
        }
        if (open(attempt))
            return true;
    }
    return false;
}

bool CCameraBase::ReConnectCamera(const std::atomic<bool>* run) {
    DebugPrintf("CCameraBase::ReConnectCamera", "reconnect camera\n");
    std::string port;
    plat::usb::Guid iface;
    {
        plat::LockGuard g(csUSB);
        if (!pUSBDevice) {
            return false;
        }
        // The port and interface class are copied before the device object is destroyed below, as
        // the reopening needs both.
        port = sOpenPort;
        iface = pUSBDevice->InterfaceClass();
        if (bOpen.load()) {
            pUSBDevice->Close();
            bOpen.store(false);
        }
        pUSBDevice.reset();
    }
    DebugPrintf("CCameraBase::ReConnectCamera", "camera closed\n");
    if (port.empty()) {
        return false;  // never open: no camera to look for
    }
    // The camera is looked for on its port: while it is away, another camera of the product
    // takes its place in the list, and the ordinal would open that one.
    {
        plat::LockGuard g(csUSB);
        sReopenPort = port;
    }
    const bool ok = ReopenAtPort(iface, kReconnectPauseMs, run,
                                 [this](int) { return OpenCamera(iCamIndex.load()); });
    {
        plat::LockGuard g(csUSB);
        // Cleared whether or not the camera came back. A port left here would make later opens
        // ignore their ordinal.
        sReopenPort.clear();
    }
    return ok;
}

// ---------------------------------------------------------------------------------------------
// Small requests of the camera object

bool CCameraBase::StartStreaming() {
    return SendCommand(REQ_START_STREAM);
}
bool CCameraBase::StopStreaming() {
    return SendCommand(REQ_STOP_STREAM);
}

void CCameraBase::SetFlip(bool row, bool column) {
    bFlipRow.store(row);
    bFlipColumn.store(column);
}

bool CCameraBase::BeginLongExp() {
    if (!SendCommand(REQ_LONG_EXP_ON)) {
        return false;
    }
    bLongExpStarted.store(true);
    return true;
}

bool CCameraBase::EndLongExp() {
    // When the request fails the flag stays set, so the object goes on treating the long exposure
    // as begun.
    if (!SendCommand(REQ_LONG_EXP_OFF)) {
        return false;
    }
    bLongExpStarted.store(false);
    return true;
}

bool CCameraBase::SendImageSize(int bytes) {
    if (bytes < 0) {
        return false;
    }
    // The size is sent in units of 49152 bytes, rounded up so that the last partial unit counts. A
    // frame of 4,147,200 bytes is 84 whole units and a remainder, so 85 is sent; 0 bytes sends 0.
    const uint32_t n = static_cast<uint32_t>(bytes) / 49152u + (bytes % 49152 != 0 ? 1u : 0u);
    return VendorRequest(Direction::Out, REQ_IMAGE_SIZE, static_cast<uint16_t>(n >> 16),
                         static_cast<uint16_t>(n & 0xFFFF), nullptr, 0);
}
