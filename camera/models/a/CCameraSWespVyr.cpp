// Oxlen KYRWespVyr: 1304 x 976, colour (RG), USB 3.0, guide port, hardware bin 2.
#include "camera/core/api/ModelFactory.h"
#include "camera/models/a/WespLine.h"

namespace {

constexpr kyr::wesp::LineModel kModel =
    kyr::wesp::WespModel("CCameraSWespVyr", "Oxlen KYRWespVyr", "KYRWespVyr");

}  // namespace

class CCameraSWespVyr final : public WespLine<CCameraBase> {
public:
    CCameraSWespVyr() : WespLine(kModel) {}
};

KYR_REGISTER_MODEL(CCameraSWespVyr)
