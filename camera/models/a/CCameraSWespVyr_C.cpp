// Oxlen KYRWespVyr-Cool: 1304 x 976, colour (RG), cooled, USB 3.0, guide port, hardware bin 2.
#include "camera/core/api/ModelFactory.h"
#include "camera/models/a/WespLine.h"

namespace {

constexpr kyr::wesp::LineModel kModel =
    kyr::wesp::WespModel("CCameraSWespVyr_C", "Oxlen KYRWespVyr-Cool", "KYRWespVyr-C");

}  // namespace

class CCameraSWespVyr_C final : public WespLine<CCameraCool> {
public:
    CCameraSWespVyr_C() : WespLine(kModel) {}
};

KYR_REGISTER_MODEL(CCameraSWespVyr_C)
