// Oxlen KYRSeltUlb: 3096 x 2080, monochrome.
#include "camera/core/api/ModelFactory.h"
#include "camera/models/b/SeltLine.h"

namespace {

// Gives the shared Selt bodies a compile-time sheet and registers the class; ddr is not named in
// the initialiser, so it takes its default value.
constexpr kyr::ModelSheet kSheet = kyr::selt::SeltModel({
    .className = "CCameraSSeltUlb",
    .productName = "Oxlen KYRSeltUlb",
    .shortName = "KYRSeltUlb",
    .colour = false,
});

}  // namespace

class CCameraSSeltUlb final : public SeltLine<CCameraBase> {
public:
    CCameraSSeltUlb() : SeltLine(kSheet) {}
};

KYR_REGISTER_MODEL(CCameraSSeltUlb)
