// Oxlen KYRHeskVyr Pro: 3840 x 2160, 12 bits, colour (RG), cooled, DDR frame buffer, USB 3.0.
#include "camera/core/api/ModelFactory.h"
#include "camera/models/d/HeskLine.h"

namespace {

constexpr kyr::frame::FrameModel kModel = kyr::hesk::HeskModel(
    "CCameraSHeskVyr_Pro", "Oxlen KYRHeskVyr Pro", "KYRHeskVyr Pro", /*ddr*/ true);

}  // namespace

class CCameraSHeskVyr_Pro final : public HeskLine<CCameraCool> {
public:
    CCameraSHeskVyr_Pro() : HeskLine(kModel) {}
};

KYR_REGISTER_MODEL(CCameraSHeskVyr_Pro)
