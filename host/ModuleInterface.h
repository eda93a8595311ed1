// The module interface: the device registry of a module and the functions every module exports
// with plain C linkage. The module's own code (the adapter) defines InitializeModuleData,
// CreateDevice and DeleteDevice; the registry-backed functions and the two version functions
// are defined here.
#pragma once

#include <string>

#include "host/Device.h"
#include "host/HostTypes.h"

#define MMHOST_EXPORT extern "C" __attribute__((visibility("default")))

namespace mmhost {

inline constexpr long kModuleVersion = 10;            // module interface version of the framework
inline constexpr long kDeviceInterfaceVersion = 67;   // device interface version of the framework

// The module's device registry (the only object a module builds when it is loaded).
// Registering a name again replaces its type and description.
void RegisterDevice(const char* name, DeviceType type, const char* description);
unsigned RegisteredDeviceCount();
// Clears the registry (tests).
void ClearDeviceRegistry();

}  // namespace mmhost

// Exports of every module. Texts are copied into the caller's buffer of bufLen bytes only when
// they fit with their terminator; otherwise false and nothing is written.
MMHOST_EXPORT void InitializeModuleData();
MMHOST_EXPORT mmhost::Device* CreateDevice(const char* name);
MMHOST_EXPORT void DeleteDevice(mmhost::Device* device);
MMHOST_EXPORT long GetModuleVersion();
MMHOST_EXPORT long GetDeviceInterfaceVersion();
MMHOST_EXPORT unsigned GetNumberOfDevices();
MMHOST_EXPORT bool GetDeviceName(unsigned index, char* name, unsigned bufLen);
MMHOST_EXPORT bool GetDeviceType(const char* name, int* type);
MMHOST_EXPORT bool GetDeviceDescription(const char* name, char* description, unsigned bufLen);

// Signatures of the exports, for hosts that load a module with dlopen.
namespace mmhost {
using InitializeModuleDataFn = void (*)();
using CreateDeviceFn = Device* (*)(const char*);
using DeleteDeviceFn = void (*)(Device*);
using GetVersionFn = long (*)();
using GetNumberOfDevicesFn = unsigned (*)();
using GetDeviceNameFn = bool (*)(unsigned, char*, unsigned);
using GetDeviceTypeFn = bool (*)(const char*, int*);
using GetDeviceDescriptionFn = bool (*)(const char*, char*, unsigned);
}  // namespace mmhost
