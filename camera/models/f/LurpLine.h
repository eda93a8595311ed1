// The Lurp line: a 1280 x 960 sensor of 3.75 um with 12-bit readout and 16-bit registers, no FPGA:
// window, line length, exposure, gain, black level, clock generator and thermometer are all sensor
// registers. Two forms, one body (LurpLine<Base>) with what differs as data (LurpForm) and as the
// few hooks below:
//
//   S and Mini   CCameraSLurpVyr_S, CCameraSLurpVyr_Mini, CCameraSLurpUlb_S, CCameraSLurpUlb_Mini
//   (LurpSLine)  on the kit's frame, opened by the core: the clock generator fed with 24 MHz, the
//                pixel clock the slow clock (24 MHz, the generator bypassed) or the generated one
//                the overclock percentage and the high-speed flag choose; frames in 1 MiB reads
//                with the marker words 0xAA11 (first word) and 0x11AA (last word).
//   unsuffixed   CCameraSLurpVyr, CCameraSLurpUlb on the USB 2.0 frame (camera/models/f/
//   (LurpUsb2Line) Usb2Frame.h): their own open with the controller firmware check, the generator
//                fed with the controller's 48 MHz, the pixel clock a row of kClockTable chosen by
//                the columns read, the depth and the high-speed flag; frames in 307200-byte reads
//                with the 32-bit header 0xBB00AA11.
//
// Sensor registers: 0x301A control (0x10D8 stream off, 0x10DC on, 0x10DA while the clock
// changes; bit 1 asks for a single frame), 0x3002/0x3004 first row + 2 / first column,
// 0x3006/0x3008 last row / last column, 0x300A frame length (lines), 0x300C line length (usPkg,
// clocks), 0x3012 exposure (lines), 0x301E black level (16 per unit), 0x3056/0x305C green gains,
// 0x305A red, 0x3058 blue, 0x305E the mono gain, 0x30B0 coarse gain (bits 4-5) and clock bits
// (0x5300 slow clock, 0x1300 generated), 0x302C/0x302A/0x302E/0x3030 the generator's dividers
// and multiplier, 0x30B2 the thermometer.
//
// Timing (integers): a frame of bin x rows + 26 lines of usPkg clocks; T = ((bin x rows + 26) x
// usPkg - 358) / clock us; an exposure of (clock x us - 26) / usPkg lines. From 100 ms of exposure
// the sensor runs at the slow clock; beyond 0xFFFF lines or 4 s the exposure is long (0x3012 =
// 0x1FFF or 0x2FFF, the camera's long-exposure line times it).
//
// The sensor reads bin x width by bin x height; the image road bins in software (the camera has
// no hardware bin: a stored "HardwareBin" is dropped).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>

#include "camera/core/capture/CaptureEngine.h"
#include "camera/core/capture/FpgaLine.h"
#include "camera/models/f/LurpTables.h"
#include "camera/models/f/Usb2Frame.h"

namespace kyr::lurp {

// Sensor registers.
inline constexpr uint16_t kControlReg = 0x301A;
inline constexpr uint16_t kStreamOff = 0x10D8;
inline constexpr uint16_t kStreamOn = 0x10DC;
inline constexpr uint16_t kClockChanging = 0x10DA;
inline constexpr uint16_t kRowStartReg = 0x3002;
inline constexpr uint16_t kColumnStartReg = 0x3004;
inline constexpr uint16_t kRowEndReg = 0x3006;
inline constexpr uint16_t kColumnEndReg = 0x3008;
inline constexpr uint16_t kFrameLinesReg = 0x300A;
inline constexpr uint16_t kLineLengthReg = 0x300C;
inline constexpr uint16_t kExposureReg = 0x3012;
inline constexpr uint16_t kGreen1GainReg = 0x3056;
inline constexpr uint16_t kGreen2GainReg = 0x305C;
inline constexpr uint16_t kRedGainReg = 0x305A;
inline constexpr uint16_t kBlueGainReg = 0x3058;
inline constexpr uint16_t kMonoGainReg = 0x305E;
inline constexpr uint16_t kGainClockReg = 0x30B0;
inline constexpr uint16_t kTemperatureReg = 0x30B2;

inline constexpr int kSlowClock = 24;  // MHz: the sensor's input clock, the generator bypassed
inline constexpr uint16_t kSlowClockBits = 0x5300;
inline constexpr uint16_t kGeneratedClockBits = 0x1300;
inline constexpr int kMinPkg = 1390;
inline constexpr int kMaxPkg = 0x2FFF;
inline constexpr int kFrameExtraLines = 26;
// From this exposure on the sensor runs at the slow clock, us.
inline constexpr uint64_t kSlowExposureUs = 100000;
// What the two forms do differently in the bodies they share.
struct LurpForm {
    // The exposure register while the long-exposure line times the exposure.
    uint16_t longExpLines;
    // The thermometer's reading is taken only within -50..70 C.
    bool temperatureRangeChecked;
    // The clock: false, the generator fed with 24 MHz, set to clk above 32 MHz (24 / 6 x clk / 4)
    // and the clock stored as asked; true, the controller's clock (48 MHz, 24 with the slow clock,
    // switched by request), the generator a row of kClockTable, the clock stored as the row gives
    // it (StoredClock).
    bool clockTable;
    // The size rule of a window of bin x width by bin x height: a width of whole widthStep and
    // an even height (the sheet's steps), and a pixel count of whole pixelsMultiple (1: none).
    int pixelsMultiple;
    // The line length's USB figure, MB/s, where it is fixed (0: the S and Mini computed one).
    int usbFigure;
};
inline constexpr LurpForm kSMiniForm{0x1FFF, true, false, 1, 0};
inline constexpr LurpForm kUsb2Form{0x2FFF, false, true, 1024, 42};

// The coarse step (0x30B0 bits 4-5) and digital gain of a gain value (clamped to 0..100); the
// mono sensor's digital gain climbs faster above 63.
struct GainCode {
    uint16_t coarse;
    uint16_t digital;
};
GainCode GainOf(int gain, bool mono);

// Frame time, us, of frames of bin x rows lines of pkg clocks at clk MHz.
int64_t FrameTimeUs(int bin, int rows, int pkg, int clk);
// Exposure lines of us at clk MHz and pkg clocks a line (unsigned 64-bit, as the sensor counts).
uint64_t ExposureLines(int clk, uint64_t us, int pkg);
// The line length that makes a frame last as long as its transfer at perc % of usb MB/s.
int BandwidthPkg(bool sixteen, int width, int height, int bin, int clk, int usb, int perc);
// The temperature of a thermometer reading, C.
float TemperatureOf(uint16_t raw);
// A normal pass's first wait, ms: the frame time and shortExtraMs when the exposure is shorter
// than a frame, else the exposure and 1 s (2 s from 1 s of exposure on).
uint32_t FirstWaitMs(uint64_t exposureUs, int64_t frameUs, uint32_t shortExtraMs);

// The camera's long-exposure read, for both forms (longLines: the exposure register's value
// while the line times the exposure): 200 ms, the sensor held (0xAE), the reads queued again,
// the exposure slept (500-ms steps beyond a second, ending early on a stop or a new exposure),
// the line let go (0xAF). The first read's wait, ms.
std::optional<uint32_t> LongExposureRead(CaptureContext& c, uint16_t longLines);
// Once its frame is read: offset, a gain changed meanwhile, the temperature; when the exposure
// fits the register at the slow clock and is below 4 s, long-exposure mode is left (below 100 ms
// through recoverSpeed) and the exposure programmed at the clock the sensor then runs at.
void LeaveLongExposure(CaptureContext& c, const std::function<void()>& recoverSpeed);

// ---- The unsuffixed classes' clock (48 MHz input, generator rows of kClockTable) ----
// The clock requested for a window of columns read (bin x width) at the output depth: the
// widest windows at the clock the transfer keeps up with, halved for 16-bit output.
int SelectedClock(int columns, bool sixteen);
// The generator row of a requested clock, or null when the table has none.
const ClockRow* ClockRowOf(int clk);
// The pixel clock a request gives, MHz: clk with the high-speed input divider, half of it
// (integer) with the normal one.
constexpr int StoredClock(int clk, bool highSpeed) {
    return highSpeed ? clk : clk / 2;
}

// The product sheet both forms start from.
constexpr ModelSheet LineSheet(const char* className, const char* productName,
                               const char* shortName, bool colour) {
    // The kit's start (names and editions); limits and capabilities are the line's own.
    ModelSheet s = kyr::LineSheet(className, productName, shortName, colour, /*ddr*/ false,
                                  /*gainMax*/ 100, /*offsetMax*/ 20);
    s.maxWidth = 1280;
    s.maxHeight = 960;
    s.pixelSize = 3.75;
    s.bitDepth = 12;
    s.bayer = KYR_BAYER_GR;  // the S and Mini mono classes store it too
    s.packing16 = Packing16::Split12;
    s.moreBins = {2, 0, 0, 0};
    s.limits = {/*gain*/ 50,          100,        0,
                /*exposure*/ 14000,   2000000000, 64,
                /*gamma*/ 50,         100,        1,
                /*white balance*/ 52, 95,         100, 1,
                /*offset*/ 0,         20,         0,
                /*bandwidth*/ 40,     100,
                /*pattern*/ 0,        0,
                /*heater level*/ 1};
    if (!colour) {
        s.limits.WBRDefault = s.limits.WBBDefault = s.limits.WBMax = s.limits.WBMin = 0;
    }
    s.autoGainMax = 50;
    s.gainOffset = {2, 5, 48, 9};
    s.offsetWord = OffsetWord::At301E;
    s.caps = Caps({CAP_GAIN, CAP_EXPOSURE, CAP_OFFSET, CAP_BANDWIDTH, CAP_AUTO_BANDWIDTH, CAP_RAW8,
                   CAP_RAW16, CAP_TEMPERATURE, CAP_HIGH_SPEED, CAP_GUIDE_PORT});
    s.triggerThread = false;    // no trigger modes
    s.hardwareBinSlot = false;  // a stored hardware bin is dropped
    s.ddrFlagSlot = false;  // no frame buffer, and slot 12 refuses
    s.pkg = 1650;
    s.autoFPS = true;
    s.startXStep = 2;
    s.startYStep = 2;
    return s;
}

// The product sheet of an S or Mini class.
constexpr ModelSheet SMiniSheet(const char* className, const char* productName,
                                const char* shortName, bool colour, bool usb3Camera) {
    ModelSheet s = LineSheet(className, productName, shortName, colour);
    s.usb3Camera = usb3Camera;
    s.elecPerADU = 3.52f;
    s.caps |= Caps({CAP_OVERCLK});
    s.clock = 100;  // MHz
    s.fpsPerc = 86;
    s.fpsPercUSB3 = 100;
    s.usb3Figure = 91;  // the USB figure (MB/s) until the first highest-rate step
    s.autoPercUsb3 = 100;
    s.autoPercUsb2 = 86;
    s.widthStep = 8;
    s.heightStep = 2;
    return s;
}

// The unsuffixed classes' capture thread: 307200-byte reads (room for 128), the loop form with
// the first good frame of a video run held back, the drop handling with the bandwidth step, the
// core's automatic exposure thread.
extern const usb2::Usb2CaptureLine kUsb2Capture;

// The model of an unsuffixed class: a USB 2.0 camera with its controller's boot image, loaded
// below version 0x30; the pixel count of a window in whole 1024s.
constexpr usb2::Usb2Model UnsuffixedModel(const char* className, const char* productName,
                                          const char* shortName, bool colour,
                                          const std::span<const uint8_t>* firmware) {
    usb2::Usb2Model m;
    m.sheet = LineSheet(className, productName, shortName, colour);
    m.sheet.usb3Camera = false;
    m.sheet.elecPerADU = 3.712f;
    m.sheet.limits.ExpDefault = 33000;
    // The mono camera stores RG (a mosaic it does not have).
    if (!colour)
        m.sheet.bayer = KYR_BAYER_RG;
    m.sheet.clock = 50;  // MHz
    m.sheet.fpsPerc = 80;
    m.sheet.autoPercUsb3 = 80;
    m.sheet.autoPercUsb2 = 80;
    m.sheet.widthStep = 1;
    m.sheet.heightStep = 1;
    m.capture = &kUsb2Capture;
    m.image = colour ? ImageBody::HeaderColour12 : ImageBody::HeaderMono12;
    m.firmware = firmware;
    m.firmwareBelow = 0x30;
    return m;
}

}  // namespace kyr::lurp

// The bodies of both forms.
template <class Base>
class LurpLine : public Base {
public:
    // The format checks and the form's size rule; the format stored and the window centred; the
    // output depth (the controller's 8- or 16-bit output) and the form's steps after it
    // (AfterDepth); the bandwidth and the frame length. A running video capture is stopped before
    // and resumed after (a single exposure under way ends failed). False: nothing changed.
    bool SetResolution(int width, int height, int bin, int imgType) override;
    bool SetStartPos(int x, int y) override;
    bool SetGain(int gain, bool autoGain) override;
    bool SetHighSpeedMode(bool on) override;
    bool SetFPSPerc(int percent, bool autoFPS) override;
    void SetWB(int red, int blue, bool autoWB) override;
    bool SetExp(uint64_t us, bool autoExp) override;
    float GetSensorTempInside() override;

    // The pixel clock, MHz: 24 the slow clock; any other the form's generator (LurpForm::
    // clockTable). False when the device is closed.
    bool SetCMOSClk(int clk);
    // The current frame time, us.
    int64_t FrameTimeNow() const;

    // The last temperature the thermometer gave (within -50..70 C where the form checks it; 0
    // before the first).
    std::atomic<float> fLastSensorTemp{0.0f};
    const kyr::lurp::LurpForm& form;

protected:
    template <class... Args>
    explicit LurpLine(const kyr::lurp::LurpForm& f, Args&&... base)
        : Base(std::forward<Args>(base)...), form(f) {}

    // Back from the slow clock below 100 ms of exposure (also a new high-speed flag): the form's
    // clock, bandwidth and exposure again.
    virtual void RecoverClock() = 0;
    // The USB figure the line length is drawn from, MB/s.
    virtual int UsbFigure();
    // SetResolution's steps after the output depth request.
    virtual void AfterDepth(bool sixteen) = 0;
    // InitCamera's steps after the sensor table: thermometer, gamma, white balance, offset.
    void SetUpAfterTable();
    bool Mono() const { return !this->sheet.colour; }
};

extern template class LurpLine<kyr::FpgaLine<CCameraBase>>;
extern template class LurpLine<kyr::usb2::Usb2Frame>;

// The S and Mini classes.
class LurpSLine : public LurpLine<kyr::FpgaLine<CCameraBase>> {
public:
    explicit LurpSLine(const kyr::ModelSheet& s);

    bool InitCamera() override;
    bool SetOverCLKPerc(int percent) override;
    bool GetImage(unsigned char* buf, int bytes, int waitMs) override;

    // The highest frame rate at the shortest line and the USB figure of the host.
    void CalcMaxFPS();
    // Back from the slow clock: the overclock and the bandwidth again (below 100 ms).
    void RecoverSpeed();

    static void WorkingFunc(std::atomic<bool>* run, void* camera);

protected:
    void RecoverClock() override { RecoverSpeed(); }
    int UsbFigure() override;
    void AfterDepth(bool sixteen) override;
};

// The unsuffixed classes.
class LurpUsb2Line : public LurpLine<kyr::usb2::Usb2Frame> {
public:
    explicit LurpUsb2Line(const kyr::usb2::Usb2Model& m);

    bool InitCamera() override;
    bool Cam_SetResolution() override;
    // The clock of the window and depth (kyr::lurp::SelectedClock), then the bandwidth and the
    // exposure again; nothing from 100 ms of exposure on.
    void SelectCMOSClk();

    // ---- capture steps ----
    int64_t FrameTimeUs() override;
    void CaptureStart(kyr::CaptureContext& c) override;
    void StreamOn(kyr::CaptureContext& c) override;
    void StreamOff(kyr::CaptureContext& c) override;
    uint32_t FirstWaitMs(int64_t frameUs) override;
    uint32_t NextWaitMs(const kyr::ChunkWaits& w) override;
    std::optional<uint32_t> LongExposure(kyr::CaptureContext& c) override;
    void AfterLongExposure(kyr::CaptureContext& c) override;
    void AutoMeasure(const uint8_t* frame, size_t bytes) override;

protected:
    void RecoverClock() override { SelectCMOSClk(); }
    void AfterDepth(bool sixteen) override;
};
