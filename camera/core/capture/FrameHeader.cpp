/*
 * Both checks compare a frame's first word with kFrameHeader: one returns a verdict on a single
 * pass, the other may also wait on the ring for the following frame.
 */
#include "camera/core/capture/FrameHeader.h"

#include <algorithm>

#include "camera/core/capture/CaptureEngine.h"
#include "camera/core/object/CirBuf.h"
#include "camera/core/Logger.h"
#include "platform/os/clock.h"

namespace kyr::image {
namespace {

uint32_t HeadOf(const uint8_t* f) {
    // Each byte is widened before its shift, as 0xBB << 24 would overflow a signed int; 11 AA 00
    // BB gives 0xBB00AA11 on any host.
    return static_cast<uint32_t>(f[0]) | static_cast<uint32_t>(f[1]) << 8 |
           static_cast<uint32_t>(f[2]) << 16 | static_cast<uint32_t>(f[3]) << 24;
}

}  // namespace

HeaderVerdict JudgeHeader(const PassFrame& f, uint32_t* head) {
    const uint32_t first = f.data != nullptr && f.bytes >= 4 ? HeadOf(f.data) : 0;
    if (head != nullptr)
        *head = first;
    // Tested after *head is stored, so a partial frame still reports its first word.
    if (!f.Whole())
        return HeaderVerdict::NotWhole;
    return first == kFrameHeader ? HeaderVerdict::Good : HeaderVerdict::WrongHeader;
}

bool HeaderTaken(CirBuf& ring, const uint8_t* frame, bool snap, uint64_t exposureUs,
                 uint64_t nextWaitMs, uint64_t since) {
    if (HeadOf(frame) != kFrameHeader) {
        DebugPrintf("GetImage", "*buf head error*\n");
        return false;
    }
    if (snap || exposureUs > 99999)
        return true;
    // Capped before narrowing: a wait of 2^32 + 5 would otherwise wrap to 5.
    const uint32_t wait = static_cast<uint32_t>(std::min<uint64_t>(nextWaitMs, plat::kInfinite));
    if (!ring.IsBuffHeadCorrect(kFrameHeader, wait, since)) {
        DebugPrintf("GetImage", "*next buf head error*\n");
        return false;
    }
    return true;
}

}  // namespace kyr::image
