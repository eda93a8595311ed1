// A test model whose GetImage is one of the shared image-output bodies, with a small sensor, and
// helpers to put frames into its ring.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "TestModel.h"
#include "camera/core/object/CirBuf.h"
#include "camera/core/imaging/ImageOutput.h"
#include "platform/os/clock.h"

namespace core2test {

class BodyModel : public TestModel {
public:
    // A camera of class cls (its identity and interface) with a maxW x maxH sensor, initialised.
    BodyModel(const char* cls, int maxW, int maxH, bool colour = true)
        : TestModel(cls, Options{colour, true, false}) {
        iMaxWidth = maxW;
        iMaxHeight = maxH;
        iWidth = maxW;
        iHeight = maxH;
        iBitDepth = 12;
        InitCamera();
    }
    bool GetImage(unsigned char* buf, int bytes, int waitMs) override {
        return GetImageShared(body, buf, bytes, waitMs);
    }
    // Output format without a device: size, bin, internal type (0, 1, 4) and raw flag.
    void Format(int w, int h, int bin, int type, bool raw = true, bool hw = false) {
        bHardwareBin = hw;
        bRawOutput = raw;
        ASSERT_TRUE(SetResolution(w, h, bin, type));
    }
    // Offers a frame to the ring without marker checks and waits until it is stored.
    void Feed(const std::vector<uint8_t>& frame) {
        feedBuf.assign((frame.size() + 1) / 2, 0);
        std::memcpy(feedBuf.data(), frame.data(), frame.size());
        const int before = pCirBuf->Count();
        ASSERT_EQ(pCirBuf->InsertBuff(feedBuf.data(), static_cast<uint32_t>(frame.size()), 0, 0, 0,
                                      0, 0, 0),
                  CirBuf::kAccepted);
        // The copy thread normally takes microseconds; the bound (real time, whatever the clock
        // scale) only ends a hung test on a loaded machine.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while ((pCirBuf->Count() == before || pCirBuf->IsCopyBusy()) &&
               std::chrono::steady_clock::now() < end) {
            std::this_thread::yield();
        }
        ASSERT_EQ(pCirBuf->Count(), before + 1);
    }

    ImageBody body = ImageBody::Colour;
    std::vector<uint16_t> feedBuf;
};

// A frame of n bytes whose content tells the byte's place.
inline std::vector<uint8_t> PatternFrame(size_t n, uint32_t seed = 1) {
    std::vector<uint8_t> f(n);
    uint32_t x = seed;
    for (auto& b : f) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    return f;
}

}  // namespace core2test
