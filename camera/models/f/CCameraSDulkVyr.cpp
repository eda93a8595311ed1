// Oxlen KYRDulkVyr: 640 x 480, 12 bits, colour (BG), USB 2.0, no FPGA.
#include "camera/core/api/ModelFactory.h"
#include "camera/models/f/HirnLine.h"

namespace {

constexpr kyr::hirn::HirnModel kModel = kyr::hirn::Model(
    "CCameraSDulkVyr", "Oxlen KYRDulkVyr", "KYRDulkVyr", /*colour*/ true, /*dulk*/ true);

}  // namespace

class CCameraSDulkVyr final : public HirnLine {
public:
    CCameraSDulkVyr() : HirnLine(kModel) {}
};

KYR_REGISTER_MODEL(CCameraSDulkVyr)
