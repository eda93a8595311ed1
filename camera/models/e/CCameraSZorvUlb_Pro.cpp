// Oxlen KYRZorvUlb Pro: 9576 x 6388, 16 bits, mono, cooled, DDR frame buffer, USB 3.0.
#include "camera/core/api/ModelFactory.h"
#include "camera/models/e/ZorvLine.h"

namespace {

constexpr kyr::frame::FrameModel kModel =
    kyr::zorv::ZorvModel("CCameraSZorvUlb_Pro", "Oxlen KYRZorvUlb Pro", "KYRZorvUlb Pro",
                         /*colour*/ false);

}  // namespace

class CCameraSZorvUlb_Pro final : public ZorvLine<CCameraCool> {
public:
    CCameraSZorvUlb_Pro() : ZorvLine(kModel, kyr::zorv::kZorvDesign) {}
};

KYR_REGISTER_MODEL(CCameraSZorvUlb_Pro)
