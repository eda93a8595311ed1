// A joinable worker thread. The object never destroys a running thread: its destructor waits.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "platform/os/clock.h"
#include "platform/os/sync.h"

namespace plat {

// A std::thread running body at the highest scheduling priority the process may use, from its
// first instruction on (as Start does for a time-critical body): best effort, the caller's
// priority where a higher one is refused. Throws what std::thread throws.
std::thread StartTimeCriticalThread(std::function<void()> body);

class Thread {
public:
    using Body = void (*)(void* param);

    Thread() = default;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    ~Thread();  // joins (without a time-out) when a thread is still there

    // Starts body(param). Fails when a thread started before is still running. timeCritical asks
    // for the highest scheduling priority; it is best effort and silently ignored when refused.
    bool Start(Body body, void* param, bool timeCritical = false);
    // Waits up to timeoutMs scaled ms for the body to return; true when it has (the thread is then
    // joined and the object can start another). False when it is still running.
    bool Join(uint32_t timeoutMs = kInfinite);
    // True while the body has not returned.
    bool Running() const;
    // True when a thread was started and not yet joined.
    bool Started() const { return th_.joinable(); }

private:
    std::thread th_;
    std::shared_ptr<Event> done_;
};

}  // namespace plat
