// Oxlen KYRFluvUlb-Pro: 1936 x 1096, monochrome, cooled, DDR frame buffer, USB 3.0.
#include "camera/core/api/ModelFactory.h"
#include "camera/models/a/FluvLine.h"

namespace {

constexpr kyr::fluv::LineModel kModel =
    kyr::fluv::FluvModel("CCameraSFluvUlb_Pro", "Oxlen KYRFluvUlb-Pro", "KYRFluvUlb-Pro",
                         /*colour*/ false, /*ddr*/ true, /*usb3Camera*/ true);

}  // namespace

class CCameraSFluvUlb_Pro final : public FluvLine<CCameraCool> {
public:
    CCameraSFluvUlb_Pro() : FluvLine(kModel) {}
};

KYR_REGISTER_MODEL(CCameraSFluvUlb_Pro)
