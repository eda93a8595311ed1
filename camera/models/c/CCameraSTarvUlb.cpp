// Oxlen KYRTarvUlb: 5496 x 3672, monochrome, guide port, USB 3.0.
#include "camera/core/api/ModelFactory.h"
#include "camera/models/c/TarvLine.h"

namespace {

constexpr kyr::tarv::TarvModel kModel =
    kyr::tarv::TarvModelOf("CCameraSTarvUlb", "Oxlen KYRTarvUlb", "KYRTarvUlb", /*colour*/ false,
                           /*cooled*/ false);

}  // namespace

class CCameraSTarvUlb final : public TarvLine<CCameraBase> {
public:
    CCameraSTarvUlb() : TarvLine(kModel) {}
};

KYR_REGISTER_MODEL(CCameraSTarvUlb)
