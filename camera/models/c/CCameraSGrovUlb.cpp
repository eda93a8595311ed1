// Oxlen KYRGrovUlb: 4144 x 2822 pixels of 4.63 um, monochrome, 14-bit ADC, USB 3.0, ST4 guide port.
#include "camera/core/api/ModelFactory.h"
#include "camera/models/c/GrovLine.h"

namespace {

constexpr kyr::grov::LineModel kModel{
    kyr::grov::Sheet(kyr::grov::kGrovSensor, "CCameraSGrovUlb", "Oxlen KYRGrovUlb", "KYRGrovUlb",
                     /*colour*/ false, /*pro*/ false),
    &kyr::grov::kGrovSensor};

}  // namespace

class CCameraSGrovUlb final : public GrovLine<CCameraBase> {
public:
    CCameraSGrovUlb() : GrovLine(kModel) {}
};

KYR_REGISTER_MODEL(CCameraSGrovUlb)
