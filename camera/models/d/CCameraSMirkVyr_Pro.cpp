// Oxlen KYRMirkVyr Pro: 2688 x 1520, 12 bits, colour (RG), cooled, DDR frame buffer, USB 3.0.
#include "camera/core/api/ModelFactory.h"
#include "camera/models/d/MirkLine.h"

namespace {

constexpr kyr::frame::FrameModel kModel = kyr::mirk::MirkModel(
    "CCameraSMirkVyr_Pro", "Oxlen KYRMirkVyr Pro", "KYRMirkVyr Pro", /*ddr*/ true);

}  // namespace

class CCameraSMirkVyr_Pro final : public MirkLine<CCameraCool> {
public:
    CCameraSMirkVyr_Pro() : MirkLine(kModel) {}
};

KYR_REGISTER_MODEL(CCameraSMirkVyr_Pro)
