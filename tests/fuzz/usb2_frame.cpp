// The USB 2.0 frame's header on passes of any bytes, as the capture thread and the image road
// check it: a pass's frame judged (whole with the header, whole with another first word, not
// whole), the frames the line lets into the ring offered unchecked, and every frame the image
// road takes from the ring checked again (its header, and in video below 100 ms its successor's).
#include <chrono>
#include <cstring>
#include <deque>
#include <thread>
#include <vector>

#include "camera/core/capture/CaptureEngine.h"
#include "camera/core/object/CirBuf.h"
#include "camera/core/capture/FrameHeader.h"
#include "fuzz_target.h"

namespace {

namespace im = kyr::image;

uint32_t FirstWord(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void WaitIdle(const CirBuf& ring) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ring.IsCopyBusy() && std::chrono::steady_clock::now() < end)
        std::this_thread::yield();
    FUZZ_CHECK(!ring.IsCopyBusy());
}

}  // namespace

KYR_FUZZ_TARGET(usb2_frame) {
    kyrfuzz::Input in(data, size);
    const uint8_t flags = in.Byte();
    const bool loop = (flags & 1) != 0;        // the loop form lets wrong headers in
    const bool snap = (flags & 2) != 0;
    const bool offerBadInSnap = (flags & 4) != 0;
    const uint64_t exposureUs = (flags & 8) != 0 ? 150000 : 20000;
    const uint32_t bytes = 1 + in.Byte() % 48;  // a frame (small: the checks do not grow with it)

    CirBuf ring(static_cast<int>(bytes));
    std::deque<uint32_t> held;  // first words of the frames the ring holds (0: below 4 bytes)
    std::vector<uint8_t> pass(bytes + 4), work(bytes + 4);
    int ops = 0;
    while (in.Left() > 0 && ++ops < 200) {
        const uint8_t op = in.Byte();
        if ((op & 3) != 3) {
            // A pass: what the reads brought into the capture buffer.
            kyr::PassFrame f;
            f.data = pass.data();
            f.bytes = bytes;
            f.received = (op & 4) != 0 ? bytes : in.Byte() % (bytes + 2);
            f.lastOk = (op & 8) == 0;
            f.snap = snap;
            const bool header = (op & 16) != 0;
            for (uint32_t i = 0; i < bytes; ++i)
                pass[i] = in.Byte();
            if (header && bytes >= 4) {
                const uint32_t h = im::kFrameHeader;
                std::memcpy(pass.data(), &h, 4);
            }
            uint32_t head = 1;
            const im::HeaderVerdict v = im::JudgeHeader(f, &head);
            const uint32_t first = bytes >= 4 ? FirstWord(pass.data()) : 0;
            FUZZ_CHECK(head == first);
            const bool whole = f.lastOk && f.received == bytes;
            FUZZ_CHECK((v == im::HeaderVerdict::NotWhole) == !whole);
            FUZZ_CHECK((v == im::HeaderVerdict::Good) == (whole && first == im::kFrameHeader));
            const bool offered =
                v == im::HeaderVerdict::Good ||
                (v == im::HeaderVerdict::WrongHeader && loop && exposureUs < 100000 &&
                 (!snap || offerBadInSnap));
            if (offered) {
                const int r = ring.InsertBuff(reinterpret_cast<uint16_t*>(pass.data()), bytes, 0,
                                              0, 0, 0, 0, 0);
                WaitIdle(ring);
                if (bytes / 2 == 0) {
                    FUZZ_CHECK(r == CirBuf::kNotStored);  // no word to offer
                } else if (r == CirBuf::kAccepted) {
                    held.push_back(first);
                } else {
                    FUZZ_CHECK(r == CirBuf::kNotStored && held.size() == 2);
                }
            }
        } else {
            // The image road takes a frame.
            const uint64_t since = ring.ReaderMark();
            if (!ring.ReadBuff(work.data(), bytes, 0)) {
                FUZZ_CHECK(held.empty());
                continue;
            }
            FUZZ_CHECK(!held.empty());
            held.pop_front();
            if (bytes < 4)
                continue;  // the road's work frame is never below a header's size
            const bool taken = im::HeaderTaken(ring, work.data(), snap, exposureUs, 0, since);
            if (taken) {
                FUZZ_CHECK(FirstWord(work.data()) == im::kFrameHeader);
                if (!snap && exposureUs <= 99999)
                    FUZZ_CHECK(!held.empty() && held.front() == im::kFrameHeader);
            }
        }
    }
    ring.StopInstBufThr();  // as a camera stops its ring (the destructor's own wait is longer)
    return 0;
}
