// Oxlen KYRMurnVyr Pro: 6032 x 4032 pixels of 5.97 um, colour (RG), 14-bit ADC, cooled, DDR frame
// buffer, USB 3.0; a high-speed readout for 8-bit output.
#include "camera/core/api/ModelFactory.h"
#include "camera/models/c/JkmLine.h"

namespace {

using namespace kyr::jkm;

constexpr JkmModel kModel = KemtMurnModel({
    .sheet = Sheet("CCameraSMurnVyr_Pro", "Oxlen KYRMurnVyr Pro", "KYRMurnVyr-Pro", /*ddr*/ true,
                   6032, 4032, 5.97, 4.62f, /*offset*/ 10, 100, {10, 21, 240, 50}, /*clock*/ 20000,
                   kMurnNormal, /*usb3Figure*/ 340495, kMurnBinOffsetRow, /*highSpeed*/ true),
    .init = kMurnSensorInit,
    .normal = &kMurnNormal,
    .bin3 = &kMurnBin3,
    .highSpeed = &kMurnHighSpeed,
    .bin3RowFactor = 1,
    .vRows = 24,
    .vStart = 4,
    .vStartBin3 = 0,
    .sizeExtraRows = 4,
    .rowExtra = 24,
    .rowExtraBin3 = 26,
    .threads = Threads(/*bandwidthStep*/ true),
});

}  // namespace

class CCameraSMurnVyr_Pro final : public JkmLine {
public:
    CCameraSMurnVyr_Pro() : JkmLine(kModel) {}
};

KYR_REGISTER_MODEL(CCameraSMurnVyr_Pro)
