// The 32-bit header that begins every frame of the USB 2.0 cameras, and its two checks: the
// capture thread's on a pass's frame, and the image road's on a frame taken from the ring.
#pragma once

#include <cstdint>

class CirBuf;

namespace kyr {
struct PassFrame;
}

namespace kyr::image {

// The header (bytes 11 AA 00 BB).
inline constexpr uint32_t kFrameHeader = 0xBB00AA11;

// What a pass's frame is to a line whose frames begin with the header.
enum class HeaderVerdict : uint8_t {
    Good,        // whole, and begins with the header
    WrongHeader, // whole, with another first word
    NotWhole,    // the pass did not bring the whole frame
};
// The verdict on f; *head (when given) gets the frame's first word (0 for a frame below 4 bytes).
HeaderVerdict JudgeHeader(const PassFrame& f, uint32_t* head = nullptr);

// Whether a frame just taken from the ring may be delivered under FrameHead::Checked: it begins
// with the header and, in video below 100 ms of exposure (where frames with a wrong header are
// let into the ring), the ring's next frame begins with it too (waited for up to nextWaitMs, or
// until the ring's readers are woken after the reader's mark `since`, CirBuf::ReaderMark).
// `frame` holds at least 4 bytes.
bool HeaderTaken(CirBuf& ring, const uint8_t* frame, bool snap, uint64_t exposureUs,
                 uint64_t nextWaitMs, uint64_t since);

}  // namespace kyr::image
