// Frame ring: marker and counter checks, head search and joined frames, ring full/empty/time-out,
// and a fast producer against a slow reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "camera/core/object/CirBuf.h"
#include "camera/core/Logger.h"
#include "platform/os/clock.h"
#include "support/fixtures.h"

namespace {

constexpr uint16_t kHead = 0x5A7E, kTail = 0x3CF0;
constexpr int kWords = 64;  // words per frame in most tests

// A frame with markers: head, counter, data, counter copy, tail. Data words stay below 0x4000,
// so they never look like a marker.
std::vector<uint16_t> MakeFrame(int n, uint16_t counter) {
    std::vector<uint16_t> f(static_cast<size_t>(n));
    for (int j = 0; j < n; ++j) f[j] = static_cast<uint16_t>((counter * 131 + j * 7) % 0x4000);
    f[0] = kHead;
    f[1] = counter;
    f[n - 2] = counter;
    f[n - 1] = kTail;
    return f;
}

// Waits (real time, bounded) until the copy thread has let go of the last transfer.
void WaitIdle(const CirBuf& ring) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ring.IsCopyBusy() && std::chrono::steady_clock::now() < end) std::this_thread::yield();
    ASSERT_FALSE(ring.IsCopyBusy());
}

int Offer(CirBuf& ring, std::vector<uint16_t>& t) {
    const int n = static_cast<int>(t.size());
    const int r = ring.InsertBuff(t.data(), static_cast<uint32_t>(n * 2), kHead, 0, kTail, n - 1,
                                  1, n - 2);
    WaitIdle(ring);
    return r;
}

std::vector<uint16_t> Read(CirBuf& ring, int n, uint64_t waitMs = 200) {
    std::vector<uint16_t> out(static_cast<size_t>(n), 0xFFFF);
    if (!ring.ReadBuff(reinterpret_cast<uint8_t*>(out.data()), static_cast<uint64_t>(n) * 2,
                       waitMs)) {
        out.clear();
    }
    return out;
}

class CirBufTest : public ::testing::Test {
protected:
    void SetUp() override { g_bDebugPrint.store(true); }
    kyrtest::ScopedTimeScale scale_{50};
    kyrtest::LogCapture log_;
};

// ---- marker and counter checks --------------------------------------------------------------

TEST_F(CirBufTest, MarkerCases) {
    struct Case {
        const char* name;
        void (*edit)(std::vector<uint16_t>&);
        uint16_t head, tail;
        int countPos0, countPos1;  // 0: none; -1: n-2
        int expect;
        const char* message;  // expected log text, or null
    };
    const Case cases[] = {
        {"good frame", [](std::vector<uint16_t>&) {}, kHead, kTail, 1, -1, 0, nullptr},
        {"wrong tail", [](std::vector<uint16_t>& f) { f.back() = 0x1234; }, kHead, kTail, 1, -1, 2,
         "[CirBuf::InsertBuff]: x only Tail err\n"},
        {"counters differ", [](std::vector<uint16_t>& f) { f[1] = 0x1A; f[f.size() - 2] = 0x1B; },
         kHead, kTail, 1, -1, 2, "[CirBuf::InsertBuff]: Count Addrcount0= 1A, Addrcount1=1B \n"},
        {"head out of place, tail in place", [](std::vector<uint16_t>& f) { f[0] = 0x1111; },
         kHead, kTail, 1, -1, 2, "[CirBuf::InsertBuff]: x only Head err\n"},
        {"head and tail out of place", [](std::vector<uint16_t>& f) { f[0] = 1; f.back() = 2; },
         kHead, kTail, 1, -1, 1, "[InsertBufThd]: x no Pre\n"},
        {"marker set without counter",
         [](std::vector<uint16_t>& f) { f[0] = 0xAA11; f.back() = 0x11AA; f[1] = 5; }, 0xAA11,
         0x11AA, 0, 0, 0, nullptr},
        {"no check", [](std::vector<uint16_t>& f) { f[0] = 0; f.back() = 0; f[1] = 9; }, 0, 0, 0,
         0, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log_.Clear();
        CirBuf ring(kWords * 2);
        auto f = MakeFrame(kWords, 7);
        c.edit(f);
        const int pos1 = c.countPos1 < 0 ? kWords - 2 : c.countPos1;
        const auto original = f;
        const int r = ring.InsertBuff(f.data(), kWords * 2, c.head, 0, c.tail, kWords - 1,
                                      c.countPos0, pos1);
        WaitIdle(ring);
        EXPECT_EQ(r, c.expect);
        if (c.message != nullptr) {
            EXPECT_TRUE(log_.Contains(c.message)) << log_.Text();
        }
        if (c.expect == 0) {
            EXPECT_EQ(Read(ring, kWords), original);
            EXPECT_TRUE(Read(ring, kWords, 20).empty());  // read once only
        } else {
            EXPECT_EQ(ring.Count(), 0);
        }
    }
}

// An origin move: the frames in the ring are dropped and counted; a frame offered later is judged
// by when the camera made it (at or before the move: refused; after it, or not known: stored),
// also a frame joined from a start kept before the move.
TEST_F(CirBufTest, FramesMadeBeforeAnOriginMoveAreDropped) {
    CirBuf ring(kWords * 2);
    std::atomic<int> dropped{0};
    ring.CountDropsInto(&dropped);
    auto offer = [&](std::vector<uint16_t>& f, uint64_t madeAfterUs) {
        const int r = ring.InsertBuff(f.data(), kWords * 2, kHead, 0, kTail, kWords - 1, 1,
                                      kWords - 2, false, 0, madeAfterUs);
        WaitIdle(ring);
        return r;
    };
    auto a = MakeFrame(kWords, 1), b = MakeFrame(kWords, 2);
    ASSERT_EQ(offer(a, 100), CirBuf::kAccepted);
    ASSERT_EQ(offer(b, 200), CirBuf::kAccepted);
    ring.NewOrigin(300);
    EXPECT_EQ(ring.Count(), 0);
    EXPECT_EQ(dropped.load(), 2);
    EXPECT_TRUE(Read(ring, kWords, 20).empty());

    auto c = MakeFrame(kWords, 3), d = MakeFrame(kWords, 4), e = MakeFrame(kWords, 5);
    EXPECT_EQ(offer(c, 300), CirBuf::kOldOrigin);
    EXPECT_EQ(ring.Count(), 0);
    EXPECT_EQ(offer(d, 301), CirBuf::kAccepted);
    EXPECT_EQ(offer(e, 0), CirBuf::kAccepted);
    EXPECT_EQ(Read(ring, kWords), MakeFrame(kWords, 4));
    EXPECT_EQ(Read(ring, kWords), MakeFrame(kWords, 5));
    EXPECT_EQ(dropped.load(), 2) << "a refused offer is the producer's to count";

    // A frame whose start came in a transfer before the move, joined with one after it.
    const int k = 10;  // the next frame's head at word k of the transfer
    auto frame = MakeFrame(kWords, 6);
    std::vector<uint16_t> first(kWords, 1), second(kWords, 1);
    std::copy(frame.begin(), frame.begin() + (kWords - k), first.begin() + k);
    std::copy(frame.begin() + (kWords - k), frame.end(), second.begin());
    EXPECT_EQ(offer(first, 400), CirBuf::kNotStored);  // its start kept
    ring.NewOrigin(500);
    EXPECT_EQ(offer(second, 600), CirBuf::kOldOrigin);
    EXPECT_EQ(ring.Count(), 0);
}

TEST_F(CirBufTest, RefusesWhatCannotBeStored) {
    CirBuf ring(kWords * 2);
    auto big = MakeFrame(kWords + 2, 1);
    EXPECT_EQ(ring.InsertBuff(nullptr, kWords * 2, kHead, 0, kTail, kWords - 1, 1, kWords - 2), 1);
    EXPECT_EQ(ring.InsertBuff(big.data(), (kWords + 2) * 2, kHead, 0, kTail, kWords + 1, 1, kWords),
              1);
    auto f = MakeFrame(kWords, 1);
    // Marker positions outside the transfer.
    EXPECT_EQ(ring.InsertBuff(f.data(), kWords * 2, kHead, 0, kTail, kWords, 1, kWords - 2), 1);
    EXPECT_EQ(ring.InsertBuff(f.data(), kWords * 2, kHead, -1, kTail, kWords - 1, 1, kWords - 2), 1);
    EXPECT_EQ(ring.Count(), 0);
    EXPECT_FALSE(ring.IsCopyBusy());
}

TEST_F(CirBufTest, CopyThreadClearsMarkersWhenAsked) {
    CirBuf ring(kWords * 2);
    auto f = MakeFrame(kWords, 3);
    const auto original = f;
    ASSERT_EQ(ring.InsertBuff(f.data(), kWords * 2, kHead, 0, kTail, kWords - 1, 1, kWords - 2,
                              true),
              0);
    WaitIdle(ring);
    EXPECT_EQ(f[0], 0);
    EXPECT_EQ(f[1], 0);
    EXPECT_EQ(f[kWords - 2], 0);
    EXPECT_EQ(f[kWords - 1], 0);
    EXPECT_EQ(Read(ring, kWords), original);
}

// A marker set leaves some markers out (word 0): the position given with one is not used, not even
// to clear the marker after the copy, however wrong it is.
TEST_F(CirBufTest, MarkersNotInUseAreNeitherCheckedNorCleared) {
    for (const int pos : {0, -1, -1000, kWords, 1000}) {
        SCOPED_TRACE(testing::Message() << "position " << pos);
        CirBuf ring(kWords * 2);
        // The transfer between two guard words.
        std::vector<uint16_t> buf(kWords + 2, 0x4242);
        for (int j = 1; j <= kWords; ++j) buf[j] = static_cast<uint16_t>(j);
        const auto original = buf;
        ASSERT_EQ(ring.InsertBuff(buf.data() + 1, kWords * 2, 0, pos, 0, pos, 0, pos, true), 0);
        WaitIdle(ring);
        EXPECT_EQ(buf, original);
        EXPECT_EQ(Read(ring, kWords),
                  std::vector<uint16_t>(original.begin() + 1, original.end() - 1));
    }
    // A head without a tail: the joined frame is not tested for a tail.
    for (const int pos : {-5, kWords + 5}) {
        SCOPED_TRACE(testing::Message() << "tail position " << pos);
        const int k = 10;
        CirBuf ring(kWords * 2);
        std::vector<uint16_t> a(kWords, 0x0101), b(kWords, 0x0202);
        a[k] = kHead;
        ASSERT_EQ(ring.InsertBuff(a.data(), kWords * 2, kHead, 0, 0, pos, 0, 0), 1);
        WaitIdle(ring);
        ASSERT_EQ(ring.InsertBuff(b.data(), kWords * 2, kHead, 0, 0, pos, 0, 0), 0);
        WaitIdle(ring);
        std::vector<uint16_t> joined(a.begin() + k, a.end());
        joined.insert(joined.end(), b.begin(), b.begin() + k);
        EXPECT_EQ(Read(ring, kWords), joined);
    }
}

// ---- head search and joined frames ----------------------------------------------------------

// A kept frame start was found by one head word: a transfer checked for another head word is not
// joined with it (the joined frame would carry the old head where the new one is looked for).
TEST_F(CirBufTest, AKeptStartIsNotJoinedUnderAnotherHeadWord) {
    const int k = 10;
    const uint16_t otherHead = static_cast<uint16_t>(kHead ^ 0x00FF);
    CirBuf ring(kWords * 2);
    std::vector<uint16_t> a(kWords, 0x0101), b(kWords, 0x0202);
    a[k] = kHead;
    ASSERT_EQ(ring.InsertBuff(a.data(), kWords * 2, kHead, 0, 0, 0, 0, 0), 1);
    WaitIdle(ring);
    EXPECT_NE(ring.InsertBuff(b.data(), kWords * 2, otherHead, 0, 0, 0, 0, 0), 0);
    WaitIdle(ring);
    EXPECT_EQ(ring.Count(), 0);
}

TEST_F(CirBufTest, MisalignedStreamRecoversAtEveryShift) {
    const int n = kWords;
    for (int shift : {1, 2, 3, n / 2, n - 2, n - 1}) {
        SCOPED_TRACE(testing::Message() << "shift " << shift);
        // A stream of frames 0..7, cut into transfers of one frame's size starting `shift` words
        // into frame 0: every transfer holds the end of one frame and the start of the next.
        std::vector<uint16_t> stream;
        for (uint16_t c = 0; c < 8; ++c) {
            const auto f = MakeFrame(n, static_cast<uint16_t>(100 + c));
            stream.insert(stream.end(), f.begin(), f.end());
        }
        CirBuf ring(n * 2);
        std::vector<std::vector<uint16_t>> transfers;
        for (int t = 0; t < 7; ++t) {
            transfers.emplace_back(stream.begin() + shift + t * n, stream.begin() + shift + (t + 1) * n);
        }
        // The first transfer only finds the head of frame 1 and keeps its start.
        EXPECT_EQ(Offer(ring, transfers[0]), 1);
        for (int t = 1; t < 7; ++t) {
            ASSERT_EQ(Offer(ring, transfers[t]), 0) << "transfer " << t;
            // The stored frame is frame t, whole.
            EXPECT_EQ(Read(ring, n), MakeFrame(n, static_cast<uint16_t>(100 + t)));
        }
    }
}

TEST_F(CirBufTest, JointChecksTailAndCounter) {
    const int n = kWords, k = 10;  // the head of the kept frame at word k
    struct Case {
        int counterStep;  // counter copy of the joined frame minus the kept counter
        bool tailOk;
        int expect;
        const char* message;
    };
    const Case cases[] = {
        {2, true, 2, "[CirBuf::InsertBuff]: x Count: 50| 52\n"},
        {1, true, 0, "[CirBuf::InsertBuff]: cp\n"},
        {0, true, 0, "[CirBuf::InsertBuff]: cp\n"},
        {-1, true, 0, "[CirBuf::InsertBuff]: cp\n"},
        {0, false, 2, "[CirBuf::InsertBuff]: x Tail:0x1234\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "step " << c.counterStep << " tail " << c.tailOk);
        log_.Clear();
        CirBuf ring(n * 2);
        // Transfer A: garbage, then the start of a frame with counter 50 at word k.
        std::vector<uint16_t> a(n, 0x0101);
        a[k] = kHead;
        a[k + 1] = 50;
        ASSERT_EQ(Offer(ring, a), 1);
        // Transfer B: the rest of that frame (counter copy at word k-2, tail at k-1), then junk.
        std::vector<uint16_t> b(n, 0x0202);
        b[k - 2] = static_cast<uint16_t>(50 + c.counterStep);
        b[k - 1] = c.tailOk ? kTail : 0x1234;
        EXPECT_EQ(Offer(ring, b), c.expect);
        EXPECT_TRUE(log_.Contains(c.message)) << log_.Text();
        if (c.expect == 0) {
            std::vector<uint16_t> joined(a.begin() + k, a.end());
            joined.insert(joined.end(), b.begin(), b.begin() + k);
            EXPECT_EQ(Read(ring, n), joined);
        } else {
            EXPECT_EQ(ring.Count(), 0);
        }
    }
}

// A kept frame start is not joined with a transfer that would complete it when the transfer is
// of another size, or when the ring was emptied in between (a capture run ended, a new one
// began: the joined frame would be the old run's frame).
TEST_F(CirBufTest, ASizeChangeOrAResetDiscardsTheKeptStart) {
    const int n = kWords, k = 20;
    for (const bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "a reset" : "another size");
        CirBuf ring(n * 4);
        std::vector<uint16_t> a(n, 0x0101);
        a[k] = kHead;
        a[k + 1] = 9;
        ASSERT_EQ(Offer(ring, a), 1);
        if (reset)
            ring.ResetCirBuff();
        std::vector<uint16_t> b(reset ? n : n + 2, 0x0202);
        b[k - 2] = 9;
        b[k - 1] = kTail;
        EXPECT_EQ(Offer(ring, b), 1);
        EXPECT_EQ(ring.Count(), 0);
    }
}

// ---- ring full, empty, time-out -------------------------------------------------------------

TEST_F(CirBufTest, FullRingRefusesUntilRead) {
    CirBuf ring(kWords * 2);
    auto f1 = MakeFrame(kWords, 1), f2 = MakeFrame(kWords, 2), f3 = MakeFrame(kWords, 3);
    ASSERT_EQ(Offer(ring, f1), 0);
    ASSERT_EQ(Offer(ring, f2), 0);
    EXPECT_EQ(ring.Count(), 2);
    EXPECT_EQ(Offer(ring, f3), 1);
    EXPECT_EQ(Read(ring, kWords), f1);
    EXPECT_EQ(Offer(ring, f3), 0);
    EXPECT_EQ(Read(ring, kWords), f2);
    EXPECT_EQ(Read(ring, kWords), f3);
}

// A frame keeps the layout it was offered with: a reader of another layout drops it (its slot
// freed, nothing written); a frame offered without a layout goes to any reader.
TEST_F(CirBufTest, FrameOfAnotherLayoutIsDroppedNotCopied) {
    CirBuf ring(kWords * 2);
    auto f1 = MakeFrame(kWords, 1), f2 = MakeFrame(kWords, 2), f3 = MakeFrame(kWords, 3);
    const auto offer = [&](std::vector<uint16_t>& f, uint64_t key) {
        const int r = ring.InsertBuff(f.data(), kWords * 2, kHead, 0, kTail, kWords - 1, 1,
                                      kWords - 2, false, key);
        WaitIdle(ring);
        return r;
    };
    ASSERT_EQ(offer(f1, 7), 0);
    ASSERT_EQ(offer(f2, 8), 0);
    std::vector<uint16_t> out(kWords, 0x77);
    auto* dst = reinterpret_cast<uint8_t*>(out.data());
    EXPECT_EQ(ring.TakeBuff(dst, kWords * 2, 8), CirBuf::Take::Dropped);
    EXPECT_EQ(out, std::vector<uint16_t>(kWords, 0x77));
    EXPECT_EQ(ring.TakeBuff(dst, kWords * 2, 8), CirBuf::Take::Taken);
    EXPECT_EQ(out, f2);
    EXPECT_EQ(ring.TakeBuff(dst, kWords * 2, 8), CirBuf::Take::Empty);
    ASSERT_EQ(offer(f3, 0), 0);
    EXPECT_EQ(ring.TakeBuff(dst, kWords * 2, 9), CirBuf::Take::Taken);
    EXPECT_EQ(out, f3);
}

TEST_F(CirBufTest, EmptyRingWaitsAndTimesOut) {
    CirBuf ring(kWords * 2);
    std::vector<uint8_t> dst(kWords * 2, 0x77);
    const uint32_t t0 = plat::GetTickCount();
    EXPECT_FALSE(ring.ReadBuff(dst.data(), dst.size(), 0));
    EXPECT_LT(plat::TickDiff(plat::GetTickCount(), t0), 50u);  // at once
    EXPECT_FALSE(ring.ReadBuff(dst.data(), dst.size(), 100));
    EXPECT_GE(plat::TickDiff(plat::GetTickCount(), t0), 100u);
    EXPECT_FALSE(ring.ReadBuff(nullptr, dst.size(), 10));
    for (uint8_t v : dst) ASSERT_EQ(v, 0x77);

    // Never more than a slot holds.
    auto f = MakeFrame(kWords, 4);
    ASSERT_EQ(Offer(ring, f), 0);
    std::vector<uint8_t> big(kWords * 2 + 2, 0x77);
    EXPECT_FALSE(ring.ReadBuff(big.data(), big.size(), 10));
    EXPECT_EQ(big.back(), 0x77);
    EXPECT_EQ(Read(ring, kWords), f);
}

TEST_F(CirBufTest, ReaderWakesByAFrameFromAnotherThread) {
    CirBuf ring(kWords * 2);
    auto f = MakeFrame(kWords, 6);
    std::thread producer([&] {
        plat::Sleep(20);
        ring.InsertBuff(f.data(), kWords * 2, kHead, 0, kTail, kWords - 1, 1, kWords - 2);
    });
    // The bound only catches a reader that is never woken (10 s real at this scale): a loaded
    // machine may take long to start the producer and the copy thread.
    EXPECT_EQ(Read(ring, kWords, 500000), f);
    producer.join();
}

TEST_F(CirBufTest, ResetWithSignalledSemaphoreWaitsAgainThenFails) {
    CirBuf ring(kWords * 2);
    auto f = MakeFrame(kWords, 5);
    ASSERT_EQ(Offer(ring, f), 0);  // semaphore released once
    ring.ResetCirBuff();
    EXPECT_TRUE(log_.Contains("[CirBuf::ResetCirBuff]: Rst\n"));
    EXPECT_EQ(ring.Count(), 0);
    const uint32_t t0 = plat::GetTickCount();
    EXPECT_TRUE(Read(ring, kWords, 100).empty());
    // Woke at once on the stale count, then waited the full time once more.
    EXPECT_GE(plat::TickDiff(plat::GetTickCount(), t0), 100u);
}

TEST_F(CirBufTest, BuffHeadCheck) {
    CirBuf ring(kWords * 2);
    std::vector<uint16_t> f(kWords, 3);
    f[0] = 0xAA11;
    f[1] = 0xBB00;
    EXPECT_FALSE(ring.IsBuffHeadCorrect(0xBB00AA11u, 20));
    EXPECT_TRUE(log_.Contains("[CirBuf::IsBuffHeadCorrect]: Read time out wait 20ms\n"));
    ASSERT_EQ(ring.InsertBuff(f.data(), kWords * 2, 0, 0, 0, 0, 0, 0), 0);
    WaitIdle(ring);
    EXPECT_TRUE(ring.IsBuffHeadCorrect(0xBB00AA11u, 20));
    EXPECT_FALSE(ring.IsBuffHeadCorrect(0xBB00AA12u, 20));
    EXPECT_EQ(ring.Count(), 1);  // not taken
    // Taken by a reader that found the ring filled: the ring is empty again, and the slot after it
    // (an older frame with the header) is no next frame.
    ASSERT_FALSE(Read(ring, kWords, 20).empty());
    ASSERT_EQ(ring.InsertBuff(f.data(), kWords * 2, 0, 0, 0, 0, 0, 0), 0);
    WaitIdle(ring);
    ASSERT_FALSE(Read(ring, kWords, 20).empty());
    EXPECT_FALSE(ring.IsBuffHeadCorrect(0xBB00AA11u, 20));
}

TEST_F(CirBufTest, StopThenDestroyAndDestroyWhileCopying) {
    {
        CirBuf ring(kWords * 2);
        auto f = MakeFrame(kWords, 1);
        ASSERT_EQ(Offer(ring, f), 0);
        ring.StopInstBufThr();
        EXPECT_TRUE(log_.Contains("[CirBuf::StopInstBufThr]: >> wait InsertBufThr exit\n"));
        EXPECT_TRUE(log_.Contains("[CirBuf::StopInstBufThr]: << wait InsertBufThr exit\n"));
        // A stopped copy thread is started again by the next frame.
        auto g = MakeFrame(kWords, 2);
        EXPECT_EQ(Offer(ring, g), 0);
        EXPECT_EQ(Read(ring, kWords), f);
        EXPECT_EQ(Read(ring, kWords), g);
    }
    {
        // The destructor waits for the copy thread, even in the middle of a copy.
        std::vector<uint16_t> f(1 << 20, 1);
        auto ring = std::make_unique<CirBuf>(static_cast<int>(f.size() * 2));
        ring->InsertBuff(f.data(), static_cast<uint32_t>(f.size() * 2), 0, 0, 0, 0, 0, 0);
        ring.reset();
    }
}

// ---- concurrency ----------------------------------------------------------------------------

TEST(CirBufConcurrency, FastProducerSlowReaderGetsWholeFramesInOrder) {
    kyrtest::ScopedTimeScale scale(50);
    const int n = 4096;
    const int frames = 400;
    CirBuf ring(n * 2);
    std::atomic<bool> done{false};
    std::atomic<int> accepted{0};

    std::thread producer([&] {
        std::vector<uint16_t> buf[2] = {std::vector<uint16_t>(n), std::vector<uint16_t>(n)};
        for (int c = 1; c <= frames; ++c) {
            auto& b = buf[c % 2];
            // The ring may still read the last accepted transfer; never write under it.
            while (ring.IsCopyBusy()) std::this_thread::yield();
            b = MakeFrame(n, static_cast<uint16_t>(c));
            const int r = ring.InsertBuff(b.data(), n * 2, kHead, 0, kTail, n - 1, 1, n - 2, true);
            if (r == 0) accepted.fetch_add(1);
            if (c % 16 == 0) std::this_thread::yield();
        }
        // The buffers go away with this thread: not before the copy thread has let go of them.
        while (ring.IsCopyBusy()) std::this_thread::yield();
        done.store(true);
    });

    int read = 0, last = 0;
    std::vector<uint16_t> out(n);
    for (;;) {
        const bool finished = done.load();
        if (!ring.ReadBuff(reinterpret_cast<uint8_t*>(out.data()), n * 2, 20)) {
            if (finished) break;
            continue;
        }
        ++read;
        const int c = out[1];
        ASSERT_GT(c, last) << "frames out of order";
        last = c;
        ASSERT_EQ(out, MakeFrame(n, static_cast<uint16_t>(c))) << "frame " << c << " not whole";
        if (read % 3 == 0) plat::Sleep(1);  // a slow reader
    }
    producer.join();
    // Drain whatever the last copy stored after the producer finished.
    while (ring.ReadBuff(reinterpret_cast<uint8_t*>(out.data()), n * 2, 20)) ++read;
    EXPECT_EQ(read, accepted.load());
    EXPECT_GT(accepted.load(), 1);
}

// Origin moves while frames flow in and are read: a reader never gets a frame made before a move
// that came before its read began (each frame carries the tick it was made after).
TEST(CirBufConcurrency, OriginMovesWhileFramesFlow) {
    kyrtest::ScopedTimeScale scale(50);
    const int n = 256;
    CirBuf ring(n * 2);
    std::atomic<int> dropped{0};
    ring.CountDropsInto(&dropped);
    std::atomic<uint64_t> moved{0};
    std::atomic<bool> stop{false};
    std::atomic<int> stale{0}, read{0};
    std::thread reader([&] {
        std::vector<uint16_t> out(n);
        while (!stop.load()) {
            const uint64_t before = moved.load();
            if (!ring.ReadBuff(reinterpret_cast<uint8_t*>(out.data()), n * 2, 5))
                continue;
            ++read;
            uint64_t made = 0;
            std::memcpy(&made, &out[2], sizeof made);
            if (made <= before)
                ++stale;
        }
    });
    std::thread mover([&] {
        for (int m = 0; m < 200 && !stop.load(); ++m) {
            plat::Sleep(1);
            const uint64_t now = plat::GetTickCountUs();
            ring.NewOrigin(now);
            moved.store(now);
        }
    });
    std::vector<uint16_t> buf[2] = {MakeFrame(n, 1), MakeFrame(n, 2)};
    for (int c = 0; c < 3000; ++c) {
        while (ring.IsCopyBusy()) std::this_thread::yield();
        std::vector<uint16_t>& f = buf[c % 2];
        f = MakeFrame(n, static_cast<uint16_t>(c));
        const uint64_t made = plat::GetTickCountUs();
        std::memcpy(&f[2], &made, sizeof made);
        ring.InsertBuff(f.data(), n * 2, kHead, 0, kTail, n - 1, 1, n - 2, false, 0, made);
    }
    stop.store(true);
    mover.join();
    reader.join();
    EXPECT_EQ(stale.load(), 0) << "of " << read.load() << " frames read";
    ring.StopInstBufThr();
}

TEST(CirBufConcurrency, ResetAndStopWhileFramesFlow) {
    kyrtest::ScopedTimeScale scale(50);
    const int n = 1024;
    auto ring = std::make_unique<CirBuf>(n * 2);
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        std::vector<uint8_t> out(n * 2);
        while (!stop.load()) ring->ReadBuff(out.data(), out.size(), 5);
    });
    std::vector<uint16_t> buf[2] = {MakeFrame(n, 1), MakeFrame(n, 2)};
    for (int c = 0; c < 300; ++c) {
        while (ring->IsCopyBusy()) std::this_thread::yield();
        ring->InsertBuff(buf[c % 2].data(), n * 2, kHead, 0, kTail, n - 1, 1, n - 2);
        if (c % 50 == 0) ring->ResetCirBuff();
    }
    stop.store(true);
    reader.join();
    ring->StopInstBufThr();
    ring.reset();
}

// A frame the copy thread still holds when the ring is emptied is not stored after the reset: a
// new run would read it as its own.
TEST(CirBufConcurrency, AFrameOnItsWayInAtAResetIsNotStored) {
    kyrtest::ScopedTimeScale scale(50);
    const int n = 1024;
    CirBuf ring(n * 2);
    auto f = MakeFrame(n, 7);
    int stored = 0;
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(ring.InsertBuff(f.data(), n * 2, kHead, 0, kTail, n - 1, 1, n - 2), 0);
        ring.ResetCirBuff();  // mostly before the copy thread has stored it
        WaitIdle(ring);
        stored += ring.Count();
        ring.ResetCirBuff();
    }
    EXPECT_EQ(stored, 0) << "frames offered before a reset were found in the ring after it";
}

}  // namespace

namespace {

// A read without a time-out on a thread of its own, `meanwhile` run once it has begun; returns
// whether it got a frame, or -1 when it has not returned within 20 s of real time (the ring's
// readers are then shut out to end it).
int ReadForeverBounded(CirBuf& ring, std::vector<uint16_t>* out,
                       const std::function<void()>& meanwhile = {}) {
    std::atomic<int> got{-1};
    std::thread reader([&] {
        got = ring.ReadBuff(reinterpret_cast<uint8_t*>(out->data()), out->size() * 2,
                            plat::kInfinite)
                  ? 1
                  : 0;
    });
    if (meanwhile)
        meanwhile();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (got.load() < 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const int result = got.load();
    if (result < 0)
        ring.WakeReaders(true);
    reader.join();
    return result;
}

}  // namespace

// Once nothing feeds the ring, a read without a time-out does not wait on it empty: a waiting one
// is woken, a later one returns at once; a frame the copy thread still held when the feed ended is
// read all the same. A read with a time-out keeps it; a new feed lets readers wait again.
TEST(CirBufConcurrency, WithoutFeedAReadWithoutTimeOutDoesNotWaitOnTheEmptyRing) {
    kyrtest::ScopedTimeScale scale(50);
    CirBuf ring(kWords * 2);
    std::vector<uint16_t> out(kWords);
    // The reader is most likely in its wait by the end; either way it must return.
    EXPECT_EQ(ReadForeverBounded(ring, &out, [&] {
                  plat::Sleep(50);
                  ring.EndFeed();
              }),
              0)
        << "the end of the feed did not wake the reader";
    EXPECT_EQ(ReadForeverBounded(ring, &out), 0) << "a read after the feed's end";
    const uint32_t t0 = plat::GetTickCount();
    EXPECT_TRUE(Read(ring, kWords, 100).empty());
    EXPECT_GE(plat::TickDiff(plat::GetTickCount(), t0), 100u) << "a time-out cut short";

    // The last frame of a run, handed over just before its end.
    ring.BeginFeed();
    auto f = MakeFrame(kWords, 9);
    ASSERT_EQ(ring.InsertBuff(f.data(), kWords * 2, kHead, 0, kTail, kWords - 1, 1, kWords - 2), 0);
    ring.EndFeed();
    EXPECT_EQ(ReadForeverBounded(ring, &out), 1) << "the frame on its way was lost";
    EXPECT_EQ(out, f);
    WaitIdle(ring);

    // Fed again, a reader waits for the frame that comes.
    ring.BeginFeed();
    EXPECT_EQ(ReadForeverBounded(ring, &out, [&] {
                  plat::Sleep(20);
                  ring.InsertBuff(f.data(), kWords * 2, kHead, 0, kTail, kWords - 1, 1, kWords - 2);
              }),
              1);
    WaitIdle(ring);
}
