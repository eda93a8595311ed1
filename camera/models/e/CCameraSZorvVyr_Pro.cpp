// Oxlen KYRZorvVyr Pro: 9576 x 6388, 16 bits, colour (RG), cooled, DDR frame buffer, USB 3.0.
#include "camera/core/api/ModelFactory.h"
#include "camera/models/e/ZorvLine.h"

namespace {

constexpr kyr::frame::FrameModel kModel =
    kyr::zorv::ZorvModel("CCameraSZorvVyr_Pro", "Oxlen KYRZorvVyr Pro", "KYRZorvVyr Pro",
                         /*colour*/ true);

}  // namespace

class CCameraSZorvVyr_Pro final : public ZorvLine<CCameraCool> {
public:
    CCameraSZorvVyr_Pro() : ZorvLine(kModel, kyr::zorv::kZorvDesign) {}
};

KYR_REGISTER_MODEL(CCameraSZorvVyr_Pro)
