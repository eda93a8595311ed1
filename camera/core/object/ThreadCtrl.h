// ThreadCtrl: start and stop of one worker thread whose body polls a run flag.
//
// A body has the form void body(std::atomic<bool>* run, void* param) and returns soon after
// *run turns false (the library's bodies test it at least every 10 ms while they wait).
// Stop() clears the run flag and waits at most 5 s for the body to return, reporting the wait in
// the log; a body that does not return in that time is left running, and the destructor then
// waits for it without a limit, so no ThreadCtrl (and so no object that owns one) is ever freed
// while its thread runs.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>

#include "platform/os/sync.h"
#include "platform/os/thread.h"

// A body's pause: sleeps up to ms scaled milliseconds in 10-ms slices while *run stays set; false
// once it has cleared.
bool SleepWhileRunning(const std::atomic<bool>* run, int ms);

class ThreadCtrl {
public:
    using Func = void (*)(std::atomic<bool>* run, void* param);
    // Called on the thread with the body's parameter when the body has returned by itself (its
    // run flag still set when it returned or when it marked its end: no stop asked for it), once
    // both flags have cleared: whoever it tells that the run is over finds the thread no longer
    // running, and a Start waits for it.
    using EndFunc = void (*)(void* param);

    ThreadCtrl() = default;
    ~ThreadCtrl();
    ThreadCtrl(const ThreadCtrl&) = delete;
    ThreadCtrl& operator=(const ThreadCtrl&) = delete;

    // Stores the body; refused (false) while the run flag is set.
    bool SetFunc(Func func);
    // Stores what runs after a body that ended by itself (null: nothing).
    void SetEndFunc(EndFunc func) { pEndFunc.store(func); }
    // Starts the body with param at time-critical priority. False when the thread runs
    // ("thread is already running\n"), when no body is set ("pointer is not assigned\n") or when
    // the thread cannot be started.
    bool Start(void* param);
    // Clears the run flag and waits up to 5000 ms for the body to end. While it waits, wake (when
    // given) is called every few milliseconds so that the body's blocking waits can be ended
    // (for example by aborting the bulk endpoint the body reads from). True when it stopped a
    // live run (IsLive); false when nothing ran or the body had already decided to end by
    // itself.
    bool Stop(const std::function<void()>& wake = {});
    // Clears the run flag without waiting.
    void RequestStop() { bRun.store(false); }
    // Waits without a limit for a thread that was started to end (teardown), calling wake (when
    // given) every few milliseconds while it waits.
    void Join(const std::function<void()>& wake = {});

    // Run requested / body executing. A capture counts as active while either is set.
    bool IsRunRequested() const { return bRun.load(); }
    bool IsRunning() const { return bRunning.load(); }
    bool IsActive() const { return bRun.load() || bRunning.load(); }
    // Active, and the body has not decided to end by itself (MarkEnding): the run goes on until a
    // stop. A body that has marked its end is only taking its last steps.
    bool IsLive() const { return IsActive() && !bEnding.load(); }
    // Called by the body, on its own thread, once it has decided to end by itself, before its
    // last steps: from then on the run no longer counts as live, and the end step (EndFunc) runs
    // even if a stop comes meanwhile. Nothing when the run flag has already cleared (a stop
    // ends the run) or on another thread. True when marked.
    bool MarkEnding();
    // Waits for a body that has marked its end (or returned by itself) to return, its end step
    // included (nothing otherwise), so that what its last steps settle is in place before the
    // next run.
    void WaitEnding();
    Func GetFunc() const { return pFunc.load(); }

    // Thread entry: runs the body and clears both flags under cs when it returns.
    static void MyThr(void* self);

    plat::Thread hThread;
    std::atomic<Func> pFunc{nullptr};
    std::atomic<EndFunc> pEndFunc{nullptr};
    plat::RecursiveLock cs;
    std::atomic<bool> bRun{false};
    std::atomic<bool> bRunning{false};
    // The body has decided to end by itself (MarkEnding), or has returned by itself.
    std::atomic<bool> bEnding{false};
    std::atomic<void*> pParam{nullptr};

private:
    // Serialises Start, Stop and Join against each other (they share hThread); MyThr never
    // takes it.
    std::mutex ctl_;
};
