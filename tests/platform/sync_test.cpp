/*
 * Checks the events, semaphores and threads that the platform layer offers, and its debug output.
 * The rules of each object come first on a single thread, where Wait(0) asks without blocking; the
 * concurrency tests then put several threads on one object, count results in atomics and join
 * before the final check. Time-outs are in scaled milliseconds, so tests that wait one out raise
 * the scale to keep it short.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/clock.h"
#include "platform/os/debug_out.h"
#include "platform/os/sync.h"
#include "platform/os/thread.h"
#include "support/fixtures.h"

namespace {

TEST(Event, AutoResetIsConsumedByOneWait) {
    plat::Event e;
    EXPECT_FALSE(e.Wait(0));
    e.Set();
    e.Set();  // not counted
    EXPECT_TRUE(e.IsSet());
    EXPECT_TRUE(e.Wait(0));
    EXPECT_FALSE(e.IsSet());
    EXPECT_FALSE(e.Wait(0));
}

TEST(Event, ManualResetStaysSetUntilReset) {
    // The first argument makes the event stay set until Reset, the second starts it set.
    plat::Event e(true, true);
    EXPECT_TRUE(e.Wait(0));
    EXPECT_TRUE(e.Wait(0));
    e.Reset();
    EXPECT_FALSE(e.Wait(0));
}

TEST(Event, TimedWaitLastsTheScaledTimeOut) {
    kyrtest::ScopedTimeScale scale(100);
    plat::Event e;
    uint64_t t0 = plat::GetTickCount64();
    EXPECT_FALSE(e.Wait(1000));  // 10 ms real
    // Leaves one scaled millisecond of slack, 10 microseconds of real time at this scale.
    EXPECT_GE(plat::GetTickCount64() - t0, 999u);
}

TEST(Semaphore, CountsUpToItsMaximum) {
    // Starts with 2 of at most 3. Two waits bring it to 0, three releases to 3, and the fourth is
    // refused.
    plat::Semaphore s(2, 3);
    EXPECT_TRUE(s.Wait(0));
    EXPECT_TRUE(s.Wait(0));
    EXPECT_FALSE(s.Wait(0));
    EXPECT_TRUE(s.Release());
    EXPECT_TRUE(s.Release());
    EXPECT_TRUE(s.Release());
    EXPECT_FALSE(s.Release());  // at the maximum: nothing changes
    EXPECT_EQ(s.Count(), 3);
    kyrtest::ScopedTimeScale scale(100);
    plat::Semaphore empty(0, 1);
    uint64_t t0 = plat::GetTickCount64();
    // 500 scaled ms, 5 ms of real time.
    EXPECT_FALSE(empty.Wait(500));
    EXPECT_GE(plat::GetTickCount64() - t0, 499u);
}

TEST(SyncConcurrency, AutoResetEventReleasesOneWaiterPerSet) {
    plat::Event e;
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&] {
            if (e.Wait(plat::kInfinite)) {
                woken.fetch_add(1);
            }
        });
    }
    for (int i = 1; i <= 3; ++i) {
        // One signal at a time: a Set on an event that is still set is lost, so three in a row
        // could wake fewer than three waiters.
        e.Set();
        // The waiter that took the signal leaves; the others keep waiting.
        while (woken.load() < i) {
            std::this_thread::yield();
        }
        // Gives a second waiter, wrongly let through by the same Set, time to count itself.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(woken.load(), i);
    }
    for (auto& t : waiters) {
        t.join();
    }
    EXPECT_FALSE(e.IsSet());
}

TEST(SyncConcurrency, ManualResetEventReleasesEveryWaiter) {
    plat::Event e(true);
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i) {
        waiters.emplace_back([&] {
            if (e.Wait()) {
                woken.fetch_add(1);
            }
        });
    }
    // Some waiters may not have reached Wait yet. They still get through, because nothing resets
    // the event.
    e.Set();
    for (auto& t : waiters) {
        t.join();
    }
    EXPECT_EQ(woken.load(), 4);
}

TEST(SyncConcurrency, SemaphoreHandsEveryReleaseToOneWaiter) {
    plat::Semaphore s(0, 1000);
    constexpr int kItems = 2000;
    std::atomic<int> taken{0};
    std::vector<std::thread> consumers;
    for (int i = 0; i < 4; ++i) {
        consumers.emplace_back([&] {
            // Consumers have no stop signal: each leaves once 200 ms pass with nothing to take.
            while (s.Wait(200)) {
                taken.fetch_add(1);
            }
        });
    }
    int released = 0;
    while (released < kItems) {
        // The maximum of 1000 is below the 2000 items, so a release may find the semaphore full.
        // Only those that succeed count, which keeps `released` equal to the number handed out.
        if (s.Release()) {
            ++released;
        } else {
            std::this_thread::yield();
        }
    }
    for (auto& t : consumers) {
        t.join();
    }
    EXPECT_EQ(taken.load(), kItems);
    // Together with the count above: no release was lost and none was taken twice.
    EXPECT_EQ(s.Count(), 0);
}

// An interrupt ends every wait in progress (without taking a count) and every wait whose mark
// is older; later waits wait as before.
TEST(SyncConcurrency, SemaphoreInterruptEndsEveryWaitAtOnce) {
    plat::Semaphore s(0, 1);
    std::atomic<int> ended{0};
    std::vector<std::thread> waiters;
    // (The mark is taken first, so a waiter that starts late still ends.)
    const uint64_t mark = s.InterruptMark();
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&] {
            EXPECT_FALSE(s.Wait(plat::kInfinite, mark));
            ended.fetch_add(1);
        });
    }
    // Lets the waiters get into their wait, so that the interrupt meets waits in progress.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    s.Interrupt();
    for (auto& t : waiters) {
        t.join();
    }
    EXPECT_EQ(ended.load(), 3);
    EXPECT_TRUE(s.Release());
    EXPECT_FALSE(s.Wait(plat::kInfinite, mark));  // taken before the interrupt: ends at once
    // The refused wait left the count there to take; the next one takes it with a fresh mark.
    EXPECT_EQ(s.Count(), 1);
    EXPECT_TRUE(s.Wait(0, s.InterruptMark()));
    kyrtest::ScopedTimeScale scale(100);
    EXPECT_FALSE(s.Wait(100));  // nothing to take: the full wait
}

struct Gate {
    // Stays open once set, so a second run of the body passes straight through.
    plat::Event open{true};
    std::atomic<int> runs{0};
};

void WaitForGate(void* p) {
    auto* g = static_cast<Gate*>(p);
    g->open.Wait();
    g->runs.fetch_add(1);
}

TEST(ThreadConcurrency, JoinTimesOutWhileTheBodyRunsAndSucceedsAfter) {
    kyrtest::ScopedTimeScale scale(100);
    Gate gate;
    // Declared after `gate`, so it is destroyed first and its body cannot outlive what it uses.
    plat::Thread t;
    ASSERT_TRUE(t.Start(&WaitForGate, &gate, true));
    EXPECT_TRUE(t.Running());
    EXPECT_FALSE(t.Start(&WaitForGate, &gate));  // still running
    // Times out after 2 ms of real time, as the gate is shut. The thread stays joinable and goes
    // on running.
    EXPECT_FALSE(t.Join(200));
    EXPECT_TRUE(t.Started());
    // Has to come before the unlimited Join, which would otherwise never return.
    gate.open.Set();
    EXPECT_TRUE(t.Join(plat::kInfinite));
    EXPECT_FALSE(t.Started());
    EXPECT_FALSE(t.Running());
    EXPECT_EQ(gate.runs.load(), 1);
    EXPECT_TRUE(t.Join(0));  // nothing left to join
}

TEST(ThreadConcurrency, FinishedThreadCanBeStartedAgainWithoutJoin) {
    Gate gate;
    gate.open.Set();
    plat::Thread t;
    ASSERT_TRUE(t.Start(&WaitForGate, &gate));
    // The body has ended but nobody has joined it, which is the state the second Start must cope
    // with.
    while (t.Running()) {
        std::this_thread::yield();
    }
    ASSERT_TRUE(t.Start(&WaitForGate, &gate));
    EXPECT_TRUE(t.Join());
    EXPECT_EQ(gate.runs.load(), 2);
    // Without a function there is nothing to run, so Start refuses.
    EXPECT_FALSE(t.Start(nullptr, nullptr));
}

TEST(ThreadConcurrency, DestructorWaitsForTheBody) {
    // Lives outside the inner block, so the flag can still be read after the thread object is
    // gone.
    struct Slow {
        std::atomic<bool> done{false};
    } slow;
    {
        plat::Thread t;
        ASSERT_TRUE(t.Start(
            [](void* p) {
                plat::Sleep(20);
                static_cast<Slow*>(p)->done = true;
            },
            &slow));
    }
    // Set only after the 20 ms sleep, so a destructor that did not wait would find it false.
    EXPECT_TRUE(slow.done.load());
}

TEST(DebugOutputConcurrency, CaptureGetsEveryMessageWhole) {
    kyrtest::LogCapture log;
    constexpr int kThreads = 4;
    constexpr int kLines = 200;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) {
                std::string line =
                    "[writer" + std::to_string(t) + "]: line " + std::to_string(i) + "\n";
                // The whole line goes out in one call, the unit that must not be mixed with other
                // threads' text.
                plat::DebugOutput(line.c_str());
            }
        });
    }
    for (auto& w : writers) {
        w.join();
    }
    std::string text = log.Text();
    for (int t = 0; t < kThreads; ++t) {
        // Looks up a sample of each writer's lines, 0, 37 and so on to 185. The count of line
        // breaks below covers all 800.
        for (int i = 0; i < kLines; i += 37) {
            std::string line =
                "[writer" + std::to_string(t) + "]: line " + std::to_string(i) + "\n";
            EXPECT_NE(text.find(line), std::string::npos) << line;
        }
    }
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), kThreads * kLines);
}

TEST(DebugOutput, SinkIsReplacedAndRestored) {
    std::string outer;
    plat::DebugSink old = plat::SetDebugSink([&](const char* s) { outer += s; });
    {
        // Takes over the sink for this block and puts the outer one back at its end.
        kyrtest::LogCapture inner;
        plat::DebugOutput("no line break");
        EXPECT_EQ(inner.Text(), "no line break");
    }
    plat::DebugOutput("back");
    // The outer sink refers to `outer`, so it must be replaced before that string goes out of
    // scope.
    plat::SetDebugSink(std::move(old));
    // Holds only the second message; the first went to the inner capture alone.
    EXPECT_EQ(outer, "back");
}

}  // namespace
