// Oxlen KYRNispUlb: 1280 x 1024, 12 bits, monochrome, USB 2.0, no FPGA; carries its controller
// firmware.
#include "camera/core/transport/FirmwareImages.h"
#include "camera/core/api/ModelFactory.h"
#include "camera/models/f/NispLine.h"

namespace {

constexpr kyr::usb2::Usb2Model kModel = kyr::nisp::Model("CCameraSNispUlb", "Oxlen KYRNispUlb",
                                                         "KYRNispUlb", &kyr::fw::kFirmwareNispUlb);

}  // namespace

class CCameraSNispUlb final : public NispLine {
public:
    CCameraSNispUlb() : NispLine(kModel) {}
};

KYR_REGISTER_MODEL(CCameraSNispUlb)
