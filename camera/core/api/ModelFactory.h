// The model factory: turns a product id into a new object of the model class that drives it.
//
// The product identity table (platform/identity/products.h) maps each product id to a model class
// name; model classes register a creator under their class name from their own .cpp file:
//
//     #include "camera/core/api/ModelFactory.h"
//     KYR_REGISTER_MODEL(CCameraSFluvVyr)
//
// A product whose class has not registered opens as "no model" (CreateCameraForPid gives null).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

class CCameraBase;

namespace kyr {

using ModelCreator = std::function<std::unique_ptr<CCameraBase>()>;

// Registers a creator under a class name; refuses (false) a name already registered.
bool RegisterModel(const char* className, ModelCreator creator);
// The creator registered under a class name, or an empty function.
ModelCreator FindModel(const std::string& className);
// The registered class names, sorted.
std::vector<std::string> RegisteredModels();
// A new object for the product id (constructed, not open), or null when the product id is not in
// the identity table, its class has not registered, or the construction failed.
std::unique_ptr<CCameraBase> CreateCameraForPid(int pid);

// Test API: replaces the creator of a class name for the life of the object (restores the one
// before, or none, afterwards).
class ScopedModelOverride {
public:
    ScopedModelOverride(std::string className, ModelCreator creator);
    ~ScopedModelOverride();
    ScopedModelOverride(const ScopedModelOverride&) = delete;
    ScopedModelOverride& operator=(const ScopedModelOverride&) = delete;

private:
    std::string name_;
    ModelCreator previous_;
};

}  // namespace kyr

#define KYR_MODEL_CONCAT_(a, b) a##b
#define KYR_MODEL_CONCAT(a, b) KYR_MODEL_CONCAT_(a, b)
// One line in a model class's .cpp registers it with the factory.
#define KYR_REGISTER_MODEL(Class)                                                      \
    namespace {                                                                        \
    [[maybe_unused]] const bool KYR_MODEL_CONCAT(kyrRegistered_, Class) =             \
        ::kyr::RegisterModel(#Class, []() -> std::unique_ptr<CCameraBase> {            \
            return std::make_unique<Class>();                                          \
        });                                                                            \
    }
