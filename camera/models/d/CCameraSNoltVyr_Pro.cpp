// Oxlen KYRNoltVyr Pro: 1920 x 1080 pixels of 5.8 um, 12 bits, colour (RG), cooled, DDR frame
// buffer, USB 3.0.
#include "camera/core/api/ModelFactory.h"
#include "camera/models/d/PruvLine.h"

namespace {

constexpr kyr::frame::FrameModel kModel =
    kyr::nolt::NoltModel("CCameraSNoltVyr_Pro", "Oxlen KYRNoltVyr Pro", "KYRNoltVyr Pro",
                         /*ddr*/ true, /*elecPerADU*/ 0.787f);

}  // namespace

class CCameraSNoltVyr_Pro final : public NoltLine<CCameraCool> {
public:
    CCameraSNoltVyr_Pro() : NoltLine(kModel) {}
};

KYR_REGISTER_MODEL(CCameraSNoltVyr_Pro)
