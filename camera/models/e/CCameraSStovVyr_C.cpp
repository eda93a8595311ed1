// Oxlen KYRStovVyr-Cool: 4656 x 3520, 12 bits, colour (GR), cooled, USB 3.0.
#include "camera/core/api/ModelFactory.h"
#include "camera/models/e/StovLine.h"

namespace {

constexpr kyr::frame::FrameModel kModel = kyr::stov::StovModel(
    "CCameraSStovVyr_C", "Oxlen KYRStovVyr-Cool", "KYRStovVyr-C", {.colour = true, .ddr = false});

}  // namespace

class CCameraSStovVyr_C final : public StovLine<CCameraCool> {
public:
    CCameraSStovVyr_C() : StovLine(kModel) {}
};

KYR_REGISTER_MODEL(CCameraSStovVyr_C)
