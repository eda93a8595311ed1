// Oxlen KYRTarvVyr Pro: 5496 x 3672, colour (RG), cooled (cooler by vendor request), DDR frame
// buffer, USB 3.0.
#include "camera/core/api/ModelFactory.h"
#include "camera/models/c/TarvLine.h"

namespace {

constexpr kyr::tarv::TarvModel kModel = kyr::tarv::TarvModelOf(
    "CCameraSTarvVyr_Pro", "Oxlen KYRTarvVyr Pro", "KYRTarvVyr-Pro", /*colour*/ true,
    /*cooled*/ true);

}  // namespace

class CCameraSTarvVyr_Pro final : public TarvLine<CCameraCool> {
public:
    CCameraSTarvVyr_Pro() : TarvLine(kModel) {}
};

KYR_REGISTER_MODEL(CCameraSTarvVyr_Pro)
