// Oxlen KYRFeshUlb: 640 x 480, 12 bits, mono, uncooled, USB 3.0.
#include "camera/core/api/ModelFactory.h"
#include "camera/models/f/FeshLine.h"

namespace {

constexpr kyr::frame::FrameModel kModel =
    kyr::fesh::FeshModel("CCameraSFeshUlb", "Oxlen KYRFeshUlb", "KYRFeshUlb", /*colour*/ false);

}  // namespace

class CCameraSFeshUlb final : public FeshLine {
public:
    CCameraSFeshUlb() : FeshLine(kModel) {}
};

KYR_REGISTER_MODEL(CCameraSFeshUlb)
