/*
 * Holds the module's device list and answers the exported queries from it. RegisterDevice fills
 * the list, and the exports then look entries up by index or by name. Each access locks the
 * registry's mutex, and texts are copied out before it is released, so callers never hold pointers
 * into the list.
 */
#include "host/ModuleInterface.h"

#include <cstring>
#include <mutex>
#include <vector>

namespace mmhost {
namespace {

struct Entry {
    std::string name;
    DeviceType type;
    std::string description;
};

struct Registry {
    std::mutex m;
    std::vector<Entry> entries;
};

// Built on first call, so registration works even while other static objects are still being
// initialised.
Registry& TheRegistry() {
    static Registry r;
    return r;
}

// The caller must hold r.m and use the result only while holding it, since a later push_back or
// clear invalidates the pointer.
const Entry* FindLocked(Registry& r, const char* name) {
    for (const auto& e : r.entries)
        if (e.name == name) return &e;
    return nullptr;
}

// Copies text when it fits into bufLen bytes with its terminator.
bool CopyIfFits(char* dst, unsigned bufLen, const std::string& text) {
    // The >= keeps room for the terminator: a 3-character name needs bufLen 4.
    if (!dst || text.size() >= bufLen) return false;
    std::memcpy(dst, text.c_str(), text.size() + 1);
    return true;
}

}  // namespace

void RegisterDevice(const char* name, DeviceType type, const char* description) {
    if (!name || !*name) return;
    Registry& r = TheRegistry();
    std::lock_guard lk(r.m);
    for (auto& e : r.entries) {
        if (e.name == name) {
            e.type = type;
            e.description = description ? description : "";
            return;
        }
    }
    // New names go to the end, so indices already handed out by GetDeviceName stay valid until the
    // registry is cleared.
    r.entries.push_back(Entry{name, type, description ? description : ""});
}

unsigned RegisteredDeviceCount() {
    Registry& r = TheRegistry();
    std::lock_guard lk(r.m);
    return static_cast<unsigned>(r.entries.size());
}

void ClearDeviceRegistry() {
    Registry& r = TheRegistry();
    std::lock_guard lk(r.m);
    r.entries.clear();
}

}  // namespace mmhost

using mmhost::TheRegistry;

long GetModuleVersion() { return mmhost::kModuleVersion; }

long GetDeviceInterfaceVersion() { return mmhost::kDeviceInterfaceVersion; }

unsigned GetNumberOfDevices() { return mmhost::RegisteredDeviceCount(); }

bool GetDeviceName(unsigned index, char* name, unsigned bufLen) {
    auto& r = TheRegistry();
    std::lock_guard lk(r.m);
    if (index >= r.entries.size()) return false;
    return mmhost::CopyIfFits(name, bufLen, r.entries[index].name);
}

bool GetDeviceType(const char* name, int* type) {
    if (!name || !type) return false;
    auto& r = TheRegistry();
    std::lock_guard lk(r.m);
    const auto* e = mmhost::FindLocked(r, name);
    if (!e) return false;
    *type = static_cast<int>(e->type);
    return true;
}

bool GetDeviceDescription(const char* name, char* description, unsigned bufLen) {
    if (!name) return false;
    auto& r = TheRegistry();
    std::lock_guard lk(r.m);
    const auto* e = mmhost::FindLocked(r, name);
    if (!e) return false;
    return mmhost::CopyIfFits(description, bufLen, e->description);
}
