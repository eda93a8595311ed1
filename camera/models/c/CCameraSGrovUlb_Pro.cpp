// Oxlen KYRGrovUlb Pro: 4144 x 2822 pixels of 4.63 um, monochrome, 14-bit ADC, cooled, DDR frame
// buffer, USB 3.0.
#include "camera/core/api/ModelFactory.h"
#include "camera/models/c/GrovLine.h"

namespace {

constexpr kyr::grov::LineModel kModel{
    kyr::grov::Sheet(kyr::grov::kGrovSensor, "CCameraSGrovUlb_Pro", "Oxlen KYRGrovUlb Pro",
                     "KYRGrovUlb-Pro",
                     /*colour*/ false, /*pro*/ true),
    &kyr::grov::kGrovSensor};

}  // namespace

class CCameraSGrovUlb_Pro final : public GrovLine<CCameraCool> {
public:
    CCameraSGrovUlb_Pro() : GrovLine(kModel) {}
};

KYR_REGISTER_MODEL(CCameraSGrovUlb_Pro)
