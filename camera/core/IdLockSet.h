// Per-ID call locks shared by the camera and filter-wheel libraries.
//
// Every ID of an interface has one IdLockSet: N recursive locks, one per call group, plus a
// "live" flag that says whether calls may reach the ID's object. Calls of one group on one ID run
// one at a time; calls of different groups run side by side; Close-style operations take all N
// locks in ascending order, so they wait for every call in progress.
//
// The sets are never destroyed while the process runs (callers keep them in a table that lives
// as long as the process), so no call can wait on a deleted lock. Each lock counts its waiters
// atomically; a closer can wait until every call that raced it has left.
//
// Protocol of a call of group k:
//     IdLockSet<N>::Call call(set, k);          // enters lock k when the set is live
//     if (!call.Admitted()) return CLOSED;      // not live, or the ID was closed meanwhile
//     ... the object stays valid until `call` is destroyed ...
// Protocol of a closer:
//     set.LockAll(); ... set.SetLive(false); ... set.UnlockAll(); set.WaitForWaiters(...);
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>

#include "platform/os/clock.h"
#include "platform/os/sync.h"

template <size_t N>
class IdLockSet {
public:
    static constexpr size_t kLocks = N;

    IdLockSet() = default;
    IdLockSet(const IdLockSet&) = delete;
    IdLockSet& operator=(const IdLockSet&) = delete;

    // Calls are admitted while the set is live. Change it only while holding all locks (or while
    // no object exists for the ID).
    void SetLive(bool live) { live_.store(live, std::memory_order_release); }
    bool Live() const { return live_.load(std::memory_order_acquire); }

    // One call of group k (RAII). When the set is live it counts itself as a waiter of lock k and
    // enters it; it is admitted when the set is still live once the lock is held.
    class Call {
    public:
        Call(IdLockSet& set, size_t k) : set_(set), k_(k) {
            if (k_ >= N || !set_.Live()) {
                return;
            }
            set_.waiters_[k_].fetch_add(1);
            counted_ = true;
            set_.locks_[k_].lock();
            locked_ = true;
            admitted_ = set_.Live();
        }
        ~Call() {
            if (locked_) {
                set_.locks_[k_].unlock();
            }
            if (counted_) {
                set_.waiters_[k_].fetch_sub(1);
            }
        }
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;

        bool Admitted() const { return admitted_; }
        bool Locked() const { return locked_; }

    private:
        IdLockSet& set_;
        size_t k_;
        bool counted_ = false;
        bool locked_ = false;
        bool admitted_ = false;
    };

    // Enters all locks in ascending order / leaves them in the same order.
    void LockAll() {
        for (auto& l : locks_) {
            l.lock();
        }
    }
    void UnlockAll() {
        for (auto& l : locks_) {
            l.unlock();
        }
    }

    // Number of calls of group k waiting for or holding lock k.
    int Waiters(size_t k) const { return k < N ? waiters_[k].load() : 0; }

    // After UnlockAll: waits until no call waits for or holds any lock (each leaves at once when
    // it finds the set no longer live). onWait is called before each pause of pauseMs.
    void WaitForWaiters(uint32_t pauseMs, const std::function<void()>& onWait = {}) {
        for (size_t k = 0; k < N; ++k) {
            while (waiters_[k].load() > 0) {
                if (onWait) {
                    onWait();
                }
                plat::Sleep(pauseMs);
            }
        }
    }

    // Direct access for exceptional callers (a call that must hold two groups in ascending order).
    plat::RecursiveLock& Lock(size_t k) { return locks_[k]; }

private:
    std::atomic<bool> live_{false};
    plat::RecursiveLock locks_[N];
    std::atomic<int> waiters_[N] = {};
};
