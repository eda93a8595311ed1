// Oxlen KYRLurpVyr: 1280 x 960, 12 bits, colour (GR), USB 2.0, no FPGA; carries its controller
// firmware.
#include "camera/core/transport/FirmwareImages.h"
#include "camera/core/api/ModelFactory.h"
#include "camera/models/f/LurpLine.h"

namespace {

constexpr kyr::usb2::Usb2Model kModel =
    kyr::lurp::UnsuffixedModel("CCameraSLurpVyr", "Oxlen KYRLurpVyr", "KYRLurpVyr",
                               /*colour*/ true, &kyr::fw::kFirmwareLurpVyr);

}  // namespace

class CCameraSLurpVyr final : public LurpUsb2Line {
public:
    CCameraSLurpVyr() : LurpUsb2Line(kModel) {}
};

KYR_REGISTER_MODEL(CCameraSLurpVyr)
