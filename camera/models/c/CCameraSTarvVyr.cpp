// Oxlen KYRTarvVyr: 5496 x 3672, colour (RG), guide port, USB 3.0.
#include "camera/core/api/ModelFactory.h"
#include "camera/models/c/TarvLine.h"

namespace {

constexpr kyr::tarv::TarvModel kModel =
    kyr::tarv::TarvModelOf("CCameraSTarvVyr", "Oxlen KYRTarvVyr", "KYRTarvVyr", /*colour*/ true,
                           /*cooled*/ false);

}  // namespace

class CCameraSTarvVyr final : public TarvLine<CCameraBase> {
public:
    CCameraSTarvVyr() : TarvLine(kModel) {}
};

KYR_REGISTER_MODEL(CCameraSTarvVyr)
