// Oxlen KYRFluvUlb Mini: 1936 x 1096, monochrome, a USB 2.0 camera.
#include "camera/core/api/ModelFactory.h"
#include "camera/models/a/FluvLine.h"

namespace {

constexpr kyr::fluv::LineModel kModel =
    kyr::fluv::FluvModel("CCameraSFluvUlb_Mini", "Oxlen KYRFluvUlb Mini", "KYRFluvUlb Mini",
                         /*colour*/ false, /*ddr*/ false, /*usb3Camera*/ false);

}  // namespace

class CCameraSFluvUlb_Mini final : public FluvLine<CCameraBase> {
public:
    CCameraSFluvUlb_Mini() : FluvLine(kModel) {}
};

KYR_REGISTER_MODEL(CCameraSFluvUlb_Mini)
