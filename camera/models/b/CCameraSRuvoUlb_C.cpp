// Oxlen KYRRuvoUlb-Cool: 1936 x 1216, monochrome, cooled.
#include "camera/core/api/ModelFactory.h"
#include "camera/models/b/RuvoLine.h"

namespace {

// Pairs the shared Ruvo bodies with the cooled base; clock and line length equal the uncooled
// model's, while the exposure limit rises from 300 s to 2000 s.
constexpr kyr::ruvo::LineModel kModel = kyr::ruvo::RuvoModel({
    .className = "CCameraSRuvoUlb_C",
    .productName = "Oxlen KYRRuvoUlb-Cool",
    .shortName = "KYRRuvoUlb-C",
    .colour = false,
    .exposureMaxUs = 2'000'000'000,
    .normalClock = 37125,
    .pkg = 1440,
});

}  // namespace

class CCameraSRuvoUlb_C final : public RuvoLine<CCameraCool> {
public:
    CCameraSRuvoUlb_C() : RuvoLine(kModel) {}
};

KYR_REGISTER_MODEL(CCameraSRuvoUlb_C)
