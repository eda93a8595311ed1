// Oxlen KYRStovUlb: 4656 x 3520, 12 bits, mono, uncooled, USB 3.0.
#include "camera/core/api/ModelFactory.h"
#include "camera/models/e/StovLine.h"

namespace {

constexpr kyr::frame::FrameModel kModel = kyr::stov::StovModel(
    "CCameraSStovUlb", "Oxlen KYRStovUlb", "KYRStovUlb", {.colour = false, .ddr = false});

}  // namespace

// The CCameraBase base makes this model uncooled: CCameraSStovUlb_C passes the same two options
// and differs in its names and its CCameraCool base.
class CCameraSStovUlb final : public StovLine<CCameraBase> {
public:
    CCameraSStovUlb() : StovLine(kModel) {}
};

KYR_REGISTER_MODEL(CCameraSStovUlb)
