// Oxlen KYRRuvoVyr-Pro: 1936 x 1216, colour (RG), cooled, DDR frame buffer, no guide port.
#include "camera/core/api/ModelFactory.h"
#include "camera/models/b/RuvoLine.h"

namespace {

constexpr kyr::ruvo::LineModel kModel = kyr::ruvo::RuvoModel({
    .className = "CCameraSRuvoVyr_Pro",
    .productName = "Oxlen KYRRuvoVyr-Pro",
    .shortName = "KYRRuvoVyr-Pro",
    .colour = true,
    .exposureMaxUs = 2'000'000'000,
    .normalClock = 20000,
    .pkg = 780,
    .ddr = true,
    .guidePort = false,
});

}  // namespace

class CCameraSRuvoVyr_Pro final : public RuvoLine<CCameraCool> {
public:
    CCameraSRuvoVyr_Pro() : RuvoLine(kModel) {}
};

KYR_REGISTER_MODEL(CCameraSRuvoVyr_Pro)
