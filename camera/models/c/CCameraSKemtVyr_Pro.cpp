// Oxlen KYRKemtVyr Pro: 7376 x 4928 pixels of 4.88 um, colour (RG), 14-bit ADC, cooled, DDR frame
// buffer, USB 3.0.
#include "camera/core/api/ModelFactory.h"
#include "camera/models/c/JkmLine.h"

namespace {

using namespace kyr::jkm;

constexpr JkmModel kModel = KemtMurnModel({
    .sheet = Sheet("CCameraSKemtVyr_Pro", "Oxlen KYRKemtVyr Pro", "KYRKemtVyr-Pro", /*ddr*/ true,
                   7376, 4928, 4.88, 3.2f, /*offset*/ 10, 100, {10, 30, 240, 50}, /*clock*/ 20000,
                   kKemtNormal, /*usb3Figure*/ 333333, kKemtBinOffsetRow, /*highSpeed*/ false),
    .init = kKemtSensorInit,
    .normal = &kKemtNormal,
    .bin3 = &kKemtBin3,
    .highSpeed = nullptr,
    .bin3RowFactor = 2,
    .vRows = 14,
    .vStart = 3,
    .vStartBin3 = 0,
    .sizeExtraRows = 2,
    .rowExtra = 24,
    .rowExtraBin3 = 24,
    .standbyAfterInit = true,  // the sensor stays in standby until a capture starts it
    .threads = Threads(/*bandwidthStep*/ false),
});

}  // namespace

class CCameraSKemtVyr_Pro final : public JkmLine {
public:
    CCameraSKemtVyr_Pro() : JkmLine(kModel) {}
};

KYR_REGISTER_MODEL(CCameraSKemtVyr_Pro)
