// Oxlen KYRSeltUlb-Pro: 3096 x 2080, monochrome, cooled, DDR frame buffer.
#include "camera/core/api/ModelFactory.h"
#include "camera/models/b/SeltLine.h"

namespace {

// Combines the frame-buffer flag, set in the sheet, with cooling, chosen by the base class, so a
// change of edition has to touch both places.
constexpr kyr::ModelSheet kSheet = kyr::selt::SeltModel({
    .className = "CCameraSSeltUlb_Pro",
    .productName = "Oxlen KYRSeltUlb-Pro",
    .shortName = "KYRSeltUlb-Pro",
    .colour = false,
    .ddr = true,
});

}  // namespace

class CCameraSSeltUlb_Pro final : public SeltLine<CCameraCool> {
public:
    CCameraSSeltUlb_Pro() : SeltLine(kSheet) {}
};

KYR_REGISTER_MODEL(CCameraSSeltUlb_Pro)
