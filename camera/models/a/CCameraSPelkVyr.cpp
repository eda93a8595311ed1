// Oxlen KYRPelkVyr: 1944 x 1224, colour (GB), USB 3.0, guide port; the sensor times itself.
#include "camera/core/api/ModelFactory.h"
#include "camera/models/a/PelkLine.h"

namespace {

constexpr kyr::ModelSheet kSheet =
    kyr::pelk::PelkSheet("CCameraSPelkVyr", "Oxlen KYRPelkVyr", "KYRPelkVyr");

}  // namespace

class CCameraSPelkVyr final : public PelkLine {
public:
    CCameraSPelkVyr() : PelkLine(kSheet) {}
};

KYR_REGISTER_MODEL(CCameraSPelkVyr)
