// The shared image-output road: sizes per body, marker painting, dark subtraction, gamma, binning,
// flips and the output stage, always bounded by the caller's byte count.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "camera/core/object/CirBuf.h"
#include "camera/core/pixels/ImgProc.h"
#include "core2_formats.h"
#include "core2_model.h"
#include "support/fixtures.h"

namespace {

using core2test::BodyModel;
using core2test::PatternFrame;
using kyr::image::PlanFor;

// Checks GetImage without a device by comparing its output, byte for byte in most cases, with
// bytes worked out in the test. A typical case builds a BodyModel, sets the geometry with Format,
// puts a frame of sensor-side size into the ring with Feed, then calls GetImage. Format comes
// before Feed because the frame's length follows from size, bin and output type, and Feed returns
// only once the frame is stored. The plan table is tested on its own, and the last test lets two
// readers compete for one ring while a third thread fills it.
constexpr const char* kCls = "CCameraSRuvoVyr";

class GetImageRoad : public ::testing::Test {
protected:
    std::unique_ptr<BodyModel> Make(ImageBody body, int maxW = 24, int maxH = 16,
                                    bool colour = true) {
        auto m = std::make_unique<BodyModel>(kCls, maxW, maxH, colour);
        m->body = body;
        return m;
    }
    // Fixture members outlive the models, which are locals of the test bodies, so the temporary
    // settings and the faster clock stay in force until a model is destroyed.
    kyrtest::TempSettingsDir settings;
    kyrtest::ScopedTimeScale scale{20.0};
};

TEST(GetImagePlans, SensorSideSizeAndSoftwareBinPerBody) {
    struct Case {
        ImageBody body;
        int bin;
        bool hw;
        int factor;  // sensor-side frame = factor x (W x H)
        // Kept apart from factor because the two can differ: ColourAlwaysBin at bin 4 with hw
        // expects a 4x sensor frame but a software bin of 2.
        int soft;
    };
    const Case cases[] = {
        {ImageBody::Colour, 1, false, 1, 1},         {ImageBody::Colour, 2, false, 2, 2},
        {ImageBody::Colour, 2, true, 1, 1},          {ImageBody::Colour, 4, true, 1, 1},
        {ImageBody::Mono, 3, false, 3, 3},           {ImageBody::Mono, 3, true, 1, 1},
        {ImageBody::ColourHwBin4x2, 2, true, 1, 1},  {ImageBody::ColourHwBin4x2, 3, true, 1, 1},
        {ImageBody::ColourHwBin4x2, 4, true, 2, 2},  {ImageBody::ColourHwBin4x2, 4, false, 4, 4},
        {ImageBody::ColourNoHwTest, 2, false, 2, 2}, {ImageBody::ColourNoHwTest, 2, true, 1, 2},
        {ImageBody::ColourAlwaysBin, 1, true, 1, 1}, {ImageBody::ColourAlwaysBin, 2, true, 2, 2},
        {ImageBody::ColourAlwaysBin, 4, true, 4, 2}, {ImageBody::ColourAlwaysBin, 3, false, 3, 3},
        {ImageBody::ColourHwBin2And4, 2, true, 1, 1}, {ImageBody::ColourHwBin2And4, 4, true, 2, 2},
        {ImageBody::ColourHwBin2And4, 3, true, 3, 3}, {ImageBody::ColourHwBin2And4, 4, false, 4, 4},
        {ImageBody::MonoHwBin4x2, 3, true, 1, 1},    {ImageBody::MonoHwBin4x2, 4, true, 2, 2},
        {ImageBody::MonoHwBin4x2, 3, false, 3, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << static_cast<int>(c.body) << " bin " << c.bin << " hw " << c.hw);
        // Width and height differ so that swapping them would show. ColourHwBin4x2 at bin 4 with
        // hw, for example, must give a 20 x 12 sensor frame and a software bin of 2.
        const kyr::image::ImagePlan p = PlanFor(c.body, 10, 6, c.bin, c.hw);
        EXPECT_EQ(p.sensorW, 10 * c.factor);
        EXPECT_EQ(p.sensorH, 6 * c.factor);
        EXPECT_EQ(p.softBin, c.soft);
        // A colour mosaic repeats every two rows, so the nearest row with the same colours is two
        // away; a mono frame can use the next row.
        const bool mono = c.body == ImageBody::Mono || c.body == ImageBody::MonoHwBin4x2;
        EXPECT_EQ(p.markerRows, mono ? 1 : 2);
        EXPECT_EQ(p.monoOutput, mono);
    }
}

TEST_F(GetImageRoad, Raw8PaintsMarkersFromTheSameColourNearby) {
    for (ImageBody body : {ImageBody::Colour, ImageBody::Mono}) {
        auto m = Make(body);
        m->Format(24, 16, 1, 0);
        const auto frame = PatternFrame(24 * 16);
        m->Feed(frame);
        std::vector<uint8_t> out(24 * 16);
        ASSERT_TRUE(m->GetImage(out.data(), static_cast<int>(out.size()), 1000));
        // Distance in bytes to the replacement pixels: one row of 24 for mono, two rows for
        // colour. For colour, bytes 0-3 come from 48-51 and bytes 380-383 from 332-335.
        const size_t d = body == ImageBody::Mono ? 24 : 48;
        std::vector<uint8_t> want = frame;
        std::memcpy(want.data(), frame.data() + d, 4);
        std::memcpy(want.data() + want.size() - 4, frame.data() + frame.size() - 4 - d, 4);
        EXPECT_EQ(out, want);
    }
}

TEST_F(GetImageRoad, Raw16PaintsMarkersTwoRowsOfWordsAway) {
    auto m = Make(ImageBody::Colour);
    m->Format(24, 16, 1, 4);
    const auto frame = PatternFrame(24 * 16 * 2);
    m->Feed(frame);
    std::vector<uint8_t> out(frame.size());
    ASSERT_TRUE(m->GetImage(out.data(), static_cast<int>(out.size()), 1000));
    // A row is 24 x 2 = 48 bytes, so two rows are 96 bytes, written here as 4 x 24. The marker is
    // still 4 bytes long, which is only two pixels at this depth.
    EXPECT_EQ(0, std::memcmp(out.data(), frame.data() + 4 * 24, 4));
    EXPECT_EQ(0, std::memcmp(out.data() + 4, frame.data() + 4, out.size() - 8));
    EXPECT_EQ(0, std::memcmp(out.data() + out.size() - 4, frame.data() + frame.size() - 4 - 96, 4));
}

// Every body, output type and bin: with exactly the image's bytes the output fits and the bytes
// after it stay untouched; one byte less and nothing is written and no frame is taken.
TEST_F(GetImageRoad, OutputNeverPassesTheCallersByteCount) {
    const ImageBody bodies[] = {ImageBody::Colour, ImageBody::Mono, ImageBody::ColourHwBin4x2,
                                ImageBody::ColourNoHwTest, ImageBody::ColourAlwaysBin,
                                ImageBody::ColourHwBin2And4};
    struct Type {
        int internal;
        bool raw;
        int bpp;
    };
    const Type types[] = {{0, true, 1}, {0, false, 1}, {1, false, 3}, {4, true, 2}};
    for (ImageBody body : bodies) {
        auto m = Make(body, 32, 24);
        for (const Type& t : types) {
            for (int bin : {1, 2}) {
                SCOPED_TRACE(testing::Message()
                             << "body " << static_cast<int>(body) << " type " << t.internal
                             << " raw " << t.raw << " bin " << bin);
                // Bin 1 gives 30 x 22 and bin 2 gives 14 x 10, both smaller than the model's
                // sensor allows.
                const int w = 32 / bin - 2, h = 24 / bin - 2;  // odd-free but not the full size
                m->Format(w, h, bin, t.internal, t.raw);
                const size_t need = static_cast<size_t>(w) * h * t.bpp;
                // Format leaves hardware bin off, so the frame is bin times larger each way: 28 x
                // 20 = 560 bytes for a 14 x 10 image at bin 2. Only type 4 doubles that; the
                // three-byte output is still made from one byte per sensor pixel.
                const size_t frameBytes =
                    static_cast<size_t>(w * bin) * (h * bin) * (t.internal == 4 ? 2 : 1);
                m->Feed(PatternFrame(frameBytes, static_cast<uint32_t>(bin)));
                // The 64 extra bytes are a guard zone, and the fill value makes a stray write
                // visible.
                std::vector<uint8_t> buf(need + 64, 0xA5);
                // The short call goes first so that the same frame can then serve the exact-size
                // call, which proves that the refusal left it in the ring.
                EXPECT_FALSE(m->GetImage(buf.data(), static_cast<int>(need - 1), 1000));
                EXPECT_EQ(buf, std::vector<uint8_t>(need + 64, 0xA5));
                EXPECT_EQ(m->pCirBuf->Count(), 1) << "a refused call took the frame";
                ASSERT_TRUE(m->GetImage(buf.data(), static_cast<int>(need), 1000));
                for (size_t i = need; i < buf.size(); ++i)
                    ASSERT_EQ(buf[i], 0xA5) << i;
                EXPECT_EQ(m->pCirBuf->Count(), 0);
            }
        }
    }
}

TEST_F(GetImageRoad, SettingsLargerThanTheWorkFrameAreRefused) {
    auto m = Make(ImageBody::Colour, 16, 8);
    // Written straight to the fields because Format asserts that SetResolution accepts the size.
    // The buffer holds all 64 x 64 bytes, so the caller's byte count is not what is too small.
    m->iWidth = 64;  // a window the sensor does not have
    m->iHeight = 64;
    std::vector<uint8_t> buf(64 * 64, 0xA5);
    EXPECT_FALSE(m->GetImage(buf.data(), static_cast<int>(buf.size()), 0));
    EXPECT_EQ(buf, std::vector<uint8_t>(64 * 64, 0xA5));
}

TEST_F(GetImageRoad, ExpiredWaitLeavesTheBufferAlone) {
    auto m = Make(ImageBody::Colour);
    m->Format(24, 16, 1, 0);
    std::vector<uint8_t> buf(24 * 16, 0x5C);
    // Nothing was fed, so the ring stays empty for the whole 20 ms wait.
    EXPECT_FALSE(m->GetImage(buf.data(), static_cast<int>(buf.size()), 20));
    EXPECT_EQ(buf, std::vector<uint8_t>(24 * 16, 0x5C));
}

TEST_F(GetImageRoad, MonoRgb24WritesEachPixelThreeTimes) {
    auto m = Make(ImageBody::Mono, 24, 16, false);
    m->Format(24, 16, 1, 1, false);
    const auto frame = PatternFrame(24 * 16);
    m->Feed(frame);
    std::vector<uint8_t> out(24 * 16 * 3);
    ASSERT_TRUE(m->GetImage(out.data(), static_cast<int>(out.size()), 1000));
    // The first and last four pixels are skipped because marker painting replaces them before the
    // expansion to three bytes; pixels 4 to 379 are compared.
    for (size_t i = 4; i + 4 < frame.size(); ++i) {
        ASSERT_EQ(out[3 * i], frame[i]);
        ASSERT_EQ(out[3 * i + 1], frame[i]);
        ASSERT_EQ(out[3 * i + 2], frame[i]);
    }
}

// The whole road in its order (markers, gamma, software bin, flips, colour) against the image
// routines applied step by step.
TEST_F(GetImageRoad, ColourRoadAppliesGammaBinFlipAndInterpolationInOrder) {
    auto m = Make(ImageBody::Colour, 32, 24);
    m->Format(16, 12, 2, 1, false);
    ASSERT_TRUE(m->SetGamma(80));
    m->SetFlip(true, true);
    const auto frame = PatternFrame(32 * 24, 9);
    m->Feed(frame);
    std::vector<uint8_t> out(16 * 12 * 3);
    ASSERT_TRUE(m->GetImage(out.data(), static_cast<int>(out.size()), 1000));

    std::vector<uint8_t> work(32 * 24 * 2, 0);
    std::memcpy(work.data(), frame.data(), frame.size());
    // Two rows of 32 pixels are 64 bytes, hence the offset of 64 here and of 4 + 64 = 68 from the
    // end below.
    std::memcpy(work.data(), frame.data() + 64, 4);
    std::memcpy(work.data() + frame.size() - 4, frame.data() + frame.size() - 68, 4);
    // Gamma runs after the painting, so the replaced bytes pass through the table too. The model's
    // own table is used, so this test does not check the curve itself.
    for (size_t i = 0; i < frame.size(); ++i)
        work[i] = m->GammaLUT8[work[i]];
    ASSERT_TRUE(ImgProc::SoftBinBayer(work.data(), work.size(), 16, 12, 2, false));
    ASSERT_TRUE(ImgProc::Flip(work.data(), work.size(), 16, 12, false, true, true));
    // A separate ImgProc keeps the reference free of state left in the model; only the Bayer
    // pattern is carried over.
    ImgProc ref;
    ref.SetBayerPattern(m->iBayerPattern);
    std::vector<uint8_t> want(out.size());
    // Flipping a mosaic of even size moves its colours: a sample at column 0, row 0 lands at
    // column 15, row 11. The flips are therefore passed to Debayer as well.
    ASSERT_TRUE(ref.Debayer(work.data(), work.size(), want.data(), want.size(), 16, 12,
                            ImgProc::kBGR24, true, true));
    EXPECT_EQ(out, want);
}

TEST_F(GetImageRoad, DarkFrameIsSubtractedFromEightBitFramesOnly) {
    auto m = Make(ImageBody::Colour, 8, 4);
    core2test::BmpSpec spec{8, 4};
    std::vector<uint8_t> bmp = core2test::MakeBmp(spec);
    // The pixels are the last 32 bytes of the file; rows of 8 bytes need no padding, as BMP rows
    // are multiples of 4.
    const size_t data = bmp.size() - 8 * 4;
    std::fill(bmp.begin() + static_cast<long>(data), bmp.end(), 10);  // a dark frame of 10
    core2test::TempPath file(bmp);
    ASSERT_EQ(m->LoadBMPFromFile(file.Path().c_str()), 1);

    m->Format(8, 4, 1, 0);
    // A value below the dark level shows the clamp: 8 - 10 stops at 0 and adding the average gives
    // 10, whereas without the clamp the result would be 8 again.
    m->Feed(std::vector<uint8_t>(32, 8));
    std::vector<uint8_t> out(32);
    ASSERT_TRUE(m->GetImage(out.data(), 32, 1000));
    EXPECT_EQ(out, std::vector<uint8_t>(32, 10)) << "0 + average 10";

    m->Format(8, 4, 1, 4);
    const auto frame16 = PatternFrame(64, 3);
    m->Feed(frame16);
    std::vector<uint8_t> out16(64);
    ASSERT_TRUE(m->GetImage(out16.data(), 64, 1000));
    // Only the middle 56 of 64 bytes are compared, since the markers at both ends are painted
    // over. They must equal the input although the dark frame is still loaded.
    EXPECT_EQ(0, std::memcmp(out16.data() + 4, frame16.data() + 4, 56));
}

// Two image operations of one camera at once (a video read and a single exposure's fetch are
// calls of different groups): each gets whole frames, never one the other overwrote in the work
// frame while it was being processed.
TEST(GetImageConcurrency, TwoReadersEachGetWholeFrames) {
    kyrtest::TempSettingsDir settings;
    kyrtest::ScopedTimeScale scale{20.0};
    auto m = std::make_unique<BodyModel>(kCls, 24, 16, true);
    m->Format(24, 16, 1, 0);
    constexpr int kFrames = 300;
    std::atomic<bool> fed{false};
    std::thread feeder([&] {
        // InsertBuff returns before the copy is finished, so a buffer must stay alive and
        // unchanged while IsCopyBusy reports true.
        std::vector<uint16_t> bufs[2] = {std::vector<uint16_t>(24 * 16 / 2),
                                         std::vector<uint16_t>(24 * 16 / 2)};
        for (int k = 1; k <= kFrames; ++k) {
            std::vector<uint16_t>& b = bufs[k % 2];
            // Waits for the previous copy to end and for fewer than two stored frames. This is the
            // only producer, so once the copy is done the count can only fall before the insert.
            while (m->pCirBuf->IsCopyBusy() || m->pCirBuf->Count() == 2)
                std::this_thread::yield();
            // Neighbouring frames differ in value, so bytes mixed from two of them are noticed.
            // Marker painting copies the same value and keeps a frame uniform.
            std::memset(b.data(), k & 0xFF, b.size() * 2);  // a frame of one value
            m->pCirBuf->InsertBuff(b.data(), 24 * 16, 0, 0, 0, 0, 0, 0);
        }
        while (m->pCirBuf->IsCopyBusy())  // the buffers go with this thread
            std::this_thread::yield();
        // Set only after the last copy has ended, so a reader that sees it and then finds the ring
        // empty knows that no frame is still to come.
        fed = true;
    });
    std::atomic<int> torn{0}, got{0};
    auto reader = [&] {
        std::vector<uint8_t> out(24 * 16);
        while (!fed.load() || m->pCirBuf->Count() > 0) {
            // A failed call is normal here: the wait may run out, or the other reader may have
            // taken the frame. The loop condition then decides whether to go on.
            if (!m->GetImage(out.data(), static_cast<int>(out.size()), 20))
                continue;
            ++got;
            if (std::count(out.begin(), out.end(), out[0]) != static_cast<long>(out.size()))
                ++torn;
        }
    };
    std::thread a(reader), b(reader);
    feeder.join();
    a.join();
    b.join();
    // Without this check the test would pass even if no frame was ever read. The exact number is
    // not demanded.
    EXPECT_GT(got.load(), 0);
    EXPECT_EQ(torn.load(), 0);
}

}  // namespace
