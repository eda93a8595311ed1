// The Hirn and Dulk lines' bodies: sensor set-up, window, gain, exposure, white balance and the
// capture steps of the one-shot form.
#include "camera/models/f/HirnLine.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "camera/core/pixels/ImgProc.h"
#include "camera/core/Logger.h"
#include "platform/os/clock.h"

namespace {

using kyr::CaptureContext;
using namespace kyr::hirn;

// Sensor registers.
constexpr uint16_t kColumnStart = 0x01;
constexpr uint16_t kRowStart = 0x02;
constexpr uint16_t kRows = 0x03;
constexpr uint16_t kColumns = 0x04;
constexpr uint16_t kBlanking = 0x05;
constexpr uint16_t kControl = 0x07;
constexpr uint16_t kRestart = 0x0C;
constexpr uint16_t kControlAfterReset = 0x188;
// The sensor's first row register counts from 4 rows above the first row read.
constexpr int kRowLead = 4;
// Line length P = columns + max(kLineMin - columns, B) clocks; the blanking register follows it
// below kBlankFrom columns.
constexpr int kLineMin = 660;
constexpr int kBlankFrom = 627;
constexpr uint32_t kLongFirstWaitMs = 2000;
// The automatic white balance: a grid of 16 x 16 cells, balanced within 4 (10 while the exposure
// or gain is automatic too).
constexpr int kCells = 16;

}  // namespace

namespace kyr::hirn {

const usb2::Usb2CaptureLine kCapture{usb2::CaptureRow{.form = usb2::LoopForm::OneShot,
                                                      .chunkBytes = 480000,
                                                      .restartReg = kRestart,
                                                      .settle = {kControl, kControlAfterReset}}};

}  // namespace kyr::hirn

HirnLine::HirnLine(const HirnModel& m) : Usb2Frame(m), line(m) {
    LoadStoredSettings();
}

// ---------------------------------------------------------------------------------------------
// Set-up and window

bool HirnLine::InitCamera() {
    if (!InitPrologue())
        return false;
    WriteSensorTable(line.initTable, kyr::RegWidth::Bits16);
    uint8_t fw = 0;
    GetFirmwareVer(&fw);
    FirmwareVer.store(fw);
    SetGain(iGain.load(), bAutoGain.load());
    SetExp(lExposure.load(), bAutoExp.load());
    SetGamma(iGamma.load());
    // The Hirn sensor keeps its own 30 MHz (nothing is sent); the Dulk one is set to 24 MHz.
    SetCMOSClk(iCMOSClk.load());
    if (sheet.colour)
        SetWB(iWB_Red.load(), iWB_Blue.load(), bAutoWB.load());
    return true;
}

bool HirnLine::Cam_SetResolution() {
    plat::LockGuard lock(csTiming);
    if (!bOpen.load())
        return false;
    const int w = iWidth.load(), bin = iBin.load();
    const int cols = bin * w, rows = bin * iHeight.load();
    WriteStart();
    WriteSensorReg16(kRows, static_cast<uint16_t>(rows));
    WriteSensorReg16(kColumns, static_cast<uint16_t>(cols));
    const int blank = cols < kBlankFrom ? std::max(kLineMin - w, line.blank) : line.blank;
    WriteSensorReg16(kBlanking, static_cast<uint16_t>(blank));
    return WriteSensorReg16(kRestart, 1);
}

void HirnLine::WriteStart() {
    const int cols = iBin.load() * iWidth.load();
    WriteSensorReg16(kRowStart, static_cast<uint16_t>(iStartY.load() + kRowLead));
    // The column register counts from the right edge: a window with an odd margin keeps its
    // origin (and its colours).
    WriteSensorReg16(kColumnStart,
                     static_cast<uint16_t>(iMaxWidth.load() - iStartX.load() - cols + 1));
}

// ---------------------------------------------------------------------------------------------
// Gain, white balance, exposure

bool HirnLine::SetGain(int gain, bool autoGain) {
    plat::LockGuard lock(csTiming);
    bAutoGain = autoGain;
    const int g = std::clamp(gain, 1, 100);
    const int i = static_cast<int>(g * 60 / 100.0 + 0.5) - 1;
    const int prev = iPrevGainIndex.load();
    bool ok;
    if (i < kFirstDigitalGainIndex) {
        if (prev > kFirstDigitalGainIndex)
            WriteSensorReg16(kDigitalGainReg, kGainTable[kFirstDigitalGainIndex]);
        ok = WriteSensorReg16(kAnalogGainReg, kGainTable[i]);
    } else {
        if (prev < kFirstDigitalGainIndex)
            WriteSensorReg16(kAnalogGainReg, kGainTable[kFirstDigitalGainIndex - 1]);
        ok = WriteSensorReg16(kDigitalGainReg, kGainTable[i]);
    }
    iGain = g;
    iPrevGainIndex = i;
    return ok;
}

int HirnLine::LineClocks() const {
    const int cols = iBin.load() * iWidth.load();
    return cols + std::max(kLineMin - cols, line.blank);
}

// ---------------------------------------------------------------------------------------------
// Automatic white balance

void HirnLine::RunAutoWB(const uint8_t* raw, size_t bytes) {
    const int w = iBin.load() * iWidth.load(), h = iBin.load() * iHeight.load();
    // A window narrower or lower than the grid has cells without pixels: no measure.
    if (b16Bit.load() || iWidth.load() < kCells || iHeight.load() < kCells)
        return;
    const size_t px = static_cast<size_t>(w) * static_cast<size_t>(h);
    if (px > bytes)
        return;
    std::vector<uint8_t> bgr(px * 3);
    if (!imgProc->Debayer(raw, bytes, bgr.data(), bgr.size(), w, h, ImgProc::kBGR24, false, false))
        return;
    if (bAutoWB.load())
        AutoWB(bgr.data());
}

namespace {

// Per channel (blue, green, red) of a cell: the mean plus one, and the mean absolute deviation
// from it.
struct CellStats {
    int mean[3];
    int dev[3];
};

CellStats CalcRGBSum(const uint8_t* bgr, int stride, int x0, int y0, int w, int h) {
    CellStats s{};
    const int64_t n = static_cast<int64_t>(w) * h;
    int64_t sum[3] = {0, 0, 0};
    for (int y = y0; y < y0 + h; ++y) {
        const uint8_t* p = bgr + (static_cast<size_t>(y) * stride + x0) * 3;
        for (int x = 0; x < w; ++x, p += 3) {
            for (int c = 0; c < 3; ++c)
                sum[c] += p[c];
        }
    }
    for (int c = 0; c < 3; ++c)
        s.mean[c] = static_cast<int>(sum[c] / n) + 1;
    int64_t dev[3] = {0, 0, 0};
    for (int y = y0; y < y0 + h; ++y) {
        const uint8_t* p = bgr + (static_cast<size_t>(y) * stride + x0) * 3;
        for (int x = 0; x < w; ++x, p += 3) {
            for (int c = 0; c < 3; ++c)
                dev[c] += std::abs(p[c] - s.mean[c]);
        }
    }
    for (int c = 0; c < 3; ++c)
        s.dev[c] = static_cast<int>(dev[c] / n);
    return s;
}

// The white-balance gain that moves a channel of level x towards the green level g.
int Balanced(int wb, int g, int x) {
    int v = wb * g / (x + 1);
    if (v <= wb && g > x && wb < 5)
        ++v;
    return v;
}

}  // namespace

void HirnLine::AutoWB(const uint8_t* bgr) {
    const int w = iWidth.load(), h = iHeight.load();
    const int cw = w / kCells, ch = h / kCells;
    if (bgr == nullptr || cw <= 0 || ch <= 0)
        return;
    // Each cell's mean weighs as much as the cell has structure: flat dark or saturated areas tell
    // little about the colour of the light.
    CellStats cells[kCells * kCells];
    int64_t devSum[3] = {0, 0, 0};
    for (int r = 0; r < kCells; ++r) {
        for (int c = 0; c < kCells; ++c) {
            CellStats& s = cells[r * kCells + c];
            s = CalcRGBSum(bgr, w, w * c / kCells, h * r / kCells, cw, ch);
            for (int k = 0; k < 3; ++k)
                devSum[k] += s.dev[k];
        }
    }
    float weighted[3] = {0.0f, 0.0f, 0.0f};
    for (const CellStats& s : cells) {
        for (int k = 0; k < 3; ++k) {
            weighted[k] +=
                static_cast<float>(s.dev[k] * s.mean[k]) / static_cast<float>(devSum[k] + 1);
        }
    }
    const int B = static_cast<int>(weighted[0]), G = static_cast<int>(weighted[1]),
              R = static_cast<int>(weighted[2]);
    Log("AutoWB", "R:%d G:%d B:%d\n", R, G, B);
    const int dr = std::abs(G - R), db = std::abs(G - B);
    if ((bAutoExp.load() || bAutoGain.load()) && db <= 10 && dr <= 10)
        return;
    if (db <= 4 && dr <= 4)
        return;
    const int red = Balanced(iWB_Red.load(), G, R);
    const int blue = Balanced(iWB_Blue.load(), G, B);
    Log("AutoWB", "New IR:%d IB:%d\n", red, blue);
    SetWB(red, blue, bAutoWB.load());
}

void HirnLine::AutoMeasure(const uint8_t* frame, size_t bytes) {
    AutoExpGain(frame, bytes);
    if (sheet.colour && bAutoWB.load())
        RunAutoWB(frame, bytes);
}

// ---------------------------------------------------------------------------------------------
// Capture steps

std::optional<uint32_t> HirnLine::LongExposure(CaptureContext& c) {
    c.lineState = iGain.load();
    const uint64_t e = BeginLongExposure();
    HoldExposure(c, e, 100);
    c.Pause(100);
    return kLongFirstWaitMs;
}

void HirnLine::AfterLongExposure(CaptureContext& c) {
    if (iGain.load() != c.lineState)
        SetGain(iGain.load(), bAutoGain.load());
    ExitLongExposureWhenFits([this](uint64_t) { WriteSensorReg16(kRestart, 1); });
}
