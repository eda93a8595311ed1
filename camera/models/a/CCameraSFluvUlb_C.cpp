// Oxlen KYRFluvUlb-Cool: 1936 x 1096, monochrome, cooled, USB 3.0.
#include "camera/core/api/ModelFactory.h"
#include "camera/models/a/FluvLine.h"

namespace {

constexpr kyr::fluv::LineModel kModel =
    kyr::fluv::FluvModel("CCameraSFluvUlb_C", "Oxlen KYRFluvUlb-Cool", "KYRFluvUlb-C",
                         /*colour*/ false, /*ddr*/ false, /*usb3Camera*/ true);

}  // namespace

class CCameraSFluvUlb_C final : public FluvLine<CCameraCool> {
public:
    CCameraSFluvUlb_C() : FluvLine(kModel) {}
};

KYR_REGISTER_MODEL(CCameraSFluvUlb_C)
