// Oxlen KYRKlevUlb Pro: 1608 x 1104, monochrome, cooled, DDR frame buffer.
#include "camera/core/api/ModelFactory.h"
#include "camera/models/b/KlevLine.h"

namespace {

constexpr kyr::ModelSheet kSheet = kyr::klev::KlevModel({
    .className = "CCameraSKlevUlb_Pro",
    .productName = "Oxlen KYRKlevUlb Pro",
    .shortName = "KYRKlevUlb Pro",
    .ddr = true,
});

}  // namespace

class CCameraSKlevUlb_Pro final : public KlevLine<CCameraCool> {
public:
    CCameraSKlevUlb_Pro() : KlevLine(kSheet) {}
};

KYR_REGISTER_MODEL(CCameraSKlevUlb_Pro)
