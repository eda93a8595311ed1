// The per-ID call locks: a close waits for the calls in progress, calls that raced it find the ID
// closed, and calls of different locks or IDs do not wait for each other.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/os/IdLockSet.h"
#include "platform/os/sync.h"
#include "support/fixtures.h"

namespace {

struct Object {
    std::atomic<int> uses{0};
    int value = 42;
};

TEST(IdLockSetConcurrency, CloseWaitsForTheCallInProgress) {
    kyrtest::ScopedTimeScale scale(20);
    plat::IdLockSet set(4);
    std::atomic<Object*> table{new Object};
    ASSERT_TRUE(set.MarkOpen(2));

    plat::Event inCall(true);
    std::atomic<bool> callDone{false};
    std::thread caller([&] {
        plat::IdLockSet::Call call(set, 2, 6);
        EXPECT_TRUE(call.Entered());
        Object* obj = table.load();
        ASSERT_NE(obj, nullptr);
        inCall.Set();
        plat::Sleep(100);
        EXPECT_EQ(obj->value, 42);  // still alive: the close waits for us
        callDone = true;
    });
    ASSERT_TRUE(inCall.Wait(5000));
    bool destroyedAfterCall = false;
    EXPECT_TRUE(set.Close(2, [&] {
        destroyedAfterCall = callDone.load();
        delete table.exchange(nullptr);
    }));
    caller.join();
    EXPECT_TRUE(destroyedAfterCall);
    EXPECT_FALSE(set.IsOpen(2));

    // After the close a call takes no lock and finds no object.
    plat::IdLockSet::Call late(set, 2, 6);
    EXPECT_FALSE(late.Entered());
}

TEST(IdLockSetConcurrency, CallsRacingRepeatedClosesNeverSeeAFreedObject) {
    kyrtest::ScopedTimeScale scale(20);
    plat::IdLockSet set(2);
    std::atomic<Object*> table{nullptr};
    std::atomic<bool> stop{false};
    std::atomic<long> seen{0};
    std::atomic<long> closedSeen{0};

    auto open = [&] {
        Object* obj = new Object;
        ASSERT_TRUE(set.MarkOpen(1));
        table.store(obj);  // published after the locks guard the ID
    };
    open();
    std::vector<std::thread> callers;
    for (int t = 0; t < 6; ++t) {
        callers.emplace_back([&, t] {
            while (!stop.load()) {
                plat::IdLockSet::Call call(set, 1, t % 3);  // some threads share a lock
                Object* obj = call.Entered() ? table.load() : nullptr;
                if (obj == nullptr) {
                    ++closedSeen;
                    continue;
                }
                obj->uses.fetch_add(1);
                EXPECT_EQ(obj->value, 42);
                ++seen;
            }
        });
    }
    // Let the callers get going before the closes start, however busy the machine is.
    while (seen.load() == 0) {
        std::this_thread::yield();
    }
    for (int round = 0; round < 100; ++round) {
        set.Close(1, [&] {
            Object* obj = table.exchange(nullptr);
            obj->value = 0;
            delete obj;
        });
        std::this_thread::yield();
        open();
    }
    stop = true;
    for (auto& th : callers) {
        th.join();
    }
    set.Close(1, [&] { delete table.exchange(nullptr); });
    EXPECT_GT(seen.load(), 0);
}

TEST(IdLockSetConcurrency, OtherLocksAndOtherIdsDoNotWait) {
    plat::IdLockSet set(3);
    ASSERT_TRUE(set.MarkOpen(0));
    ASSERT_TRUE(set.MarkOpen(1));
    plat::Event holding(true);
    plat::Event release(true);
    std::thread holder([&] {
        plat::IdLockSet::Call call(set, 0, 5);
        holding.Set();
        release.Wait();
    });
    ASSERT_TRUE(holding.Wait(5000));
    {
        plat::IdLockSet::Call otherLock(set, 0, 6);
        EXPECT_TRUE(otherLock.Entered());
        plat::IdLockSet::Call otherId(set, 1, 5);
        EXPECT_TRUE(otherId.Entered());
        plat::IdLockSet::Call sameThreadAgain(set, 1, 5);  // recursive
        EXPECT_TRUE(sameThreadAgain.Entered());
    }
    release.Set();
    holder.join();
}

TEST(IdLockSet, NeverOpenedAndOutOfRange) {
    plat::IdLockSet set(2);
    EXPECT_FALSE(set.IsOpen(0));
    EXPECT_FALSE(set.MarkOpen(2));
    EXPECT_FALSE(set.MarkOpen(-1));
    plat::IdLockSet::Call none(set, 0, 3);
    EXPECT_FALSE(none.Entered());
    plat::IdLockSet::Call badLock(set, 0, 32);
    EXPECT_FALSE(badLock.Entered());
    int destroyed = 0;
    EXPECT_FALSE(set.Close(0, [&] { ++destroyed; }));
    EXPECT_FALSE(set.Close(7, [&] { ++destroyed; }));
    EXPECT_EQ(destroyed, 2);
}

}  // namespace
