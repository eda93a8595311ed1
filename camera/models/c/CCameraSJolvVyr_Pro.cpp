// Oxlen KYRJolvVyr Pro: 4944 x 3284 pixels of 4.78 um, colour (RG), 14-bit ADC, cooled, DDR frame
// buffer, USB 3.0.
#include "camera/core/ModelFactory.h"
#include "camera/models/c/JkmLine.h"

namespace {

using namespace kyr::jkm;

constexpr JkmModel kModel{
    .sheet = Sheet("CCameraSJolvVyr_Pro", "Oxlen KYRJolvVyr Pro", "KYRJolvVyr-Pro", /*ddr*/ true,
                   4944, 3284, 4.78, 2.82f, /*offset*/ 8, 80, {8, 20, 240, 65}, /*clock*/ 20000,
                   kJolvNormal, /*usb3Figure*/ 325643, kJolvBinOffsetRow, /*highSpeed*/ false),
    .init = kJolvSensorInit,
    .normal = &kJolvNormal,
    .bin3 = &kJolvBin3,
    .highSpeed = nullptr,
    .coolingDa = 40,
    .bin3RowFactor = 3,
    .vRows = 18,
    .vStart = 1,
    .vStartBin3 = 1,
    .sizeExtraRows = 4,
    .heightFirst = false,
    .hStartExtra = 8,
    .hStartExtraBin3 = 4,
    .rowExtra = 58,
    .rowExtraBin3 = 52,
    .analogLimitBin3 = 180,
    .blueReg = 0x0230,
    .redReg = 0x022C,
    .green1Reg = 0x0232,
    .green2Reg = 0x022E,
    .redLeftAligned = true,
    .offsetReg = 0x021F,
    .longExpBits = kyr::groupc::LongExpBits::Bit7Then6,
    .standbyAfterInit = false,
    .logFrameTimes = false,
    .threads = Threads(/*bandwidthStep*/ false),
};

}  // namespace

class CCameraSJolvVyr_Pro final : public JkmLine {
public:
    CCameraSJolvVyr_Pro() : JkmLine(kModel) {}
};

KYR_REGISTER_MODEL(CCameraSJolvVyr_Pro)
