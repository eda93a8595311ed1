// Worker threads.
#include "platform/os/thread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/os/debug_out.h"

namespace plat {
namespace {

// Highest priority this process may use: real-time FIFO when allowed, else the lowest nice value
// allowed. Refusals are normal for an unprivileged process and are ignored.
void RaisePriority() {
    sched_param param{};
    param.sched_priority = sched_get_priority_max(SCHED_FIFO);
    if (param.sched_priority > 0 && pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0) {
        return;
    }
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

bool Thread::Running() const { return th_.joinable() && !done_->IsSet(); }

}  // namespace plat
