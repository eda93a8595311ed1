// Debugger output.
#include "platform/os/debug_out.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace plat {
namespace {

// Recursive so that a sink may itself log; held while the sink runs so that a sink replaced by
// SetDebugSink is never called afterwards.
std::recursive_mutex& SinkLock() {
    static std::recursive_mutex m;
    return m;
}

DebugSink& Sink() {
    static DebugSink sink;
    return sink;
}

std::atomic<bool> g_listener{false};

}  // namespace

void DebugOutput(const char* text) {
    if (text == nullptr) {
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(SinkLock());
    DebugSink& sink = Sink();
    if (sink) {
        try {
            sink(text);
        } catch (...) {
        }
        return;
    }
    std::fputs(text, stderr);
    std::fflush(stderr);
}

DebugSink SetDebugSink(DebugSink sink) {
    std::lock_guard<std::recursive_mutex> lock(SinkLock());
    DebugSink previous = std::move(Sink());
    Sink() = std::move(sink);
    return previous;
}

void SetDebugListener(bool on) {
    g_listener.store(on);
}

bool DebugListener() {
    return g_listener.load(std::memory_order_relaxed);
}

}  // namespace plat
