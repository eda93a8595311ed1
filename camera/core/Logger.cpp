// The camera library's logger.
#include "camera/core/Logger.h"

#include <cstdarg>
#include <cstdio>

#include "platform/os/debug_out.h"

std::atomic<bool> g_bDebugPrint{false};

void DebugPrintf(const char* func, const char* fmt, ...) {
    // Relaxed order is enough, since the flag publishes no other data.
    if (!g_bDebugPrint.load(std::memory_order_relaxed) && !plat::DebugListener()) {
        return;
    }
    char msg[256];
    int n = std::snprintf(msg, sizeof msg, "[%s]: ", func != nullptr ? func : "");
    if (n < 0) {
        return;
    }
    // snprintf returns the untruncated length: a 300-character name gives n = 304, past the
    // buffer, so the text is skipped and the cut prefix goes out alone.
    if (static_cast<size_t>(n) < sizeof msg - 1 && fmt != nullptr) {
        va_list ap;
        va_start(ap, fmt);
        std::vsnprintf(msg + n, sizeof msg - static_cast<size_t>(n), fmt, ap);
        va_end(ap);
    }
    plat::DebugOutput(msg);
}
