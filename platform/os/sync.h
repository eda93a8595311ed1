// Events, semaphores and recursive locks. All timed waits go through the scaled clock.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "platform/os/clock.h"

namespace plat {

// Recursive lock (the callers re-enter their locks). Usable with std::lock_guard/unique_lock.
class RecursiveLock {
public:
    void lock() { m_.lock(); }
    void unlock() { m_.unlock(); }
    bool try_lock() { return m_.try_lock(); }

private:
    std::recursive_mutex m_;
};

using LockGuard = std::lock_guard<RecursiveLock>;

// Auto-reset (one waiter released per Set, then non-signalled) or manual-reset event.
class Event {
public:
    explicit Event(bool manualReset = false, bool initiallySet = false);
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    void Reset();
    // True when the event was signalled within timeoutMs scaled ms (kInfinite: wait forever).
    bool Wait(uint32_t timeoutMs = kInfinite);
    bool IsSet() const;

private:
    mutable std::mutex m_;
    std::condition_variable cv_;
    bool manual_;
    bool set_;
};

// Counting semaphore with a maximum count; a release at the maximum is a no-op (returns false).
class Semaphore {
public:
    Semaphore(int32_t initial, int32_t maximum);
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    bool Release();
    // True when a count was taken within timeoutMs scaled ms.
    bool Wait(uint32_t timeoutMs = kInfinite);
    // The same, but it also ends at once (false, no count taken) when Interrupt has been called
    // since `mark` was taken from InterruptMark.
    bool Wait(uint32_t timeoutMs, uint64_t mark);
    // How a wait with a give-up test ended.
    enum class Woken : uint8_t { Taken, TimedOut, Interrupted, GaveUp };
    // Wait(timeoutMs, mark) that also ends, without taking a count, once giveUp() holds. giveUp
    // is called under the semaphore's lock: when the wait begins and whenever the waiter wakes;
    // whoever changes what it tests calls Recheck() after the change, so that no waiter can miss
    // it. An interrupt comes first, then a count, then the give-up.
    Woken WaitUnless(uint32_t timeoutMs, uint64_t mark, const std::function<bool()>& giveUp);
    // Wakes every waiter to call its give-up test again.
    void Recheck();
    int32_t Count() const;

    // Ends every Wait in progress at once: each returns false without taking a count.
    void Interrupt();
    // A mark of the interrupts so far (see Wait).
    uint64_t InterruptMark() const;

private:
    mutable std::mutex m_;
    std::condition_variable cv_;
    int32_t count_;
    int32_t max_;
    uint64_t interrupts_ = 0;
};

}  // namespace plat
