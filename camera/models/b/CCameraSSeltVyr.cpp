// Oxlen KYRSeltVyr: 3096 x 2080, colour (RG).
#include "camera/core/api/ModelFactory.h"
#include "camera/models/b/SeltLine.h"

namespace {

// Describes a colour camera to the Selt bodies; only names and the colour flag differ from
// CCameraSSeltUlb's sheet, and both classes share one template instance.
constexpr kyr::ModelSheet kSheet = kyr::selt::SeltModel({
    .className = "CCameraSSeltVyr",
    .productName = "Oxlen KYRSeltVyr",
    .shortName = "KYRSeltVyr",
    .colour = true,
});

}  // namespace

class CCameraSSeltVyr final : public SeltLine<CCameraBase> {
public:
    CCameraSSeltVyr() : SeltLine(kSheet) {}
};

KYR_REGISTER_MODEL(CCameraSSeltVyr)
