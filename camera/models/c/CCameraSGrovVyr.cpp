// Oxlen KYRGrovVyr: 4144 x 2822 pixels of 4.63 um, colour (RG), 14-bit ADC, USB 3.0, ST4 guide
// port.
#include "camera/core/api/ModelFactory.h"
#include "camera/models/c/GrovLine.h"

namespace {

constexpr kyr::grov::LineModel kModel{
    kyr::grov::Sheet(kyr::grov::kGrovSensor, "CCameraSGrovVyr", "Oxlen KYRGrovVyr", "KYRGrovVyr",
                     /*colour*/ true, /*pro*/ false),
    &kyr::grov::kGrovSensor};

}  // namespace

class CCameraSGrovVyr final : public GrovLine<CCameraBase> {
public:
    CCameraSGrovVyr() : GrovLine(kModel) {}
};

KYR_REGISTER_MODEL(CCameraSGrovVyr)
