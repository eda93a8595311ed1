// Oxlen KYRJolvVyr-Cool: 4944 x 3284 pixels of 4.78 um, colour (RG), 14-bit ADC, cooled, no DDR
// frame buffer (the line length paces the sensor to the link), 20.25 MHz line clock, USB 3.0.
#include "camera/core/api/ModelFactory.h"
#include "camera/models/c/JkmLine.h"

namespace {

constexpr kyr::jkm::JkmModel kModel =
    kyr::jkm::JolvModel("CCameraSJolvVyr", "Oxlen KYRJolvVyr-Cool", "KYRJolvVyr", /*ddr*/ false,
                        /*clock*/ 20250, /*coolingDa*/ 60);

}  // namespace

class CCameraSJolvVyr final : public JkmLine {
public:
    CCameraSJolvVyr() : JkmLine(kModel) {}
};

KYR_REGISTER_MODEL(CCameraSJolvVyr)
