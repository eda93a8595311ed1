// The frame ring's marker checks on transfers of any words: the marker sets the capture roads
// give it (the FPGA lines' head, counter and tail; the S and Mini line's head and tail; the
// USB 2.0 frame's none), and any marker positions a caller could give. Every frame a reader gets
// carries the markers of its set where the set puts them.
#include <chrono>
#include <deque>
#include <thread>
#include <vector>

#include "camera/core/capture/CaptureEngine.h"
#include "camera/core/object/CirBuf.h"
#include "fuzz_target.h"

namespace {

struct Markers {
    uint16_t head = 0;
    int headPos = 0;
    uint16_t tail = 0;
    int tailPos = 0;
    int count0 = 0;
    int count1 = 0;
    bool clear = false;
};

// As the capture engine offers a frame of n words (CaptureRun::Offer): head at word 0, tail at
// the last word, with a counter at word 1 and its copy before the tail.
Markers RoadMarkers(uint16_t head, uint16_t tail, bool counter, int n) {
    return Markers{head, 0, tail, n - 1, counter ? 1 : 0, counter ? n - 2 : 0, true};
}

struct Accepted {
    uint32_t bytes;
    Markers m;
    bool inPlace;  // not a joined frame: its counters agree too
};

// Waits (bounded) until the copy thread has let go of the transfer.
void WaitIdle(const CirBuf& ring) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ring.IsCopyBusy() && std::chrono::steady_clock::now() < end)
        std::this_thread::yield();
    FUZZ_CHECK(!ring.IsCopyBusy());
}

// A word of a transfer, from one input byte or three: mostly the markers and small values, so
// that heads, tails and counters meet often.
uint16_t Word(kyrfuzz::Input& in, const Markers& m) {
    const uint8_t b = in.Byte();
    switch (b & 7) {
        case 0: return m.head;
        case 1: return m.tail;
        case 2: return in.U16();
        default: return static_cast<uint16_t>(b >> 3);
    }
}

}  // namespace

KYR_FUZZ_TARGET(frame_ring) {
    kyrfuzz::Input in(data, size);
    const uint8_t road = in.Byte() % 4;
    const int words = 1 + in.Byte() % 64;
    const int slotBytes = words * 2 + (static_cast<int>(in.Byte() % 7) - 2) * 2;
    auto markersFor = [&](int n) -> Markers {
        switch (road) {
            case 0: return RoadMarkers(kyr::kHeadWord, kyr::kTailWord, true, n);  // FPGA lines
            case 1: return RoadMarkers(0xAA11, 0x11AA, false, n);                 // S and Mini
            case 2: return Markers{};  // the USB 2.0 frame: offered unchecked
            default: {
                Markers m;
                m.head = in.U16();
                m.headPos = static_cast<int8_t>(in.Byte());
                m.tail = in.U16();
                m.tailPos = static_cast<int8_t>(in.Byte());
                m.count0 = static_cast<int8_t>(in.Byte());
                m.count1 = static_cast<int8_t>(in.Byte());
                m.clear = in.Bit();
                return m;
            }
        }
    };

    CirBuf ring(slotBytes);
    std::deque<Accepted> held;  // the frames the ring holds, oldest first
    std::vector<uint16_t> transfer;
    int ops = 0;
    while (in.Left() > 0 && ++ops < 200) {
        const uint8_t op = in.Byte();
        switch (op % 8) {
            default: {  // a transfer (now and then of another length)
                const int n = op % 8 == 4 ? 1 + in.Byte() % 64 : words;
                const Markers m = markersFor(n);
                transfer.resize(static_cast<size_t>(n));
                for (uint16_t& w : transfer)
                    w = Word(in, m);
                const bool inPlace = m.head == 0 || (m.headPos >= 0 && m.headPos < n &&
                                                     transfer[static_cast<size_t>(m.headPos)] == m.head);
                const int r = ring.InsertBuff(transfer.data(), static_cast<uint32_t>(n * 2), m.head,
                                              m.headPos, m.tail, m.tailPos, m.count0, m.count1,
                                              m.clear);
                WaitIdle(ring);
                FUZZ_CHECK(r == CirBuf::kAccepted || r == CirBuf::kNotStored ||
                           r == CirBuf::kBadFrame);
                if (r == CirBuf::kAccepted)
                    held.push_back(Accepted{static_cast<uint32_t>(n * 2), m, inPlace});
                FUZZ_CHECK(held.size() <= 2 && ring.Count() == static_cast<int>(held.size()));
                break;
            }
            case 5: {  // the reader takes the oldest frame
                const uint32_t bytes = held.empty() ? static_cast<uint32_t>(words * 2)
                                                    : held.front().bytes;
                std::vector<uint16_t> frame(bytes / 2 + 1, 0xBEEF);
                const bool got = ring.ReadBuff(reinterpret_cast<uint8_t*>(frame.data()), bytes, 0);
                FUZZ_CHECK(got == !held.empty());
                FUZZ_CHECK(frame.back() == 0xBEEF);  // never more than asked for
                if (!got)
                    break;
                const Accepted a = held.front();
                held.pop_front();
                const Markers& m = a.m;
                if (m.head != 0)
                    FUZZ_CHECK(frame[static_cast<size_t>(m.headPos)] == m.head);
                if (m.head != 0 && m.tail != 0)
                    FUZZ_CHECK(frame[static_cast<size_t>(m.tailPos)] == m.tail);
                if (m.head != 0 && m.count0 != 0 && m.count1 != 0 && a.inPlace)
                    FUZZ_CHECK(frame[static_cast<size_t>(m.count0)] ==
                               frame[static_cast<size_t>(m.count1)]);
                break;
            }
            case 6:  // a restart empties the ring
                ring.ResetCirBuff();
                held.clear();
                break;
        }
    }
    ring.StopInstBufThr();  // as a camera stops its ring (the destructor's own wait is longer)
    return 0;
}
