// Oxlen KYRGrovVyr Pro: 4144 x 2822 pixels of 4.63 um, colour (RG), 14-bit ADC, cooled, DDR frame
// buffer, USB 3.0.
#include "camera/core/api/ModelFactory.h"
#include "camera/models/c/GrovLine.h"

namespace {

constexpr kyr::grov::LineModel kModel{
    kyr::grov::Sheet(kyr::grov::kGrovSensor, "CCameraSGrovVyr_Pro", "Oxlen KYRGrovVyr Pro",
                     "KYRGrovVyr-Pro",
                     /*colour*/ true, /*pro*/ true),
    &kyr::grov::kGrovSensor};

}  // namespace

class CCameraSGrovVyr_Pro final : public GrovLine<CCameraCool> {
public:
    CCameraSGrovVyr_Pro() : GrovLine(kModel) {}
};

KYR_REGISTER_MODEL(CCameraSGrovVyr_Pro)
