// Oxlen KYRStovVyr Pro: 4656 x 3520, 12 bits, colour (GR), cooled, DDR frame buffer, USB 3.0.
#include "camera/core/api/ModelFactory.h"
#include "camera/models/e/StovLine.h"

namespace {

constexpr kyr::frame::FrameModel kModel = kyr::stov::StovModel(
    "CCameraSStovVyr_Pro", "Oxlen KYRStovVyr Pro", "KYRStovVyr-Pro", {.colour = true, .ddr = true});

}  // namespace

class CCameraSStovVyr_Pro final : public StovLine<CCameraCool> {
public:
    CCameraSStovVyr_Pro() : StovLine(kModel) {}
};

KYR_REGISTER_MODEL(CCameraSStovVyr_Pro)
