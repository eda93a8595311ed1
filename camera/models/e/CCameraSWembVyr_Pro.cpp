// Oxlen KYRWembVyr Pro: 6248 x 4176, 16 bits, colour (RG), cooled, DDR frame buffer, USB 3.0.
#include "camera/core/api/ModelFactory.h"
#include "camera/models/e/ZorvLine.h"

namespace {

constexpr kyr::frame::FrameModel kModel =
    kyr::zorv::WembModel("CCameraSWembVyr_Pro", "Oxlen KYRWembVyr Pro", "KYRWembVyr Pro");

}  // namespace

class CCameraSWembVyr_Pro final : public ZorvLine<CCameraCool> {
public:
    CCameraSWembVyr_Pro() : ZorvLine(kModel, kyr::zorv::kWembDesign) {}
};

KYR_REGISTER_MODEL(CCameraSWembVyr_Pro)
