// Oxlen KYRZaftVyr: 2064 x 1544, colour (RG), USB 3.0, guide port, bins 1 to 4.
#include "camera/core/api/ModelFactory.h"
#include "camera/models/a/ZaftLine.h"

namespace {

constexpr kyr::ModelSheet kSheet =
    kyr::zaft::ZaftSheet("CCameraSZaftVyr", "Oxlen KYRZaftVyr", "KYRZaftVyr");

}  // namespace

class CCameraSZaftVyr final : public ZaftLine {
public:
    CCameraSZaftVyr() : ZaftLine(kSheet) {}
};

KYR_REGISTER_MODEL(CCameraSZaftVyr)
