// Image processing: the fast paths against the plain reference, and the invariants of the
// interpolation, binning, flips, gain tables and white-balance statistics.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>
#include <thread>
#include <tuple>
#include <vector>

#include "camera/core/pixels/ImgProc.h"
#include "imgproc_reference.h"

namespace {

// Length in bytes of the area behind each checked buffer; a write further past the end than this
// would go unnoticed by the guard.
constexpr size_t kGuard = 64;
// Also the initial content of the usable bytes, so a test can tell output that was never written.
constexpr uint8_t kGuardByte = 0xA5;

// A byte buffer of n usable bytes followed by a guard area that nothing may touch. The storage
// is made of 16-bit words so that 16-bit images are aligned.
class Guarded {
public:
    // The word count is rounded up, so the guard has at least kGuard bytes: n = 8 gives 36 words
    // and 64 guard bytes, n = 9 gives 37 words and 65.
    explicit Guarded(size_t n) : n_(n), words_((n + kGuard + 1) / 2) {
        std::memset(words_.data(), kGuardByte, words_.size() * 2);
    }
    uint8_t* data() { return reinterpret_cast<uint8_t*>(words_.data()); }
    uint16_t* words() { return words_.data(); }
    // Usable bytes only, without the guard. This is the length handed to the functions under test,
    // so a write beyond it breaks the contract and shows up in GuardIntact.
    size_t size() const { return n_; }
    // Scans from the first byte after the usable ones to the end of the storage, which includes
    // the spare byte of an odd size.
    bool GuardIntact() const {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(words_.data());
        for (size_t k = n_; k < words_.size() * 2; ++k)
            if (p[k] != kGuardByte) return false;
        return true;
    }

private:
    size_t n_;
    std::vector<uint16_t> words_;
};

// The same seed gives the same bytes on every run, so a failing case can be repeated from its
// trace.
std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

// Width and height. Up to 4x5 every cell touches the edge; 6x6 is the first size with an interior
// cell, at row 2, column 2. Odd sizes cover the unwritten last column and the repeated last row.
const std::vector<std::pair<int, int>> kSizes = {{2, 2}, {3, 3}, {4, 4}, {5, 4}, {4, 5},
                                                  {6, 6}, {7, 9}, {16, 8}, {37, 23}, {600, 7}};
// Each entry is {flipV, flipH}, in the order in which the functions take them.
constexpr bool kFlips[4][2] = {{false, false}, {true, false}, {false, true}, {true, true}};

// ---- fast paths against the reference --------------------------------------------------------

TEST(ImgProcFastPaths, DebayerMatchesReferenceForEveryPatternFlipAndSize) {
    for (int pattern = 0; pattern < 4; ++pattern) {
        for (const auto& fl : kFlips) {
            for (const auto& [w, h] : kSizes) {
                for (int kind = 0; kind < 2; ++kind) {
                    for (int wb = 0; wb < 2; ++wb) {
                        SCOPED_TRACE(testing::Message() << "pattern " << pattern << " flipV "
                                                        << fl[0] << " flipH " << fl[1] << " "
                                                        << w << "x" << h << " kind " << kind
                                                        << " wb " << wb);
                        // The seed leaves out flip, kind and white balance, so those variants of
                        // one pattern and size all convert the same source.
                        const auto src = RandomBytes(static_cast<size_t>(w) * h,
                                                     static_cast<uint32_t>(w * 131 + h + pattern));
                        const size_t outBytes = static_cast<size_t>(w) * h * (kind ? 3 : 1);
                        ImgProc ip;
                        ip.SetBayerPattern(pattern);
                        ref::Bayer rb(pattern);
                        if (wb) {
                            // The red gain above unity saturates from 160 upwards (160 * 80 / 50 =
                            // 256), while the blue gain below unity truncates, so both ends of the
                            // table rule are exercised.
                            ip.SetWBGain(80, 35);
                            rb.SetWBGain(80, 35);
                        }
                        Guarded out(outBytes);
                        // Filled with the same byte as the output buffer. The reference leaves the
                        // last column of an odd width alone, and the comparison covers it, so both
                        // sides must start out equal there.
                        std::vector<uint8_t> expect(outBytes + kGuard, kGuardByte);
                        ASSERT_TRUE(ip.Debayer(src.data(), src.size(), out.data(), out.size(), w,
                                               h, kind, fl[0], fl[1]));
                        rb.Debayer(src.data(), expect.data(), w, h, kind, fl[0], fl[1]);
                        ASSERT_EQ(0, std::memcmp(out.data(), expect.data(), outBytes));
                        ASSERT_TRUE(out.GuardIntact());
                    }
                }
            }
        }
    }
}

TEST(ImgProcFastPaths, DebayerWideFrameMatchesReference) {
    // Long rows run through several chunks of the row loop, at both column parities.
    for (int w : {1030, 1031}) {
        // Six rows make three rows of cells, of which only the middle one has interior cells.
        const int h = 6;
        const auto src = RandomBytes(static_cast<size_t>(w) * h, 7u + w);
        for (int kind = 0; kind < 2; ++kind) {
            ImgProc ip;
            ip.SetBayerPattern(3);
            ref::Bayer rb(3);
            // Both vectors start as zeros, so the column left unwritten at width 1031 compares
            // equal.
            std::vector<uint8_t> out(static_cast<size_t>(w) * h * (kind ? 3 : 1));
            std::vector<uint8_t> expect(out.size());
            ASSERT_TRUE(ip.Debayer(src.data(), src.size(), out.data(), out.size(), w, h, kind,
                                   false, true));
            rb.Debayer(src.data(), expect.data(), w, h, kind, false, true);
            EXPECT_EQ(out, expect) << "width " << w << " kind " << kind;
        }
    }
}

// Chooses the 8-bit or 16-bit function from the sample type. The buffer length is in bytes for
// both, while w and h are the size of the binned result, not of the input.
template <typename T>
bool SoftBinAny(uint8_t* buf, size_t bytes, int w, int h, int bin, bool bayer) {
    if (sizeof(T) == 1)
        return bayer ? SoftBinBayer8(buf, bytes, w, h, bin) : SoftBin8(buf, bytes, w, h, bin);
    return bayer ? SoftBinBayer16(buf, bytes, w, h, bin) : SoftBin16(buf, bytes, w, h, bin);
}

// Widths around the row loops' vector steps (up to 64 pixels; the mosaic-keeping bin-3 and
// bin-4 8-bit loops start at 39 and 33 pixels) and their tails, odd and even. 8-bit samples whose
// block sums lie around 255, so that some saturate and some do not, and samples of the full range,
// whose partial sums overflow a byte.
const std::vector<std::pair<int, int>> kBinSizes = {{1, 1},  {2, 2},  {3, 3},  {4, 6},
                                                    {5, 7},  {8, 3},  {33, 9}, {39, 3},
                                                    {40, 4}, {71, 3}, {97, 5}, {130, 4}};

// Runs every bin and size twice against the reference, first in a guarded buffer and then in the
// frame's own storage. The bayer flag selects the mosaic-keeping variant on both sides.
template <typename T>
void CheckBinning(bool bayer) {
    for (int bin : {2, 3, 4}) {
        // The smaller 8-bit range puts the typical block sum near 255: with bin 2, values below
        // 128 average about 63.5, so four of them add up to about 254. 16-bit results are means
        // and need only the full range.
        const std::vector<uint32_t> ranges = sizeof(T) == 1
                                                 ? std::vector<uint32_t>{512u / (bin * bin), 256u}
                                                 : std::vector<uint32_t>{65536u};
        for (const auto& [w, h] : kBinSizes) {
            for (const uint32_t range : ranges) {
                SCOPED_TRACE(testing::Message()
                             << "bin " << bin << " " << w << "x" << h << " values < " << range);
                // w and h describe the output, so the input has bin times as many samples in each
                // direction.
                const size_t inPixels = static_cast<size_t>(w) * h * bin * bin;
                std::mt19937 rng(static_cast<uint32_t>(bin * 1000 + w * 10 + h + range));
                std::vector<T> frame(inPixels);
                for (auto& v : frame)
                    v = static_cast<T>(rng() % range);
                // The reference works in place on this copy, which leaves input samples behind the
                // w*h results. The comparisons cover the whole frame, so the fast path must leave
                // that tail unchanged too.
                std::vector<T> expect(frame);
                if (bayer)
                    ref::SoftBinBayer(expect.data(), w, h, bin);
                else
                    ref::SoftBin(expect.data(), w, h, bin);
                // Followed by a guard that no write may touch; and then once more in a buffer of
                // exactly the frame, past which AddressSanitizer sees any read.
                Guarded buf(inPixels * sizeof(T));
                // The copy has to be made before the second run, which bins the frame itself and
                // destroys the input.
                std::memcpy(buf.data(), frame.data(), inPixels * sizeof(T));
                ASSERT_TRUE(SoftBinAny<T>(buf.data(), buf.size(), w, h, bin, bayer));
                ASSERT_EQ(0, std::memcmp(buf.data(), expect.data(), inPixels * sizeof(T)));
                ASSERT_TRUE(buf.GuardIntact());
                ASSERT_TRUE(SoftBinAny<T>(reinterpret_cast<uint8_t*>(frame.data()),
                                          inPixels * sizeof(T), w, h, bin, bayer));
                ASSERT_EQ(frame, expect);
            }
        }
    }
}

TEST(ImgProcFastPaths, SoftBinMatchesReference) {
    CheckBinning<uint8_t>(false);
    CheckBinning<uint16_t>(false);
}

TEST(ImgProcFastPaths, SoftBinBayerMatchesReference) {
    CheckBinning<uint8_t>(true);
    CheckBinning<uint16_t>(true);
}

// Flips a buffer through the functions for one sample size, compares it with the reference, then
// flips it again through ImgProc::Flip, which takes the sample size as a flag. The case without
// any flip must succeed too and leave the image as it was.
template <typename T>
void CheckFlips() {
    for (const auto& [w, h] : kSizes) {
        for (const auto& fl : kFlips) {
            SCOPED_TRACE(testing::Message() << w << "x" << h << " flipV " << fl[0] << " flipH "
                                            << fl[1]);
            std::mt19937 rng(static_cast<uint32_t>(w * 7 + h));
            std::vector<T> img(static_cast<size_t>(w) * h);
            for (auto& v : img) v = static_cast<T>(rng());
            Guarded buf(img.size() * sizeof(T));
            std::memcpy(buf.data(), img.data(), buf.size());
            const bool ok = sizeof(T) == 1 ? Flip8(buf.data(), buf.size(), w, h, fl[0], fl[1])
                                           : Flip16(buf.data(), buf.size(), w, h, fl[0], fl[1]);
            ASSERT_TRUE(ok);
            // Computed from img, since buf has already been flipped in place.
            const auto expect = ref::Flip(img, w, h, fl[0], fl[1]);
            ASSERT_EQ(0, std::memcmp(buf.data(), expect.data(), buf.size()));
            ASSERT_TRUE(buf.GuardIntact());
            // A flip undoes itself.
            ASSERT_TRUE(ImgProc::Flip(buf.data(), buf.size(), w, h, sizeof(T) == 2, fl[0], fl[1]));
            ASSERT_EQ(0, std::memcmp(buf.data(), img.data(), buf.size()));
        }
    }
}

TEST(ImgProcFastPaths, FlipsMatchReferenceAndUndoThemselves) {
    CheckFlips<uint8_t>();
    CheckFlips<uint16_t>();
}

TEST(ImgProcFastPaths, LookUpTablesMapEveryValue) {
    std::mt19937 rng(5);
    std::vector<uint8_t> lut8(256);
    for (auto& v : lut8) v = static_cast<uint8_t>(rng());
    // One entry for each possible 16-bit sample, so no index taken from the image can leave the
    // table.
    std::vector<uint16_t> lut16(65536);
    for (auto& v : lut16) v = static_cast<uint16_t>(rng());
    // Widths just below, at and above 64, and one pixel alone, so that both whole blocks of a row
    // and short remainders are mapped.
    for (int w : {1, 63, 64, 65, 300}) {
        const int h = 3;
        const size_t n = static_cast<size_t>(w) * h;
        // Stays untouched as the record of the input, because the table is applied in place to the
        // guarded copy.
        auto img8 = RandomBytes(n, static_cast<uint32_t>(w));
        Guarded b8(n);
        std::memcpy(b8.data(), img8.data(), n);
        ASSERT_TRUE(ImgProc::ApplyLUT8(b8.data(), b8.size(), lut8.data(), w, h));
        for (size_t k = 0; k < n; ++k) ASSERT_EQ(b8.data()[k], lut8[img8[k]]) << k;
        EXPECT_TRUE(b8.GuardIntact());

        Guarded b16(n * 2);
        for (size_t k = 0; k < n; ++k) b16.words()[k] = static_cast<uint16_t>(rng());
        // Taken before the call for the same reason: afterwards the original indices are gone from
        // the buffer.
        std::vector<uint16_t> before(b16.words(), b16.words() + n);
        ASSERT_TRUE(ImgProc::ApplyLUT16(b16.data(), b16.size(), lut16.data(), w, h));
        for (size_t k = 0; k < n; ++k) ASSERT_EQ(b16.words()[k], lut16[before[k]]) << k;
        EXPECT_TRUE(b16.GuardIntact());
    }
}

// ---- interpolation invariants ---------------------------------------------------------------

TEST(ImgProcDebayer, UniformGreyStaysGreyForEveryPatternAndFlip) {
    // Both dimensions are odd, so the repeated last row is checked as well as edge and interior
    // cells.
    const int w = 9, h = 7;
    for (int grey : {0, 37, 128, 255}) {
        std::vector<uint8_t> src(w * h, static_cast<uint8_t>(grey));
        for (int pattern = 0; pattern < 4; ++pattern) {
            for (const auto& fl : kFlips) {
                ImgProc ip;
                ip.SetBayerPattern(pattern);
                std::vector<uint8_t> bgr(w * h * 3), y8(w * h);
                ASSERT_TRUE(ip.Debayer(src.data(), src.size(), bgr.data(), bgr.size(), w, h,
                                       ImgProc::kBGR24, fl[0], fl[1]));
                ASSERT_TRUE(ip.Debayer(src.data(), src.size(), y8.data(), y8.size(), w, h,
                                       ImgProc::kY8, fl[0], fl[1]));
                // Averages of equal values are exact, so interpolation returns the grey itself and
                // luma follows directly: 128 * 0.859 = 109.95, truncated to 109.
                const uint8_t luma = ref::Luma(grey, grey, grey);
                for (int y = 0; y < h; ++y) {
                    for (int x = 0; x < w - 1; ++x) {  // the last column of an odd width stays
                        const size_t p = static_cast<size_t>(y) * w + x;
                        ASSERT_EQ(bgr[p * 3], grey);
                        ASSERT_EQ(bgr[p * 3 + 1], grey);
                        ASSERT_EQ(bgr[p * 3 + 2], grey);
                        ASSERT_EQ(y8[p], luma);
                    }
                }
            }
        }
    }
}

// The weights sum to 0.859 and no offset is added, so 255 becomes 219.045, truncated to 219, and
// black stays 0.
TEST(ImgProcDebayer, WhiteGives219AndBlackZero) {
    const int w = 8, h = 6;
    for (auto [value, expect] : {std::pair<int, int>{255, 219}, {0, 0}}) {
        // The output starts at 77, which is neither expected value, so a pixel left unwritten
        // fails. Both dimensions are even, so every pixel has to be written.
        std::vector<uint8_t> src(w * h, static_cast<uint8_t>(value)), y8(w * h, 77);
        ImgProc ip;
        ip.SetBayerPattern(1);
        ASSERT_TRUE(ip.Debayer(src.data(), src.size(), y8.data(), y8.size(), w, h, ImgProc::kY8,
                               false, false));
        for (uint8_t v : y8) ASSERT_EQ(v, expect);
    }
}

TEST(ImgProcDebayer, FlipPermutesTheMosaic) {
    ImgProc ip;
    ip.SetBayerPattern(0);  // R G / G B
    // The arguments are flipV and flipH. Mirroring columns swaps the colours within each row of
    // the cell and keeps them in their row.
    ip.AdjustPatternForFlip(false, true);
    // Reads as G R / B G: Gr at (0,0), R at (1,0), B at (0,1), Gb at (1,1).
    EXPECT_EQ(ip.SiteGr().x, 0);
    EXPECT_EQ(ip.SiteGr().y, 0);
    EXPECT_EQ(ip.SiteR().x, 1);
    EXPECT_EQ(ip.SiteR().y, 0);
    EXPECT_EQ(ip.SiteB().x, 0);
    EXPECT_EQ(ip.SiteB().y, 1);
    EXPECT_EQ(ip.SiteGb().x, 1);
    EXPECT_EQ(ip.SiteGb().y, 1);

    // A red-only mosaic (pattern 0: red at even row, even column) flipped horizontally comes out
    // red in the interior: the red sample lands on odd columns after the flip.
    const int w = 8, h = 8;
    // This is the mosaic as it looks after the flip, since Debayer is given flipped data and only
    // needs to know the flip to place its sites.
    std::vector<uint8_t> src(w * h, 0);
    for (int y = 0; y < h; y += 2)
        for (int x = 1; x < w; x += 2) src[y * w + x] = 200;
    std::vector<uint8_t> bgr(w * h * 3);
    ImgProc ip2;
    ip2.SetBayerPattern(0);
    ASSERT_TRUE(ip2.Debayer(src.data(), src.size(), bgr.data(), bgr.size(), w, h,
                            ImgProc::kBGR24, false, true));
    // Pixel (3, 3) is a green site in a blue row. Its red is the mean of the samples above and
    // below, (200 + 200) / 2 = 200, while its own green and the blue on either side are 0. With
    // the sites unflipped it would count as blue and get red 0 and green 100.
    const size_t p = (3 * w + 3) * 3;
    EXPECT_EQ(bgr[p], 0);
    EXPECT_EQ(bgr[p + 1], 0);
    EXPECT_EQ(bgr[p + 2], 200);
}

// Sites derived from the first pattern must not survive the second call: under pattern 0 red would
// be at (0, 0) and blue at (1, 1), the reverse of what is expected here.
TEST(ImgProcDebayer, ChangingPatternRecomputesTheSites) {
    ImgProc ip;
    ip.SetBayerPattern(0);
    ip.SetBayerPattern(1);  // B G / G R
    EXPECT_EQ(ip.SiteB().x, 0);
    EXPECT_EQ(ip.SiteB().y, 0);
    EXPECT_EQ(ip.SiteR().x, 1);
    EXPECT_EQ(ip.SiteR().y, 1);
}

// Five rows hold two full rows of cells, so row 4 must equal row 3 in all its bytes, for one byte
// per pixel and for three.
TEST(ImgProcDebayer, OddHeightRepeatsTheRowAbove) {
    const int w = 6, h = 5;
    const auto src = RandomBytes(w * h, 11);
    for (int kind = 0; kind < 2; ++kind) {
        const int bpp = kind ? 3 : 1;
        std::vector<uint8_t> out(w * h * bpp);
        ImgProc ip;
        ip.SetBayerPattern(2);
        ASSERT_TRUE(ip.Debayer(src.data(), src.size(), out.data(), out.size(), w, h, kind, false,
                               false));
        EXPECT_EQ(0, std::memcmp(&out[(h - 1) * w * bpp], &out[(h - 2) * w * bpp], w * bpp));
    }
}

TEST(ImgProcDebayer, RefusesWhatDoesNotFit) {
    const int w = 8, h = 6;
    std::vector<uint8_t> src(w * h, 50);
    Guarded out(w * h * 3);
    ImgProc ip;
    // Each case breaks one requirement and keeps the others valid: null source, source one byte
    // short, output one byte short, unknown kind, height 1, negative width.
    struct Case {
        const uint8_t* src;
        size_t srcBytes;
        size_t dstBytes;
        int w, h, kind;
    } cases[] = {
        {nullptr, src.size(), out.size(), w, h, 1},
        {src.data(), src.size() - 1, out.size(), w, h, 1},
        {src.data(), src.size(), out.size() - 1, w, h, 1},
        {src.data(), src.size(), out.size(), w, h, 2},
        {src.data(), src.size(), out.size(), w, 1, 1},
        {src.data(), src.size(), out.size(), -4, h, 1},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(ip.Debayer(c.src, c.srcBytes, out.data(), c.dstBytes, c.w, c.h, c.kind,
                                false, false));
    }
    // A refusal must come before any output: each byte still holds the initial fill.
    for (size_t k = 0; k < out.size(); ++k) ASSERT_EQ(out.data()[k], kGuardByte);
    EXPECT_TRUE(out.GuardIntact());
}

// ---- binning invariants --------------------------------------------------------------------

TEST(ImgProcBin, BlockBinningSaturatesIn8BitAndAveragesIn16Bit) {
    // A 2x2 block becomes one pixel. The 8-bit sum 400 saturates to 255, while the 16-bit result
    // is 400 / 4 = 100.
    std::vector<uint8_t> b8(4, 100);
    ASSERT_TRUE(ImgProc::SoftBin(b8.data(), b8.size(), 1, 1, 2, false));
    EXPECT_EQ(b8[0], 255);
    std::vector<uint16_t> b16(4, 100);
    ASSERT_TRUE(ImgProc::SoftBin(reinterpret_cast<uint8_t*>(b16.data()), 8, 1, 1, 2, true));
    EXPECT_EQ(b16[0], 100);
}

TEST(ImgProcBin, MosaicBinningKeepsPerSiteConstants) {
    // Each of the four sites carries its own constant; after binning every output pixel carries
    // the constant of its site (8-bit: bin^2 times it, saturated), inner and edge alike.
    const int site[4] = {10, 20, 30, 40};
    for (int bin : {2, 3, 4}) {
        // The sizes are those of the output. 6x4 has full edge cells; with 7x5 and 9x9 the last
        // row and column have only part of their samples inside the frame, so the division by the
        // number taken matters.
        for (auto [w, h] : {std::pair<int, int>{6, 4}, {7, 5}, {9, 9}}) {
            const int inW = w * bin, inH = h * bin;
            std::vector<uint16_t> b16(inW * inH);
            std::vector<uint8_t> b8(inW * inH);
            for (int y = 0; y < inH; ++y) {
                for (int x = 0; x < inW; ++x) {
                    const int v = site[(y % 2) * 2 + x % 2];
                    // At most 40 * 1000 = 40000, which fits in 16 bits; the 8-bit image holds 1 to
                    // 4 instead, so with bin 4 the largest expected result is 16 * 4 = 64.
                    b16[y * inW + x] = static_cast<uint16_t>(v * 1000);
                    b8[y * inW + x] = static_cast<uint8_t>(v / 10);
                }
            }
            ASSERT_TRUE(ImgProc::SoftBinBayer(reinterpret_cast<uint8_t*>(b16.data()),
                                              b16.size() * 2, w, h, bin, true));
            ASSERT_TRUE(ImgProc::SoftBinBayer(b8.data(), b8.size(), w, h, bin, false));
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    // Output parity selects the constant, because binning must leave each colour
                    // at its place in the 2x2 cell. The results are read with stride w, not inW,
                    // since they are packed at the start.
                    const int v = site[(y % 2) * 2 + x % 2];
                    ASSERT_EQ(b16[y * w + x], v * 1000) << bin << " " << x << "," << y;
                    ASSERT_EQ(b8[y * w + x], std::min(255, bin * bin * (v / 10)))
                        << bin << " " << x << "," << y;
                }
            }
        }
    }
}

TEST(ImgProcBin, RefusesBadArgumentsAndShortBuffers) {
    // Sixteen bytes are exactly the 8-bit input for a 2x2 result at bin 2, so the calls below that
    // pass the full size with that geometry fail for another reason than length.
    Guarded buf(4 * 4);
    std::memset(buf.data(), 9, buf.size());
    EXPECT_FALSE(ImgProc::SoftBin(nullptr, 16, 2, 2, 2, false));
    EXPECT_FALSE(ImgProc::SoftBin(buf.data(), buf.size(), 2, 2, 1, false));
    // One byte less than the 4x4 input needs.
    EXPECT_FALSE(ImgProc::SoftBin(buf.data(), buf.size() - 1, 2, 2, 2, false));
    EXPECT_FALSE(ImgProc::SoftBinBayer(buf.data(), buf.size(), 2, 2, 2, true));  // 32 bytes needed
    EXPECT_FALSE(SoftBin8(buf.data(), buf.size(), -2, 2, 2));
    // Eight bytes are the right length for 2x2 16-bit samples. The storage is word-aligned, so
    // adding 1 makes the address odd and leaves alignment as the only reason to refuse.
    EXPECT_FALSE(Flip16(buf.data() + 1, 8, 2, 2, true, true));  // misaligned
    // 5 * 4 = 20 bytes are needed and only 16 are given.
    EXPECT_FALSE(Flip8(buf.data(), buf.size(), 5, 4, true, false));
    EXPECT_FALSE(ImgProc::ApplyLUT16(buf.data(), buf.size(), nullptr, 2, 2));
    // None of the refused calls may have changed a sample before returning.
    for (size_t k = 0; k < buf.size(); ++k) ASSERT_EQ(buf.data()[k], 9);
    EXPECT_TRUE(buf.GuardIntact());
}

// ---- white balance -------------------------------------------------------------------------

TEST(ImgProcWB, GainTables) {
    ImgProc ip;
    EXPECT_FALSE(ip.WBOn());
    // Red comes first, then blue, and 50 is unity: red is doubled up to 255 and blue stays as it
    // is, yet one gain away from 50 is enough to switch white balance on.
    ip.SetWBGain(100, 50);
    EXPECT_TRUE(ip.WBOn());
    const auto r = ip.WBTableR();
    const auto b = ip.WBTableB();
    for (int v = 0; v < 256; ++v) {
        EXPECT_EQ(r[v], std::min(2 * v, 255));
        EXPECT_EQ(b[v], v);
    }
    ip.SetWBGain(50, 50);
    EXPECT_FALSE(ip.WBOn());
    // Half gain truncates: 101 * 25 / 50 = 50.5 becomes 50. It also leaves a table that is not the
    // identity, so the reset that follows has something to undo.
    ip.SetWBGain(50, 25);
    EXPECT_EQ(ip.WBTableB()[101], 50);
    // Must restore the identity tables as well as the off state, because edge cells in the
    // reference rule go through the tables even when white balance is off.
    ip.InitTables();
    EXPECT_FALSE(ip.WBOn());
    EXPECT_EQ(ip.WBTableB()[101], 101);
}

// Camera b converts the same source before and after a's gains change. Tables shared between
// instances would change its second result.
TEST(ImgProcWB, GainsBelongToOneCamera) {
    const int w = 8, h = 6;
    const auto src = RandomBytes(w * h, 3);
    ImgProc a, b;
    a.SetBayerPattern(0);
    b.SetBayerPattern(0);
    std::vector<uint8_t> before(w * h * 3), after(w * h * 3);
    ASSERT_TRUE(b.Debayer(src.data(), src.size(), before.data(), before.size(), w, h, 1, false,
                          false));
    a.SetWBGain(90, 20);  // another camera's white balance
    ASSERT_TRUE(b.Debayer(src.data(), src.size(), after.data(), after.size(), w, h, 1, false,
                          false));
    EXPECT_EQ(before, after);

    // Constructing a further camera leaves the first camera's gains alone.
    ImgProc c;
    EXPECT_TRUE(a.WBOn());
    // The blue gain 20 maps 100 to 100 * 20 / 50 = 40; a constructor that reset common tables
    // would bring back 100.
    EXPECT_EQ(a.WBTableB()[100], 40);
}

TEST(ImgProcWB, StatisticsOfAUniformFrame) {
    const int w = 64, h = 48;
    for (bool b16 : {false, true}) {
        // 16-bit samples carry the 8-bit value in their high byte, 100 << 8 = 25600, and must give
        // the same statistics as the bytes.
        std::vector<uint16_t> words(w * h, static_cast<uint16_t>(100 << 8));
        std::vector<uint8_t> bytes(w * h, 100);
        const uint8_t* data = b16 ? reinterpret_cast<const uint8_t*>(words.data()) : bytes.data();
        for (int pattern = 0; pattern < 4; ++pattern) {
            ImgProc ip;
            ip.SetBayerPattern(pattern);
            uint32_t dev[3];
            int mean[3];
            // The window starts at column 4, row 2 and measures 40 by 30. Both offsets are even,
            // so the colour sites keep their places, and a uniform frame must give equal results
            // for every pattern.
            ASSERT_TRUE(ip.GetWBStat(data, 4, 2, 40, 30, w, h, dev, mean, b16));
            // 100 red and 100 blue samples: 100*100/101; 200 green: 100*200/201.
            EXPECT_EQ(mean[0], 99);
            EXPECT_EQ(mean[1], 99);
            EXPECT_EQ(mean[2], 99);
            // |100 - 99| per sample, times 10, over count + 1.
            EXPECT_EQ(dev[0], 1000u / 101);
            EXPECT_EQ(dev[1], 2000u / 201);
            EXPECT_EQ(dev[2], 1000u / 101);
        }
    }
}

TEST(ImgProcWB, StatisticsSeparateTheColours) {
    // Pattern 1 (B G / G R): blue 40, green 120, red 200.
    const int w = 40, h = 40;
    // Three distinct levels, so a sample counted under the wrong colour shifts a mean.
    std::vector<uint8_t> img(w * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img[y * w + x] = (y % 2 == 0 && x % 2 == 0) ? 40 : (y % 2 == 1 && x % 2 == 1) ? 200 : 120;
    ImgProc ip;
    ip.SetBayerPattern(1);
    uint32_t dev[3];
    int mean[3];
    ASSERT_TRUE(ip.GetWBStat(img.data(), 0, 0, w, h, w, h, dev, mean, false));
    // The results are ordered red, green, blue, the opposite of the BGR pixels from Debayer. With
    // the count plus one as divisor they are 198, 119 and 39.
    EXPECT_EQ(mean[0], 200 * 100 / 101);
    EXPECT_EQ(mean[1], 120 * 200 / 201);
    EXPECT_EQ(mean[2], 40 * 100 / 101);
}

TEST(ImgProcWB, StatisticsRefuseAWindowOutsideTheFrame) {
    const int w = 32, h = 32;
    std::vector<uint8_t> img(w * h, 10);
    ImgProc ip;
    // Starting at 7 shows that a refused call clears its results instead of leaving old values for
    // the caller to use.
    uint32_t dev[3] = {7, 7, 7};
    int mean[3] = {7, 7, 7};
    // Columns 20 to 51 run past the width of 32.
    EXPECT_FALSE(ip.GetWBStat(img.data(), 20, 0, 32, 16, w, h, dev, mean, false));
    EXPECT_EQ(mean[0], 0);
    EXPECT_EQ(dev[2], 0u);
    // The window starts on the last row, but its 8 rows do not fit below it.
    EXPECT_FALSE(ip.GetWBStat(img.data(), 0, 31, 8, 8, w, h, dev, mean, false));
    EXPECT_FALSE(ip.GetWBStat(nullptr, 0, 0, 8, 8, w, h, dev, mean, false));
    // A window equal to the whole frame ends exactly on the edge and is still accepted.
    EXPECT_TRUE(ip.GetWBStat(img.data(), 0, 0, w, h, w, h, dev, mean, false));
    // Groups that start inside but whose second row or column lies one pixel past the edge are
    // measured without those samples.
    EXPECT_TRUE(ip.GetWBStat(img.data(), 30, 30, 2, 2, w, h, dev, mean, false));
    EXPECT_EQ(mean[1], 10 * 100 / 101);  // 100 of the 200 green samples lie inside
}

// A camera's pattern and gains change (its initialisation, the automatic white balance) while
// frames are converted on two reader threads: every frame is converted whole with one pattern and
// one set of gains, never a mix.
TEST(ImgProcConcurrency, EachFrameKeepsOneSetOfSettings) {
    const int w = 32, h = 16;
    const std::vector<uint8_t> src = RandomBytes(static_cast<size_t>(w) * h, 7);
    struct Setting {
        int pattern, red, blue;
    };
    // The settings differ in both pattern and gains, so a frame that took a part from each can be
    // recognised. The first has unity gains.
    const Setting settings[2] = {{0, 50, 50}, {3, 80, 30}};
    // References per setting and flip.
    std::vector<uint8_t> ref[2][4];
    for (int k = 0; k < 2; ++k) {
        for (int f = 0; f < 4; ++f) {
            ImgProc one;
            one.SetBayerPattern(settings[k].pattern);
            one.SetWBGain(settings[k].red, settings[k].blue);
            ref[k][f].resize(src.size() * 3);
            ASSERT_TRUE(one.Debayer(src.data(), src.size(), ref[k][f].data(), ref[k][f].size(), w,
                                    h, ImgProc::kBGR24, kFlips[f][0], kFlips[f][1]));
        }
    }
    ImgProc ip;
    std::atomic<bool> stop{false};
    // The readers only count; the check is made on the main thread after both have ended.
    std::atomic<int> mixed{0};
    // Converts with the shared object until told to stop, and accepts a frame only if it equals
    // one of the complete results for its flip. Starting at 0 or 1 puts the two readers on
    // different flips at first.
    auto reader = [&](int first) {
        std::vector<uint8_t> out(src.size() * 3);
        for (int i = first; !stop.load(); ++i) {
            const int f = i % 4;
            ip.Debayer(src.data(), src.size(), out.data(), out.size(), w, h, ImgProc::kBGR24,
                       kFlips[f][0], kFlips[f][1]);
            // The pattern and the gains are set one after the other: a frame may see the new
            // pattern with the old gains, but never a pattern or a table half set.
            bool known = false;
            // The cheap comparison first: both settings were converted in advance.
            for (int k = 0; k < 2 && !known; ++k)
                known = out == ref[k][f];
            // Otherwise tries every pairing of a pattern with a set of gains, on a private object
            // that no other thread changes. Pattern 3 with gains 50/50, for example, is valid
            // between the writer's two calls.
            if (!known) {
                for (int p = 0; p < 2 && !known; ++p) {
                    for (int g = 0; g < 2 && !known; ++g) {
                        ImgProc one;
                        one.SetBayerPattern(settings[p].pattern);
                        one.SetWBGain(settings[g].red, settings[g].blue);
                        std::vector<uint8_t> alt(out.size());
                        one.Debayer(src.data(), src.size(), alt.data(), alt.size(), w, h,
                                    ImgProc::kBGR24, kFlips[f][0], kFlips[f][1]);
                        known = out == alt;
                    }
                }
            }
            // Counts a frame that matches no pairing, meaning a pattern or a table changed while
            // it was being converted.
            mixed += known ? 0 : 1;
        }
    };
    std::thread a(reader, 0), b(reader, 1);
    for (int i = 0; i < 400; ++i) {
        const Setting& st = settings[i % 2];
        ip.SetBayerPattern(st.pattern);
        ip.SetWBGain(st.red, st.blue);
        // Moves the shared sites to flips unrelated to those the readers ask for. A frame must
        // still use the flip passed to its own Debayer call.
        ip.AdjustPatternForFlip(i % 3 == 0, i % 5 == 0);
    }
    // The readers loop until this is set, so it has to come before the joins. The joins must come
    // before the end of the test, since the lambda refers to its local variables.
    stop = true;
    a.join();
    b.join();
    EXPECT_EQ(mixed.load(), 0);
}

}  // namespace
