// Fallback bodies of camera-object operations whose own source files are not in the tree yet.
//
// Each definition here is weak: the real one, once its file exists, replaces it at link time.
// Delete this file when every operation below has its own definition.
#include "camera/core/CameraBase.h"

#define KYR_PENDING __attribute__((weak))

KYR_PENDING float CCameraBase::GetTemperature() { return fTemperature.load(); }
