// The FPGA-line frame: construction, the shared steps of InitCamera, window checks and origin,
// long-exposure mode bits.
#pragma once

#include "camera/core/capture/FpgaLine.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <iterator>
#include <type_traits>

#include "camera/core/Logger.h"
#include "platform/identity/products.h"
#include "platform/os/clock.h"

namespace kyr {

// Construction only fills in state from the model sheet. The driver interface is chosen before the
// USB device is made because the device is built from that GUID. Settings loaded later may replace
// many of these values, and the Init steps push them to the hardware.
template <class Base>
FpgaLine<Base>::FpgaLine(const ModelSheet& s) : sheet(s) {
    // The lookup may find no product for the class name. The camera then uses the default driver
    // interface and reports product id 0.
    const plat::identity::CameraProduct* p = plat::identity::CameraByClass(sheet.className);
    this->DriverGUID = p != nullptr ? plat::identity::DriverInterfaceOf(*p)
                                    : plat::identity::DefaultDriverInterface();
    this->pUSBDevice = std::make_unique<plat::usb::Device>(this->DriverGUID);
    char name[96];
    std::snprintf(name, sizeof name, "%s::%s", sheet.className, sheet.className);
    DebugPrintf(name, "CCAMERA::CCAMERA()\n");

    // The camera description.
    this->szProductName = sheet.productName;
    this->szShortName = sheet.shortName;
    this->iVID = plat::identity::kVendorId;
    this->iPID = p != nullptr ? p->pid : 0;
    this->iMaxWidth = sheet.maxWidth;
    this->iMaxHeight = sheet.maxHeight;
    this->iWidth = sheet.maxWidth;
    this->iHeight = sheet.maxHeight;
    this->dPixelSize = sheet.pixelSize;
    this->iBitDepth = sheet.bitDepth;
    this->iBayerPattern = sheet.bayer;
    // The line's bins join the 1 the base put first.
    size_t at = 0;
    // szBins is a list of positive values ended by a 0. With {1, 0, ...} from the base and 2, 3, 4
    // in the sheet, at stops at 1 and the result is {1, 2, 3, 4, 0}.
    while (at < std::size(this->szBins) && this->szBins[at] > 0) {
        ++at;
    }
    for (signed char b : sheet.moreBins) {
        // One slot stays reserved for the closing 0, because FormatFits walks the list until it
        // meets it. The first zero or negative entry ends the sheet's own list.
        if (b <= 0 || at + 1 >= std::size(this->szBins)) {
            break;
        }
        this->szBins[at++] = b;
        this->szBins[at] = 0;
    }
    this->fElecPerADU = sheet.elecPerADU;
    this->bFPGAMonoBin = sheet.fpgaMonoBin;
    this->bUSB3Camera = sheet.usb3Camera;
    const CtrlLimitTable& l = sheet.limits;
    this->CtrlLimits = l;
    this->iGain = l.GainDefault;
    // A negative default would turn into a huge unsigned exposure in the cast, so it becomes 0
    // first.
    this->lExposure = static_cast<uint64_t>(std::max(l.ExpDefault, 0));
    this->iGamma = l.GammaDefault;
    this->iOffset = l.OffsetDefault;
    this->iAutoGainMax = sheet.autoGainMax;
    // The limit only ever lowers the auto-exposure cap. ExpMax is in microseconds and the cap in
    // milliseconds, so an ExpMax of 2000000 holds the cap to 2000.
    if (this->iAutoExpMaxMs.load() > l.ExpMax / 1000) {
        this->iAutoExpMaxMs = l.ExpMax / 1000;
    }
    // The sheet's array sets the copied length, so iGainOffsetInfo must have room for at least
    // that many elements.
    std::copy(sheet.gainOffset.begin(), sheet.gainOffset.end(), this->iGainOffsetInfo);
    const CapSet caps = sheet.caps | (sheet.colour ? kColourCaps : 0);
    for (int f = 0; f < CAP_COUNT; ++f) {
        // Flags are only raised here; one that was already true stays true even if the sheet does
        // not list it.
        if ((caps & (CapSet{1} << f)) != 0) {
            this->CapFlags[f] = true;
        }
    }
    if (sheet.colour) {
        this->iWB_Red = l.WBRDefault;
        this->iWB_Blue = l.WBBDefault;
    }

    // Defaults the stored settings may replace, and the capabilities the core honours.
    this->iCMOSClk = sheet.clock;
    this->iFPSPerc = sheet.fpsPerc;
    this->bAutoFPS = sheet.autoFPS;
    this->iFPSPercUSB3 = sheet.fpsPercUSB3;
    this->usPkg = static_cast<uint16_t>(sheet.pkg);
    this->bDDRBuffer = sheet.ddr;
    this->iUSBBandwidth = sheet.usb3Figure;
    this->bTriggerThread = sheet.triggerThread;
    this->bHardwareBinSlot = sheet.hardwareBinSlot;
    this->highSpeedUnlisted = sheet.highSpeedUnlisted;
    this->bHWBinSum = sheet.hwBinSum;
    this->rawPacking16 = sheet.packing16;
    this->iCoolerType = sheet.coolerType;
}

// Runs after construction, so stored values replace the sheet's defaults and are then corrected
// where the sheet must win: the clock, if it is not one the sensor runs at, and the bin offset
// rows.
template <class Base>
void FpgaLine<Base>::LoadStoredSettings() {
    this->LoadSetting();
    const int stored = this->iCMOSClk.load();
    // An empty runClocks list turns the check off, and whatever clock was loaded is kept.
    if (!sheet.runClocks.empty() && std::find(sheet.runClocks.begin(), sheet.runClocks.end(),
                                              stored) == sheet.runClocks.end()) {
        // Every exposure and frame time is counted in this clock: one the sensor does not run
        // at would scale them all (and be stored again).
        Log("LoadSetting", "stored clock %d not run, clock %d\n", stored, sheet.clock);
        this->iCMOSClk = sheet.clock;
    }
    for (const BinOffsetRow& r : sheet.binOffsets) {
        // Each bin owns 16 entries of BinOffsetTable, so bin 2 starts at entry 32. A bin outside 0
        // to 4 would index beyond the five rows this code addresses.
        if (r.bin < 0 || r.bin > 4) {
            continue;
        }
        signed char* row = this->BinOffsetTable + 16 * r.bin;
        row[0] = r.even.column;
        row[1] = r.even.row;
        row[2] = r.odd.column;
        row[3] = r.odd.row;
    }
    if (sheet.colour) {
        this->SetWB(this->iWB_Red.load(), this->iWB_Blue.load(), this->bAutoWB.load());
    }
}

// Prefixes the message with the model's class name and the operation. Nothing is formatted while
// debug printing is off, and text beyond 255 characters is cut.
template <class Base>
void FpgaLine<Base>::Log(const char* op, const char* fmt, ...) const {
    if (!g_bDebugPrint.load()) {
        return;
    }
    char name[96];
    std::snprintf(name, sizeof name, "%s::%s", sheet.className, op);
    char msg[256];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    // The finished text goes in as an argument, not as the format, so a percent sign in it is not
    // interpreted a second time.
    DebugPrintf(name, "%s", msg);
}

// ---------------------------------------------------------------------------------------------
// InitCamera pieces

template <class Base>
bool FpgaLine<Base>::InitPrologue(ThreadCtrl::Func working, ThreadCtrl::Func trigger) {
    // A closed camera is refused before any thread body or buffer is touched.
    if (!this->bOpen.load()) {
        return false;
    }
    // Bodies are only replaced on threads that do not run.
    this->thrWorking.SetFunc(working);
    // The trigger thread gets a harmless body when the caller passes none or the model does not
    // use that thread, so it is not left with an old or null function.
    this->thrTrigger.SetFunc(trigger != nullptr && this->bTriggerThread ? trigger : &DoNothingFunc);
    this->InitBuffers();

    // The flag is raised before the load and dropped again on failure. A missing table does not
    // fail the init; ClampStart then skips AdjustHPCTable.
    this->bHPC = true;
    if (this->LoadHPCTable()) {
        DebugPrintf("CCameraBase::SetHPCStates", "Load HPC table success\n");
    } else {
        DebugPrintf("CCameraBase::SetHPCStates", "Load HPC table error\n");
        this->bHPC = false;
    }
    // The version is read into zeroed locals, and csUSB is taken only to publish the two members
    // together.
    uint16_t fpgaVer = 0;
    uint8_t fpgaDigits[4] = {};
    this->GetFPGAVer(&fpgaVer, fpgaDigits);
    plat::LockGuard g(this->csUSB);
    this->FPGAVer = fpgaVer;
    std::copy(std::begin(fpgaDigits), std::end(fpgaDigits), this->FPGASubVer);
    return true;
}

// Plays the table strictly in order. A row with register 0xFFFF is not a write but a pause whose
// length is the row's value. In 8-bit width only the low byte is sent, so 0x0123 writes 0x23.
template <class Base>
void FpgaLine<Base>::WriteSensorTable(std::span<const SensorRegEntry> table, RegWidth width) {
    for (const SensorRegEntry& e : table) {
        if (e.reg == 0xFFFF) {
            plat::Sleep(e.value);
        } else if (width == RegWidth::Bits16) {
            this->WriteSensorReg16(e.reg, e.value);
        } else {
            this->WriteSensorReg(e.reg, static_cast<uint8_t>(e.value & 0xFF));
        }
    }
}

// SetFPGARegBits takes a register, the bits to clear and the bits to set, so this clears bit 0 of
// register 0 and then waits before anything else is sent.
template <class Base>
void FpgaLine<Base>::FpgaWake(bool longExpOff) {
    this->SetFPGARegBits(0, 0x01, 0x00, false);
    plat::Sleep(20);
    // A caller that wants this command after the gains passes false here and true to FpgaStart, as
    // TableLineInit does.
    if (longExpOff) {
        this->SendCommand(REQ_LONG_EXP_OFF);
    }
}

// The memory test runs only on models whose sheet has DDR. If it fails, the two bits below stay
// untouched and the caller must abandon the init.
template <class Base>
bool FpgaLine<Base>::FpgaReady() {
    if (sheet.ddr && !this->FPGADDRTest()) {
        return false;
    }
    // Bits 0x20 and 0x10 are set by two separate writes, 0x20 first; merging them would change the
    // sequence the FPGA sees.
    this->SetFPGARegBits(0, 0, 0x20);
    this->SetFPGARegBits(0, 0, 0x10);
    return true;
}

// Sends the remembered gamma, white balance and offset to the camera once the FPGA is set up, so
// values loaded from storage take effect.
template <class Base>
void FpgaLine<Base>::InitEpilogue() {
    // The branch is resolved at compile time, so a Base without cooling need not have a
    // StartCooling method at all.
    if constexpr (std::is_base_of_v<CCameraCool, Base>) {
        this->StartCooling();
    }
    this->SetGamma(this->iGamma.load());
    this->SetWB(this->iWB_Red.load(), this->iWB_Blue.load(), this->bAutoWB.load());
    this->SetOffset(this->iOffset.load());
}

// Picks the percentage for the kind of USB host found, but only in automatic mode; a percentage
// chosen by the user is left alone.
template <class Base>
void FpgaLine<Base>::AutoBandwidthByHost() {
    if (this->bAutoFPS.load()) {
        this->iFPSPerc = this->bUSB3Host.load() ? sheet.autoPercUsb3 : sheet.autoPercUsb2;
    }
}

template <class Base>
void FpgaLine<Base>::FpgaOutputMode() {
    // The buffer counts as on only if the model has DDR and the setting asks for it. Otherwise bit
    // 0x40 of register 10 is set.
    const bool bufferOn = sheet.ddr && this->bDDRBuffer.load();
    this->SetFPGARegBits(10, 0x40, bufferOn ? 0x00 : 0x40);
    // Clears 0x10 and sets 0x01, the same state SetOutputDepth gives for 8-bit output without
    // high-speed readout. Callers set the real depth afterwards.
    this->SetFPGARegBits(10, 0x10, 0x01);
}

// Common FPGA start for the init sequences: memory check, output mode, equal gains on the four
// channels, then the stored image settings. A failed memory check returns false before any of the
// rest is sent.
template <class Base>
bool FpgaLine<Base>::FpgaStart(bool longExpOff) {
    if (!FpgaReady())
        return false;
    FpgaOutputMode();
    this->SetFPGAGain(128, 128, 128, 128);
    if (longExpOff)
        this->SendCommand(REQ_LONG_EXP_OFF);
    InitEpilogue();
    return true;
}

// Only records the clock, and only on an open camera. Nothing is written to the device, so timing
// that depends on it must be recomputed afterwards.
template <class Base>
void FpgaLine<Base>::FixedClock(int clk) {
    if (!this->bOpen.load()) {
        return;
    }
    Log("SetCMOSClk", "set clk %d M!\n", clk);
    this->iCMOSClk = clk;
}

// The order follows the dependencies. Percentage and clock must be settled before SetFPSPerc,
// which derives the line length from them, and the exposure comes last because it is counted in
// those lines.
template <class Base>
void FpgaLine<Base>::InitTimingChain() {
    plat::LockGuard lock(this->csTiming);
    AutoBandwidthByHost();
    FixedClock(sheet.clock);
    ReadoutForType(this->iImgType.load());
    this->SetFPSPerc(this->iFPSPerc.load(), this->bAutoFPS.load());
    this->SetGain(this->iGain.load(), this->bAutoGain.load());
    this->SetExp(this->lExposure.load(), this->bAutoExp.load());
}

// Complete init for models driven by one register table. It returns false if the camera is closed
// or the FPGA memory test fails, and in both cases the final standby register write is not
// reached.
template <class Base>
bool FpgaLine<Base>::TableLineInit(ThreadCtrl::Func working,
                                   std::span<const SensorRegEntry> table, uint16_t standbyReg) {
    // With no trigger body passed, the trigger thread runs DoNothingFunc.
    if (!InitPrologue(working, nullptr))
        return false;
    plat::LockGuard lock(this->csTiming);
    WriteSensorTable(table);
    FpgaWake(/*longExpOff*/ false);  // sent after the gains
    if (!FpgaStart(/*longExpOff*/ true))
        return false;
    Set16BitMode(this->b16Bit.load());
    InitTimingChain();
    // Written last, when the table, output depth and timing are already in place.
    this->WriteSensorReg(standbyReg, 1);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Window

template <class Base>
bool FpgaLine<Base>::FormatFits(int w, int h, int bin, int type) const {
    bool listed = false;
    // The scan stops at the closing 0, so unused slots after it can never match a requested bin.
    for (size_t i = 0; i < std::size(this->szBins) && this->szBins[i] > 0; ++i) {
        listed = listed || this->szBins[i] == bin;
    }
    if (!listed) {
        return false;
    }
    // Limits and steps apply to sensor pixels, not output pixels: a width of 1500 at bin 4 is
    // tested as 6000 columns. The product is taken in 64 bits so that an oversized request cannot
    // wrap into the valid range.
    const int64_t sw = static_cast<int64_t>(w) * bin, sh = static_cast<int64_t>(h) * bin;
    return sw > 0 && sh > 0 && sw <= this->iMaxWidth.load() && sh <= this->iMaxHeight.load() &&
           type >= 0 && type <= 4 && sw % sheet.widthStep == 0 && sh % sheet.heightStep == 0;
}

// Records a format without writing output depth or timing. The size and bin must be stored before
// CentreWindow, which reads them back.
template <class Base>
void FpgaLine<Base>::StoreFormat(int w, int h, int bin, int type) {
    this->iHeight = h;
    this->iWidth = w;
    this->iImgType = type;
    this->iBin = bin;
    CentreWindow();
}

// The margins are in sensor pixels. With 4000 sensor columns and a width of 1000 at bin 2, the
// window covers 2000 columns and starts at column 1000.
template <class Base>
void FpgaLine<Base>::CentreWindow() {
    const int bin = this->iBin.load();
    this->SetStartPos((this->iMaxWidth.load() - this->iWidth.load() * bin) / 2,
                      (this->iMaxHeight.load() - this->iHeight.load() * bin) / 2);
}

template <class Base>
void FpgaLine<Base>::ClampStart(int x, int y) {
    ClampStart(x, y, sheet.startXStep, sheet.startYStep);
}

// Stores the nearest usable origin. Negative values become 0, then the position is rounded down to
// its step, so 1003 with step 4 gives 1000, and finally it is held inside the sensor. It relies on
// a window that fits, as FormatFits checks; otherwise right or bottom would be negative.
template <class Base>
void FpgaLine<Base>::ClampStart(int x, int y, int xStep, int yStep) {
    x = std::max(x, 0);
    y = std::max(y, 0);
    // A step of 0 in the sheet is treated as 1, which avoids a division by zero.
    x -= x % std::max(xStep, 1);
    y -= y % std::max(yStep, 1);
    const int bin = this->iBin.load();
    const int right = this->iMaxWidth.load() - this->iWidth.load() * bin;
    const int bottom = this->iMaxHeight.load() - this->iHeight.load() * bin;
    x = x > right ? right : x;
    y = y > bottom ? bottom : y;
    // Clamping to the edge can leave the grid again. With right at 2002 and step 4, the position
    // is brought back to 2000; models without this flag keep 2002.
    if (sheet.startOnGrid) {
        x -= x % std::max(xStep, 1);
        y -= y % std::max(yStep, 1);
    }
    this->iStartX = x;
    this->iStartY = y;
    // These two adjustments follow the window, so they run only after the new origin has been
    // stored.
    if (this->bCutDark.load()) {
        this->AdjustDarkBuff();
    }
    if (this->bHPC.load()) {
        this->AdjustHPCTable();
    }
}

// The window body of slot 3, with the line's hooks.
template <class Base>
bool FpgaLine<Base>::SetResolution(int width, int height, int bin, int imgType) {
    // Format, alignment and rounding are all checked before the lock is taken, so a refused
    // request leaves the current window unchanged.
    if (!FormatFits(width, height, bin, imgType))
        return false;
    // The sensor bins on whole 8-column groups of its binned window.
    const bool sensorBins = sheet.hardwareBin == HardwareBinSlot::Validate && bin > 0 && bin < 32 &&
                            (sheet.sensorBins & (1u << bin)) != 0;
    // The extra alignment applies only while the sensor itself does the binning; with hardware
    // binning off the same size is accepted.
    if (sensorBins && this->bHardwareBin.load() && (height % 2 != 0 || width % 8 != 0))
        return false;
    // The size is cut down to the image step rather than refused: 1005 with step 8 becomes 1000. A
    // size smaller than one step would become 0 and is rejected below.
    const int step = std::max(sheet.imageStep, 1);
    const int w = width - width % step, h = height - height % step;
    if (w <= 0 || h <= 0)
        return false;
    plat::LockGuard lock(this->csTiming);
    this->iHeight = h;
    this->iWidth = w;
    // The readout is changed only when the type changes, and iImgType still holds the old type
    // during the call.
    if (imgType != this->iImgType.load())
        ReadoutForType(imgType);
    this->iImgType = imgType;
    this->iBin = bin;
    const bool sixteen = imgType == 3 || imgType == 4;
    // Models differ in whether the depth or the origin must be set first. In both orders iWidth,
    // iHeight and iBin are already stored, as CentreWindow needs them.
    if (sheet.depthFirst) {
        Set16BitMode(sixteen);
        CentreWindow();
    } else {
        CentreWindow();
        Set16BitMode(sixteen);
    }
    // The window goes to the sensor and FPGA first, then the clock is settled, and bandwidth and
    // exposure are recomputed last because frame size, depth and clock all feed into them.
    Cam_SetResolution();
    ClockForWindow();
    BandwidthAndExposureAgain();
    if (sheet.gainAfterWindow)
        this->SetGain(this->iGain.load(), this->bAutoGain.load());
    return true;
}

// High-speed readout is combined only with 8-bit output: asking for 16 bits suppresses it here but
// leaves the bHighSpeed flag set for a later return to 8 bits.
template <class Base>
void FpgaLine<Base>::Set16BitMode(bool on) {
    // SetOutputDepth takes csTiming again on the same thread, as do several other nested steps, so
    // this lock must remain recursive.
    plat::LockGuard lock(this->csTiming);
    SetOutputDepth(on, this->bHighSpeed.load() && !on);
    if (sheet.offsetAfterDepth)
        this->SetOffset(this->iOffset.load());
}

template <class Base>
void FpgaLine<Base>::ClockForWindow() {
    if (sheet.fixedClock)
        FixedClock(sheet.clock);
}

// The registers receive the origin ClampStart stored, not the raw arguments, so the sensor and
// iStartX/iStartY agree. The hold is declared after the lock and therefore ends before the lock is
// released.
template <class Base>
bool FpgaLine<Base>::StartPosAt(int x, int y, uint16_t hold, uint16_t columnReg, uint16_t rowReg) {
    plat::LockGuard lock(this->csTiming);
    ClampStart(x, y);
    SensorHold h(*this, hold);
    WriteSensorBytes(columnReg, this->iStartX.load(), 2);
    WriteSensorBytes(rowReg, this->iStartY.load(), 2);
    return true;
}

// Sets the same readout size on the sensor and the FPGA. Both must match, as the FPGA is told how
// many rows and columns to expect, and leadingRows is where its vertical start lies.
template <class Base>
bool FpgaLine<Base>::SensorWindowAt(uint16_t hold, uint16_t widthReg, uint16_t heightReg, int cols,
                                    int rows, uint32_t leadingRows) {
    plat::LockGuard lock(this->csTiming);
    Log("Cam_SetResolution", "SetResolution!\n");
    {
        // The inner block ends the sensor hold before the first FPGA write, while csTiming stays
        // held for the whole change.
        SensorHold h(*this, hold);
        WriteSensorBytes(widthReg, cols, 2);
        WriteSensorBytes(heightReg, rows, 2);
    }
    this->SetFPGAHStart(0);
    this->SetFPGAVStart(leadingRows);
    this->SetFPGAHeight(static_cast<uint32_t>(rows));
    this->SetFPGAWidth(static_cast<uint32_t>(cols));
    return true;
}

// The sheet selects a shared gain routine. A model marked Line has no shared one and gets false
// here, so it needs its own override.
template <class Base>
bool FpgaLine<Base>::SetGain(int gain, bool autoGain) {
    switch (sheet.gainWord) {
        case GainWord::At3204:
            return this->GainWord3204(gain, autoGain);
        case GainWord::At3014:
            return this->GainWord3014(gain, autoGain);
        case GainWord::Line:
            break;
    }
    return AlwaysFalse();
}

// Picks the register layout for the shared offset writer; models marked Line fall through to the
// base's version.
template <class Base>
bool FpgaLine<Base>::SetOffset(int offset) {
    switch (sheet.offsetWord) {
        case OffsetWord::At300A:
            return OffsetInRegs(offset, kOffset300A);
        case OffsetWord::At301E:
            return OffsetInRegs(offset, kOffset301E);
        case OffsetWord::Regs:
            return OffsetInRegs(offset, sheet.offsetRegs);
        case OffsetWord::Line:
            break;
    }
    return Base::SetOffset(offset);
}

// iOffset keeps the caller's unscaled number so it can be applied again later, while the registers
// get it multiplied by the layout's scale: offset 10 with scale 16 writes 160.
template <class Base>
bool FpgaLine<Base>::OffsetInRegs(int offset, const OffsetRegs& r) {
    plat::LockGuard lock(this->csTiming);
    this->iOffset = offset;
    const int64_t v = int64_t{offset} * r.scale;
    SensorHold hold(*this, r.hold);
    auto group = [&](uint16_t reg) {
        if (r.width == RegWidth::Bits16)
            return this->WriteSensorReg16(reg, static_cast<uint16_t>(v));
        if (!r.highFirst)
            return WriteSensorBytes(reg, v, r.bytes);
        bool ok = true;
        // Some layouts need the high byte first. For two bytes of 0x0123 this writes 0x01 to reg +
        // 1 and then 0x23 to reg, the reverse of WriteSensorBytes.
        for (int i = r.bytes - 1; i >= 0; --i)
            ok = this->WriteSensorReg(static_cast<uint16_t>(reg + i),
                                      static_cast<uint8_t>((v >> (8 * i)) & 0xFF));
        return ok;
    };
    bool ok = group(r.reg);
    // A second register group receives the same value inside the same hold; an address of 0 means
    // there is none.
    if (r.again != 0)
        ok = group(r.again);
    return ok;
}

// Accept reports success without doing anything, Validate passes the request on with the bins the
// sensor supports, and Refuse leaves the answer to the base.
template <class Base>
bool FpgaLine<Base>::SetHardwareBin(bool on) {
    switch (sheet.hardwareBin) {
        case HardwareBinSlot::Accept:
            return AlwaysTrue();
        case HardwareBinSlot::Validate:
            return this->HardwareBinAligned(on, sheet.sensorBins);
        case HardwareBinSlot::Refuse:
            break;
    }
    return Base::SetHardwareBin(on);
}

template <class Base>
bool FpgaLine<Base>::SetHighSpeedMode(bool on) {
    switch (sheet.highSpeed) {
        case HighSpeedSlot::Store:
            return this->HighSpeedStore(on);
        case HighSpeedSlot::Reapply:
            return this->HighSpeedReapply(on);
        case HighSpeedSlot::ReapplyReadout:
            // The readout mode changes while no frame is read; in 16-bit output only the flag
            // changes, for the next switch to 8-bit output.
            return this->HighSpeedReapply(
                on, [this] { ReadoutForType(this->iImgType.load()); }, /*offsetToo*/ false);
        case HighSpeedSlot::InPlace: {
            plat::LockGuard lock(this->csTiming);
            // The flag is stored first because Set16BitMode reads it to choose the readout.
            this->bHighSpeed = on;
            // While the switch has to wait, only the flag changes and the call still succeeds; the
            // hardware follows at a later depth change.
            if (HighSpeedWaits())
                return true;
            // Depth comes before the readout clock, and bandwidth and exposure are worked out
            // again only when both are final.
            Set16BitMode(this->b16Bit.load());
            ClockForReadout();
            BandwidthAndExposureAgain();
            this->SetOffset(this->iOffset.load());
            return true;
        }
        case HighSpeedSlot::Refuse:
            break;
    }
    return Base::SetHighSpeedMode(on);
}

template <class Base>
bool FpgaLine<Base>::SetStartPos(int x, int y) {
    return StartPosAt(x, y, sheet.start.hold, sheet.start.column, sheet.start.row);
}

// ---------------------------------------------------------------------------------------------
// Output depth

template <class Base>
void FpgaLine<Base>::SetOutputDepth(bool on, bool highSpeedReadout) {
    plat::LockGuard lock(this->csTiming);
    this->b16Bit = on;
    // Both bits are cleared and then set as one state: 0x00 for high-speed readout, 0x01 for plain
    // 8-bit and 0x11 for 16-bit output. High speed overrides the depth bit.
    this->SetFPGARegBits(10, 0x11,
                         highSpeedReadout ? 0x00 : static_cast<uint8_t>(0x01 | (on ? 0x10 : 0x00)));
    // The bandwidth figure is refreshed with every depth change, since later line length
    // calculations read it.
    this->iUSBBandwidth = HostFigure();
}

// ---------------------------------------------------------------------------------------------
// Timing chain

template <class Base>
int FpgaLine<Base>::TakeBandwidth(int percent, bool autoFPS) {
    const int v = std::clamp(percent, sheet.limits.BandwidthMin, sheet.limits.BandwidthMax);
    // Only the switch from manual to automatic takes the host's preset. If automatic mode was
    // already on, the clamped request is stored. bAutoFPS must therefore be updated after this
    // test.
    if (autoFPS && !this->bAutoFPS.load()) {
        this->iFPSPerc = this->bUSB3Host.load() ? sheet.autoPercUsb3 : sheet.autoPercUsb2;
    } else {
        this->iFPSPerc = v;
    }
    this->bAutoFPS = autoFPS;
    // This is the clamped request, which can differ from iFPSPerc when the preset was taken, so
    // calculations read iFPSPerc instead.
    return v;
}

template <class Base>
typename FpgaLine<Base>::BandwidthChoice FpgaLine<Base>::ChooseBandwidth(int percent, bool autoFPS,
                                                                         int lines, int maxPkg,
                                                                         float factor) {
    BandwidthChoice b;
    b.value = TakeBandwidth(percent, autoFPS);
    const int perc = this->iFPSPerc.load();
    // With the buffer on, the sensor runs at its shortest line and the FPGA's output share limits
    // the link. Without it, the line itself is stretched until the data rate fits.
    if (this->bDDRBuffer.load()) {
        b.pkg = this->iMinPkg.load();
        b.share = timing::FpgaOutputPercent(perc, HostFigure());
    } else {
        // Bytes per second over the frame size gives frames per second; their period spread over
        // the frame's lines, in clock periods, is the line length.
        b.pkg = timing::BandwidthPkg(perc, this->iUSBBandwidth.load(), Shape(), lines,
                                     this->iCMOSClk.load(), this->iMinPkg.load(), maxPkg, factor);
    }
    // usPkg holds 16 bits, so the chosen length must not exceed 65535.
    this->usPkg = static_cast<uint16_t>(b.pkg);
    return b;
}

template <class Base>
void FpgaLine<Base>::SendBandwidth(const BandwidthChoice& b, int lines, int linePkg) {
    this->SetFPGAPkg(static_cast<uint32_t>(b.pkg));
    // The output share exists only on models with DDR, and it is sent even while the buffer is
    // switched off.
    if (sheet.ddr) {
        this->SetFPGABandWidth(b.share);
    }
    const timing::FrameShape f = Shape();
    const int clk = this->iCMOSClk.load();
    // The clock is in kHz here: 20000 with 1000 lines of 1000 clocks gives 20 frames per second.
    // Rate and size serve the log only.
    const float fps = static_cast<float>(clk) * 1000.0f /
                      (static_cast<float>(lines) * static_cast<float>(linePkg));
    const float size = static_cast<float>(f.cols) * static_cast<float>(f.bytesPerPixel) *
                       static_cast<float>(f.rows) * fps / 1000.0f / 1000.0f;
    Log("SetFPSPerc", "Sensor clk:%d fps:%2.2f size:%2.2f value:%d pkg:%d \n", clk,
        static_cast<double>(fps), static_cast<double>(size), b.value, b.pkg);
    LogFpgaOutput(b);
}

template <class Base>
void FpgaLine<Base>::LogFpgaOutput(const BandwidthChoice& b) const {
    if (!this->bDDRBuffer.load()) {
        return;
    }
    // For the log only: with 100 MB per second and one byte per pixel, a 2000 by 1000 frame comes
    // out at 50 frames per second.
    const timing::FrameShape f = Shape();
    const float s = b.share * timing::kFpgaOutputFigure * 10.0f / 1000.0f / 1000.0f;
    Log("SetFPSPerc", "FPGA output size:%2.2f, fps:%2.2f , fPercent:%2.2f \n",
        static_cast<double>(s),
        static_cast<double>(s * 1000000.0f / static_cast<float>(f.bytesPerPixel) /
                            static_cast<float>(f.rows) / static_cast<float>(f.cols)),
        static_cast<double>(b.share));
}

// Logs the rate the link percentage allows, without considering sensor timing. The 1H field is a
// constant 0.
template <class Base>
void FpgaLine<Base>::LogLinkRate(const BandwidthChoice& b) const {
    const timing::FrameShape f = Shape();
    const float fps = timing::LinkFps(this->iFPSPerc.load(), this->iUSBBandwidth.load(), f);
    const float size =
        static_cast<float>(f.bytesPerPixel * f.cols * f.rows) * fps / 1000.0f / 1000.0f;
    Log("SetFPSPerc", "clk:%d fps:%2.2f size:%2.2f 1H:%dp value:%d pkg:%d \n",
        this->iCMOSClk.load(), static_cast<double>(fps), static_cast<double>(size), 0, b.value,
        b.pkg);
}

// Stores how long a frame takes to read and, with the buffer on, to transfer. MaxFPSOf reads
// iFrameTimeUs, so this must run first after a timing change.
template <class Base>
void FpgaLine<Base>::FrameTimeOf(int linePkg, int lines, float plusUs) {
    this->iFrameTimeUs = timing::FrameTimeUs(linePkg, this->iCMOSClk.load(), lines, plusUs);
    this->iXferTimeUs = this->bDDRBuffer.load()
                            ? timing::XferTimeUs(this->iFPSPerc.load(), HostFigure(), Shape())
                            : 0;
}

template <class Base>
void FpgaLine<Base>::MaxFPSOf(int linePkg, int lines, int rateBytes, bool atAnyExposure) {
    // From 100 ms of exposure upward the previously stored maximum rates are kept, unless the
    // caller asks for them at any exposure.
    if (!atAnyExposure && this->lExposure.load() >= 100000) {
        return;
    }
    const timing::FrameShape f = Shape();
    // With the buffer, both the link and the sensor's line timing enter the rate; without it, the
    // stored frame time decides.
    const timing::MaxRate r =
        this->bDDRBuffer.load()
            ? timing::MaxRateDdr(this->iFPSPerc.load(), HostFigure(), f, this->iCMOSClk.load(),
                                 linePkg, lines)
            : timing::MaxRateByFrameTime(this->iFrameTimeUs.load(), f, rateBytes);
    this->fMaxFPS = r.fps;
    this->fMaxDataRate = r.dataRate;
    Log("CalcMaxFPS", "calc fps: clk:%d data:%2.1f fps:%2.1f pkg:%d \n", this->iCMOSClk.load(),
        static_cast<double>(r.dataRate), static_cast<double>(r.fps),
        static_cast<int>(this->usPkg.load()));
}

// Unlike MaxFPSOf this has no exposure cut-off. The clock passed in is used only for the buffered
// calculation, while the log shows the stored one.
template <class Base>
void FpgaLine<Base>::RatesWithFrameLength(int clk, int linePkg, int lines) {
    const timing::FrameShape f = Shape();
    const timing::MaxRate r =
        this->bDDRBuffer.load()
            ? timing::MaxRateDdr(this->iFPSPerc.load(), HostFigure(), f, clk, linePkg, lines)
            : timing::MaxRateByFrameTime(this->iFrameTimeUs.load(), f, f.bytesPerPixel);
    this->fMaxFPS = r.fps;
    this->fMaxDataRate = r.dataRate;
    Log("CalcMaxFPS", "calc fps: clk:%d data:%2.1f fps:%2.1f framelen:%dms  pkg:%d \n",
        this->iCMOSClk.load(), static_cast<double>(r.dataRate), static_cast<double>(r.fps),
        this->iFrameTimeUs.load() / 1000, static_cast<int>(this->usPkg.load()));
}

template <class Base>
bool FpgaLine<Base>::BandwidthChain(int percent, bool autoFPS, int lowestClock,
                                    const ChainShape& shape, bool logUnraised) {
    plat::LockGuard lock(this->csTiming);
    const timing::FrameShape f = Shape();
    // An unusable clock or empty frame is refused before any state changes, which also keeps zero
    // out of the later divisions by frame size.
    if (this->iCMOSClk.load() < lowestClock || f.rows <= 0 || f.cols <= 0) {
        return false;
    }
    const int lines = f.rows + shape.frameLines;
    // The line length is chosen first, then sent, then turned into a frame time. The exposure is
    // applied again because its line count depends on that length.
    const BandwidthChoice b = ChooseBandwidth(percent, autoFPS, lines);
    if (logUnraised && !this->bDDRBuffer.load()) {
        Log("SetFPSPerc", "pkg:%d \n",
            timing::BandwidthPkg(this->iFPSPerc.load(), this->iUSBBandwidth.load(), f, lines,
                                 this->iCMOSClk.load(), 0));
    }
    SendBandwidth(b, lines, b.pkg);
    FrameTimeOf(b.pkg, f.rows + shape.frameTimeLines);
    this->SetExp(this->lExposure.load(), this->bAutoExp.load());
    // Comes after SetExp and reads usPkg afresh, so the rates reflect the exposure and line length
    // now in force. A dataBytesPerPixel of 0 means the current pixel size is used.
    MaxFPSOf(this->usPkg.load(), lines,
             shape.dataBytesPerPixel > 0 ? shape.dataBytesPerPixel : BytesPerPixel());
    return true;
}

// Models on the shared chain require at least the sheet's clock; the others use the base's method.
template <class Base>
bool FpgaLine<Base>::SetFPSPerc(int percent, bool autoFPS) {
    if (!sheet.bandwidthChain)
        return Base::SetFPSPerc(percent, autoFPS);
    return BandwidthChain(percent, autoFPS, sheet.clock, sheet.chain, sheet.chainLogUnraised);
}

// Recomputes only the maximum rates from the stored line length, with the same extra lines and
// byte count that SetFPSPerc uses.
template <class Base>
void FpgaLine<Base>::ChainMaxFPS() {
    plat::LockGuard lock(this->csTiming);
    MaxFPSOf(this->usPkg.load(), Rows() + sheet.chain.frameLines,
             sheet.chain.dataBytesPerPixel > 0 ? sheet.chain.dataBytesPerPixel : BytesPerPixel());
}

// The FPGA's frame length and the sensor's exposure start are changed within one hold, because a
// new start paired with an old frame length would give a wrong exposure. Negative inputs are
// written as 0.
template <class Base>
bool FpgaLine<Base>::WriteVmaxAndStart(uint16_t hold, int64_t vmax, uint16_t startReg,
                                       int64_t start) {
    SensorHold h(*this, hold);
    this->SetFPGAVMAX(static_cast<uint64_t>(std::max<int64_t>(vmax, 0)));
    WriteSensorBytes(startReg, std::max<int64_t>(start, 0), 3);
    // Released explicitly rather than by the destructor so that its result can be returned.
    return h.Release();
}

// Writes the low byte to the lowest address: 0x012345 in three bytes puts 0x45 in reg, 0x23 in reg
// + 1 and 0x01 in reg + 2.
template <class Base>
bool FpgaLine<Base>::WriteSensorBytes(uint16_t reg, int64_t value, int bytes) {
    bool ok = true;
    for (int i = 0; i < bytes; ++i) {
        ok = this->WriteSensorReg(static_cast<uint16_t>(reg + i),
                                  static_cast<uint8_t>((value >> (8 * i)) & 0xFF));
    }
    return ok;
}

// ---------------------------------------------------------------------------------------------
// Image

template <class Base>
bool FpgaLine<Base>::SetDDRBuffer(bool on) {
    // A model with DDR reapplies its settings around the change. One without it either just stores
    // the flag or leaves the request to the base, as the sheet says.
    if (sheet.ddr) {
        return this->DDRBufferReapply(on);
    }
    return sheet.ddrFlagSlot ? this->DDRBufferStore(on) : Base::SetDDRBuffer(on);
}

template <class Base>
void FpgaLine<Base>::SetWB(int red, int blue, bool autoWB) {
    // Mono models ignore white balance, so InitEpilogue can call this for every model.
    if (!sheet.colour) {
        DoNothing();
    } else if (sheet.wb == WbRegs::ChannelGains) {
        this->WBFPGAGain(red, blue, autoWB);
    } else {
        this->WBRedBlueRegs(red, blue, autoWB, sheet.wb == WbRegs::RedBlue, sheet.wbRedReg,
                            sheet.wbBlueReg);
    }
}

template <class Base>
bool FpgaLine<Base>::GetImage(unsigned char* buf, int bytes, int waitMs) {
    return ColourOrMonoImage(buf, bytes, waitMs);
}

// Returns the exposure actually kept, which callers should use for timing instead of their
// request. The clamp requires lo not to exceed hi.
template <class Base>
uint64_t FpgaLine<Base>::StoreExposure(uint64_t us, bool autoExp, uint64_t lo, uint64_t hi) {
    this->bAutoExp = autoExp;
    this->lExposure = std::clamp<uint64_t>(us, lo, hi);
    return this->lExposure.load();
}

template <class Base>
bool FpgaLine<Base>::TriggerTakesExposure() const {
    const int mode = this->iCameraMode.load();
    return mode >= KYR_MODE_TRIG_SOFT_EDGE && mode <= KYR_MODE_TRIG_EDGE_INV;
}

// Outside normal mode, a running capture accepts only the exposure settings it already has;
// repeating the same values is not refused. In normal mode or with no live capture, changes are
// allowed.
template <class Base>
bool FpgaLine<Base>::TriggerCaptureRefuses(uint64_t us, bool autoExp) {
    if (this->iCameraMode.load() == KYR_MODE_NORMAL || !this->IsCaptureLive())
        return false;
    return us != this->lExposure.load() || autoExp != this->bAutoExp.load();
}

// Limits the exposure when the sensor's own frame has to span it. With no such need, or no known
// line time, the limit is UINT64_MAX, meaning none; either way it is kept in lExposureLimit.
template <class Base>
uint64_t FpgaLine<Base>::SpanLimit(bool spans, float lineUs, const timing::ExposureRule& rule) {
    const uint64_t limit =
        spans && lineUs > 0.0f ? timing::LongestSpanUs(lineUs, rule) : UINT64_MAX;
    this->lExposureLimit = limit;
    return limit;
}

template <class Base>
uint64_t FpgaLine<Base>::StoreTriggerExposure(uint64_t us, bool autoExp, uint64_t lo, uint64_t hi,
                                              bool fpgaTimesLong, float lineUs,
                                              const timing::ExposureRule& rule) {
    const uint64_t limit = SpanLimit(!fpgaTimesLong && TriggerTakesExposure(), lineUs, rule);
    // The upper bound is raised back to lo if the span limit falls below it. With lo 32 and a
    // limit of 10 both bounds become 32, which keeps the clamp valid.
    return StoreExposure(us, autoExp, lo, std::max(std::min(hi, limit), lo));
}

template <class Base>
bool FpgaLine<Base>::ColourOrMonoImage(unsigned char* buf, int bytes, int waitMs) {
    return this->GetImageShared(sheet.colour ? sheet.colourImage : sheet.monoImage, buf, bytes,
                                waitMs);
}

// ---------------------------------------------------------------------------------------------
// Long-exposure mode

template <class Base>
void FpgaLine<Base>::EnterLongExpMode() {
    // Two separate writes, 0x40 before 0x80, and the flag is raised only after both bits have been
    // sent.
    this->SetFPGARegBits(0, 0, 0x40);
    this->SetFPGARegBits(0, 0, 0x80);
    this->bLongExpMode = true;
    Log("SetExp", "-----Enter long exp mode\n");
}

// The clearing order of the two bits is the caller's choice; the flag falls only after the
// register writes.
template <class Base>
void FpgaLine<Base>::LeaveLongExpMode(bool bit7First) {
    Log("SetExp", "-----Exit long exp mode\n");
    ClearLongExpBits(bit7First);
    this->bLongExpMode = false;
}

template <class Base>
typename FpgaLine<Base>::LongExpSwitch FpgaLine<Base>::SwitchLongExpMode(uint64_t exp,
                                                                         uint64_t fromUs,
                                                                         bool bit7First) {
    // Acts only when the threshold is crossed. With fromUs at 1000000, going from short to 2000000
    // enters the mode, 3000000 then returns None, and 500000 leaves it. An exposure equal to the
    // threshold counts as long.
    if (exp >= fromUs && !this->bLongExpMode.load()) {
        EnterLongExpMode();
        return LongExpSwitch::Entered;
    }
    if (exp < fromUs && this->bLongExpMode.load()) {
        LeaveLongExpMode(bit7First);
        return LongExpSwitch::Left;
    }
    return LongExpSwitch::None;
}

template <class Base>
void FpgaLine<Base>::ClearLongExpBits(bool bit7First) {
    const int mode = this->iCameraMode.load();
    // Bit 0x80 is also raised for triggered exposure in TriggerAndLongFrame, so in these trigger
    // modes only 0x40 is cleared. In normal mode both go, in the requested order.
    const bool keep7 = mode >= KYR_MODE_TRIG_SOFT_EDGE && mode <= KYR_MODE_TRIG_LEVEL_INV;
    const uint8_t first = bit7First ? 0x80 : 0x40, second = bit7First ? 0x40 : 0x80;
    for (uint8_t bit : {first, second}) {
        if (bit != 0x80 || !keep7)
            this->SetFPGARegBits(0, bit, 0);
    }
}

// Returns the exposure the sensor's frame has to cover. In mode 1 with exp 5000000 and frameUs
// 33000, the result is 33000 if the FPGA times long exposures and 5000000 if not.
template <class Base>
uint64_t FpgaLine<Base>::TriggerAndLongFrame(uint64_t exp, uint64_t frameUs, bool fpgaTimesLong) {
    const int mode = this->iCameraMode.load();
    if (mode >= 1 && mode <= 3) {
        this->SetFPGARegBits(0, 0, 0x80);
        // Bit 0x02 of register 40 marks an exposure longer than the frame, and it is cleared again
        // for shorter ones so that no earlier setting lingers.
        if (exp > frameUs) {
            this->SetFPGARegBits(40, 0, 0x02);
            // Without the FPGA's exposure counter a trigger is exposed by the sensor's frame
            // alone: that frame spans the exposure.
            return fpgaTimesLong ? frameUs : exp;
        }
        this->SetFPGARegBits(40, 0x02, 0);
    } else if (mode != 0) {
        // Modes outside 0 to 3 change no register, and the exposure is returned as given.
        Log("SetExp", "Do not have this mode!");
    } else if (this->bLongExpMode.load()) {
        // In normal mode the long-exposure flag decides, not the frame time, so SwitchLongExpMode
        // must have run before this.
        this->SetFPGARegBits(40, 0, 0x02);
        if (fpgaTimesLong)
            return frameUs;
    } else {
        this->SetFPGARegBits(40, 0x02, 0);
    }
    return exp;
}

}  // namespace kyr
