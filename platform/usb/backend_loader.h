// Run-time choice of the USB and HID backends, shared by both.
//
// When KYR_EMULATE is set and no backend was set explicitly, the first GetBackend (USB or HID)
// loads libkyr_emulator.so (next to libkyr_platform.so, else by the loader's search) and calls its
// extern "C" kyr_emulator_install_from_env(), which installs both backends; when it is not set,
// the first GetBackend installs the real ones (libusb-1.0 and hidraw). This happens once per
// process.
#pragma once

namespace plat::detail {

// Called by GetBackend before it reads the backend.
void EnsureBackendLoaded();
// Called by SetBackend: an explicit choice replaces the environment's.
void NoteBackendSet();

}  // namespace plat::detail
