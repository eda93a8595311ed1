// Oxlen KYRYorlVyr: 4072 x 3040, colour (RG), guide port, USB 3.0, no frame buffer.
#include "camera/core/api/ModelFactory.h"
#include "camera/models/c/YorlLine.h"

namespace {

constexpr kyr::ModelSheet kSheet =
    kyr::yorl::YorlSheet("CCameraSYorlVyr", "Oxlen KYRYorlVyr", "KYRYorlVyr");

}  // namespace

class CCameraSYorlVyr final : public YorlLine<CCameraBase> {
public:
    CCameraSYorlVyr() : YorlLine(kSheet) {}
};

KYR_REGISTER_MODEL(CCameraSYorlVyr)
