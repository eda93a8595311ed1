// Oxlen KYRRuvoUlb Mini: 1936 x 1216, monochrome, the small body, a USB 2.0 camera without
// high-speed mode.
#include "camera/core/api/ModelFactory.h"
#include "camera/models/b/RuvoLine.h"

namespace {

constexpr kyr::ruvo::LineModel kModel = kyr::ruvo::RuvoModel({
    .className = "CCameraSRuvoUlb_Mini",
    .productName = "Oxlen KYRRuvoUlb Mini",
    .shortName = "KYRRuvoUlb Mini",
    .colour = false,
    .exposureMaxUs = 2'000'000'000,
    .normalClock = 20000,
    .pkg = 780,
    .mini = true,
});

}  // namespace

class CCameraSRuvoUlb_Mini final : public RuvoLine<CCameraBase> {
public:
    CCameraSRuvoUlb_Mini() : RuvoLine(kModel) {}
};

KYR_REGISTER_MODEL(CCameraSRuvoUlb_Mini)
