// Oxlen KYRFeshVyr: 640 x 480, 12 bits, colour (RG), uncooled, USB 3.0.
#include "camera/core/api/ModelFactory.h"
#include "camera/models/f/FeshLine.h"

namespace {

constexpr kyr::frame::FrameModel kModel =
    kyr::fesh::FeshModel("CCameraSFeshVyr", "Oxlen KYRFeshVyr", "KYRFeshVyr", /*colour*/ true);

}  // namespace

class CCameraSFeshVyr final : public FeshLine {
public:
    CCameraSFeshVyr() : FeshLine(kModel) {}
};

KYR_REGISTER_MODEL(CCameraSFeshVyr)
