// How a camera puts a 16-bit sample into the two bytes it sends, and the sample read back from
// them. The image road unpacks whole frames by it; the automatic exposure and white balance
// measure raw frames by it, so that a 16-bit frame measures as bright as its 8-bit twin whatever
// byte carries the high bits.
#pragma once

#include <cstdint>

namespace kyr {

enum class Packing16 : uint8_t {
    AsSent,       // little-endian words: the word is the value
    BigEndian,    // high byte first: the word is the value
    BigEndian10,  // high byte first, 10 bits left-aligned: the value is the word >> 6
    Split12,      // the high 8 bits of a 12-bit sample, then its low 4: the value left-aligned
};

// The sample of the two bytes at p, its top bit at bit 15 (a 10-bit sample too): its high byte
// is the 8-bit sample of the same pixel.
inline uint16_t Sample16(const uint8_t* p, Packing16 packing) {
    const uint16_t b0 = p[0], b1 = p[1];
    switch (packing) {
        case Packing16::AsSent:
            return static_cast<uint16_t>(b0 | b1 << 8);
        case Packing16::BigEndian:
        case Packing16::BigEndian10:
            return static_cast<uint16_t>(b0 << 8 | b1);
        case Packing16::Split12:
            return static_cast<uint16_t>((b0 << 4 | (b1 & 0x0F)) << 4);
    }
    return static_cast<uint16_t>(b0 | b1 << 8);
}

}  // namespace kyr
