// Oxlen KYRLurpVyr Mini: 1280 x 960, 12 bits, colour, USB 2.0, no FPGA.
#include "camera/core/api/ModelFactory.h"
#include "camera/models/f/LurpLine.h"

namespace {

constexpr kyr::ModelSheet kSheet =
    kyr::lurp::SMiniSheet("CCameraSLurpVyr_Mini", "Oxlen KYRLurpVyr Mini", "KYRLurpVyr-Mini",
                          /*colour*/ true, /*usb3*/ false);

}  // namespace

class CCameraSLurpVyr_Mini final : public LurpSLine {
public:
    CCameraSLurpVyr_Mini() : LurpSLine(kSheet) {}
};

KYR_REGISTER_MODEL(CCameraSLurpVyr_Mini)
