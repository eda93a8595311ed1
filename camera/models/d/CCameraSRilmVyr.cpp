// Oxlen KYRRilmVyr: 3008 x 3008, 14 bits, colour (RG), uncooled, USB 3.0.
#include "camera/core/api/ModelFactory.h"
#include "camera/models/d/RilmLine.h"

namespace {

constexpr kyr::frame::FrameModel kModel =
    kyr::rilm::RilmModel("CCameraSRilmVyr", "Oxlen KYRRilmVyr", "KYRRilmVyr", /*ddr*/ false);

}  // namespace

class CCameraSRilmVyr final : public RilmLine<CCameraBase> {
public:
    CCameraSRilmVyr() : RilmLine(kModel) {}
};

KYR_REGISTER_MODEL(CCameraSRilmVyr)
