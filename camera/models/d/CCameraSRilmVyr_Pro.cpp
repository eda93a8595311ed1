// Oxlen KYRRilmVyr Pro: 3008 x 3008, 14 bits, colour (RG), cooled, DDR frame buffer, USB 3.0.
#include "camera/core/api/ModelFactory.h"
#include "camera/models/d/RilmLine.h"

namespace {

constexpr kyr::frame::FrameModel kModel = kyr::rilm::RilmModel(
    "CCameraSRilmVyr_Pro", "Oxlen KYRRilmVyr Pro", "KYRRilmVyr Pro", /*ddr*/ true);

}  // namespace

class CCameraSRilmVyr_Pro final : public RilmLine<CCameraCool> {
public:
    CCameraSRilmVyr_Pro() : RilmLine(kModel) {}
};

KYR_REGISTER_MODEL(CCameraSRilmVyr_Pro)
