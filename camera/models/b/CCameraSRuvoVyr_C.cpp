// Oxlen KYRRuvoVyr-Cool: 1936 x 1216, colour (RG), cooled.
#include "camera/core/api/ModelFactory.h"
#include "camera/models/b/RuvoLine.h"

namespace {

// Joins a colour model to the Ruvo bodies over the cooled base; its limit of 2,000,000,000 us
// (2000 s) still fits a signed 32-bit integer, whose maximum is 2,147,483,647.
constexpr kyr::ruvo::LineModel kModel = kyr::ruvo::RuvoModel({
    .className = "CCameraSRuvoVyr_C",
    .productName = "Oxlen KYRRuvoVyr-Cool",
    .shortName = "KYRRuvoVyr-C",
    .colour = true,
    .exposureMaxUs = 2'000'000'000,
    .normalClock = 37125,
    .pkg = 1440,
});

}  // namespace

class CCameraSRuvoVyr_C final : public RuvoLine<CCameraCool> {
public:
    CCameraSRuvoVyr_C() : RuvoLine(kModel) {}
};

KYR_REGISTER_MODEL(CCameraSRuvoVyr_C)
