// Oxlen KYRDrebVyr Pro: 728 x 544, colour (RG), cooled, DDR frame buffer, USB 3.0.
#include "camera/core/api/ModelFactory.h"
#include "camera/models/a/DrebLine.h"

namespace {

constexpr kyr::dreb::LineModel kModel = kyr::dreb::DrebModel(
    "CCameraSDrebVyr_Pro", "Oxlen KYRDrebVyr Pro", "KYRDrebVyr-Pro", /*pro*/ true);

}  // namespace

class CCameraSDrebVyr_Pro final : public DrebLine<CCameraCool> {
public:
    CCameraSDrebVyr_Pro() : DrebLine(kModel) {}
};

KYR_REGISTER_MODEL(CCameraSDrebVyr_Pro)
