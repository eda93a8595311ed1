// Oxlen KYRVaskVyr Pro: 6072 x 4042, 14 bits, colour (RG), cooled, DDR frame buffer, USB 3.0.
#include "camera/core/api/ModelFactory.h"
#include "camera/models/d/VaskLine.h"

namespace {

constexpr kyr::frame::FrameModel kModel =
    kyr::vask::VaskModel("CCameraSVaskVyr_Pro", "Oxlen KYRVaskVyr Pro", "KYRVaskVyr Pro");

}  // namespace

class CCameraSVaskVyr_Pro final : public VaskLine<CCameraCool> {
public:
    CCameraSVaskVyr_Pro() : VaskLine(kModel) {}
};

KYR_REGISTER_MODEL(CCameraSVaskVyr_Pro)
