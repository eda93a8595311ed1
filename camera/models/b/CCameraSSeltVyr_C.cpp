// Oxlen KYRSeltVyr-Cool: 3096 x 2080, colour (RG), cooled.
#include "camera/core/api/ModelFactory.h"
#include "camera/models/b/SeltLine.h"

namespace {

// Binds a colour sheet to the Selt bodies over the cooled base.
constexpr kyr::ModelSheet kSheet = kyr::selt::SeltModel({
    .className = "CCameraSSeltVyr_C",
    .productName = "Oxlen KYRSeltVyr-Cool",
    .shortName = "KYRSeltVyr-C",
    .colour = true,
});

}  // namespace

class CCameraSSeltVyr_C final : public SeltLine<CCameraCool> {
public:
    // The injected class name stands for SeltLine<CCameraCool>, so the argument is not repeated.
    CCameraSSeltVyr_C() : SeltLine(kSheet) {}
};

KYR_REGISTER_MODEL(CCameraSSeltVyr_C)
