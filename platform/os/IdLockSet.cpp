// Per-ID call locks; see IdLockSet.h for the rules.
#include "platform/os/IdLockSet.h"

#include <new>

#include "platform/os/clock.h"

namespace plat {

struct IdLockSet::Slot {
    RecursiveLock locks[kLocksPerId];
    std::atomic<int32_t> waiters[kLocksPerId] = {};
    std::atomic<bool> open{false};
};

IdLockSet::IdLockSet(int ids)
    : count_(ids > 0 ? ids : 0), slots_(new std::atomic<Slot*>[static_cast<size_t>(count_)]) {
    for (int i = 0; i < count_; ++i) {
        slots_[i].store(nullptr);
    }
}

IdLockSet::~IdLockSet() {
    for (int i = 0; i < count_; ++i) {
        delete slots_[i].load();
    }
}

IdLockSet::Slot* IdLockSet::SlotOf(int id) const {
    if (id < 0 || id >= count_) {
        return nullptr;
    }
    return slots_[id].load();
}

bool IdLockSet::OpenFlag(const Slot* slot) {
    return slot->open.load();
}

bool IdLockSet::MarkOpen(int id) {
    if (id < 0 || id >= count_) {
        return false;
    }
    Slot* slot = slots_[id].load();
    if (slot == nullptr) {
        Slot* fresh = new (std::nothrow) Slot;
        if (fresh == nullptr) {
            return false;
        }
        if (slots_[id].compare_exchange_strong(slot, fresh)) {
            slot = fresh;
        } else {
            delete fresh;  // another thread created it first; slot now holds that one
        }
    }
    slot->open.store(true);
    return true;
}

bool IdLockSet::IsOpen(int id) const {
    const Slot* slot = SlotOf(id);
    return slot != nullptr && OpenFlag(slot);
}

int IdLockSet::Waiters(int id, int lock) const {
    const Slot* slot = SlotOf(id);
    if (slot == nullptr || lock < 0 || lock >= kLocksPerId) {
        return 0;
    }
    return slot->waiters[lock].load();
}

void IdLockSet::EnterAll(Slot* slot) {
    for (RecursiveLock& lock : slot->locks) {
        lock.lock();
    }
}

void IdLockSet::ReleaseAllAndDrain(Slot* slot, const std::function<void()>& onWait) {
    // Cleared while every lock is held: a call that enters a lock from now on, or counts itself
    // from now on, finds the ID closed.
    slot->open.store(false);
    for (int k = 0; k < kLocksPerId; ++k) {
        slot->locks[k].unlock();
        while (slot->waiters[k].load() != 0) {
            if (onWait) {
                onWait();
            }
            Sleep(5);
        }
    }
}

IdLockSet::Call::Call(IdLockSet& set, int id, int lock) {
    if (lock < 0 || lock >= kLocksPerId) {
        return;
    }
    slot_ = set.SlotOf(id);
    if (slot_ == nullptr) {
        return;  // never opened: nothing to wait for, the caller finds no object
    }
    lock_ = lock;
    // Counted before the open flag is read (see the rules in the header).
    slot_->waiters[lock_].fetch_add(1);
    if (!slot_->open.load()) {
        slot_->waiters[lock_].fetch_sub(1);  // closed: nothing to wait for
        slot_ = nullptr;
        return;
    }
    slot_->locks[lock_].lock();
    entered_ = true;
}

IdLockSet::Call::~Call() {
    if (slot_ == nullptr) {
        return;
    }
    slot_->locks[lock_].unlock();
    slot_->waiters[lock_].fetch_sub(1);
}

}  // namespace plat
