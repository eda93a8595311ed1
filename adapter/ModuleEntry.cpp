// Module entry points: the two devices of the module and their creation by name.
#include <cstring>
#include <new>

#include "adapter/MyKYRCam.h"
#include "adapter/MyPLQ.h"
#include "host/ModuleInterface.h"

// Registers the module's two devices with the host, creates either one by its registered name, and
// deletes it again. A null or unknown name gives a null pointer.
MMHOST_EXPORT void InitializeModuleData() {
    mmhost::RegisterDevice(kKYRCamDeviceName, mmhost::DeviceType::Camera, kKYRCamDeviceDescription);
    mmhost::RegisterDevice(kPLQDeviceName, mmhost::DeviceType::State, kPLQDeviceDescription);
}

MMHOST_EXPORT mmhost::Device* CreateDevice(const char* name) {
    if (!name) return nullptr;
    // An exception from a constructor ends here as a null result.
    try {
        if (std::strcmp(name, kKYRCamDeviceName) == 0) return new CMyKYRCam();
        if (std::strcmp(name, kPLQDeviceName) == 0) return new CMyPLQ();
    } catch (...) {
    }
    return nullptr;
}

MMHOST_EXPORT void DeleteDevice(mmhost::Device* device) { delete device; }
