// Set-up from the environment: KYR_EMULATE names the devices of the process's one bus.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "emulator/emulator.h"
#include "platform/identity/products.h"

namespace emu {
namespace {

// Turns the value of KYR_EMULATE into one bus with its devices plugged in and hands it to the
// platform layer. kyr_emulator_install_from_env creates the bus, PlugFromList plugs what ParseList
// understood and returns the rest as problems, and these go to stderr. g_envBus keeps the bus
// alive and also makes later calls return at once; it is read and written only with g_envLock
// held.
std::mutex g_envLock;
std::shared_ptr<Bus> g_envBus;

// The camera model names a list takes, in alphabetical order: "BluvVyr_Pro, CraltVyr, ...".
std::string ModelNames() {
    constexpr std::string_view kPrefix = "CCameraS";
    std::vector<std::string_view> names;
    for (const plat::identity::CameraProduct& c : plat::identity::Cameras()) {
        std::string_view name = c.className;
        if (name.starts_with(kPrefix)) {
            name.remove_prefix(kPrefix.size());
        }
        names.push_back(name);
    }
    // Sorted after the prefix is cut off, so the order is that of the names as shown.
    std::sort(names.begin(), names.end());
    std::string out;
    for (std::string_view n : names) {
        out += out.empty() ? "" : ", ";
        out += n;
    }
    return out;
}

}  // namespace

std::vector<ListProblem> PlugFromList(Bus& bus, std::string_view list) {
    std::vector<ListProblem> problems;
    for (ListEntry& e : ParseList(list)) {
        // An empty reason means the entry was understood. A plug that fails fills the reason in
        // here, so both kinds of failure leave through the same check below.
        if (e.reason.empty()) {
            const bool plugged = e.wheel ? bus.PlugWheel(e.wheelOptions).Valid()
                                         : bus.PlugCamera(e.model, e.cameraOptions).Valid();
            if (!plugged) {
                e.reason = e.wheel ? "the wheel could not be plugged"
                                   : "the camera could not be plugged";
            }
        }
        if (!e.reason.empty()) {
            problems.push_back({std::move(e.entry), std::move(e.reason), e.unknownModel});
        }
    }
    return problems;
}

}  // namespace emu

extern "C" void kyr_emulator_install_from_env(void) {
    try {
        std::lock_guard<std::mutex> lock(emu::g_envLock);
        if (emu::g_envBus != nullptr) {
            return;
        }
        const char* env = std::getenv("KYR_EMULATE");
        emu::g_envBus = std::make_shared<emu::Bus>();
        bool unknownModel = false;
        for (const emu::ListProblem& p :
             emu::PlugFromList(*emu::g_envBus, env != nullptr ? env : "")) {
            std::fprintf(stderr, "kyr emulator: KYR_EMULATE entry \"%s\" skipped: %s\n",
                         p.entry.c_str(), p.reason.c_str());
            unknownModel = unknownModel || p.unknownModel;
        }
        if (unknownModel) {
            std::fprintf(stderr,
                         "kyr emulator: the camera models are %s; a filter wheel is wheel:N "
                         "(1 to 32 slots)\n",
                         emu::ModelNames().c_str());
        }
        // Installed after the list has been worked through, so the bus already holds its devices
        // when the backends get it. Without the variable an empty bus is installed.
        emu::Install(emu::g_envBus);
    } catch (...) {
        // No exception may leave this function, as it is called through a C interface.
        std::fprintf(stderr, "kyr emulator: could not set up the emulated bus\n");
    }
}
