// Oxlen KYRFluvVyr-Cool: 1936 x 1096, colour (RG), cooled, USB 3.0.
#include "camera/core/api/ModelFactory.h"
#include "camera/models/a/FluvLine.h"

namespace {

constexpr kyr::fluv::LineModel kModel =
    kyr::fluv::FluvModel("CCameraSFluvVyr_C", "Oxlen KYRFluvVyr-Cool", "KYRFluvVyr-C",
                         /*colour*/ true, /*ddr*/ false, /*usb3Camera*/ true);

}  // namespace

class CCameraSFluvVyr_C final : public FluvLine<CCameraCool> {
public:
    CCameraSFluvVyr_C() : FluvLine(kModel) {}
};

KYR_REGISTER_MODEL(CCameraSFluvVyr_C)
