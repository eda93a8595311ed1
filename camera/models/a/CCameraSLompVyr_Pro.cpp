// Oxlen KYRLompVyr Pro: 1936 x 1096, colour (RG), cooled, DDR frame buffer, USB 3.0; the Fluv
// bodies with the Lomp constants.
#include "camera/core/api/ModelFactory.h"
#include "camera/models/a/LompTables.h"

namespace {

constexpr kyr::fluv::LineModel kModel = kyr::lomp::LompModel(
    "CCameraSLompVyr_Pro", "Oxlen KYRLompVyr Pro", "KYRLompVyr-Pro", /*ddr*/ true);

}  // namespace

class CCameraSLompVyr_Pro final : public FluvLine<CCameraCool> {
public:
    CCameraSLompVyr_Pro() : FluvLine(kModel) {}
};

KYR_REGISTER_MODEL(CCameraSLompVyr_Pro)
