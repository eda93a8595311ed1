// Oxlen KYRVunkVyr: 1944 x 1224, colour (RG), USB 3.0, guide port, hardware bin 2.
#include "camera/core/api/ModelFactory.h"
#include "camera/models/a/WespLine.h"

namespace {

constexpr kyr::wesp::LineModel kModel =
    kyr::wesp::VunkModel("CCameraSVunkVyr", "Oxlen KYRVunkVyr", "KYRVunkVyr");

}  // namespace

class CCameraSVunkVyr final : public WespLine<CCameraBase> {
public:
    CCameraSVunkVyr() : WespLine(kModel) {}
};

KYR_REGISTER_MODEL(CCameraSVunkVyr)
