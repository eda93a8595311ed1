// Oxlen KYRTrulVyr: 1920 x 1080 pixels of 3.8 um, 12 bits, colour (GR), cooled, DDR frame buffer,
// USB 3.0.
#include "camera/core/api/ModelFactory.h"
#include "camera/models/e/TrulLine.h"

namespace {

constexpr kyr::frame::FrameModel kModel =
    kyr::trul::TrulModel("CCameraSTrulVyr", "Oxlen KYRTrulVyr", "KYRTrulVyr");

}  // namespace

class CCameraSTrulVyr final : public TrulLine<CCameraCool> {
public:
    CCameraSTrulVyr() : TrulLine(kModel) {}
};

KYR_REGISTER_MODEL(CCameraSTrulVyr)
