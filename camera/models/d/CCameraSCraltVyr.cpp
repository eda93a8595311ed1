// Oxlen KYRCraltVyr: 6032 x 4032, 14 bits, colour (RG), uncooled, ST4 guide port, USB 3.0.
#include "camera/core/api/ModelFactory.h"
#include "camera/models/d/CraltLine.h"

namespace {

constexpr kyr::frame::FrameModel kModel = kyr::cralt::CraltModel(
    "CCameraSCraltVyr", "Oxlen KYRCraltVyr", "KYRCraltVyr", /*ddr*/ false, /*guidePort*/ true);

}  // namespace

class CCameraSCraltVyr final : public CraltLine<CCameraBase> {
public:
    CCameraSCraltVyr() : CraltLine(kModel) {}
};

KYR_REGISTER_MODEL(CCameraSCraltVyr)
