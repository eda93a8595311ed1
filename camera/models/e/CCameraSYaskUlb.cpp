// Oxlen KYRYaskUlb: 7912 x 5436, 12 bits, monochrome, uncooled, DDR frame buffer, USB 3.0.
#include "camera/core/api/ModelFactory.h"
#include "camera/models/e/YaskLine.h"
#include "camera/models/e/YaskTables.h"

namespace {

constexpr kyr::frame::FrameModel kModel = [] {
    kyr::frame::FrameModel m;
    kyr::ModelSheet& s = m.sheet;
    s = kyr::frame::FrameSheet("CCameraSYaskUlb", "Oxlen KYRYaskUlb", "KYRYaskUlb",
                               /*ddr*/ true, 50, 83);
    s.colour = false;
    s.maxWidth = 7912;
    s.maxHeight = 5436;
    s.pixelSize = 2.8;
    s.bitDepth = 12;
    s.moreBins = {2, 3, 4, 0};
    s.elecPerADU = 1.92f;
    s.hwBinRead = HwBinRead::Never;
    s.limits.GainDefault = 0;
    s.limits.OffsetDefault = 2;
    s.limits.OffsetMin = 1;
    s.limits.PatternMin = -2;
    s.limits.PatternMax = 4;
    s.autoGainMax = 25;
    s.gainOffset = {2, 10, 50, 10};
    s.caps |= kyr::Caps({CAP_GUIDE_PORT, CAP_PATTERN_ADJUST});
    s.triggerThread = true;     // the trigger modes the FPGA reports
    s.hardwareBinSlot = false;  // slot 11 never sets the flag: a stored one is dropped
    // Slot 10 changes nothing and high speed is not listed; a stored flag still gives the
    // high-speed 8-bit output.
    s.highSpeedUnlisted = UnlistedHighSpeed::Stored;
    s.depthFirst = true;        // the window placed after the output depth
    s.pkg = 240;
    s.usb3Figure = 390906;
    m.capture = &kyr::yask::kYaskCapture;
    m.initTable = kyr::yask::kSensorInitTable;
    m.holdReg = kyr::kNoHold;
    m.fpgaFrameSize = false;
    m.resolutionLog = false;
    m.minPkg = 240;
    m.vblank = kyr::yask::kFrameLines;
    m.longExpFromUs = kyr::yask::kLongExpFromUs;
    m.image = ImageBody::Mono;
    m.startXStepBin3 = 6;  // origin columns in steps of 4, of 6 at bin 3
    return m;
}();

}  // namespace

class CCameraSYaskUlb final : public YaskLine<CCameraBase> {
public:
    CCameraSYaskUlb() : YaskLine(kModel) {}
};

KYR_REGISTER_MODEL(CCameraSYaskUlb)
