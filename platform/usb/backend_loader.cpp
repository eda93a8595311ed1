#include "platform/usb/backend_loader.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/hid/hid.h"
#include "platform/hid/hidraw.h"
#include "platform/os/debug_out.h"
#include "platform/usb/libusb_backend.h"
#include "platform/usb/usb.h"

namespace plat::detail {
namespace {

constexpr char kLibrary[] = "libkyr_emulator.so";
constexpr char kInstall[] = "kyr_emulator_install_from_env";

std::atomic<bool> g_set{false};
std::once_flag g_once;
// The thread running the installer: its own GetBackend calls must not wait for the once flag.
thread_local bool t_loading = false;

std::string OwnDirectory() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&EnsureBackendLoaded), &info) == 0 ||
        info.dli_fname == nullptr) {
        return {};
    }
    std::string path = info.dli_fname;
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

void Load() {
    if (g_set.load()) {
        return;
    }
    const char* env = std::getenv("KYR_EMULATE");
    if (env == nullptr || *env == '\0') {
        // Nothing emulated: the machine's own bus.
        usb::SetBackend(usb::MakeLibusbBackend());
        hid::SetBackend(hid::MakeHidrawBackend());
        return;
    }
    void* handle = nullptr;
    std::string why;
    std::string dir = OwnDirectory();
    if (!dir.empty()) {
        handle = dlopen((dir + "/" + kLibrary).c_str(), RTLD_NOW | RTLD_GLOBAL);
        if (handle == nullptr) {
            const char* e = dlerror();
            why = e != nullptr ? e : "";
        }
    }
    if (handle == nullptr) {
        handle = dlopen(kLibrary, RTLD_NOW | RTLD_GLOBAL);
        const char* e = handle == nullptr ? dlerror() : nullptr;
        if (why.empty() || why.find("No such file") != std::string::npos) {
            why = e != nullptr ? e : "unknown error";
        }
    }
    // What went wrong goes to the debugger output, as every message of the libraries does.
    if (handle == nullptr) {
        DebugOutput(("kyr: KYR_EMULATE is set but " + std::string(kLibrary) +
                     " could not be loaded (" + why + ")\n")
                        .c_str());
        return;
    }
    auto install = reinterpret_cast<void (*)()>(dlsym(handle, kInstall));
    if (install == nullptr) {
        DebugOutput(("kyr: " + std::string(kLibrary) + " has no " + kInstall + "\n").c_str());
        return;
    }
    // The library stays loaded for the life of the process.
    install();
}

}  // namespace

void EnsureBackendLoaded() {
    if (t_loading) {
        return;
    }
    std::call_once(g_once, [] {
        t_loading = true;
        Load();
        t_loading = false;
    });
}

void NoteBackendSet() {
    g_set.store(true);
}

}  // namespace plat::detail
