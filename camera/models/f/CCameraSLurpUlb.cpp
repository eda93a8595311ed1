// Oxlen KYRLurpUlb: 1280 x 960, 12 bits, mono, USB 2.0, no FPGA; carries its controller firmware.
#include "camera/core/transport/FirmwareImages.h"
#include "camera/core/api/ModelFactory.h"
#include "camera/models/f/LurpLine.h"

namespace {

constexpr kyr::usb2::Usb2Model kModel =
    kyr::lurp::UnsuffixedModel("CCameraSLurpUlb", "Oxlen KYRLurpUlb", "KYRLurpUlb",
                               /*colour*/ false, &kyr::fw::kFirmwareLurpUlb);

}  // namespace

class CCameraSLurpUlb final : public LurpUsb2Line {
public:
    CCameraSLurpUlb() : LurpUsb2Line(kModel) {}
};

KYR_REGISTER_MODEL(CCameraSLurpUlb)
