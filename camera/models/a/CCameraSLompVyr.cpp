// Oxlen KYRLompVyr: 1936 x 1096, colour (RG), USB 3.0; the Fluv bodies with the Lomp constants.
#include "camera/core/api/ModelFactory.h"
#include "camera/models/a/LompTables.h"

namespace {

constexpr kyr::fluv::LineModel kModel =
    kyr::lomp::LompModel("CCameraSLompVyr", "Oxlen KYRLompVyr", "KYRLompVyr", /*ddr*/ false);

}  // namespace

class CCameraSLompVyr final : public FluvLine<CCameraBase> {
public:
    CCameraSLompVyr() : FluvLine(kModel) {}
};

KYR_REGISTER_MODEL(CCameraSLompVyr)
