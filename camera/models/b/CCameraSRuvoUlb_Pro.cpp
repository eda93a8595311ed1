// Oxlen KYRRuvoUlb-Pro: 1936 x 1216, monochrome, cooled, DDR frame buffer.
#include "camera/core/api/ModelFactory.h"
#include "camera/models/b/RuvoLine.h"

namespace {

// Couples the Ruvo bodies and the cooled base to a frame-buffer model; normalClock and pkg change
// together, to 20000 and 780 against the _C edition's 37125 and 1440.
constexpr kyr::ruvo::LineModel kModel = kyr::ruvo::RuvoModel({
    .className = "CCameraSRuvoUlb_Pro",
    .productName = "Oxlen KYRRuvoUlb-Pro",
    .shortName = "KYRRuvoUlb-Pro",
    .colour = false,
    .exposureMaxUs = 2'000'000'000,
    .normalClock = 20000,
    .pkg = 780,
    .ddr = true,
});

}  // namespace

class CCameraSRuvoUlb_Pro final : public RuvoLine<CCameraCool> {
public:
    CCameraSRuvoUlb_Pro() : RuvoLine(kModel) {}
};

KYR_REGISTER_MODEL(CCameraSRuvoUlb_Pro)
