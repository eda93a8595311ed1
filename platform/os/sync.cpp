// Events and semaphores on the scaled clock.
#include "platform/os/sync.h"

namespace plat {
namespace {

// Waits on cv until ready() holds or the scaled time-out ends; returns ready().
template <typename Ready>
bool TimedWait(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, uint32_t timeoutMs,
               Ready ready) {
    if (timeoutMs == kInfinite) {
        cv.wait(lock, ready);
        return true;
    }
    if (timeoutMs == 0) {
        return ready();
    }
    auto deadline = Deadline(timeoutMs);
    // A wait too long to represent as a deadline comes back as max() and becomes an endless one.
    if (deadline == std::chrono::steady_clock::time_point::max()) {
        cv.wait(lock, ready);
        return true;
    }
    return cv.wait_until(lock, deadline, ready);
}

}  // namespace

Event::Event(bool manualReset, bool initiallySet) : manual_(manualReset), set_(initiallySet) {}

void Event::Set() {
    std::lock_guard<std::mutex> lock(m_);
    set_ = true;
    // A manual event stays set for every waiter; an auto-reset one is consumed by the first, so
    // one wake-up is enough.
    if (manual_) {
        cv_.notify_all();
    } else {
        cv_.notify_one();
    }
}

void Event::Reset() {
    std::lock_guard<std::mutex> lock(m_);
    set_ = false;
}

bool Event::Wait(uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(m_);
    if (!TimedWait(cv_, lock, timeoutMs, [this] { return set_; })) {
        return false;
    }
    // Cleared under the lock that saw it set, so two Sets before a Wait release just one waiter.
    if (!manual_) {
        set_ = false;
    }
    return true;
}

bool Event::IsSet() const {
    std::lock_guard<std::mutex> lock(m_);
    return set_;
}

Semaphore::Semaphore(int32_t initial, int32_t maximum)
    : count_(initial < 0 ? 0 : initial), max_(maximum < 1 ? 1 : maximum) {
    if (count_ > max_) {
        count_ = max_;
    }
}

bool Semaphore::Release() {
    std::lock_guard<std::mutex> lock(m_);
    if (count_ >= max_) {
        return false;
    }
    ++count_;
    cv_.notify_one();
    return true;
}

bool Semaphore::Wait(uint32_t timeoutMs) {
    // The mark is read before the other overload takes the lock, so an Interrupt in between still
    // ends this wait, while earlier ones do not.
    return Wait(timeoutMs, InterruptMark());
}

bool Semaphore::Wait(uint32_t timeoutMs, uint64_t mark) {
    std::unique_lock<std::mutex> lock(m_);
    if (!TimedWait(cv_, lock, timeoutMs, [&] { return count_ > 0 || interrupts_ != mark; }) ||
        interrupts_ != mark) {
        return false;
    }
    --count_;
    return true;
}

Semaphore::Woken Semaphore::WaitUnless(uint32_t timeoutMs, uint64_t mark,
                                       const std::function<bool()>& giveUp) {
    std::unique_lock<std::mutex> lock(m_);
    bool gaveUp = false;
    const bool ended = TimedWait(cv_, lock, timeoutMs, [&] {
        // giveUp runs with m_ held, which is not recursive, so it must not call this semaphore's
        // methods.
        gaveUp = interrupts_ == mark && count_ == 0 && giveUp && giveUp();
        return interrupts_ != mark || count_ > 0 || gaveUp;
    });
    if (interrupts_ != mark) {
        return Woken::Interrupted;
    }
    if (count_ > 0) {
        --count_;
        return Woken::Taken;
    }
    return ended && gaveUp ? Woken::GaveUp : Woken::TimedOut;
}

void Semaphore::Recheck() {
    // A waiter holds this lock from its failed giveUp() until it blocks, so the notification
    // cannot fall into that gap and be lost.
    std::lock_guard<std::mutex> lock(m_);
    cv_.notify_all();
}

void Semaphore::Interrupt() {
    std::lock_guard<std::mutex> lock(m_);
    // Counting needs no reset: a wait holding mark 4 ends once this reads 5, and one starting with
    // mark 5 is unaffected.
    ++interrupts_;
    cv_.notify_all();
}

uint64_t Semaphore::InterruptMark() const {
    std::lock_guard<std::mutex> lock(m_);
    return interrupts_;
}

int32_t Semaphore::Count() const {
    std::lock_guard<std::mutex> lock(m_);
    return count_;
}

}  // namespace plat
