// Oxlen KYRFluvVyr: 1936 x 1096, colour (RG), USB 3.0.
#include "camera/core/api/ModelFactory.h"
#include "camera/models/a/FluvLine.h"

namespace {

constexpr kyr::fluv::LineModel kModel =
    kyr::fluv::FluvModel("CCameraSFluvVyr", "Oxlen KYRFluvVyr", "KYRFluvVyr", /*colour*/ true,
                         /*ddr*/ false, /*usb3Camera*/ true);

}  // namespace

class CCameraSFluvVyr final : public FluvLine<CCameraBase> {
public:
    CCameraSFluvVyr() : FluvLine(kModel) {}
};

KYR_REGISTER_MODEL(CCameraSFluvVyr)
