// The KYR_EMULATE parser on a list of any bytes: every entry is understood with options in
// their ranges, or comes back with a reason; nothing else is made of it.
#include <string_view>

#include "emulator/emulator.h"
#include "fuzz_target.h"

KYR_FUZZ_TARGET(emulate_list) {
    const std::string_view list(reinterpret_cast<const char*>(data), size);
    size_t commas = 0;
    for (const char c : list)
        commas += c == ',';
    const std::vector<emu::ListEntry> entries = emu::ParseList(list);
    FUZZ_CHECK(entries.size() <= commas + 1);
    for (const emu::ListEntry& e : entries) {
        FUZZ_CHECK(!e.entry.empty() && list.find(e.entry) != std::string_view::npos);
        FUZZ_CHECK(!e.unknownModel || (!e.wheel && !e.reason.empty()));
        if (!e.reason.empty())
            continue;
        if (e.wheel) {
            FUZZ_CHECK(e.wheelOptions.slots >= 1 && e.wheelOptions.slots <= 32);
        } else {
            FUZZ_CHECK(!e.model.empty());
            FUZZ_CHECK(e.cameraOptions.light >= 0 && e.cameraOptions.light <= 1e6);
        }
    }
    return 0;
}
