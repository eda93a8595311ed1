// Oxlen KYRSeltUlb-Cool: 3096 x 2080, monochrome, cooled.
#include "camera/core/api/ModelFactory.h"
#include "camera/models/b/SeltLine.h"

namespace {

// Runs the Selt bodies over the cooled base; the base class makes the difference from
// CCameraSSeltUlb, as the two sheets vary only in their names.
constexpr kyr::ModelSheet kSheet = kyr::selt::SeltModel({
    .className = "CCameraSSeltUlb_C",
    .productName = "Oxlen KYRSeltUlb-Cool",
    .shortName = "KYRSeltUlb-C",
    .colour = false,
});

}  // namespace

class CCameraSSeltUlb_C final : public SeltLine<CCameraCool> {
public:
    CCameraSSeltUlb_C() : SeltLine(kSheet) {}
};

KYR_REGISTER_MODEL(CCameraSSeltUlb_C)
