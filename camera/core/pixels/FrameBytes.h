// Buffers of a camera's frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

// A zeroed buffer of n bytes for a frame, from calloc: a block of a frame's size comes from the
// kernel's zero pages, so neither memory nor time goes to the pages no frame fills (the full
// sensor's 16-bit size is reserved; an 8-bit or cropped frame touches a part of it).
struct FreeFrameBytes {
    void operator()(uint8_t* p) const noexcept { std::free(p); }
};
using CallocBytes = std::unique_ptr<uint8_t[], FreeFrameBytes>;
inline CallocBytes MakeFrameBytes(size_t n) {
    auto* p = static_cast<uint8_t*>(std::calloc(n > 0 ? n : 1, 1));
    if (p == nullptr)
        throw std::bad_alloc();
    return CallocBytes(p);
}
