// Oxlen KYRRuvoVyr: 1936 x 1216, colour (RG), uncooled.
#include "camera/core/api/ModelFactory.h"
#include "camera/models/b/RuvoLine.h"

namespace {

// Supplies the Ruvo bodies with a model that differs from CCameraSRuvoUlb's only in its names and
// colour flag; the exposure limit of 300,000,000 us is five minutes.
constexpr kyr::ruvo::LineModel kModel = kyr::ruvo::RuvoModel({
    .className = "CCameraSRuvoVyr",
    .productName = "Oxlen KYRRuvoVyr",
    .shortName = "KYRRuvoVyr",
    .colour = true,
    .exposureMaxUs = 300'000'000,
    .normalClock = 37125,
    .pkg = 1440,
});

}  // namespace

class CCameraSRuvoVyr final : public RuvoLine<CCameraBase> {
public:
    CCameraSRuvoVyr() : RuvoLine(kModel) {}
};

KYR_REGISTER_MODEL(CCameraSRuvoVyr)
