// Oxlen KYRQuedUlb Pro: 8288 x 5644 pixels of 2.315 um, monochrome, 12-bit ADC, cooled, DDR frame
// buffer, USB 3.0 (its settings record's name holds a blank).
#include "camera/core/api/ModelFactory.h"
#include "camera/models/c/GrovLine.h"

namespace {

constexpr kyr::grov::LineModel kModel{
    kyr::grov::Sheet(kyr::grov::kQuedSensor, "CCameraSQuedUlb_Pro", "Oxlen KYRQuedUlb Pro",
                     "KYRQuedUlb Pro",
                     /*colour*/ false, /*pro*/ true),
    &kyr::grov::kQuedSensor};

}  // namespace

class CCameraSQuedUlb_Pro final : public GrovLine<CCameraCool> {
public:
    CCameraSQuedUlb_Pro() : GrovLine(kModel) {}
};

KYR_REGISTER_MODEL(CCameraSQuedUlb_Pro)
