// Set-up from the environment: KYR_EMULATE names the devices of the process's one bus.
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "emulator/emulator.h"
#include "emulator/profiles.h"

namespace emu {
namespace {

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// "wheel:N" with 1 <= N <= 32.
bool PlugWheelEntry(Bus& bus, std::string_view entry) {
    constexpr std::string_view kWheel = "wheel:";
    if (entry.substr(0, kWheel.size()) != kWheel) {
        return false;
    }
    std::string_view num = entry.substr(kWheel.size());
    int slots = 0;
    auto [end, ec] = std::from_chars(num.data(), num.data() + num.size(), slots);
    if (ec != std::errc() || end != num.data() + num.size() || slots < 1 || slots > 32) {
        return false;
    }
    WheelOptions o;
    o.slots = slots;
    return bus.PlugWheel(o).Valid();
}

bool PlugCameraEntry(Bus& bus, std::string_view entry) {
    CameraOptions o;
    constexpr std::string_view kUsb2 = ":usb2";
    if (entry.size() > kUsb2.size() && entry.substr(entry.size() - kUsb2.size()) == kUsb2) {
        o.usb2Host = true;
        entry.remove_suffix(kUsb2.size());
    }
    if (entry.find(':') != std::string_view::npos || entry.substr(0, 2) == "0x") {
        return false;  // only model names here
    }
    return bus.PlugCamera(entry, o).Valid();
}

std::mutex g_envLock;
std::shared_ptr<Bus> g_envBus;

}  // namespace

std::vector<std::string> PlugFromList(Bus& bus, std::string_view list) {
    std::vector<std::string> unknown;
    while (!list.empty()) {
        const size_t comma = list.find(',');
        const std::string_view entry = Trim(list.substr(0, comma));
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        if (entry.empty()) {
            continue;
        }
        if (!PlugWheelEntry(bus, entry) && !PlugCameraEntry(bus, entry)) {
            unknown.emplace_back(entry);
        }
    }
    return unknown;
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
        for (const std::string& bad :
             emu::PlugFromList(*emu::g_envBus, env != nullptr ? env : "")) {
            std::fprintf(stderr, "kyr emulator: unknown device \"%s\" in KYR_EMULATE, skipped\n",
                         bad.c_str());
        }
        emu::Install(emu::g_envBus);
    } catch (...) {
        std::fprintf(stderr, "kyr emulator: could not set up the emulated bus\n");
    }
}
