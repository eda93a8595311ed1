// Oxlen KYRLurpUlb-S: 1280 x 960, 12 bits, mono, USB 3.0, no FPGA.
#include "camera/core/api/ModelFactory.h"
#include "camera/models/f/LurpLine.h"

namespace {

constexpr kyr::ModelSheet kSheet =
    kyr::lurp::SMiniSheet("CCameraSLurpUlb_S", "Oxlen KYRLurpUlb-S", "KYRLurpUlb-S",
                          /*colour*/ false, /*usb3*/ true);

}  // namespace

class CCameraSLurpUlb_S final : public LurpSLine {
public:
    CCameraSLurpUlb_S() : LurpSLine(kSheet) {}
};

KYR_REGISTER_MODEL(CCameraSLurpUlb_S)
