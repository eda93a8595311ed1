// Oxlen KYRFluvUlb: 1936 x 1096, monochrome, USB 3.0.
#include "camera/core/api/ModelFactory.h"
#include "camera/models/a/FluvLine.h"

namespace {

// Supplies one model's compile-time constants to the shared FluvLine code over CCameraBase and
// registers the resulting class.
constexpr kyr::fluv::LineModel kModel =
    kyr::fluv::FluvModel("CCameraSFluvUlb", "Oxlen KYRFluvUlb", "KYRFluvUlb", /*colour*/ false,
                         /*ddr*/ false, /*usb3Camera*/ true);

}  // namespace

class CCameraSFluvUlb final : public FluvLine<CCameraBase> {
public:
    // kModel has static storage, so a reference to it stays valid for the camera's whole life.
    CCameraSFluvUlb() : FluvLine(kModel) {}
};

KYR_REGISTER_MODEL(CCameraSFluvUlb)
