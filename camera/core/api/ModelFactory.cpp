// The model factory's registry of model classes.
#include "camera/core/api/ModelFactory.h"

#include <map>
#include <mutex>

#include "camera/core/object/CameraBase.h"
#include "platform/identity/products.h"

namespace kyr {
namespace {

// Keeps creators by class name behind one mutex and builds camera objects from them. A creation
// goes from product id to class name through the identity table, then to a creator found under the
// lock but run after its release. Scoped overrides swap entries in the same map, so they affect
// later lookups from any thread.
struct Registry {
    std::mutex m;
    std::map<std::string, ModelCreator> creators;
};

// Built on first use, so registrations from static initialisers of any file find it ready.
Registry& TheRegistry() {
    static Registry r;
    return r;
}

}  // namespace

bool RegisterModel(const char* className, ModelCreator creator) {
    if (className == nullptr || !creator) {
        return false;
    }
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> g(r.m);
    // emplace leaves an existing entry alone: the first registration of a name wins.
    return r.creators.emplace(className, std::move(creator)).second;
}

ModelCreator FindModel(const std::string& className) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> g(r.m);
    auto it = r.creators.find(className);
    // Returned as a copy, so a later override does not change what the caller holds.
    return it == r.creators.end() ? ModelCreator{} : it->second;
}

std::vector<std::string> RegisteredModels() {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> g(r.m);
    std::vector<std::string> names;
    for (const auto& [name, creator] : r.creators) {
        names.push_back(name);
    }
    return names;
}

std::unique_ptr<CCameraBase> CreateCameraForPid(int pid) {
    const plat::identity::CameraProduct* p = plat::identity::CameraByPid(static_cast<uint32_t>(pid));
    // The cast turns -1 into 4294967295, so the sign is tested on the original pid.
    if (p == nullptr || pid < 0) {
        return nullptr;
    }
    ModelCreator create = FindModel(p->className);
    if (!create) {
        return nullptr;
    }
    try {
        return create();
    } catch (...) {
        return nullptr;
    }
}

ScopedModelOverride::ScopedModelOverride(std::string className, ModelCreator creator)
    : name_(std::move(className)) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> g(r.m);
    auto it = r.creators.find(name_);
    if (it != r.creators.end()) {
        previous_ = std::move(it->second);
        it->second = std::move(creator);
    } else {
        r.creators.emplace(name_, std::move(creator));
    }
}

ScopedModelOverride::~ScopedModelOverride() {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> g(r.m);
    // Overrides of one name must end in reverse order: if A then B replace X and A ends first, B's
    // end puts A's creator back.
    if (previous_) {
        r.creators[name_] = std::move(previous_);
    } else {
        r.creators.erase(name_);
    }
}

}  // namespace kyr
