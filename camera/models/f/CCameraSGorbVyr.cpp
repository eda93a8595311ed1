// Oxlen KYRGorbVyr: 728 x 512, 12 bits, colour (GR), USB 2.0, no FPGA; carries its controller
// firmware; also opens its two variant products.
#include "camera/core/transport/FirmwareImages.h"
#include "camera/core/api/ModelFactory.h"
#include "camera/models/f/GorbLine.h"

namespace {

constexpr kyr::usb2::Usb2Model kModel = kyr::gorb::Model("CCameraSGorbVyr", "Oxlen KYRGorbVyr",
                                                         "KYRGorbVyr", &kyr::fw::kFirmwareGorbVyr);

}  // namespace

class CCameraSGorbVyr final : public GorbLine {
public:
    CCameraSGorbVyr() : GorbLine(kModel) {}
};

KYR_REGISTER_MODEL(CCameraSGorbVyr)
