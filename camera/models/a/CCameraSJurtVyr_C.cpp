// Oxlen KYRJurtVyr-Cool: 1936 x 1096, colour (RG), cooled, USB 3.0, guide port.
#include "camera/core/api/ModelFactory.h"
#include "camera/models/a/JurtLine.h"

namespace {

constexpr kyr::jurt::LineModel kModel = kyr::jurt::JurtModel(
    "CCameraSJurtVyr_C", "Oxlen KYRJurtVyr-Cool", "KYRJurtVyr-C", /*pro*/ false);

}  // namespace

class CCameraSJurtVyr_C final : public JurtLine<CCameraCool> {
public:
    CCameraSJurtVyr_C() : JurtLine(kModel) {}
};

KYR_REGISTER_MODEL(CCameraSJurtVyr_C)
