// Oxlen KYRHeskVyr: 3840 x 2160, 12 bits, colour (RG), uncooled, USB 3.0.
#include "camera/core/api/ModelFactory.h"
#include "camera/models/d/HeskLine.h"

namespace {

constexpr kyr::frame::FrameModel kModel =
    kyr::hesk::HeskModel("CCameraSHeskVyr", "Oxlen KYRHeskVyr", "KYRHeskVyr", /*ddr*/ false);

}  // namespace

class CCameraSHeskVyr final : public HeskLine<CCameraBase> {
public:
    CCameraSHeskVyr() : HeskLine(kModel) {}
};

KYR_REGISTER_MODEL(CCameraSHeskVyr)
