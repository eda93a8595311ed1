// Oxlen KYRJurtVyr: 1936 x 1096, colour (RG), USB 3.0, guide port.
#include "camera/core/api/ModelFactory.h"
#include "camera/models/a/JurtLine.h"

namespace {

constexpr kyr::jurt::LineModel kModel =
    kyr::jurt::JurtModel("CCameraSJurtVyr", "Oxlen KYRJurtVyr", "KYRJurtVyr", /*pro*/ false);

}  // namespace

class CCameraSJurtVyr final : public JurtLine<CCameraBase> {
public:
    CCameraSJurtVyr() : JurtLine(kModel) {}
};

KYR_REGISTER_MODEL(CCameraSJurtVyr)
