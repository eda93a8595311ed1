// Oxlen KYRRuvoUlb: 1936 x 1216, monochrome, uncooled.
#include "camera/core/api/ModelFactory.h"
#include "camera/models/b/RuvoLine.h"

namespace {

// Binds a compile-time model to the shared Ruvo bodies over the uncooled base and registers the
// class.
constexpr kyr::ruvo::LineModel kModel = kyr::ruvo::RuvoModel({
    .className = "CCameraSRuvoUlb",
    .productName = "Oxlen KYRRuvoUlb",
    .shortName = "KYRRuvoUlb",
    .colour = false,
    .exposureMaxUs = 300'000'000,
    .normalClock = 37125,
    .pkg = 1440,
});

}  // namespace

class CCameraSRuvoUlb final : public RuvoLine<CCameraBase> {
public:
    // kModel has static storage, so it outlives a camera object built from it.
    CCameraSRuvoUlb() : RuvoLine(kModel) {}
};

KYR_REGISTER_MODEL(CCameraSRuvoUlb)
