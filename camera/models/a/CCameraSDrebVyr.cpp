// Oxlen KYRDrebVyr: 1456 x 1088, colour (RG), USB 3.0, guide port.
#include "camera/core/api/ModelFactory.h"
#include "camera/models/a/DrebLine.h"

namespace {

constexpr kyr::dreb::LineModel kModel =
    kyr::dreb::DrebModel("CCameraSDrebVyr", "Oxlen KYRDrebVyr", "KYRDrebVyr", /*pro*/ false);

}  // namespace

class CCameraSDrebVyr final : public DrebLine<CCameraBase> {
public:
    CCameraSDrebVyr() : DrebLine(kModel) {}
};

KYR_REGISTER_MODEL(CCameraSDrebVyr)
