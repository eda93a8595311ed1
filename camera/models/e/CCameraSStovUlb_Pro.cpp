// Oxlen KYRStovUlb Pro: 4656 x 3520, 12 bits, mono, cooled, DDR frame buffer, USB 3.0.
#include "camera/core/api/ModelFactory.h"
#include "camera/models/e/StovLine.h"

namespace {

constexpr kyr::frame::FrameModel kModel =
    kyr::stov::StovModel("CCameraSStovUlb_Pro", "Oxlen KYRStovUlb Pro", "KYRStovUlb-Pro",
                         {.colour = false, .ddr = true});

}  // namespace

class CCameraSStovUlb_Pro final : public StovLine<CCameraCool> {
public:
    CCameraSStovUlb_Pro() : StovLine(kModel) {}
};

KYR_REGISTER_MODEL(CCameraSStovUlb_Pro)
