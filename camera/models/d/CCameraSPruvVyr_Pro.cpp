// Oxlen KYRPruvVyr Pro: 3864 x 2180, 12 bits, colour (RG), cooled, DDR frame buffer, USB 3.0.
#include "camera/core/api/ModelFactory.h"
#include "camera/models/d/PruvLine.h"

namespace {

constexpr kyr::frame::FrameModel kModel =
    kyr::pruv::PruvModel("CCameraSPruvVyr_Pro", "Oxlen KYRPruvVyr Pro", "KYRPruvVyr Pro",
                         /*ddr*/ true, /*elecPerADU*/ 3.19f);

}  // namespace

class CCameraSPruvVyr_Pro final : public PruvLine<CCameraCool> {
public:
    CCameraSPruvVyr_Pro() : PruvLine(kModel) {}
};

KYR_REGISTER_MODEL(CCameraSPruvVyr_Pro)
