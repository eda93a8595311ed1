// Oxlen KYRHirnUlb: 752 x 480, 12 bits, monochrome, USB 2.0, no FPGA.
#include "camera/core/api/ModelFactory.h"
#include "camera/models/f/HirnLine.h"

namespace {

constexpr kyr::hirn::HirnModel kModel = kyr::hirn::Model(
    "CCameraSHirnUlb", "Oxlen KYRHirnUlb", "KYRHirnUlb", /*colour*/ false, /*dulk*/ false);

}  // namespace

class CCameraSHirnUlb final : public HirnLine {
public:
    CCameraSHirnUlb() : HirnLine(kModel) {}
};

KYR_REGISTER_MODEL(CCameraSHirnUlb)
