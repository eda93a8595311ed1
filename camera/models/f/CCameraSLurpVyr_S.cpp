// Oxlen KYRLurpVyr-S: 1280 x 960, 12 bits, colour, USB 3.0, no FPGA.
#include "camera/core/api/ModelFactory.h"
#include "camera/models/f/LurpLine.h"

namespace {

constexpr kyr::ModelSheet kSheet =
    kyr::lurp::SMiniSheet("CCameraSLurpVyr_S", "Oxlen KYRLurpVyr-S", "KYRLurpVyr-S",
                          /*colour*/ true, /*usb3*/ true);

}  // namespace

class CCameraSLurpVyr_S final : public LurpSLine {
public:
    CCameraSLurpVyr_S() : LurpSLine(kSheet) {}
};

KYR_REGISTER_MODEL(CCameraSLurpVyr_S)
