// Oxlen KYRStovUlb-Cool: 4656 x 3520, 12 bits, mono, cooled, USB 3.0.
#include "camera/core/api/ModelFactory.h"
#include "camera/models/e/StovLine.h"

namespace {

// The cooler is not stated here: it comes with the CCameraCool base below, and coolerType, left
// out, keeps its default where CCameraSStovGT sets 1.
constexpr kyr::frame::FrameModel kModel = kyr::stov::StovModel(
    "CCameraSStovUlb_C", "Oxlen KYRStovUlb-Cool", "KYRStovUlb-C", {.colour = false, .ddr = false});

}  // namespace

class CCameraSStovUlb_C final : public StovLine<CCameraCool> {
public:
    CCameraSStovUlb_C() : StovLine(kModel) {}
};

KYR_REGISTER_MODEL(CCameraSStovUlb_C)
