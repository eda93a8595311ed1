// Oxlen KYRFluvVyr-Pro: 1936 x 1096, colour (RG), cooled, DDR frame buffer, USB 3.0.
#include "camera/core/api/ModelFactory.h"
#include "camera/models/a/FluvLine.h"

namespace {

constexpr kyr::fluv::LineModel kModel =
    kyr::fluv::FluvModel("CCameraSFluvVyr_Pro", "Oxlen KYRFluvVyr-Pro", "KYRFluvVyr-Pro",
                         /*colour*/ true, /*ddr*/ true, /*usb3Camera*/ true);

}  // namespace

class CCameraSFluvVyr_Pro final : public FluvLine<CCameraCool> {
public:
    CCameraSFluvVyr_Pro() : FluvLine(kModel) {}
};

KYR_REGISTER_MODEL(CCameraSFluvVyr_Pro)
