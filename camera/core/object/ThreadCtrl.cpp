// ThreadCtrl: one worker thread whose body polls a run flag.
#include "camera/core/object/ThreadCtrl.h"

#include "camera/core/Logger.h"
#include "platform/os/clock.h"

namespace {
constexpr uint32_t kStopWaitMs = 5000;
constexpr uint32_t kWakeSliceMs = 5;
// The ThreadCtrl whose body runs on this thread (a body that stops its own control must not
// wait for itself).
thread_local ThreadCtrl* tCurrent = nullptr;
}  // namespace

bool SleepWhileRunning(const std::atomic<bool>* run, int ms) {
    for (int t = 0; t < ms; t += 10) {
        if (!run->load())
            return false;
        plat::Sleep(10);
    }
    return run->load();
}

ThreadCtrl::~ThreadCtrl() {
    bRun.store(false);
    Join();
}

bool ThreadCtrl::SetFunc(Func func) {
    if (bRun.load()) {
        return false;
    }
    pFunc.store(func);
    return true;
}

bool ThreadCtrl::Start(void* param) {
    std::lock_guard<std::mutex> ctl(ctl_);
    // A body that has decided to end is only taking its last steps: the new run follows them.
    if (bEnding.load() && hThread.Started() && tCurrent != this) {
        hThread.Join(plat::kInfinite);
    }
    if (bRunning.load() || bRun.load()) {
        DebugPrintf("ThreadCtrl::Start", "thread is already running\n");
        return false;
    }
    if (pFunc.load() == nullptr) {
        DebugPrintf("ThreadCtrl::Start", "pointer is not assigned\n");
        return false;
    }
    // A body that has just returned may still be leaving its thread: collect it first.
    if (hThread.Started()) {
        hThread.Join(plat::kInfinite);
    }
    bEnding.store(false);
    pParam.store(param);
    bRun.store(true);
    if (!hThread.Start(&ThreadCtrl::MyThr, this, true)) {
        bRun.store(false);
        return false;
    }
    return true;
}

void ThreadCtrl::MyThr(void* self) {
    auto* t = static_cast<ThreadCtrl*>(self);
    t->bRunning.store(true);
    tCurrent = t;
    Func f = t->pFunc.load();
    void* param = t->pParam.load();
    if (f != nullptr) {
        f(&t->bRun, param);
    }
    bool byItself = false;
    {
        plat::LockGuard g(t->cs);
        byItself = t->bRun.load() || t->bEnding.load();
        // A body that returned by itself has ended its run, marked or not: a Start (or
        // WaitEnding) waits for the end step below before the next run.
        if (byItself)
            t->bEnding.store(true);
        t->bRun.store(false);
        t->bRunning.store(false);
        DebugPrintf("ThreadCtrl::MyThr", "My Thr exit\n");
    }
    // A Start of this control joins the thread first, so this never overlaps the next run.
    const EndFunc end = t->pEndFunc.load();
    if (byItself && end != nullptr) {
        end(param);
    }
}

bool ThreadCtrl::MarkEnding() {
    if (tCurrent != this) {
        return false;
    }
    plat::LockGuard g(cs);
    if (!bRun.load()) {
        return false;
    }
    bEnding.store(true);
    return true;
}

void ThreadCtrl::WaitEnding() {
    std::lock_guard<std::mutex> ctl(ctl_);
    if (bEnding.load() && hThread.Started() && tCurrent != this) {
        hThread.Join(plat::kInfinite);
    }
}

bool ThreadCtrl::Stop(const std::function<void()>& wake) {
    std::lock_guard<std::mutex> ctl(ctl_);
    bool live = false;
    {
        plat::LockGuard g(cs);
        if (!bRun.load() && !bRunning.load()) {
            return false;
        }
        live = bRun.load() && !bEnding.load();
        bRun.store(false);
        DebugPrintf("ThreadCtrl::Stop", "WaitForSingleObject >\n");
    }
    if (hThread.Started() && tCurrent != this) {
        const uint64_t end = plat::GetTickCount64() + kStopWaitMs;
        for (;;) {
            if (wake) {
                wake();
            }
            const uint64_t now = plat::GetTickCount64();
            if (now >= end) {
                break;
            }
            const uint64_t left = end - now;
            if (hThread.Join(static_cast<uint32_t>(left < kWakeSliceMs || !wake ? left : kWakeSliceMs))) {
                break;
            }
        }
    }
    DebugPrintf("ThreadCtrl::Stop", "WaitForSingleObject <\n");
    return live;
}

void ThreadCtrl::Join(const std::function<void()>& wake) {
    std::lock_guard<std::mutex> ctl(ctl_);
    if (!hThread.Started() || tCurrent == this) {
        return;
    }
    if (!wake) {
        hThread.Join(plat::kInfinite);
        return;
    }
    while (!hThread.Join(kWakeSliceMs)) {
        wake();
    }
}
