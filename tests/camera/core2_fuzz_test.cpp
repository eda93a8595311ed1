// Many random and mutated inputs for the readers of outside data: the dark-frame BMP reader, the
// flash-block decoder and the C2 image walk. Every input lies in a heap buffer of exactly its
// size, so under AddressSanitizer any read or write outside it fails the run.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "camera/core/transport/C2Image.h"
#include "camera/core/pixels/DarkBmp.h"
#include "camera/core/transport/FirmwareImages.h"
#include "camera/core/transport/FlashBlock.h"
#include "core2_formats.h"

namespace {

// Changes a few bytes (more often near the start, where the headers are) and maybe the length.
std::vector<uint8_t> Mutate(std::vector<uint8_t> v, std::mt19937& rng, size_t hot) {
    // One to six edits are made. The loop also stops on an empty vector, where the remainder by
    // its size would divide by zero.
    const int edits = 1 + static_cast<int>(rng() % 6);
    for (int e = 0; e < edits && !v.empty(); ++e) {
        // Three edits in four stay within the first hot bytes; the rest, and edits of inputs no
        // longer than hot, may fall anywhere.
        const size_t span = (rng() % 4 != 0 && hot < v.size()) ? hot : v.size();
        const size_t at = rng() % span;
        switch (rng() % 4) {
            case 0:
                v[at] = static_cast<uint8_t>(rng());
                break;
            case 1:
                v[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
                break;
            case 2:
                v[at] = (rng() % 2) ? 0xFF : 0x00;
                break;
            default:
                v[at] = static_cast<uint8_t>(v[at] + 1);
                break;
        }
    }
    // One input in five gets a new length from 0 to its size plus 15. The added 16 also keeps the
    // divisor above zero for an empty vector.
    if (rng() % 5 == 0)
        v.resize(rng() % (v.size() + 16), static_cast<uint8_t>(rng()));
    return v;
}

TEST(Core2Fuzz, DarkBmpReaderNeverUsesBadFiles) {
    // The seed is fixed, so a failing input comes up again at the same step of the next run.
    std::mt19937 rng(12345);
    for (int i = 0; i < 6000; ++i) {
        const int w = 1 + static_cast<int>(rng() % 13), h = 1 + static_cast<int>(rng() % 9);
        core2test::BmpSpec spec{w, (rng() % 2) ? h : -h};
        std::vector<uint8_t> file = core2test::MakeBmp(spec);
        // Nine files in ten are mutated, mostly in the 54 header bytes. Each tenth is cut to at
        // most 79 bytes, which is too short for the headers or ends soon after them.
        if (i % 10 != 0)
            file = Mutate(std::move(file), rng, 54);
        else
            file.resize(rng() % 80);  // short or random junk
        // fmemopen needs a non-empty buffer; an empty file is an exact 0-byte heap block anyway.
        auto heap = std::make_unique<uint8_t[]>(file.size() + 1);
        std::copy(file.begin(), file.end(), heap.get());
        std::FILE* f = file.empty() ? std::tmpfile() : fmemopen(heap.get(), file.size(), "rb");
        ASSERT_NE(f, nullptr);
        std::vector<uint8_t> px;
        const kyr::bmp::ReadResult r = kyr::bmp::ReadDarkFrame(f, w, h, &px);
        // The stream reads straight from the heap buffer, so it is closed while the buffer still
        // exists, and before an assertion can leave the test.
        std::fclose(f);
        // A mutated file may still be valid, for instance when only a pixel changed, so both
        // outcomes are allowed. What must hold is that the output has w * h pixels or none.
        if (r.fault == kyr::bmp::Fault::None) {
            ASSERT_EQ(px.size(), static_cast<size_t>(w * h));
        } else {
            ASSERT_TRUE(px.empty());
        }
    }
}

TEST(Core2Fuzz, FlashTableDecoderStaysInBounds) {
    std::mt19937 rng(777);
    for (int i = 0; i < 20000; ++i) {
        const size_t blockBytes = rng() % 600;
        std::vector<uint8_t> src(blockBytes);
        // About a third of the bytes are zero, so roughly one pair in nine is a separator. Without
        // that the decoder would seldom get beyond the first run.
        for (auto& b : src)
            b = (rng() % 3 == 0) ? 0 : static_cast<uint8_t>(rng());
        // The size may be 0. A new array of no elements is valid and still leaves nothing that may
        // be read.
        auto block = std::make_unique<uint8_t[]>(blockBytes);
        std::copy(src.begin(), src.end(), block.get());
        const int n = static_cast<int>(rng() % 1200);
        auto bitmap = std::make_unique<uint8_t[]>(static_cast<size_t>(n));
        // One total in four is an arbitrary int, negative or far past the block; the others lie
        // near the real size.
        const int total =
            (rng() % 4 == 0) ? static_cast<int>(rng()) : static_cast<int>(rng() % 700);
        kyr::flash::DecodeOverflow of;
        // The result is ignored because random pairs may decode or overflow; the test is about the
        // memory touched.
        kyr::flash::DecodeTable(block.get(), blockBytes, total, bitmap.get(), n, &of);
    }
}

TEST(Core2Fuzz, FlashTablesRoundTripWhateverTheirContent) {
    std::mt19937 rng(99);
    for (int i = 0; i < 3000; ++i) {
        const int n = static_cast<int>(rng() % 3000);
        std::vector<uint8_t> bitmap(static_cast<size_t>(n), 0), block;
        const unsigned density = rng() % 100;
        for (auto& b : bitmap)
            if (rng() % 100 < density)
                b = static_cast<uint8_t>(rng());
        // Tables that code longer than themselves are refused and skipped. At 2999 bytes there are
        // 11 separators, which leaves room for 1484 nonzero bytes.
        if (!kyr::flash::EncodeBlock(bitmap.data(), n, true, &block))
            continue;
        ASSERT_LE(block.size(), static_cast<size_t>(n));
        std::vector<uint8_t> back(static_cast<size_t>(n));
        ASSERT_TRUE(kyr::flash::DecodeTable(block.data(), block.size(),
                                            kyr::flash::BlockTotal(block.data()), back.data(), n,
                                            nullptr));
        ASSERT_EQ(back, bitmap);
    }
}

TEST(Core2Fuzz, C2WalkNeverLeavesTheImage) {
    std::mt19937 rng(4242);
    const std::span<const uint8_t> seeds[] = {kyr::fw::kFirmwareLurpUlb, kyr::fw::kFirmwareGorbVyr};
    for (int i = 0; i < 20000; ++i) {
        const auto seed = seeds[i % 2];
        std::vector<uint8_t> img(seed.begin(), seed.end());
        // Each seventh input is pure noise of up to 63 bytes. Half of the non-empty ones get the
        // 0xC2 marker, so that the walk goes on past its first check.
        if (i % 7 == 0) {
            img.resize(rng() % 64);
            for (auto& b : img)
                b = static_cast<uint8_t>(rng());
            if (!img.empty() && rng() % 2)
                img[0] = 0xC2;
        } else {
            // Mutate record headers in particular: they sit at 8, 1035, 2062, 3089, 4116.
            const size_t hot = (rng() % 2) ? 12 : img.size();
            img = Mutate(std::move(img), rng, hot);
            // Either byte of a later record's length word is replaced. The size check is needed
            // because Mutate may have shortened the image.
            for (size_t h : {size_t{1035}, size_t{2062}, size_t{3089}, size_t{4116}})
                if (rng() % 8 == 0 && h + 1 < img.size())
                    img[h + rng() % 2] = uint8_t(rng());
        }
        auto heap = std::make_unique<uint8_t[]>(img.size());
        std::copy(img.begin(), img.end(), heap.get());
        std::vector<kyr::c2::Record> recs;
        const kyr::c2::Fault fault = kyr::c2::Walk(heap.get(), img.size(), &recs);
        if (fault != kyr::c2::Fault::None) {
            ASSERT_TRUE(recs.empty());
            continue;
        }
        // Records point into the image and hold no copy, so they can be checked against the buffer
        // and are valid only as long as it lives. The sum of address and length is taken in 32
        // bits so that it can't wrap at 64 KiB.
        for (const auto& r : recs) {
            ASSERT_GE(r.data, heap.get());
            ASSERT_LE(r.data + r.length, heap.get() + img.size());
            ASSERT_LE(uint32_t{r.address} + r.length, 0x10000u);
            ASSERT_LE(r.length, 1023);
        }
    }
}

}  // namespace
