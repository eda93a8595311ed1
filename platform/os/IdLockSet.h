// Per-ID call locks for a table of devices addressed by small integer IDs.
//
// Each ID owns a set of 32 recursive locks. An exported call on an ID takes one of them (the
// index names the call's group), so calls of different groups on one ID run side by side while
// calls of one group run one at a time; closing the ID takes all 32, which waits for every call
// in progress before the device object goes away.
//
// Rules that make this free of races:
//  - An ID's lock set is created by the first successful open of that ID and is never freed
//    while the IdLockSet exists (the libraries keep theirs for the whole process), so no call can
//    ever wait on a deleted lock.
//  - A call first counts itself as a waiter on its lock and only then looks at the ID's open
//    flag. Close sets that flag false while it holds all 32 locks, then releases each lock and
//    waits until its waiter count is back to 0. So a call either finishes before the close
//    destroys the object, or waits for its lock and then finds the ID closed (the owner's object
//    pointer, cleared under the locks, reads null), or finds the flag already false, in which case
//    it takes no lock, stops counting at once, and must treat the ID as closed (Entered() false).
//    Close returns only after every call that waited for one of its locks has left.
//  - The owner publishes its object for an ID only after MarkOpen and clears it inside Close's
//    destroy step; it does not open one ID from two threads at once.
//
// Close must not be called from inside a Call on the same ID on the same thread (it would wait
// for itself).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/os/sync.h"

namespace plat {

class IdLockSet {
    struct Slot;  // the 32 locks, their waiter counts and the open flag of one ID

public:
    static constexpr int kLocksPerId = 32;

    explicit IdLockSet(int ids);
    ~IdLockSet();
    IdLockSet(const IdLockSet&) = delete;
    IdLockSet& operator=(const IdLockSet&) = delete;

    int Size() const { return count_; }

    // After a successful open of id: creates the ID's locks if it has none yet and marks it open.
    // False when id is out of range or the locks cannot be allocated.
    bool MarkOpen(int id);
    // True between MarkOpen and Close (the ID's locks exist and guard calls).
    bool IsOpen(int id) const;
    // Calls of (id, lock) waiting for or holding that lock now.
    int Waiters(int id, int lock) const;

    // One exported call on (id, lock). While the ID is open the call holds that lock for the
    // lifetime of this object (waiting for it first). When the ID is not open (or id or lock is
    // out of range) it takes no lock and Entered() is false: the ID counts as closed.
    class Call {
    public:
        Call(IdLockSet& set, int id, int lock);
        ~Call();
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;
        bool Entered() const { return entered_; }

    private:
        Slot* slot_ = nullptr;
        int lock_ = 0;
        bool entered_ = false;
    };

    // Closes id: when it is open, enters its 32 locks in index order (waiting for every call in
    // progress), runs destroy() while holding them all, marks the ID closed, then releases each
    // lock in index order and waits (polling every 5 ms on the scaled clock) until no call that
    // was waiting for it is left; onWait (if any) runs before each of those pauses. When the ID is
    // not open, destroy() runs at once with no lock. Returns whether the ID was open. destroy must
    // not throw.
    template <typename Destroy>
    bool Close(int id, Destroy&& destroy, const std::function<void()>& onWait = {}) {
        Slot* slot = SlotOf(id);
        if (slot == nullptr || !OpenFlag(slot)) {
            destroy();
            return false;
        }
        EnterAll(slot);
        destroy();
        ReleaseAllAndDrain(slot, onWait);
        return true;
    }

private:
    friend class Call;
    Slot* SlotOf(int id) const;
    static bool OpenFlag(const Slot* slot);
    static void EnterAll(Slot* slot);
    static void ReleaseAllAndDrain(Slot* slot, const std::function<void()>& onWait);

    int count_;
    std::unique_ptr<std::atomic<Slot*>[]> slots_;
};

}  // namespace plat
