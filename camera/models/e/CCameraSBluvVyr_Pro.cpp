// Oxlen KYRBluvVyr Pro: 5320 x 3956, 12 bits, colour (RG), cooled, DDR frame buffer, USB 3.0.
#include "camera/core/api/ModelFactory.h"
#include "camera/models/e/BluvLine.h"
#include "camera/models/e/BluvTables.h"

namespace {

constexpr kyr::frame::FrameModel kModel = [] {
    kyr::frame::FrameModel m;
    kyr::ModelSheet& s = m.sheet;
    s = kyr::frame::FrameSheet("CCameraSBluvVyr_Pro", "Oxlen KYRBluvVyr Pro", "KYRBluvVyr-Pro",
                               /*ddr*/ true, 240, 80);
    s.maxWidth = 5320;
    s.maxHeight = 3956;
    s.pixelSize = 3.3;
    s.bitDepth = 12;
    s.moreBins = {2, 3, 4, 0};
    s.elecPerADU = 2.68f;
    s.hwBinRead = HwBinRead::Never;
    s.limits.GainDefault = 120;
    s.limits.OffsetDefault = 8;
    s.autoGainMax = 120;
    s.gainOffset = {2, 5, 240, 10};
    s.hardwareBinSlot = false;  // slot 11 never sets the flag: a stored one is dropped
    s.depthFirst = true;        // the window placed after the output depth
    s.pkg = 265;
    s.usb3Figure = 391454;
    // The black level counts tenths (0x024A/0x024B, low byte first).
    s.offsetWord = kyr::OffsetWord::Regs;
    s.offsetRegs = {.reg = 0x024A, .bytes = 2, .highFirst = false, .scale = 10};
    m.capture = &kyr::bluv::kBluvCapture;
    m.initTable = kyr::bluv::kSensorInitTable;
    m.fixedWrites = kyr::bluv::kInitFixedWrites;
    m.holdReg = kyr::kNoHold;
    m.standbyReg = 0x0200;
    m.clearReg39 = true;
    m.wakeLongExpOff = false;
    m.modeOnSoftwareBin = false;  // the sensor reads every bin at bin 1
    m.resolutionLog = false;
    m.minPkg = 265;
    m.vblank = 100;
    m.fpgaVStart = 24;
    return m;
}();

}  // namespace

class CCameraSBluvVyr_Pro final : public BluvLine<CCameraCool> {
public:
    CCameraSBluvVyr_Pro() : BluvLine(kModel) {}
};

KYR_REGISTER_MODEL(CCameraSBluvVyr_Pro)
