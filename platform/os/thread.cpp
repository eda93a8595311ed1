// Worker threads.
#include "platform/os/thread.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/os/debug_out.h"

namespace plat {
namespace {

// Raises the calling thread to the best nice value the process may use. Time-critical here means
// the top of the normal time-sharing class, not a real-time policy: a real-time worker that spins
// could starve the rest of the process (and the emulator feeding it). Refusals are normal for an
// unprivileged process and are ignored.
void RaisePriority() {
    auto tid = static_cast<id_t>(syscall(SYS_gettid));
    for (int nice = -20; nice < 0; nice += 5) {
        if (setpriority(PRIO_PROCESS, tid, nice) == 0) {
            return;
        }
    }
}

}  // namespace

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
        th_ = std::thread([body, param, timeCritical, done] {
            if (timeCritical) {
                RaisePriority();
            }
            try {
                body(param);
            } catch (...) {
                DebugOutput("thread body ended with an exception\n");
            }
            done->Set();
        });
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
