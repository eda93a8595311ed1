// The Zaft line's bodies: sensor set-up, readout modes, window, line length, frame time, exposure,
// offset and thermometer, and the capture thread.
#include "camera/models/a/ZaftLine.h"

#include <algorithm>

#include "camera/core/Logger.h"
#include "camera/models/a/WespCapture.h"
#include "camera/models/a/ZaftTables.h"
#include "platform/os/clock.h"

using namespace kyr::zaft;
namespace timing = kyr::timing;

namespace {

constexpr uint64_t kLongExpFromUs = 1000000;
constexpr uint16_t kHold = 0x3008;
// A shortest line and a USB figure that the first format replaces.
constexpr int kFirstMinPkg = 1440;
// A frame lasts rows + 38 lines and the sensor's 13.73 us; within a frame VMAX is rows + 38.
constexpr int kFrameExtraLines = 38;
constexpr float kFrameExtraUs = 13.73f;
// Exposure to frame length and start line (SHS), with n = (exposure - 13.73 us) / line: longer
// than the frame, VMAX = n + 10 and SHS = 10; within it, SHS = VMAX - n, at most VMAX - 1; the
// exposure lasts VMAX - SHS - 1 lines. VMAX has 20 bits.
constexpr timing::ExposureRule kExposureRule = timing::Shs1Rule(kFrameExtraUs, 10);
// An exposure this much longer than a frame needs the sensor's own long-exposure set-up.
constexpr uint64_t kSensorLongBeyondFrameUs = 100000;
// The thermometer: degrees = 246.312 - 0.304 x raw (raw 10 bits; 0: no reading).
constexpr double kThermoZero = 246.312;
constexpr double kThermoStep = 0.304;

}  // namespace

// ---------------------------------------------------------------------------------------------
// Construction and sensor set-up

ZaftLine::ZaftLine(const kyr::ModelSheet& s) : FpgaLine(s) {
    iMinPkg = kFirstMinPkg;
    iUSBBandwidth = kUsb2Rate;  // until the first output depth
    LoadStoredSettings();
}

bool ZaftLine::InitCamera() {
    if (!InitPrologue(&ZaftLine::WorkingFunc, nullptr))
        return false;

    plat::LockGuard lock(csTiming);
    WriteSensorTable(kZaftSensorInit);
    WriteSensorTable(kZaftPostInit);
    WriteFPGAReg(0, 0);
    plat::Sleep(20);
    WriteSensorReg(0x300A, 1);
    WriteFPGAReg(0, 0x30);  // output stopped until a capture runs it
    WriteFPGAReg(10, 0x01);
    {
        // The starts skip the 11 lines the sensor sends ahead of its window; one latch group.
        plat::LockGuard usb(csUSB);
        WriteFPGAReg(1, 1);
        const uint8_t starts[][2] = {{2, 0}, {3, 0}, {6, 11}, {7, 0}};
        for (const auto& [reg, value] : starts)
            WriteFPGAReg(reg, value);
        for (uint16_t reg = 12; reg <= 15; ++reg)
            WriteFPGAReg(reg, 128);
        WriteFPGAReg(1, 0);
    }
    SendCommand(REQ_LONG_EXP_OFF);
    InitEpilogue();
    InitTimingChain();
    return true;
}

void ZaftLine::Set16BitMode(bool on) {
    plat::LockGuard lock(csTiming);
    b16Bit = on;
    const uint8_t adc = bHighSpeed.load() && !on ? 2 : 1;
    WriteSensorReg(0x3016, adc);
    WriteSensorReg(0x300C, adc);
    WriteFPGAReg(10, adc == 2 ? 0x00 : on ? 0x11 : 0x01);
    iUSBBandwidth = HostFigure();
}

bool ZaftLine::SetOffset(int offset) {
    plat::LockGuard lock(csTiming);
    iOffset = offset;
    kyr::SensorHold hold(*this, kHold);
    WriteSensorReg(0x3255, static_cast<uint8_t>((offset >> 8) & 0xFF));
    return WriteSensorReg(0x3254, static_cast<uint8_t>(offset & 0xFF));
}

float ZaftLine::GetSensorTempInside() {
    // The hold group must not fall inside an exposure's.
    plat::LockGuard lock(csTiming);
    uint8_t low = 0, high = 0;
    {
        kyr::SensorHold hold(*this, kHold);
        WriteSensorReg(0x301D, 1);
        if (!ReadSensorReg(0x301E, &low))
            low = 0;
        if (!ReadSensorReg(0x301F, &high))
            high = 0;
        WriteSensorReg(0x301D, 0);
    }
    const int raw = (high & 0x03) * 256 + low;
    fTemperature = raw != 0 ? static_cast<float>(kThermoZero - raw * kThermoStep) : 0.0f;
    return fTemperature.load();
}

// ---------------------------------------------------------------------------------------------
// Window

bool ZaftLine::Cam_SetResolution() {
    plat::LockGuard lock(csTiming);
    const int bin = iBin.load();
    const int sw = iWidth.load() * bin, sh = iHeight.load() * bin;
    Log("Cam_SetResolution", "SetResolution! start pos x:%d y:%d iHeight:%d iWidth:%d \n",
        iStartX.load(), iStartY.load(), sh, sw);
    // One latch group around the sensor's hold group: no other group of the FPGA's may end it
    // half-way.
    plat::LockGuard usb(csUSB);
    WriteFPGAReg(1, 1);
    {
        kyr::SensorHold hold(*this, kHold);
        if (bHighSpeed.load() && !b16Bit.load()) {
            iMinPkg = kZaftHighSpeedMinPkg;
            WriteSensorTable(kZaftHighSpeedMode);
        } else {
            iMinPkg = kZaftNormalMinPkg;
            WriteSensorTable(kZaftNormalMode);
        }
        // The sensor window is always the unbinned area.
        WriteSensorBytes(0x3316, sh, 2);
        WriteSensorBytes(0x3314, sw, 2);
    }
    const uint16_t size[][2] = {{8, static_cast<uint16_t>(sh & 0xFF)},
                                {9, static_cast<uint16_t>((sh >> 8) & 0xFF)},
                                {4, static_cast<uint16_t>(sw & 0xFF)},
                                {5, static_cast<uint16_t>((sw >> 8) & 0xFF)}};
    for (const auto& [reg, value] : size)
        WriteFPGAReg(reg, value);
    WriteFPGAReg(1, 0);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Line length, frame time, exposure

bool ZaftLine::SetFPSPerc(int percent, bool autoFPS) {
    plat::LockGuard lock(csTiming);
    const timing::FrameShape f = Shape();
    if (iCMOSClk.load() < kClock || f.rows <= 0 || f.cols <= 0)
        return false;
    const BandwidthChoice b = ChooseBandwidth(percent, autoFPS, f.rows + kFrameExtraLines);
    SetFPGAPkg(static_cast<uint32_t>(b.pkg));
    LogLinkRate(b);
    SetExp(lExposure.load(), bAutoExp.load());
    CalcMaxFPS();
    return true;
}

void ZaftLine::CalcMaxFPS() {
    plat::LockGuard lock(csTiming);
    const timing::FrameShape f = Shape();
    const int frameUs = iFrameTimeUs.load();
    const timing::MaxRate r = timing::MaxRateByFrameTime(frameUs, f, f.bytesPerPixel);
    fMaxFPS = r.fps;
    fMaxDataRate = r.dataRate;
    Log("CalcMaxFPS", "calc fps: clk:%d data:%2.1f fps:%2.1f framelen:%dms  pkg:%d \n",
        iCMOSClk.load(), static_cast<double>(r.dataRate), static_cast<double>(r.fps),
        frameUs / 1000, static_cast<int>(usPkg.load()));
}

bool ZaftLine::SetExp(uint64_t us, bool autoExp) {
    plat::LockGuard lock(csTiming);
    const uint64_t exp = StoreExposure(us, autoExp);
    // Long-exposure mode: register 0 takes its run value whole (the capture thread writes it again
    // at every start and stop).
    if (exp >= kLongExpFromUs && !bLongExpMode.load()) {
        WriteFPGAReg(0, 0xE1);
        bLongExpMode = true;
        Log("SetExp", "-----Enter long exp mode\n");
    } else if (exp < kLongExpFromUs && bLongExpMode.load()) {
        Log("SetExp", "-----Exit long exp mode\n");
        WriteFPGAReg(0, 0x21);
        bLongExpMode = false;
    }
    const int rows = Rows();
    const float lineUs = timing::LineUs(usPkg.load(), iCMOSClk.load());
    FrameTimeOf(usPkg.load(), rows + kFrameExtraLines, kFrameExtraUs);
    CalcMaxFPS();
    const int frameUs = iFrameTimeUs.load();
    const timing::ExposureLines e =
        timing::ExposureToLines(exp, lineUs, frameUs, rows + kFrameExtraLines, kExposureRule);
    iExpLines = static_cast<int>(e.expLines);
    Log("SetExp", "VMAX:0x%x SSH1:0X%x %2.2fus 1f:%d mode:%d timeus:%d\n",
        static_cast<unsigned>(e.vmax), static_cast<unsigned>(e.start), static_cast<double>(lineUs),
        frameUs, bLongExpMode.load() ? 1 : 0, static_cast<int>(exp));

    kyr::SensorHold hold(*this, kHold);
    SetFPGAVMAX(static_cast<uint64_t>(e.vmax));
    if (exp > static_cast<uint64_t>(frameUs) + kSensorLongBeyondFrameUs) {
        // P: the frame length less 40 lines, at most 0xFFF; Q: the rows and 79 lines.
        const int64_t p = e.vmax - 40 < 0 || e.vmax - 40 > 0xFFF ? 0xFFF : e.vmax - 40;
        const int64_t q = rows + 79;
        const auto lo = [](int64_t v) { return static_cast<uint16_t>(v & 0xFF); };
        const auto hi = [](int64_t v) { return static_cast<uint16_t>((v >> 8) & 0xFF); };
        const SensorRegEntry longSet[] = {{0x309C, 0x2C},  {0x40B3, 0xFF},  {0x40B5, lo(q)},
                                          {0x40B6, hi(q)}, {0x40B8, lo(p)}, {0x40B9, hi(p)},
                                          {0x40BA, lo(q)}, {0x40BB, hi(q)}, {0x40BC, lo(p)},
                                          {0x40BD, hi(p)}, {0x3024, 1}};
        WriteSensorTable(longSet);
    } else {
        WriteSensorReg(0x3024, 0);
    }
    WriteSensorBytes(0x308D, std::max<int64_t>(e.start, 0), 3);
    return hold.Release();
}

// ---------------------------------------------------------------------------------------------
// Thread

void ZaftLine::WorkingFunc(std::atomic<bool>* run, void* camera) {
    kyr::wesp::RunCapture({.marks305C = false, .shortFrameTwice = false}, run, camera);
}
