// Oxlen KYRJolvVyr Pro: 4944 x 3284 pixels of 4.78 um, colour (RG), 14-bit ADC, cooled, DDR frame
// buffer, USB 3.0.
#include "camera/core/api/ModelFactory.h"
#include "camera/models/c/JkmLine.h"

namespace {

constexpr kyr::jkm::JkmModel kModel = kyr::jkm::JolvModel(
    "CCameraSJolvVyr_Pro", "Oxlen KYRJolvVyr Pro", "KYRJolvVyr-Pro", /*ddr*/ true,
    /*clock*/ 20000, /*coolingDa*/ 40);

}  // namespace

class CCameraSJolvVyr_Pro final : public JkmLine {
public:
    CCameraSJolvVyr_Pro() : JkmLine(kModel) {}
};

KYR_REGISTER_MODEL(CCameraSJolvVyr_Pro)
