// Oxlen KYRKemtVyr Pro: 7376 x 4928 pixels of 4.88 um, colour (RG), 14-bit ADC, cooled, DDR frame
// buffer, USB 3.0.
#include "camera/core/ModelFactory.h"
#include "camera/models/c/JkmLine.h"

namespace {

using namespace kyr::jkm;

constexpr JkmModel kModel{
    .sheet = Sheet("CCameraSKemtVyr_Pro", "Oxlen KYRKemtVyr Pro", "KYRKemtVyr-Pro", /*ddr*/ true,
                   7376, 4928, 4.88, 3.2f, /*offset*/ 10, 100, {10, 30, 240, 50}, /*clock*/ 20000,
                   kKemtNormal, /*usb3Figure*/ 333333, kKemtBinOffsetRow, /*highSpeed*/ false),
    .init = kKemtSensorInit,
    .normal = &kKemtNormal,
    .bin3 = &kKemtBin3,
    .highSpeed = nullptr,
    .coolingDa = 0,
    .bin3RowFactor = 2,
    .vRows = 14,
    .vStart = 3,
    .vStartBin3 = 0,
    .sizeExtraRows = 2,
    .heightFirst = true,
    .hStartExtra = 4,
    .hStartExtraBin3 = 2,
    .rowExtra = 24,
    .rowExtraBin3 = 24,
    .analogLimitBin3 = 240,
    .blueReg = 0x0226,
    .redReg = 0x0222,
    .green1Reg = 0x0228,
    .green2Reg = 0x0224,
    .redLeftAligned = false,
    .offsetReg = 0x0216,
    .longExpBits = kyr::groupc::LongExpBits::Bit6Then7,
    .standbyAfterInit = true,
    .logFrameTimes = true,
    .threads = Threads(/*bandwidthStep*/ false),
};

}  // namespace

class CCameraSKemtVyr_Pro final : public JkmLine {
public:
    CCameraSKemtVyr_Pro() : JkmLine(kModel) {}
};

KYR_REGISTER_MODEL(CCameraSKemtVyr_Pro)
