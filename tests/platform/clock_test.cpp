/*
 * Checks the scaled clock, whose time runs at a settable multiple of real time, by comparing
 * sleeps, deadlines and tick counts with steady_clock, which the scale does not touch. The scale
 * is shared by the whole process, so tests that need a certain one set it through a
 * ScopedTimeScale before anything else. The scale taken from the environment is fixed at first
 * use, so ScaleComesFromEnvironment starts this program again for each case and ChildReportsScale
 * does the checking there.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/clock.h"
#include "run_self.h"
#include "support/fixtures.h"

namespace {

using std::chrono::steady_clock;

// The cast drops the fraction of a millisecond: 19.9 ms counts as 19.
int64_t RealMsSince(steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(steady_clock::now() - start)
        .count();
}

TEST(Clock, SleepAtHighScaleTakesScaledTimeAndAdvancesTicks) {
    kyrtest::ScopedTimeScale scale(50);
    uint64_t t0 = plat::GetTickCount64();
    uint64_t us0 = plat::GetTickCountUs();
    auto real0 = steady_clock::now();
    plat::Sleep(1000);  // 20 ms real
    // Real time is taken before the tick counts are read, so the checks do not add to it.
    int64_t real = RealMsSince(real0);
    EXPECT_GE(plat::GetTickCount64() - t0, 1000u);
    EXPECT_GE(plat::GetTickCountUs() - us0, 1000000u);
    EXPECT_LT(real, 500);  // far below the unscaled second
    // One below the 20 ms asked for, since RealMsSince rounds down.
    EXPECT_GE(real, 19);
}

TEST(Clock, RealDurationAndDeadlineFollowTheScale) {
    kyrtest::ScopedTimeScale scale(4);
    EXPECT_EQ(plat::RealDuration(1000), std::chrono::milliseconds(250));
    // A negative time becomes zero, not a negative duration.
    EXPECT_EQ(plat::RealDuration(-10), std::chrono::nanoseconds(0));
    EXPECT_EQ(plat::Deadline(plat::kInfinite), steady_clock::time_point::max());
    auto before = steady_clock::now();
    auto d = plat::Deadline(400);
    // 400 scaled ms at scale 4 are 100 real ms. Deadline reads the clock somewhere between
    // `before` and the later now(), so the two checks enclose it with no tolerance for a slow
    // machine.
    EXPECT_GE(d - before, std::chrono::milliseconds(100));
    EXPECT_LE(d - steady_clock::now(), std::chrono::milliseconds(100));
}

TEST(Clock, NegativeAndOverflowingSleepsReturnAtOnce) {
    kyrtest::ScopedTimeScale scale(1);
    auto start = steady_clock::now();
    plat::Sleep(-1);
    plat::Sleep(std::numeric_limits<int64_t>::min());
    plat::Sleep(std::numeric_limits<int64_t>::max());
    // About 9.2e15 ms: this still fits 64 bits as microseconds but not as nanoseconds, so it
    // overflows at a later step than the line above.
    plat::Sleep(std::numeric_limits<int64_t>::max() / 1000);
    plat::SleepUs(-1);
    plat::SleepUs(std::numeric_limits<int64_t>::max());
    EXPECT_LT(RealMsSince(start), 200);
    EXPECT_EQ(plat::RealDuration(std::numeric_limits<int64_t>::max()), std::chrono::nanoseconds(0));
}

TEST(Clock, InvalidScalesAreIgnored) {
    // 3 is not the default of 1, so a setter that fell back to the default would fail here too.
    kyrtest::ScopedTimeScale scale(3);
    for (double bad : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
        plat::SetTimeScale(bad);
        EXPECT_EQ(plat::TimeScale(), 3.0) << bad;
    }
}

TEST(Clock, TickCountStaysMonotoneAcrossScaleChanges) {
    kyrtest::ScopedTimeScale restore(1);
    uint64_t last = plat::GetTickCountUs();
    // Ticks must carry on from their present value at each change. Real time simply multiplied by
    // the scale would fall a millionfold from 1000 to 0.001.
    for (double s : {1000.0, 0.001, 500.0, 1.0, 0.5, 2000.0, 1.0}) {
        plat::SetTimeScale(s);
        plat::SleepUs(200);
        uint64_t now = plat::GetTickCountUs();
        EXPECT_GE(now, last) << "after scale " << s;
        last = now;
    }
    // The difference wraps at 32 bits: from 0xFFFFFFFB it is 5 ticks to 0 and 5 more to 5.
    EXPECT_EQ(plat::TickDiff(5, 0xFFFFFFFBu), 10u);
}

TEST(ClockConcurrency, ReadersSeeMonotoneTicksWhileScaleChanges) {
    kyrtest::ScopedTimeScale restore(1);
    std::atomic<bool> stop{false};
    std::atomic<int> backwards{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i) {
        readers.emplace_back([&] {
            uint64_t last = plat::GetTickCountUs();
            while (!stop.load()) {
                uint64_t now = plat::GetTickCountUs();
                // Each reader compares only with its own last value, as no order is defined
                // between readers.
                if (now < last) {
                    backwards.fetch_add(1);
                }
                last = now;
            }
        });
    }
    for (int i = 0; i < 2000; ++i) {
        plat::SetTimeScale(i % 2 == 0 ? 1000.0 : 0.01);
    }
    stop = true;
    for (auto& t : readers) {
        t.join();
    }
    EXPECT_EQ(backwards.load(), 0);
}

// The scale comes from KYR_TIME_SCALE when the clock is first used: checked in a fresh process
// (this test program, run again with only the child test selected). A value that is not a
// positive number is ignored, and said so once on stderr.
TEST(ClockEnv, ChildReportsScale) {
    const char* expect = std::getenv("KYR_TEST_EXPECT_SCALE");
    const char* warns = std::getenv("KYR_TEST_EXPECT_WARNING");
    if (expect == nullptr || warns == nullptr) {
        GTEST_SKIP() << "only runs as the child of ClockEnv.ScaleComesFromEnvironment";
    }
    FILE* captured = std::tmpfile();
    ASSERT_NE(captured, nullptr);
    // Text already buffered has to leave before the switch, or it would land in the capture.
    std::fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    dup2(fileno(captured), STDERR_FILENO);
    const double scale = plat::TimeScale();  // the first use
    // More uses of the clock, which would repeat a warning that was given per use.
    plat::GetTickCount();
    plat::Sleep(1);
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    // The duplicated descriptor shares its file position with `captured`, so that now stands after
    // the last byte written.
    std::rewind(captured);
    std::string said;
    for (int c; (c = std::fgetc(captured)) != EOF;)
        said += static_cast<char>(c);
    std::fclose(captured);
    EXPECT_EQ(scale, std::strtod(expect, nullptr));
    const std::string warning = "is not a positive number; ignored";
    const size_t at = said.find(warning);
    if (std::string(warns) == "1") {
        EXPECT_NE(at, std::string::npos) << said;
        // The first and last match are at the same place only if the text occurs once.
        EXPECT_EQ(at, said.rfind(warning)) << "said more than once: " << said;
    } else {
        EXPECT_EQ(at, std::string::npos) << said;
    }
}

TEST(ClockEnv, ScaleComesFromEnvironment) {
    struct Case {
        const char* value;
        const char* scale;
        const char* warns;
    } const cases[] = {{"7", "7", "0"}, {"0.5", "0.5", "0"}, {" 3 ", "3", "0"},
                       {"", "1", "0"},  {"abc", "1", "1"},   {"-3", "1", "1"},
                       {"0", "1", "1"}, {"inf", "1", "1"},   {"5abc", "1", "1"}};
    for (const Case& c : cases) {
        // RunSelf discards the child's standard output and returns only whether it passed. A
        // skipped child also exits with 0, so both KYR_TEST_ variables must be passed for a case
        // to check anything.
        EXPECT_TRUE(
            kyrtest::RunSelf("ClockEnv.ChildReportsScale", {{"KYR_TIME_SCALE", c.value},
                                                            {"KYR_TEST_EXPECT_SCALE", c.scale},
                                                            {"KYR_TEST_EXPECT_WARNING", c.warns}}))
            << "KYR_TIME_SCALE=" << c.value;
    }
}

}  // namespace
