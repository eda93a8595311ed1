// Set-up from the environment: KYR_EMULATE names the devices of the process's one bus.
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "emulator/emulator.h"

namespace emu {
namespace {

std::mutex g_envLock;
std::shared_ptr<Bus> g_envBus;

}  // namespace

std::vector<ListProblem> PlugFromList(Bus& bus, std::string_view list) {
    std::vector<ListProblem> problems;
    for (ListEntry& e : ParseList(list)) {
        if (e.reason.empty()) {
            const bool plugged = e.wheel ? bus.PlugWheel(e.wheelOptions).Valid()
                                         : bus.PlugCamera(e.model, e.cameraOptions).Valid();
            if (!plugged) {
                e.reason = e.wheel ? "the wheel could not be plugged"
                                   : "the camera could not be plugged";
            }
        }
        if (!e.reason.empty()) {
            problems.push_back({std::move(e.entry), std::move(e.reason)});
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
        for (const emu::ListProblem& p :
             emu::PlugFromList(*emu::g_envBus, env != nullptr ? env : "")) {
            std::fprintf(stderr, "kyr emulator: KYR_EMULATE entry \"%s\" skipped: %s\n",
                         p.entry.c_str(), p.reason.c_str());
        }
        emu::Install(emu::g_envBus);
    } catch (...) {
        std::fprintf(stderr, "kyr emulator: could not set up the emulated bus\n");
    }
}
