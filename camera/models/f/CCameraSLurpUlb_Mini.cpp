// Oxlen KYRLurpUlb Mini: 1280 x 960, 12 bits, mono, USB 2.0, no FPGA.
#include "camera/core/api/ModelFactory.h"
#include "camera/models/f/LurpLine.h"

namespace {

constexpr kyr::ModelSheet kSheet =
    kyr::lurp::SMiniSheet("CCameraSLurpUlb_Mini", "Oxlen KYRLurpUlb Mini", "KYRLurpUlb-Mini",
                          /*colour*/ false, /*usb3*/ false);

}  // namespace

class CCameraSLurpUlb_Mini final : public LurpSLine {
public:
    CCameraSLurpUlb_Mini() : LurpSLine(kSheet) {}
};

KYR_REGISTER_MODEL(CCameraSLurpUlb_Mini)
