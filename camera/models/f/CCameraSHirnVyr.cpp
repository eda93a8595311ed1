// Oxlen KYRHirnVyr: 752 x 480, 12 bits, colour (BG), USB 2.0, no FPGA.
#include "camera/core/api/ModelFactory.h"
#include "camera/models/f/HirnLine.h"

namespace {

constexpr kyr::hirn::HirnModel kModel = kyr::hirn::Model(
    "CCameraSHirnVyr", "Oxlen KYRHirnVyr", "KYRHirnVyr", /*colour*/ true, /*dulk*/ false);

}  // namespace

class CCameraSHirnVyr final : public HirnLine {
public:
    CCameraSHirnVyr() : HirnLine(kModel) {}
};

KYR_REGISTER_MODEL(CCameraSHirnVyr)
