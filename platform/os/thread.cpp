// Worker threads.
#include "platform/os/thread.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os/debug_out.h"

namespace plat {
namespace {

// Creates a thread with create() while the calling thread runs at the best nice value the process
// may use, then puts the caller back: the new thread inherits that priority from its first
// instruction on, so that it is never left waiting for a CPU at the caller's priority before it
// could raise itself. Time-critical here means the top of the normal time-sharing class, not a
// real-time policy: a real-time worker that spins could starve the rest of the process (and the
// emulator feeding it). Refusals are normal for an unprivileged process and are ignored.
template <class Create>
std::thread CreateRaised(Create&& create) {
    const auto tid = static_cast<id_t>(syscall(SYS_gettid));
    errno = 0;
    const int own = getpriority(PRIO_PROCESS, tid);
    const bool known = errno == 0;
    bool raised = false;
    for (int nice = -20; nice < own && known && !raised; nice += 5) {
        raised = setpriority(PRIO_PROCESS, tid, nice) == 0;
    }
    struct Restore {
        id_t tid;
        int own;
        bool raised;
        ~Restore() {
            if (raised) {
                setpriority(PRIO_PROCESS, tid, own);  // a lower priority is always allowed
            }
        }
    } restore{tid, own, raised};
    return create();
}

}  // namespace

std::thread StartTimeCriticalThread(std::function<void()> body) {
    return CreateRaised([&] { return std::thread(std::move(body)); });
}

Thread::~Thread() {
    if (!th_.joinable()) {
        return;
    }
    if (th_.get_id() == std::this_thread::get_id()) {
        // Destroyed by its own body: the body is returning; let the thread end by itself.
        th_.detach();
        return;
    }
    th_.join();
}

bool Thread::Start(Body body, void* param, bool timeCritical) {
    if (body == nullptr) {
        return false;
    }
    if (th_.joinable()) {
        if (th_.get_id() == std::this_thread::get_id() || !done_->IsSet()) {
            return false;
        }
        th_.join();
    }
    auto done = std::make_shared<Event>(true, false);
    try {
        auto run = [body, param, done] {
            try {
                body(param);
            } catch (...) {
                DebugOutput("thread body ended with an exception\n");
            }
            done->Set();
        };
        th_ = timeCritical ? CreateRaised([&] { return std::thread(run); }) : std::thread(run);
    } catch (...) {
        return false;
    }
    done_ = std::move(done);
    return true;
}

bool Thread::Join(uint32_t timeoutMs) {
    if (!th_.joinable()) {
        return true;
    }
    if (th_.get_id() == std::this_thread::get_id()) {
        return false;
    }
    if (!done_->Wait(timeoutMs)) {
        return false;
    }
    th_.join();
    return true;
}

bool Thread::Running() const {
    return th_.joinable() && !done_->IsSet();
}

}  // namespace plat
