// The Grov line's shared bodies: sensor set-up and readout modes, the cropped window, line length,
// frame time, exposure, gain and offset, and the capture thread over the capture engine.
#include "camera/models/c/GrovLine.h"

#include <algorithm>
#include <limits>

#include "camera/core/Logger.h"
#include "camera/models/c/GroupC.h"
#include "platform/os/clock.h"

namespace kyr::grov {
namespace {

// Drives the Grov and Qued sensors together with the camera's FPGA, taking every sensor difference
// from a SensorSheet. InitCamera loads the registers and leaves the sensor in standby;
// GrovCaptureLine wakes it when the capture thread starts a stream. Window and bandwidth changes
// feed one chain: usPkg and the row count give the frame time, and SetExp turns the exposure into
// line counts against that frame time, so UpdateFrameTime runs before SetExp. The operations share
// their state under csTiming and call each other while holding it, so that lock must be recursive.
constexpr const char* kWork = "WorkingFunc";

// Sensor registers of the line.
constexpr uint16_t kHold = 0x302B;  // holds a group of writes (1 before, 0 after)
constexpr uint16_t kStandby = 0x3000;
constexpr uint16_t kExposureSettle = 0x3001;
constexpr uint16_t kLongExposure = 0x3111;  // 1 while the capture thread times an exposure
constexpr uint16_t kCropH = 0x3035, kCropV = 0x30DD, kCropMode = 0x30E2;
constexpr uint16_t kTrimStart = 0x3036, kTrimEnd = 0x3038;
constexpr uint16_t kVPos = 0x30E0, kVCut = 0x30DE;
constexpr uint16_t kWriteVsize = 0x3130, kYOutSize = 0x3132;
constexpr uint16_t kSensorPkgA = 0x3084, kSensorPkgB = 0x3086;
constexpr uint16_t kSsh1 = 0x302C;
constexpr uint16_t kVblkPairs[] = {0x332C, 0x334A, 0x35B6};  // VBLK; then 0x35B8 VBLK - 5, 0x36BC
constexpr uint16_t kVblkLess5 = 0x35B8, kVblkLast = 0x36BC;
constexpr uint16_t kHcg = 0x3092, kAnalogGain = 0x300A, kDigitalGain = 0x3012;

constexpr int kClock = 20000;                 // the FPGA's line clock, kHz
constexpr float kSensorPerFpgaPeriod = 3.6f;  // 72 MHz sensor periods per line-clock period
constexpr float kSensorClockHz = 72000000.0f;
constexpr int kMaxSensorPkg = 65534;
constexpr int kFpgaHStart = 48;  // leading columns of the sensor's output
constexpr int kMinTrim = 36;     // the narrowest trimming, columns
constexpr int kWriteVsizeRows = 62, kYOutRows = 46;
constexpr float kFrameOffsetUs = 13.73f;
constexpr uint64_t kProLongExpFromUs = 1000000;
constexpr int kUsb2LongExpFromUs = 1500000, kUsb2MaxPkg = 12687;
constexpr int64_t kVmaxMax = 0xFFFFF, kSsh1Max = 0xFFFF;
constexpr int kVblkShort = 255, kVblkOutOfRange = 65534;
constexpr int kAnalogMax = 270;  // tenths of a dB the analogue stage takes; 60 per digital step
constexpr int kDigitalStep = 60;

// Wakes the sensor into streaming (0xFFFF: a pause of value ms).
constexpr SensorRegEntry kStreamStart[] = {
    {0x3033, 0x10}, {0x303C, 0x02},   {kStandby, 0x12}, {0x310B, 0x00},
    {0xFFFF, 15},   {kStandby, 0x02}, {0x35E5, 0x9A},   {kStandby, 0x00},
    {0xFFFF, 10},   {0x3033, 0x10},   {0xFFFF, 50},
};

// Long-exposure timing: pauses around the sensor's long-exposure registers, the shape of the wait
// (FPGA register 11 bit 4 goes up at its fifth step); the frame's wait afterwards.
constexpr int64_t kLongSettleMs = 50, kLongCloseMs = 200, kLongCloseSettleMs = 50;
constexpr WaitShape kLongWait{.shortMaxMs = 0, .shortLessMs = 0, .stepsLess = 2, .stepMs = 200};
constexpr WaitShape kOnePause{.shortMaxMs = std::numeric_limits<int64_t>::max()};
constexpr uint32_t kLongFrameWaitMs = 2000;

}  // namespace

// The table brings register 0x3000 from the standby value left by InitCamera through 0x12 and 0x02
// to 0, with 75 ms of pauses in all. The FPGA output is enabled last, after the sensor has been
// through its whole wake-up sequence.
void GrovCaptureLine::StartStream(CaptureContext& c) const {
    c.cam.SendCommand(REQ_START_STREAM);
    for (const SensorRegEntry& e : kStreamStart) {
        if (e.reg == 0xFFFF) {
            c.Pause(e.value);
        } else {
            c.cam.WriteSensorReg(e.reg, static_cast<uint8_t>(e.value));
        }
    }
    c.ClearFPGABit(0, 0x10);  // the FPGA output runs
}

// Runs on the capture thread. The exposure is sampled once at the top, and that sample picks the
// branch and sets the length of the long wait. The returned value is how long the frame may take
// to arrive, not the exposure time.
std::optional<uint32_t> GrovCaptureLine::LongExposure(CaptureContext& c) const {
    CCameraBase& cam = c.cam;
    const uint64_t e = cam.lExposure.load();
    DebugPrintf(kWork, "Begin long exp %d\n", static_cast<int>(e / 1000));
    DebugPrintf(kWork, "wait:%ld\n", static_cast<long>(kLongFrameWaitMs));
    c.SetFPGABit(11, 0x01);  // the exposure starts
    // Whole milliseconds are compared, so this branch starts at 1,000,000 us. Shorter exposures
    // can still arrive here while the FPGA is in long-exposure mode, and they leave the sensor's
    // long-exposure registers untouched.
    if (e / 1000 >= 1000) {
        c.Pause(kLongSettleMs);
        cam.WriteSensorReg(kExposureSettle, 0x10);
        c.Pause(kLongSettleMs);
        cam.WriteSensorReg(kLongExposure, 1);
        c.Pause(kLongSettleMs);
        c.SetFPGABit(25, 0x01);
        const WaitEnd end = c.SteppedWaitBit4(e, kLongWait);
        // A stop or a changed exposure is only logged: control falls through to the closing steps,
        // so register 25 bit 0 and the sensor's long-exposure register are put back however the
        // wait ended.
        if (end == WaitEnd::Stopped) {
            DebugPrintf(kWork, "should stop\n");
        } else if (end == WaitEnd::ExposureChanged) {
            DebugPrintf(kWork, "exposure time change\n");
        }
        c.ClearFPGABit(25, 0x01);
        c.Pause(kLongCloseMs);
        cam.WriteSensorReg(kLongExposure, 0);
        c.Pause(kLongCloseSettleMs);
    } else {
        // (An exposure shortened since the mode was entered: one pause.)
        c.SteppedWait(cam.lExposure.load(), kOnePause);
    }
    // Both branches come through here. Register 11 bit 4, which the stepped wait may have raised,
    // goes down before bit 0 closes the exposure and lets the readout begin.
    c.ClearLongExpBit4();
    c.ClearFPGABit(11, 0x01);  // the exposure ends: the frame is read out
    return kLongFrameWaitMs;
}

}  // namespace kyr::grov

using namespace kyr::grov;
namespace timing = kyr::timing;

// ---------------------------------------------------------------------------------------------
// Construction

template <class Base>
GrovLine<Base>::GrovLine(const LineModel& m)
    : kyr::FpgaLine<Base>(m.sheet), model(m), sensor(*m.sensor), threads_(m.sensor->threads) {
    this->iTempSource = 1;  // thermistor through an 8-bit ADC
    // Provisional values: InitSensorMode replaces the line length with that of the mode it
    // selects, and Set16BitMode replaces the USB figure with the one for the actual host. The
    // model and sensor sheet are held by reference, so both must outlive the camera.
    this->iMinPkg = sensor.normal.minPkg;
    this->iUSBBandwidth = timing::kUsb2Figure;
    this->LoadStoredSettings();
}

// Splits a value over reg and reg + 1: a Write_Vsize of 2884 (0x0B44) puts 0x44 in 0x3130 and 0x0B
// in 0x3131. Bits above the sixteenth are dropped, so callers bound the value first. The result is
// that of the high-byte write. Callers open the 0x302B hold around it so that the sensor does not
// act on half a value.
template <class Base>
bool GrovLine<Base>::WritePair(uint16_t reg, int value) {
    this->WriteSensorReg(reg, static_cast<uint8_t>(value & 0xFF));
    return this->WriteSensorReg(static_cast<uint16_t>(reg + 1),
                                static_cast<uint8_t>((value >> 8) & 0xFF));
}

// ---------------------------------------------------------------------------------------------
// Sensor set-up and readout modes

template <class Base>
bool GrovLine<Base>::InitCamera() {
    if (!this->InitPrologue(&GrovLine::WorkingFunc, nullptr))
        return false;

    plat::LockGuard lock(this->csTiming);
    this->WriteSensorReg(0x3033, 0x10);
    this->WriteSensorReg(0x303C, 0x02);
    this->WriteSensorTable(sensor.initTable);
    // FPGA register 0 bit 0 low for 20 ms (written from the shadow, which keeps it high).
    this->SetFPGARegBits(0, 0x01, 0x00, false);
    {
        plat::LockGuard g(this->csUSB);
        // The shadow gets bit 0 back under csUSB, which guards it, so the next write of register 0
        // built from the shadow raises the bit again.
        this->FPGAReg0 |= 0x01;
    }
    plat::Sleep(20);
    if (!this->FpgaStart(/*longExpOff*/ false))
        return false;
    Set16BitMode(this->b16Bit.load());
    // SetExp reads the threshold and SetFPSPerc the line-length limit, so both are in place before
    // the timing chain is set up.
    if (!Pro() && !this->bUSB3Host.load()) {
        iLongExpThresholdUs = kUsb2LongExpFromUs;
        iMaxPkg = kUsb2MaxPkg;
    }
    this->InitTimingChain();
    this->WriteSensorReg(kStandby, 1);  // standby until a capture starts the stream
    return true;
}

template <class Base>
bool GrovLine<Base>::InitSensorMode(bool highSpeed, int imgType) {
    plat::LockGuard lock(this->csTiming);
    const bool sixteen = imgType == 4 || imgType == 3;
    // Image types 3 and 4 count as 16-bit. With high speed on, a Grov sensor falls back to its
    // normal table for them, while a Qued sensor keeps the high-speed one. iMinPkg changes with
    // the table because each mode has its own shortest line.
    const ReadoutMode& m =
        highSpeed && (!sixteen || sensor.highSpeedIn16Bit) ? sensor.highSpeed : sensor.normal;
    kyr::SensorHold hold(*this, kHold);
    this->iMinPkg = m.minPkg;
    this->WriteSensorTable(m.regs);
    return true;
}

template <class Base>
void GrovLine<Base>::Set16BitMode(bool on) {
    plat::LockGuard lock(this->csTiming);
    this->b16Bit = on;
    // Bit 4: 16-bit output; bit 0 follows the readout mode.
    const uint8_t bits = on ? sensor.reg10In16Bit : this->bHighSpeed.load() ? 0x00 : 0x01;
    this->SetFPGARegBits(10, 0x11, bits);
    this->iUSBBandwidth = this->HostFigure();
}

template <class Base>
bool GrovLine<Base>::SetHighSpeedMode(bool on) {
    // Stored before the early return below, so that ReadoutForType finds the wanted mode when the
    // image type next changes.
    this->bHighSpeed = on;
    // A Grov sensor reads 16-bit output in its normal mode only: the flag waits for 8-bit output.
    if (this->b16Bit.load() && !sensor.highSpeedIn16Bit)
        return true;
    return this->ReapplyMode([&] { InitSensorMode(on, this->iImgType.load()); });
}

// ---------------------------------------------------------------------------------------------
// Window

template <class Base>
bool GrovLine<Base>::Cam_SetResolution() {
    plat::LockGuard lock(this->csTiming);
    const int rows = this->Rows(), cols = this->Columns();
    this->Log("Cam_SetResolution", "SetResolution! start pos x:%d y:%d iHeight:%d iWidth:%d \n",
              this->iStartX.load(), this->iStartY.load(), rows, cols);
    const int vsize = rows + kWriteVsizeRows, yOut = rows + kYOutRows;
    this->Log("Cam_SetResolution", "Crop Write_Vsize:%d, Y_Out_Size:%d.\n", vsize, yOut);
    {
        kyr::SensorHold hold(*this, kHold);
        if (sensor.cutInFormat) {
            this->WriteSensorReg(kCropH, 1);
            this->WriteSensorReg(kCropV, 1);
            if (sensor.cropMode >= 0)
                this->WriteSensorReg(kCropMode, static_cast<uint8_t>(sensor.cropMode));
            // The cut counts groups of 4 unused rows: 2822 rows on the 5644-row Qued sensor give
            // 705. Its cutMax of 65535 never takes effect, since even 5644 / 4 is only 1411.
            WritePair(kVCut, std::min((sensor.maxHeight - rows) / 4, sensor.cutMax));
        }
        WritePair(kWriteVsize, vsize);
        WritePair(kYOutSize, yOut);
    }
    if (!sensor.cutInFormat) {
        this->SetFPGAHStart(kFpgaHStart);
        this->SetFPGAVStart(static_cast<uint32_t>(sensor.fpgaVStart));
    }
    this->SetFPGAHeight(static_cast<uint32_t>(rows));
    this->SetFPGAWidth(static_cast<uint32_t>(cols));
    return true;
}

template <class Base>
bool GrovLine<Base>::SetStartPos(int x, int y) {
    plat::LockGuard lock(this->csTiming);
    // The sensor places the window in steps of 12 columns and 4 rows: the origin kept is where
    // the image starts.
    this->ClampStart(x, y);
    const int rows = this->Rows(), cols = this->Columns();
    // The trimming counts from the leading columns, so trimLead is added after rounding down to
    // 12: on a Grov, x = 100 becomes 96 + 48 = 144, and 1920 columns end at 2064. A window
    // narrower than 36 columns still gets a 36-column trimming.
    const int start = this->iStartX.load() / 12 * 12 + sensor.trimLead;
    const int end = start + std::max(cols, kMinTrim);
    const int pos = this->iStartY.load() / 4;
    // On a Grov the limit matters: 2000 rows give (2822 - 2000) / 4 = 205, but 1080 rows would
    // give 435 and are held to 352.
    const int cut = std::min((sensor.maxHeight - rows) / 4, sensor.cutMax);
    if (sensor.cutInFormat) {
        this->Log("SetStartPos", "Crop V-Win Cut:%d, Pos:%d.\n", 0, pos);
    } else {
        const int fullVmax = (sensor.maxHeight + sensor.frameRows) / sensor.rowsPerLine;
        this->Log("SetStartPos", "Crop V-Win Cut:%d, Pos:%d, VMAXmin:%d.\n", cut, pos,
                  fullVmax - cut);
    }
    this->Log("SetStartPos", "Crop H-Trimming Start:%d, End:%d, HMAXmin:%d.\n", start, end,
              sensor.hmaxMin(end - start, this->bHighSpeed.load()));
    if (sensor.cutInFormat) {
        this->SetFPGAHStart(kFpgaHStart);
        this->SetFPGAVStart(static_cast<uint32_t>(sensor.fpgaVStart));
    }
    {
        kyr::SensorHold hold(*this, kHold);
        this->WriteSensorReg(kCropH, 1);
        this->WriteSensorReg(kCropV, 1);
        if (sensor.cropMode >= 0)
            this->WriteSensorReg(kCropMode, static_cast<uint8_t>(sensor.cropMode));
        WritePair(kTrimStart, start);
        WritePair(kTrimEnd, end);
        WritePair(kVPos, pos);
        if (!sensor.cutInFormat)
            WritePair(kVCut, cut);
    }
    // The frame time comes first because SetExp compares the exposure with it. The stored exposure
    // is then applied again, as VMAX and SSH1 depend on the row count.
    UpdateFrameTime();
    SetExp(this->lExposure.load(), this->bAutoExp.load());
    return true;
}

// ---------------------------------------------------------------------------------------------
// Line length and frame time

template <class Base>
int GrovLine<Base>::SensorPkg() const {
    // Converts FPGA periods to sensor periods: usPkg 1000 gives 3600. The limit is tested before
    // the conversion to int; 18205 would give 65538 and becomes 65534, which still fits the two
    // registers WritePair fills.
    const float v = static_cast<float>(this->usPkg.load()) * kSensorPerFpgaPeriod;
    return v >= static_cast<float>(kMaxSensorPkg + 1) ? kMaxSensorPkg : static_cast<int>(v);
}

template <class Base>
bool GrovLine<Base>::SetFPSPerc(int percent, bool autoFPS) {
    plat::LockGuard lock(this->csTiming);
    const int clk = this->iCMOSClk.load();
    const timing::FrameShape f = this->Shape();
    // Nothing is written for a line clock below 20000 kHz or an empty window; the latter would
    // also put a zero into the divisions below.
    if (clk < kClock || f.rows <= 0 || f.cols <= 0)
        return false;
    // The frame lasts rows + frameTimeRows sensor rows, rowsPerLine of them to a line period.
    const auto b = this->ChooseBandwidth(percent, autoFPS, f.rows + sensor.frameTimeRows,
                                         Pro() ? timing::kMaxPkg : iMaxPkg.load(),
                                         static_cast<float>(sensor.rowsPerLine));
    // Taken from usPkg after the bandwidth choice, so that the sensor and the FPGA work to the
    // same line duration, each in its own clock.
    const int sensorPkg = SensorPkg();
    {
        kyr::SensorHold hold(*this, kHold);
        WritePair(kSensorPkgA, sensorPkg);
        WritePair(kSensorPkgB, sensorPkg);
    }
    this->SetFPGAPkg(static_cast<uint32_t>(b.pkg));
    if (Pro())
        this->SetFPGABandWidth(b.share);
    const float bytes = static_cast<float>(f.bytesPerPixel) * static_cast<float>(f.cols) *
                        static_cast<float>(f.rows);
    // Used for the log only: a full Grov frame has (2822 + 66) / 2 = 1444 lines, which at a
    // SensorPkg of 3600 makes 72,000,000 / (1444 * 3600) = 13.85 frames per second.
    const int lines = (f.rows + sensor.sensorFrameRows) / sensor.rowsPerLine;
    const float fps = kSensorClockHz / (static_cast<float>(lines) * static_cast<float>(sensorPkg));
    this->Log("SetFPSPerc", "Sensor clk:%d fps:%2.2f size:%2.2f value:%d pkg:%d, SensorPkg:%d \n",
              clk, static_cast<double>(fps), static_cast<double>(bytes * fps / 1000000.0f), b.value,
              b.pkg, sensorPkg);
    if (this->bDDRBuffer.load()) {
        const float out = b.share * timing::kFpgaOutputFigure * 10.0f / 1000.0f / 1000.0f;
        this->Log("SetFPSPerc", "FPGA output size:%2.2f, fps:%2.2f , fPercent:%2.2f \n",
                  static_cast<double>(out), static_cast<double>(out * 1000000.0f / bytes),
                  static_cast<double>(b.share));
    }
    // A new line length changes both the frame time and the number of lines an exposure needs, so
    // the stored exposure is converted again once the frame time is current.
    UpdateFrameTime();
    SetExp(this->lExposure.load(), this->bAutoExp.load());
    CalcMaxFPS();
    return true;
}

// For a full Grov frame at usPkg 1000 (50 us a line) the count is (2822 + 18) / 2 = 1420 lines,
// about 71,014 us with the offset. SetExp and CalcMaxFPS work from iFrameTimeUs.
template <class Base>
void GrovLine<Base>::UpdateFrameTime() {
    plat::LockGuard lock(this->csTiming);
    this->FrameTimeOf(this->usPkg.load(),
                      (this->Shape().rows + sensor.frameTimeRows) / sensor.rowsPerLine,
                      kFrameOffsetUs);
}

template <class Base>
void GrovLine<Base>::CalcMaxFPS() {
    plat::LockGuard lock(this->csTiming);
    // From 100 ms on, the earlier fMaxFPS and fMaxDataRate stay as they are, because the estimate
    // below leaves the exposure out.
    if (this->lExposure.load() >= 100000)
        return;
    const timing::FrameShape f = this->Shape();
    const float rows = static_cast<float>(f.rows), cols = static_cast<float>(f.cols);
    const float bpp = static_cast<float>(f.bytesPerPixel);
    const float bytes = bpp * cols * rows;
    float sensorFps;
    if (sensor.maxFpsBySensorClock) {
        const int lines = (f.rows + sensor.sensorFrameRows) / sensor.rowsPerLine;
        sensorFps = kSensorClockHz /
                    (static_cast<float>(std::max(SensorPkg(), 1)) * static_cast<float>(lines));
    } else {
        // The Qued estimate uses the FPGA clock: 5644 rows at usPkg 1000 give 20,000,000 / (1000 *
        // 5816) = 3.44 frames per second. The lower bound of 1 prevents a division by zero while
        // no line length is set.
        sensorFps = static_cast<float>(static_cast<double>(this->iCMOSClk.load()) * 1000.0 /
                                       (static_cast<double>(std::max<int>(this->usPkg.load(), 1)) *
                                        static_cast<double>(f.rows + sensor.frameTimeRows)));
    }
    float fps, rate;
    if (this->bDDRBuffer.load()) {
        // With the frame buffer the sensor can run faster than USB, so the slower of the two
        // decides. The link figure is in bytes per microsecond, hence the factor of a million;
        // without the buffer the link is not considered here.
        const float link = timing::LinkBytesPerUs(this->iFPSPerc.load(), this->HostFigure());
        fps = std::min(sensorFps, link * 1000.0f * 1000.0f / bpp / rows / cols);
        rate = std::min(bytes * sensorFps / 1000.0f / 1000.0f, link);
    } else {
        const int frameUs = this->iFrameTimeUs.load();
        fps = sensor.maxFpsBySensorClock ? sensorFps
              : frameUs > 0              ? 1000000.0f / static_cast<float>(frameUs)
                                         : 0.0f;
        rate = bytes * fps / 1000.0f / 1000.0f;
    }
    this->fMaxFPS = fps;
    this->fMaxDataRate = rate;
    this->Log("CalcMaxFPS", "calc fps-clk:%d data:%2.1f fps:%2.1f pkg:%d \n", this->iCMOSClk.load(),
              static_cast<double>(rate), static_cast<double>(fps),
              static_cast<int>(this->usPkg.load()));
}

// ---------------------------------------------------------------------------------------------
// Exposure, gain, offset

template <class Base>
bool GrovLine<Base>::SetExp(uint64_t us, bool autoExp) {
    plat::LockGuard lock(this->csTiming);
    const uint64_t exp = this->StoreExposure(us, autoExp);
    // Must precede the read of bLongExpMode below, which decides both the exposure given to the
    // sensor and the blanking.
    kyr::groupc::SwitchLongExpMode(
        *this, exp, Pro() ? kProLongExpFromUs : static_cast<uint64_t>(iLongExpThresholdUs.load()),
        kyr::groupc::LongExpBits::Bit7Then6, this->sheet.className);
    const float line = timing::LineUs(this->usPkg.load(), this->iCMOSClk.load());
    const int64_t frameUs = this->iFrameTimeUs.load();
    CalcMaxFPS();
    const bool longMode = this->bLongExpMode.load();
    // In long-exposure mode a _Pro camera keeps the sensor at about one frame while the capture
    // thread times the exposure (lExposure keeps the request).
    int64_t e = static_cast<int64_t>(exp);
    // The extra time decides the branch below: a Qued _Pro adds 10,000 us and takes the stretched
    // frame, while a Grov _Pro adds 0, equals the frame time and keeps the normal frame length.
    if (longMode && Pro())
        e = frameUs + sensor.proLongExtraUs;
    const float q = (static_cast<float>(e) - kFrameOffsetUs) / line;
    // A quotient too large for int64_t is replaced by the VMAX limit instead of being converted.
    const int64_t n = q < 9.0e18f ? static_cast<int64_t>(q) : kVmaxMax;
    int64_t vmax, ssh1;
    if (e > frameUs) {
        // The frame is stretched to the exposure.
        ssh1 = sensor.longSsh1;
        // Example for a Grov at 50 us a line: 200 ms gives n = 3999, VMAX 4004 and SSH1 5, so
        // iExpLines is 3998.
        vmax = n + sensor.longSsh1;
    } else {
        vmax = (this->Rows() + sensor.frameRows) / sensor.rowsPerLine;
        // SSH1 is where in the frame the exposure begins, so a short exposure starts late: 10 ms
        // at 50 us a line gives n = 199 and, with VMAX 1444, SSH1 1245. An exposure of less than
        // one line makes n zero and SSH1 equal to VMAX; it is pulled back to VMAX - 1.
        ssh1 = vmax - n;
        if (ssh1 >= vmax || ssh1 < 0)
            ssh1 = vmax - 1;
    }
    // VMAX is held to 20 bits, about 52 s at 50 us a line, and SSH1 to the 16 bits that WritePair
    // can send.
    vmax = std::min(vmax, kVmaxMax);
    ssh1 = std::min(ssh1, kSsh1Max);
    this->iExpLines = static_cast<int>(vmax - ssh1 - 1);
    // An uncooled Grov at 2 s and 50 us a line has VMAX 40004 and VBLK 40004 - 1466 = 38538. A
    // full-frame Grov _Pro in long-exposure mode has 1444 - 1466 = -22, which is outside the
    // register's range and becomes 65534.
    int64_t vblk = longMode ? vmax - sensor.blanking : kVblkShort;
    if (vblk >= 65535 || vblk < 0)
        vblk = kVblkOutOfRange;
    this->Log("SetExp", "VMAX:0x%x SSH1:0X%x VBLK:0X%x pkg:%d \n", static_cast<unsigned>(vmax),
              static_cast<unsigned>(ssh1), static_cast<unsigned>(vblk),
              static_cast<int>(this->usPkg.load()));
    this->Log("SetExp", "1h:%2.2fus 1f:%d mode:%d timeus:%d\n",
              static_cast<double>(line / static_cast<float>(sensor.rowsPerLine)),
              static_cast<int>(frameUs), longMode ? 1 : 0, static_cast<int>(exp));
    this->SetFPGAVMAX(static_cast<uint64_t>(vmax));
    // SSH1 and the blanking registers form one group, so the sensor takes them together. The hold
    // is released explicitly so that its result can be returned.
    kyr::SensorHold hold(*this, kHold);
    WritePair(kSsh1, static_cast<int>(ssh1));
    for (uint16_t reg : kVblkPairs)
        WritePair(reg, static_cast<int>(vblk));
    WritePair(kVblkLess5, static_cast<int>(vblk - 5));
    WritePair(kVblkLast, static_cast<int>(vblk));
    return hold.Release();
}

template <class Base>
bool GrovLine<Base>::SetGain(int gain, bool autoGain) {
    plat::LockGuard lock(this->csTiming);
    const int g = std::clamp(gain, 0, sensor.gainMax);
    this->bAutoGain = autoGain;
    this->iGain = g;
    // The high-conversion-gain switch, then the analogue stage up to 27 dB, the rest in 6 dB
    // digital steps (as few as bring the analogue part into its range).
    const bool hcg = g >= sensor.hcgFrom;
    // On a Grov the switch stands for 12 dB: gain 119 is all analogue with the switch off, gain
    // 120 is the switch alone with analogue 0. On a Qued it is on at every gain and subtracts
    // nothing.
    int analog = g - (hcg ? sensor.hcgDb : 0);
    int digital = 0;
    if (analog > kAnalogMax) {
        // Rounds up to whole steps: Grov gain 400 leaves 280 after the switch, one step over the
        // limit, so digital is 1 and analogue 220. The maximum, 570, gives 3 steps and analogue
        // 270.
        digital = (analog - kAnalogMax + kDigitalStep - 1) / kDigitalStep;
        analog -= kDigitalStep * digital;
    }
    const int code = kyr::groupc::AnalogGainCode(analog);
    {
        // One hold covers all three registers; otherwise a frame could be read with the new switch
        // setting and the old analogue or digital gain.
        kyr::SensorHold hold(*this, kHold);
        this->WriteSensorReg(kHcg, hcg ? 1 : 0);
        WritePair(kAnalogGain, code);
        this->WriteSensorReg(kDigitalGain, static_cast<uint8_t>(digital));
    }
    this->Log("SetGain", "Gain digital:%d Analog:%d \n", digital, code);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Threads

template <class Base>
void GrovLine<Base>::WorkingFunc(std::atomic<bool>* run, void* camera) {
    if (camera == nullptr)
        return;
    // The pointer goes back through CCameraBase, so whoever starts the thread must pass a
    // CCameraBase pointer converted to void. The engine uses threads_ inside the camera, which
    // must therefore outlive the thread.
    auto* self = static_cast<GrovLine*>(static_cast<CCameraBase*>(camera));
    kyr::RunCapture(self->threads_, run, camera);
}

// These match the extern template declarations in the header. The member bodies are visible only
// here, so another base class needs a line in both places.
template class GrovLine<CCameraBase>;
template class GrovLine<CCameraCool>;
