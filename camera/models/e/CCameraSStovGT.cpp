// Oxlen KYRStovGT: 4656 x 3520, 12 bits, mono, cooled (drive through the FPGA), DDR frame buffer,
// USB 3.0.
#include "camera/core/api/ModelFactory.h"
#include "camera/models/e/StovLine.h"

namespace {

constexpr kyr::frame::FrameModel kModel =
    kyr::stov::StovModel("CCameraSStovGT", "Oxlen KYRStovGT", "KYRStovGT",
                         {.colour = false, .ddr = true, .coolerType = 1});

}  // namespace

class CCameraSStovGT final : public StovLine<CCameraCool> {
public:
    CCameraSStovGT() : StovLine(kModel) {}
};

KYR_REGISTER_MODEL(CCameraSStovGT)
