// Oxlen KYRTarvUlb Pro: 5496 x 3672, monochrome, cooled (cooler by vendor request), DDR frame
// buffer, USB 3.0.
#include "camera/core/api/ModelFactory.h"
#include "camera/models/c/TarvLine.h"

namespace {

constexpr kyr::tarv::TarvModel kModel = kyr::tarv::TarvModelOf(
    "CCameraSTarvUlb_Pro", "Oxlen KYRTarvUlb Pro", "KYRTarvUlb-Pro", /*colour*/ false,
    /*cooled*/ true);

}  // namespace

class CCameraSTarvUlb_Pro final : public TarvLine<CCameraCool> {
public:
    CCameraSTarvUlb_Pro() : TarvLine(kModel) {}
};

KYR_REGISTER_MODEL(CCameraSTarvUlb_Pro)
