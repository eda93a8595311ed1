// Oxlen KYRPruvVyr: 3864 x 2180, 12 bits, colour (RG), uncooled, USB 3.0.
#include "camera/core/api/ModelFactory.h"
#include "camera/models/d/PruvLine.h"

namespace {

constexpr kyr::frame::FrameModel kModel = kyr::pruv::PruvModel(
    "CCameraSPruvVyr", "Oxlen KYRPruvVyr", "KYRPruvVyr", /*ddr*/ false, /*elecPerADU*/ 3.18f);

}  // namespace

class CCameraSPruvVyr final : public PruvLine<CCameraBase> {
public:
    CCameraSPruvVyr() : PruvLine(kModel) {}
};

KYR_REGISTER_MODEL(CCameraSPruvVyr)
