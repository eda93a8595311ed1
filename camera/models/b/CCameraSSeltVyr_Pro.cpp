// Oxlen KYRSeltVyr-Pro: 3096 x 2080, colour (RG), cooled, DDR frame buffer.
#include "camera/core/api/ModelFactory.h"
#include "camera/models/b/SeltLine.h"

namespace {

// Unites the colour and frame-buffer flags in one sheet for the cooled Selt bodies; being
// constexpr, the sheet is ready before any dynamic initialisation, whatever order the files start
// in.
constexpr kyr::ModelSheet kSheet = kyr::selt::SeltModel({
    .className = "CCameraSSeltVyr_Pro",
    .productName = "Oxlen KYRSeltVyr-Pro",
    .shortName = "KYRSeltVyr-Pro",
    .colour = true,
    .ddr = true,
});

}  // namespace

class CCameraSSeltVyr_Pro final : public SeltLine<CCameraCool> {
public:
    CCameraSSeltVyr_Pro() : SeltLine(kSheet) {}
};

KYR_REGISTER_MODEL(CCameraSSeltVyr_Pro)
