// Oxlen KYRTarvGT: 5496 x 3672, monochrome, cooled (cooler drive in FPGA register 38), DDR frame
// buffer, USB 3.0.
#include "camera/core/api/ModelFactory.h"
#include "camera/models/c/TarvLine.h"

namespace {

constexpr kyr::tarv::TarvModel kModel =
    kyr::tarv::TarvModelOf("CCameraSTarvGT", "Oxlen KYRTarvGT", "KYRTarvGT", /*colour*/ false,
                           /*cooled*/ true, /*coolerType*/ 1);

}  // namespace

class CCameraSTarvGT final : public TarvLine<CCameraCool> {
public:
    CCameraSTarvGT() : TarvLine(kModel) {}
};

KYR_REGISTER_MODEL(CCameraSTarvGT)
