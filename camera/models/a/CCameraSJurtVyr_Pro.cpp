// Oxlen KYRJurtVyr-Pro: 1936 x 1096, colour (RG), cooled, DDR frame buffer, USB 3.0.
#include "camera/core/api/ModelFactory.h"
#include "camera/models/a/JurtLine.h"

namespace {

constexpr kyr::jurt::LineModel kModel = kyr::jurt::JurtModel(
    "CCameraSJurtVyr_Pro", "Oxlen KYRJurtVyr-Pro", "KYRJurtVyr-Pro", /*pro*/ true);

}  // namespace

class CCameraSJurtVyr_Pro final : public JurtLine<CCameraCool> {
public:
    CCameraSJurtVyr_Pro() : JurtLine(kModel) {}
};

KYR_REGISTER_MODEL(CCameraSJurtVyr_Pro)
