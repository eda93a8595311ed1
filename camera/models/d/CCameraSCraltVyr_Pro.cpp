// Oxlen KYRCraltVyr Pro: 6032 x 4032, 14 bits, colour (RG), cooled, DDR frame buffer, USB 3.0.
#include "camera/core/api/ModelFactory.h"
#include "camera/models/d/CraltLine.h"

namespace {

constexpr kyr::frame::FrameModel kModel =
    kyr::cralt::CraltModel("CCameraSCraltVyr_Pro", "Oxlen KYRCraltVyr Pro", "KYRCraltVyr Pro",
                           /*ddr*/ true, /*guidePort*/ false);

}  // namespace

class CCameraSCraltVyr_Pro final : public CraltLine<CCameraCool> {
public:
    CCameraSCraltVyr_Pro() : CraltLine(kModel) {}
};

KYR_REGISTER_MODEL(CCameraSCraltVyr_Pro)
