// A fuzz target: one function of the input bytes, built two ways from the same source.
//
//   KYR_FUZZ_TARGET(name) { ... }   defines the target's body over `data` and `size`.
//
// In the fuzz build (KYR_FUZZ=ON, KYR_FUZZ_LIBFUZZER defined) it is the libFuzzer entry point of
// its own program. In every other build it is registered under its name with the replay tests
// (replay.cpp), which run it on each file of the target's corpus (corpus/<name>/) as the test
// FuzzReplay.<name>_<file>. A finding aborts (FUZZ_CHECK).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace kyrfuzz {

using Target = int (*)(const uint8_t* data, size_t size);

// Registers a target's replay tests, one per corpus file (static construction).
struct Register {
    Register(const char* name, Target target);
};

// Takes the input bytes in order; past the end every read gives zero.
class Input {
public:
    Input(const uint8_t* data, size_t size) : p_(data), n_(size) {}
    uint8_t Byte() { return pos_ < n_ ? p_[pos_++] : 0; }
    uint16_t U16() { return static_cast<uint16_t>(Byte() | Byte() << 8); }
    uint32_t U32() { return U16() | static_cast<uint32_t>(U16()) << 16; }
    bool Bit() { return (Byte() & 1) != 0; }
    size_t Left() const { return n_ - pos_; }
    // Up to n bytes from here (fewer at the end).
    const uint8_t* Take(size_t n, size_t* got) {
        *got = n < Left() ? n : Left();
        const uint8_t* at = p_ + pos_;
        pos_ += *got;
        return at;
    }

private:
    const uint8_t* p_;
    size_t n_;
    size_t pos_ = 0;
};

}  // namespace kyrfuzz

#define FUZZ_CHECK(cond)                                                                  \
    do {                                                                                  \
        if (!(cond)) {                                                                    \
            std::fprintf(stderr, "%s:%d: fuzz check failed: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                                 \
        }                                                                                 \
    } while (0)

#ifndef KYR_FUZZ_LIBFUZZER
#define KYR_FUZZ_TARGET(name)                                                   \
    static int FuzzTarget_##name(const uint8_t* data, size_t size);             \
    static const kyrfuzz::Register kRegister_##name(#name, &FuzzTarget_##name); \
    static int FuzzTarget_##name([[maybe_unused]] const uint8_t* data, [[maybe_unused]] size_t size)
#else
#define KYR_FUZZ_TARGET(name) \
    extern "C" int LLVMFuzzerTestOneInput([[maybe_unused]] const uint8_t* data, [[maybe_unused]] size_t size)
#endif
