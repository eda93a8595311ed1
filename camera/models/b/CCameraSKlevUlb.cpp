// Oxlen KYRKlevUlb: 1608 x 1104, monochrome.
#include "camera/core/api/ModelFactory.h"
#include "camera/models/b/KlevLine.h"

namespace {

// Feeds a compile-time sheet to the shared Klev bodies; with ddr false the sheet offers the guide
// port and SetExp always times the real exposure.
constexpr kyr::ModelSheet kSheet = kyr::klev::KlevModel({
    .className = "CCameraSKlevUlb",
    .productName = "Oxlen KYRKlevUlb",
    .shortName = "KYRKlevUlb",
    .ddr = false,
});

}  // namespace

class CCameraSKlevUlb final : public KlevLine<CCameraBase> {
public:
    CCameraSKlevUlb() : KlevLine(kSheet) {}
};

KYR_REGISTER_MODEL(CCameraSKlevUlb)
