// Oxlen KYRMirkVyr: 2688 x 1520, 12 bits, colour (RG), uncooled, USB 3.0.
#include "camera/core/api/ModelFactory.h"
#include "camera/models/d/MirkLine.h"

namespace {

constexpr kyr::frame::FrameModel kModel =
    kyr::mirk::MirkModel("CCameraSMirkVyr", "Oxlen KYRMirkVyr", "KYRMirkVyr", /*ddr*/ false);

}  // namespace

class CCameraSMirkVyr final : public MirkLine<CCameraBase> {
public:
    CCameraSMirkVyr() : MirkLine(kModel) {}
};

KYR_REGISTER_MODEL(CCameraSMirkVyr)
