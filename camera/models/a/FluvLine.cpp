// The Fluv line's shared bodies: model data, sensor set-up, window, clock, line length, frame
// time, exposure, gain and offset, and the thread bodies over the capture engine.
#include "camera/models/a/FluvLine.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <type_traits>

#include "camera/core/Logger.h"
#include "platform/identity/products.h"
#include "platform/os/clock.h"

namespace kyr::fluv {
namespace {

// Model constants shared by every class of the line.
constexpr int kMaxWidth = 1936;
constexpr int kMaxHeight = 1096;
constexpr int kExpMin = 32;
constexpr uint64_t kExpMax = 2000000000;
constexpr uint64_t kLongExpFromUs = 1000000;
constexpr int kGainMax = 600;
constexpr int kBandwidthMin = 40;
constexpr int kBandwidthMax = 100;
constexpr uint32_t kVmaxMax = 0xFFFFFF;
constexpr uint16_t kHold = 0x3001;

}  // namespace

}  // namespace kyr::fluv

using namespace kyr::fluv;

// ---------------------------------------------------------------------------------------------
// Construction and model data

template <class Base>
FluvLine<Base>::FluvLine(const LineModel& m) : model(m) {
    const plat::identity::CameraProduct* p = plat::identity::CameraByClass(model.className);
    this->DriverGUID = p != nullptr ? plat::identity::DriverInterfaceOf(*p)
                                    : plat::identity::DefaultDriverInterface();
    this->pUSBDevice = std::make_unique<plat::usb::Device>(this->DriverGUID);
    char name[96];
    std::snprintf(name, sizeof name, "%s::%s", model.className, model.className);
    DebugPrintf(name, "CCAMERA::CCAMERA()\n");
    InitCameraInfo();
    this->iPID = p != nullptr ? p->pid : 0;
    this->iCMOSClk = model.ddr ? kFluvDdrNormal.clock : kFluvHwBin2.clock;
    this->iFPSPerc = 80;
    this->bAutoFPS = true;
    this->iFPSPercUSB3 = 100;
    this->usPkg = static_cast<uint16_t>(model.ddr ? 218 : 203);
    this->bDDRBuffer = model.ddr;
    iMinPkg = 1100;
    iUSBRate = kUsb3Rate;
    this->LoadSetting();
    if (model.colour) {
        // Before the device is open these writes find it closed; InitCamera applies them again.
        SetWB(this->iWB_Red.load(), this->iWB_Blue.load(), this->bAutoWB.load());
    }
}

template <class Base>
void FluvLine<Base>::InitCameraInfo() {
    this->szProductName = model.productName;
    this->szShortName = model.shortName;
    this->iVID = plat::identity::kVendorId;
    this->iMaxWidth = kMaxWidth;
    this->iMaxHeight = kMaxHeight;
    this->iWidth = kMaxWidth;
    this->iHeight = kMaxHeight;
    this->dPixelSize = 2.9;
    this->iBitDepth = 12;
    // Bin 2 joins the 1 the base put first.
    for (size_t i = 0; i + 1 < std::size(this->szBins); ++i) {
        if (this->szBins[i] <= 0) {
            this->szBins[i] = 2;
            this->szBins[i + 1] = 0;
            break;
        }
    }
    this->fElecPerADU = model.elecPerADU;
    CtrlLimitTable& l = this->CtrlLimits;
    l.GainDefault = 200, l.GainMax = kGainMax, l.GainMin = 0;
    l.ExpDefault = 10000, l.ExpMax = static_cast<int>(kExpMax), l.ExpMin = kExpMin;
    l.GammaDefault = 50, l.GammaMax = 100, l.GammaMin = 1;
    l.WBRDefault = 52, l.WBBDefault = 95, l.WBMax = 99, l.WBMin = 1;
    l.OffsetDefault = 1, l.OffsetMax = 240, l.OffsetMin = 0;
    l.BandwidthMin = kBandwidthMin, l.BandwidthMax = kBandwidthMax;
    l.iHeaterLevel = 1;
    this->iGain = 200;
    this->lExposure = 10000;
    this->iGamma = 50;
    this->iOffset = 1;
    this->iAutoGainMax = 300;
    if (this->iAutoExpMaxMs.load() > l.ExpMax / 1000)
        this->iAutoExpMaxMs = l.ExpMax / 1000;
    const int gainOffset[4] = {10, 18, 300, 75};
    std::copy(std::begin(gainOffset), std::end(gainOffset), this->iGainOffsetInfo);
    this->iBayerPattern = KYR_BAYER_RG;
    this->bFPGAMonoBin = false;
    for (CapFlag f : {CAP_GAIN, CAP_EXPOSURE, CAP_OFFSET, CAP_BANDWIDTH, CAP_AUTO_BANDWIDTH,
                      CAP_RAW8, CAP_RAW16, CAP_TEMPERATURE, CAP_HIGH_SPEED, CAP_GUIDE_PORT}) {
        this->CapFlags[f] = true;
    }
    if (model.colour) {
        for (CapFlag f : {CAP_COLOR, CAP_RGB24, CAP_Y8, CAP_WB_R, CAP_WB_B})
            this->CapFlags[f] = true;
        this->iWB_Red = 52;
        this->iWB_Blue = 95;
    }
    this->bUSB3Camera = model.usb3Camera;
}

template <class Base>
void FluvLine<Base>::Log(const char* op, const char* fmt, ...) const {
    if (!g_bDebugPrint.load())
        return;
    char name[96];
    std::snprintf(name, sizeof name, "%s::%s", model.className, op);
    char msg[256];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    DebugPrintf(name, "%s", msg);
}

// ---------------------------------------------------------------------------------------------
// Sensor set-up

template <class Base>
bool FluvLine<Base>::InitCamera() {
    if (!this->bOpen.load())
        return false;
    // Thread bodies are only replaced on threads that do not run.
    this->thrWorking.SetFunc(&FluvLine::WorkingFunc);
    this->thrTrigger.SetFunc(&FluvLine::TriggerFunc);
    this->InitBuffers();

    this->bHPC = true;
    if (this->LoadHPCTable()) {
        DebugPrintf("CCameraBase::SetHPCStates", "Load HPC table success\n");
    } else {
        DebugPrintf("CCameraBase::SetHPCStates", "Load HPC table error\n");
        this->bHPC = false;
    }
    uint16_t fpgaVer = 0;
    uint8_t fpgaDigits[4] = {};
    this->GetFPGAVer(&fpgaVer, fpgaDigits);
    {
        plat::LockGuard g(this->csUSB);
        this->FPGAVer = fpgaVer;
        std::copy(std::begin(fpgaDigits), std::end(fpgaDigits), this->FPGASubVer);
    }

    plat::LockGuard timing(this->csTiming);
    for (const SensorRegEntry& e : model.initTable) {
        if (e.reg == 0xFFFF) {
            plat::Sleep(e.value);
        } else {
            this->WriteSensorReg(e.reg, static_cast<uint8_t>(e.value & 0xFF));
        }
    }
    const SensorRegEntry fixed[] = {{0x305C, 0x20},          {0x305D, 0x00}, {0x305E, 0x20},
                                    {0x305F, model.reg305F}, {0x3046, 0xF1}, {0x3005, 0x01},
                                    {0x303A, 0x08},          {0x3007, 0x40}};
    for (const SensorRegEntry& e : fixed)
        this->WriteSensorReg(e.reg, static_cast<uint8_t>(e.value));
    this->SetFPGARegBits(0, 0x01, 0x00, false);  // the shadow, without a read first
    plat::Sleep(20);
    this->SendCommand(REQ_LONG_EXP_OFF);
    this->WriteSensorReg(0x3002, 0x01);
    this->WriteSensorReg(0x304B, 0x00);
    if (model.ddr && !this->FPGADDRTest())
        return false;
    this->SetFPGARegBits(0, 0, 0x20);
    this->SetFPGARegBits(0, 0, 0x10);   // output stopped
    this->SetFPGARegBits(10, 0, 0x40);  // DDR buffer off
    if (model.ddr)
        this->SetFPGARegBits(10, 0x40, this->bDDRBuffer.load() ? 0x00 : 0x40);
    this->SetFPGARegBits(10, 0, 0x01);
    this->SetFPGARegBits(10, 0x10, 0);
    this->SetFPGAGain(128, 128, 128, 128);
    this->WriteFPGAReg(26, 4);
    if constexpr (std::is_base_of_v<CCameraCool, Base>) {
        this->StartCooling();
    }
    this->SetGamma(this->iGamma.load());
    SetWB(this->iWB_Red.load(), this->iWB_Blue.load(), this->bAutoWB.load());
    SetOffset(this->iOffset.load());
    if (this->bAutoFPS.load())
        this->iFPSPerc = this->bUSB3Host.load() ? 100 : 80;
    SetCMOSClk();
    SetGain(this->iGain.load(), this->bAutoGain.load());
    SetExp(this->lExposure.load(), this->bAutoExp.load());
    SetFPSPerc(this->iFPSPerc.load(), this->bAutoFPS.load());
    return true;
}

template <class Base>
bool FluvLine<Base>::HardwareBin2() const {
    return this->bHardwareBin.load() && this->iBin.load() == 2;
}

template <class Base>
int FluvLine<Base>::Rows() const {
    return this->bHardwareBin.load() ? this->iHeight.load()
                                     : this->iBin.load() * this->iHeight.load();
}

template <class Base>
int FluvLine<Base>::Columns() const {
    return this->bHardwareBin.load() ? this->iWidth.load()
                                     : this->iBin.load() * this->iWidth.load();
}

template <class Base>
int FluvLine<Base>::HostRate() const {
    return this->bUSB3Host.load() ? kUsb3Rate : kUsb2Rate;
}

template <class Base>
void FluvLine<Base>::Set16BitMode(bool on) {
    plat::LockGuard timing(this->csTiming);
    this->b16Bit = on;
    const bool hwBin2 = HardwareBin2();
    if (this->bHighSpeed.load() && !on && !hwBin2) {
        this->WriteSensorReg(0x3046, 0xF0);
        this->WriteSensorReg(0x3005, 0x00);
        this->SetFPGARegBits(10, 0x11, 0x00);
        this->WriteSensorReg(0x3129, 0x1D);
        this->WriteSensorReg(0x317C, 0x12);
    } else {
        this->WriteSensorReg(0x3046, 0xF1);
        this->WriteSensorReg(0x3005, hwBin2 ? 0x00 : 0x01);
        this->SetFPGARegBits(10, 0x11, static_cast<uint8_t>(0x01 | (on ? 0x10 : 0x00)));
        this->WriteSensorReg(0x3129, 0x00);
        this->WriteSensorReg(0x317C, 0x00);
        this->WriteSensorReg(0x31EC, 0x0E);
    }
    iUSBRate = HostRate();
}

template <class Base>
bool FluvLine<Base>::SetHighSpeedMode(bool on) {
    plat::LockGuard timing(this->csTiming);
    this->bHighSpeed = on;
    if (HardwareBin2())
        return true;
    Set16BitMode(this->b16Bit.load());
    SetCMOSClk();
    SetFPSPerc(this->iFPSPerc.load(), this->bAutoFPS.load());
    SetExp(this->lExposure.load(), this->bAutoExp.load());
    SetOffset(this->iOffset.load());
    return true;
}

template <class Base>
bool FluvLine<Base>::SetHardwareBin(bool) {
    return AlwaysTrue();  // bHardwareBin keeps the stored setting
}

template <class Base>
bool FluvLine<Base>::SetDDRBuffer(bool on) {
    return model.ddr ? this->DDRBufferReapply(on) : this->DDRBufferStore(on);
}

template <class Base>
void FluvLine<Base>::SetWB(int red, int blue, bool autoWB) {
    if (model.colour) {
        this->WBFPGAGain(red, blue, autoWB);
    } else {
        DoNothing();
    }
}

template <class Base>
bool FluvLine<Base>::GetImage(unsigned char* buf, int bytes, int waitMs) {
    return this->GetImageShared(model.colour ? ImageBody::Colour : ImageBody::Mono, buf, bytes,
                                waitMs);
}

// ---------------------------------------------------------------------------------------------
// Window

template <class Base>
bool FluvLine<Base>::SetResolution(int width, int height, int bin, int imgType) {
    bool binListed = false;
    for (size_t i = 0; i < std::size(this->szBins) && this->szBins[i] > 0; ++i) {
        binListed = binListed || this->szBins[i] == bin;
    }
    if (!binListed)
        return false;
    const int64_t sw = static_cast<int64_t>(width) * bin, sh = static_cast<int64_t>(height) * bin;
    if (sw > this->iMaxWidth.load() || sh > this->iMaxHeight.load() || imgType < 0 || imgType > 4 ||
        sw <= 0 || sh <= 0 || sh % 2 != 0 || sw % 8 != 0) {
        return false;
    }
    plat::LockGuard timing(this->csTiming);
    this->iHeight = height;
    this->iWidth = width;
    this->iImgType = imgType;
    this->iBin = bin;
    SetStartPos((this->iMaxWidth.load() - width * bin) / 2,
                (this->iMaxHeight.load() - height * bin) / 2);
    Set16BitMode(imgType == 4 || imgType == 3);
    Cam_SetResolution();
    SetCMOSClk();
    SetFPSPerc(this->iFPSPerc.load(), this->bAutoFPS.load());
    SetExp(this->lExposure.load(), this->bAutoExp.load());
    return true;
}

template <class Base>
bool FluvLine<Base>::Cam_SetResolution() {
    plat::LockGuard timing(this->csTiming);
    Log("Cam_SetResolution", "SetResolution!\n");
    this->WriteSensorReg(0x3006, HardwareBin2() ? 0x22 : 0x00);
    // The sensor sends 9 lines ahead of the window, which the FPGA skips.
    this->SetFPGAHStart(0);
    this->SetFPGAVStart(9);
    const int sw = this->iWidth.load() * this->iBin.load();
    const int sh = this->iHeight.load() * this->iBin.load();
    this->WriteSensorReg(0x3042, static_cast<uint8_t>(sw & 0xFF));
    this->WriteSensorReg(0x3043, static_cast<uint8_t>((sw >> 8) & 0xFF));
    this->WriteSensorReg(0x303E, static_cast<uint8_t>(sh & 0xFF));
    this->WriteSensorReg(0x303F, static_cast<uint8_t>((sh >> 8) & 0xFF));
    this->SetFPGAHeight(static_cast<uint32_t>(Rows()));
    this->SetFPGAWidth(static_cast<uint32_t>(Columns()));
    return true;
}

template <class Base>
bool FluvLine<Base>::SetStartPos(int x, int y) {
    plat::LockGuard timing(this->csTiming);
    x = std::max(x, 0) & ~3;
    y = std::max(y, 0) & ~1;
    const int sh = this->iHeight.load() * this->iBin.load();
    const int sw = this->iWidth.load() * this->iBin.load();
    this->iStartY = y > this->iMaxHeight.load() - sh ? this->iMaxHeight.load() - sh : y;
    this->iStartX = x > this->iMaxWidth.load() - sw ? this->iMaxWidth.load() - sw : x;
    if (this->bCutDark.load())
        this->AdjustDarkBuff();
    if (this->bHPC.load())
        this->AdjustHPCTable();
    const int sx = this->iStartX.load(), sy = this->iStartY.load();
    this->WriteSensorReg(kHold, 1);
    this->WriteSensorReg(0x3040, static_cast<uint8_t>(sx & 0xFF));
    this->WriteSensorReg(0x3041, static_cast<uint8_t>((sx >> 8) & 0xFF));
    this->WriteSensorReg(0x303C, static_cast<uint8_t>(sy & 0xFF));
    this->WriteSensorReg(0x303D, static_cast<uint8_t>((sy >> 8) & 0xFF));
    this->WriteSensorReg(kHold, 0);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Clock, line length and frame time

template <class Base>
bool FluvLine<Base>::SetCMOSClk() {
    plat::LockGuard timing(this->csTiming);
    if (!this->bOpen.load())
        return false;
    const bool fast = this->bHighSpeed.load() && !this->b16Bit.load();
    ClockMode m;
    if (model.ddr) {
        m = fast ? model.ddrHighSpeed : model.ddrNormal;
    } else {
        m = HardwareBin2() ? model.hwBin2 : fast ? model.highSpeed : model.normal;
    }
    Log("SetCMOSClk", "set clk %d M!\n", m.clock);
    this->WriteSensorReg(
        0x3009,
        static_cast<uint8_t>(m.bits3009 | (this->iGain.load() > model.gainHighFrom ? 0x10 : 0)));
    iMinPkg = m.minPkg;
    this->iCMOSClk = m.clock;
    return true;
}

template <class Base>
bool FluvLine<Base>::SetFPSPerc(int percent, bool autoFPS) {
    plat::LockGuard timing(this->csTiming);
    const int lowest = model.ddr ? kFluvDdrNormal.clock : kFluvHwBin2.clock;
    const int clk = this->iCMOSClk.load();
    const int rows = Rows(), cols = Columns();
    if (clk < lowest || rows <= 0 || cols <= 0)
        return false;
    const int v = std::clamp(percent, kBandwidthMin, kBandwidthMax);
    if (autoFPS && !this->bAutoFPS.load()) {
        this->iFPSPerc = this->bUSB3Host.load() ? 100 : 80;
    } else {
        this->iFPSPerc = v;
    }
    this->bAutoFPS = autoFPS;
    const int perc = this->iFPSPerc.load();
    const int bytesPerPixel = this->b16Bit.load() ? 2 : 1;
    const float R = static_cast<float>(HostRate());
    int pkg;
    float f = 100.0f;
    if (this->bDDRBuffer.load()) {
        pkg = iMinPkg.load();
        f = static_cast<float>(perc) * R / 400000.0f;
    } else {
        // Bytes per second over the frame size gives frames per second; their period spread over
        // rows + 18 lines, in clock periods, is the line length.
        const float rate = static_cast<float>(static_cast<int64_t>(perc) * iUSBRate.load() * 10);
        const float fps = rate / static_cast<float>(bytesPerPixel) / static_cast<float>(rows) /
                          static_cast<float>(cols);
        const float p =
            1000000.0f / fps / static_cast<float>(rows + 18) * static_cast<float>(clk) / 1000.0f;
        pkg = p >= 65535.0f ? 65535 : static_cast<int>(p);
        pkg = std::clamp(pkg, std::min(iMinPkg.load(), 65535), 65535);
    }
    this->usPkg = static_cast<uint16_t>(pkg);
    this->SetFPGAPkg(static_cast<uint32_t>(pkg));
    if (model.ddr)
        this->SetFPGABandWidth(f);
    const float fps = static_cast<float>(clk) * 1000.0f /
                      (static_cast<float>(rows + 18) * static_cast<float>(pkg));
    const float size = static_cast<float>(cols) * bytesPerPixel * static_cast<float>(rows) * fps /
                       1000.0f / 1000.0f;
    Log("SetFPSPerc", "Sensor clk:%d fps:%2.2f size:%2.2f value:%d pkg:%d \n", clk,
        static_cast<double>(fps), static_cast<double>(size), v, pkg);
    if (this->bDDRBuffer.load()) {
        const float s = f * 400000.0f * 10.0f / 1000.0f / 1000.0f;
        Log("SetFPSPerc", "FPGA output size:%2.2f, fps:%2.2f , fPercent:%2.2f \n",
            static_cast<double>(s),
            static_cast<double>(s * 1000000.0f / bytesPerPixel / static_cast<float>(rows) /
                                static_cast<float>(cols)),
            static_cast<double>(f));
    }
    UpdateFrameTime();
    SetExp(this->lExposure.load(), this->bAutoExp.load());
    CalcMaxFPS();
    return true;
}

template <class Base>
void FluvLine<Base>::UpdateFrameTime() {
    plat::LockGuard timing(this->csTiming);
    const float clk = static_cast<float>(std::max(this->iCMOSClk.load(), 1));
    const int rows = Rows(), cols = Columns();
    this->iFrameTimeUs = static_cast<int>(static_cast<float>(this->usPkg.load()) * 1000.0f / clk *
                                          static_cast<float>(rows + 17));
    if (this->bDDRBuffer.load()) {
        const float bytesPerUs = static_cast<float>(this->iFPSPerc.load()) *
                                 static_cast<float>(HostRate()) * 10.0f / 1000.0f / 1000.0f;
        const float bytes = static_cast<float>(this->b16Bit.load() ? 2 : 1) *
                            static_cast<float>(cols) * static_cast<float>(rows);
        this->iXferTimeUs = bytesPerUs > 0.0f ? static_cast<int>(bytes / bytesPerUs) : 0;
    } else {
        this->iXferTimeUs = 0;
    }
}

template <class Base>
void FluvLine<Base>::CalcMaxFPS() {
    plat::LockGuard timing(this->csTiming);
    if (this->lExposure.load() >= 100000)
        return;
    const float rows = static_cast<float>(Rows()), cols = static_cast<float>(Columns());
    const float bpp = this->b16Bit.load() ? 2.0f : 1.0f;
    const float clk = static_cast<float>(this->iCMOSClk.load());
    const float pkg = static_cast<float>(std::max<int>(this->usPkg.load(), 1));
    if (this->bDDRBuffer.load()) {
        const float d = static_cast<float>(this->iFPSPerc.load()) * static_cast<float>(HostRate()) *
                        10.0f / 1000.0f / 1000.0f;
        const float fpsUsb = d * 1000000.0f / bpp / rows / cols;
        const float fpsSensor = clk * 1000.0f / (pkg * (rows + 18.0f));
        this->fMaxFPS = std::min(fpsUsb, fpsSensor);
        this->fMaxDataRate = std::min(d, bpp * cols * rows * fpsSensor / 1000.0f / 1000.0f);
    } else {
        const int frameUs = this->iFrameTimeUs.load();
        this->fMaxFPS = frameUs > 0 ? 1000000.0f / static_cast<float>(frameUs) : 0.0f;
        this->fMaxDataRate = cols * rows * this->fMaxFPS.load() / 1000.0f / 1000.0f;
    }
    Log("CalcMaxFPS", "calc fps: clk:%d data:%2.1f fps:%2.1f pkg:%d \n", this->iCMOSClk.load(),
        static_cast<double>(this->fMaxDataRate.load()), static_cast<double>(this->fMaxFPS.load()),
        static_cast<int>(this->usPkg.load()));
}

// ---------------------------------------------------------------------------------------------
// Exposure, gain, offset

template <class Base>
bool FluvLine<Base>::SetExp(uint64_t us, bool autoExp) {
    plat::LockGuard timing(this->csTiming);
    const int mode = this->iCameraMode.load();
    if (this->IsCaptureRunning() && mode != 0)
        return false;
    this->bAutoExp = autoExp;
    this->lExposure = std::clamp<uint64_t>(us, kExpMin, kExpMax);
    const uint64_t exp = this->lExposure.load();
    if (exp >= kLongExpFromUs && !this->bLongExpMode.load()) {
        this->SetFPGARegBits(0, 0, 0x40);
        this->SetFPGARegBits(0, 0, 0x80);
        this->bLongExpMode = true;
        Log("SetExp", "-----Enter long exp mode\n");
    } else if (exp < kLongExpFromUs && this->bLongExpMode.load()) {
        Log("SetExp", "-----Exit long exp mode\n");
        this->SetFPGARegBits(0, 0x40, 0);
        this->SetFPGARegBits(0, 0x80, 0);
        SetCMOSClk();
        this->bLongExpMode = false;
    }
    const float L = static_cast<float>(this->usPkg.load()) * 1000.0f /
                    static_cast<float>(std::max(this->iCMOSClk.load(), 1));
    const uint64_t F = static_cast<uint64_t>(std::max(this->iFrameTimeUs.load(), 0));
    if (model.ddr)
        this->SetFPGAExp(static_cast<uint64_t>(static_cast<float>(exp) + 10.0f * L));
    uint64_t x = exp;
    if (mode >= 1 && mode <= 3) {
        this->SetFPGARegBits(0, 0, 0x80);
        if (x > F) {
            this->SetFPGARegBits(40, 0, 0x02);
            x = F;
        } else {
            this->SetFPGARegBits(40, 0x02, 0);
        }
    } else if (mode != 0) {
        Log("SetExp", "Do not have this mode!");
    } else if (this->bLongExpMode.load()) {
        this->SetFPGARegBits(40, 0, 0x02);
        if (model.ddr)
            x = F;
    } else {
        this->SetFPGARegBits(40, 0x02, 0);
    }
    const int64_t lines = static_cast<int64_t>(static_cast<float>(x) / L);
    int64_t vmax, ssh1;
    float rate;
    if (x > F) {
        vmax = lines + 1;
        ssh1 = 1;
        rate = 1000000.0f / static_cast<float>(x);
    } else {
        vmax = Rows() + 18;
        ssh1 = std::clamp<int64_t>(vmax - 1 - lines, 1, std::max<int64_t>(vmax - 2, 1));
        rate = F > 0 ? 1000000.0f / static_cast<float>(F) : 0.0f;
    }
    vmax = std::min<int64_t>(vmax, kVmaxMax);
    this->iExpLines = static_cast<int>(vmax - ssh1 - 2);
    Log("SetExp", "VMAX:0x%x SSH1:0X%x %2.2fus 1f:%d fps:%2.2fus mode:%d timeus:%d\n",
        static_cast<unsigned>(vmax), static_cast<unsigned>(ssh1), static_cast<double>(L),
        static_cast<int>(F), static_cast<double>(rate), this->bLongExpMode.load() ? 1 : 0,
        static_cast<int>(exp));
    this->WriteSensorReg(kHold, 1);
    this->SetFPGAVMAX(static_cast<uint64_t>(vmax));
    this->WriteSensorReg(0x3020, static_cast<uint8_t>(ssh1 & 0xFF));
    this->WriteSensorReg(0x3021, static_cast<uint8_t>((ssh1 >> 8) & 0xFF));
    this->WriteSensorReg(0x3022, static_cast<uint8_t>((ssh1 >> 16) & 0xFF));
    return this->WriteSensorReg(kHold, 0);
}

template <class Base>
bool FluvLine<Base>::SetGain(int gain, bool autoGain) {
    plat::LockGuard timing(this->csTiming);
    const int g = std::clamp(gain, 0, kGainMax);
    this->bAutoGain = autoGain;
    this->iGain = g;
    this->WriteSensorReg(kHold, 1);
    uint8_t r = 0;
    if (!this->ReadSensorReg(0x3009, &r))
        r = 0;
    if (g > model.gainHighFrom) {
        this->WriteSensorReg(0x3009, static_cast<uint8_t>(r | 0x10));
        this->WriteSensorReg(0x3014, static_cast<uint8_t>((g - model.gainHighFrom) / 3));
    } else {
        this->WriteSensorReg(0x3009, static_cast<uint8_t>(r & 0x0F));
        this->WriteSensorReg(0x3014, static_cast<uint8_t>(g / 3));
    }
    this->WriteSensorReg(kHold, 0);
    return true;
}

template <class Base>
bool FluvLine<Base>::SetOffset(int offset) {
    this->iOffset = offset;
    this->WriteSensorReg(0x300B, static_cast<uint8_t>((offset >> 8) & 0xFF));
    return this->WriteSensorReg(0x300A, static_cast<uint8_t>(offset & 0xFF));
}

// ---------------------------------------------------------------------------------------------
// Threads

template <class Base>
void FluvLine<Base>::WorkingFunc(std::atomic<bool>* run, void* camera) {
    kyr::RunCapture(kyr::ReferenceCaptureLine(), run, camera);
}

template <class Base>
void FluvLine<Base>::TriggerFunc(std::atomic<bool>* run, void* camera) {
    kyr::RunTrigger(kyr::ReferenceCaptureLine(), run, camera);
}

template class FluvLine<CCameraBase>;
template class FluvLine<CCameraCool>;
