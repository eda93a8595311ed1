// Oxlen KYRVunkVyr-Cool: 1944 x 1224, colour (RG), cooled, USB 3.0, guide port, hardware bin 2.
#include "camera/core/api/ModelFactory.h"
#include "camera/models/a/WespLine.h"

namespace {

constexpr kyr::wesp::LineModel kModel =
    kyr::wesp::VunkModel("CCameraSVunkVyr_C", "Oxlen KYRVunkVyr-Cool", "KYRVunkVyr-C");

}  // namespace

class CCameraSVunkVyr_C final : public WespLine<CCameraCool> {
public:
    CCameraSVunkVyr_C() : WespLine(kModel) {}
};

KYR_REGISTER_MODEL(CCameraSVunkVyr_C)
