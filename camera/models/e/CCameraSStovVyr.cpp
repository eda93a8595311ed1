// Oxlen KYRStovVyr: 4656 x 3520, 12 bits, colour (GR), uncooled, USB 3.0.
#include "camera/core/api/ModelFactory.h"
#include "camera/models/e/StovLine.h"

namespace {

constexpr kyr::frame::FrameModel kModel = kyr::stov::StovModel(
    "CCameraSStovVyr", "Oxlen KYRStovVyr", "KYRStovVyr", {.colour = true, .ddr = false});

}  // namespace

class CCameraSStovVyr final : public StovLine<CCameraBase> {
public:
    CCameraSStovVyr() : StovLine(kModel) {}
};

KYR_REGISTER_MODEL(CCameraSStovVyr)
