// Dark-frame loading and subtraction, the ROI maps under hardware binning, and the repair of hot
// pixels and bad lines.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "camera/core/Logger.h"
#include "core2_formats.h"
#include "core2_model.h"
#include "platform/settings/settings.h"
#include "support/fixtures.h"

namespace {

using core2test::BmpPixel;
using core2test::BmpSpec;
using core2test::BodyModel;
using core2test::MakeBmp;
using core2test::TempPath;

// Drives the correction methods of a BodyModel directly: a test sets the fields that describe
// window and binning, fills pOutFrame by hand, and compares pixels, lists and log text with values
// worked out in advance. Data enters through LoadBMPFromFile for a dark frame or through MarkHot
// for hot pixels. After the window fields change, AdjustDarkBuff and AdjustHPCTable bring the
// derived ROI buffers up to date, and SubtractDark and ApplyHPC then alter pOutFrame in place. The
// last two tests run window changes or loads on a second thread against the correcting or saving
// one.
constexpr const char* kCls = "CCameraSRuvoVyr";

class Correction : public ::testing::Test {
protected:
    void SetUp() override { g_bDebugPrint.store(true); }
    std::unique_ptr<BodyModel> Make(int maxW, int maxH, bool colour) {
        return std::make_unique<BodyModel>(kCls, maxW, maxH, colour);
    }
    static std::vector<uint8_t> Dark(const BodyModel& m) {
        const size_t n = static_cast<size_t>(m.iDarkROIWidth) * m.iDarkROIHeight;
        return std::vector<uint8_t>(m.pDarkROI.get(), m.pDarkROI.get() + n);
    }
    // Fixture members outlive the models a test body holds in local variables, so the settings
    // directory is still there while those models are destroyed.
    kyrtest::TempSettingsDir settings;
    kyrtest::ScopedTimeScale scale{20.0};
    kyrtest::LogCapture log;
};

// ---- dark frame -------------------------------------------------------------------------------

TEST_F(Correction, LoadBmpResultsAndWhatEachLeaves) {
    auto m = Make(8, 4, true);
    TempPath good(MakeBmp({8, 4}));
    ASSERT_EQ(m->LoadBMPFromFile(good.Path().c_str()), 1);
    EXPECT_TRUE(m->bCutDark.load());
    EXPECT_STREQ(m->szBMPPath, good.Path().c_str());
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x)
            ASSERT_EQ(m->pDarkFull[y * 8 + x], BmpPixel(x, y));
    // Copy of the 8 x 4 = 32 loaded pixels, the reference for showing that a refused file leaves
    // the earlier frame untouched.
    const std::vector<uint8_t> loaded(m->pDarkFull.get(), m->pDarkFull.get() + 32);

    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        int result;
        const char* message;
    };
    // Taking 5 bytes off the end leaves both headers whole but 27 of the 32 pixel bytes, so the
    // load gets past the header checks and fails while reading the data.
    std::vector<uint8_t> cut = MakeBmp({8, 4});
    cut.resize(cut.size() - 5);
    // A picture of the wrong size gives 7; a wrong bit depth or a short read gives 0. The sensor
    // is 8 x 4, so the first two cases are each off by one in a single dimension.
    const Case cases[] = {
        {"narrower", MakeBmp({7, 4}), 7, "bmp width err: iMaxWidth=8 Wbmp=7\n"},
        {"taller", MakeBmp({8, 5}), 7, "bmp height err\n"},
        {"24 bits", MakeBmp({8, 4, 24}), 0, "bmp biBitCount err\n"},
        {"truncated", cut, 0, "Read bmp data failed!\n"},
        {"empty", {}, 0, "Read bmp header failed!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempPath f(c.file);
        // Without this, a message left by an earlier case could satisfy the check below.
        log.Clear();
        EXPECT_EQ(m->LoadBMPFromFile(f.Path().c_str()), c.result);
        EXPECT_TRUE(log.Contains(c.message)) << log.Text();
        EXPECT_TRUE(m->bCutDark.load()) << "a format error leaves subtraction as it was";
        EXPECT_EQ(0, std::memcmp(m->pDarkFull.get(), loaded.data(), 32));
    }

    // A negative height in a BMP header means rows stored from the top down, so the loader must
    // not flip them as it does for a positive height.
    TempPath topDown(MakeBmp({8, -4}));
    EXPECT_EQ(m->LoadBMPFromFile(topDown.Path().c_str()), 1);
    EXPECT_EQ(0, std::memcmp(m->pDarkFull.get(), loaded.data(), 32)) << "same picture";

    // A path that cannot be opened is handled differently from a bad file: it switches subtraction
    // off and releases the full frame. This comes last because the comparisons above need
    // pDarkFull.
    log.Clear();
    const std::string missing = good.Path() + ".missing";
    EXPECT_EQ(m->LoadBMPFromFile(missing.c_str()), 6);
    EXPECT_TRUE(log.Contains("Open file " + missing + " failed!\n"));
    EXPECT_FALSE(m->bCutDark.load());
    EXPECT_FALSE(m->pDarkFull);
    EXPECT_EQ(m->LoadBMPFromFile(nullptr), 6);
}

// Loading a dark frame, whatever the file, writes nothing to the host's standard output or error:
// its messages go to the library's log.
TEST_F(Correction, LoadBmpWritesOnlyToTheLog) {
    auto m = Make(8, 4, true);
    TempPath good(MakeBmp({8, 4}));
    TempPath narrower(MakeBmp({7, 4}));
    TempPath deep(MakeBmp({8, 4, 24}));
    TempPath empty(std::vector<uint8_t>{});
    const std::string missing = good.Path() + ".missing";
    // Results are collected and checked after the capture ends, since a failing check inside the
    // loop would print to the very stream being captured.
    std::vector<int> results;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    for (const std::string& path :
         {good.Path(), narrower.Path(), deep.Path(), empty.Path(), missing}) {
        results.push_back(m->LoadBMPFromFile(path.c_str()));
    }
    // Pushes out text still held in stdio buffers, which would otherwise be missing from the
    // captured strings.
    std::fflush(nullptr);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(results, (std::vector<int>{1, 7, 0, 0, 6}));
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");
    // Shows that the messages were produced and reached the log, so the empty streams above do not
    // merely mean that nothing was reported.
    EXPECT_TRUE(log.Contains("bmpheader size=14\n")) << log.Text();
    EXPECT_TRUE(log.Contains("bmpinfo size=40\n")) << log.Text();
}

// A dark-frame path that names something other than a regular file is refused as a path that
// cannot be opened, at once: a FIFO, whose open would wait for a writer for ever, or a directory.
// This holds for the path stored in the settings as well, which the camera opens while it is
// being constructed.
TEST_F(Correction, ADarkPathThatIsNotARegularFileIsRefusedWithoutBlocking) {
    auto m = Make(8, 4, true);
    TempPath good(MakeBmp({8, 4}));
    kyrtest::ScopedFifo fifo(settings.Path() + "/dark.bmp");
    for (const std::string& path : {fifo.Path(), settings.Path()}) {
        // Reloading a good frame in each round turns bCutDark on again; otherwise the second path
        // would find it already false and the check would prove nothing.
        ASSERT_EQ(m->LoadBMPFromFile(good.Path().c_str()), 1);
        // Starts at a value that differs from the expected 6, so a call that does not finish
        // cannot pass the check.
        int result = -1;
        EXPECT_TRUE(fifo.ReturnsWithin(10, [&] { result = m->LoadBMPFromFile(path.c_str()); }));
        EXPECT_EQ(result, 6) << path;
        EXPECT_TRUE(log.Contains("Open file " + path + " failed!\n")) << path;
        EXPECT_FALSE(m->bCutDark.load()) << path;
    }

    // Both values go under the short name of a model of the same class before the second model is
    // built, because the constructor is what reads them. The path is written without a terminating
    // null.
    const uint8_t on = 1;
    plat::settings::WriteBytes(m->szShortName, "CutDark", &on, 1);
    plat::settings::WriteBytes(m->szShortName, "BMPPATH", fifo.Path().data(), fifo.Path().size());
    std::unique_ptr<BodyModel> stored;
    EXPECT_TRUE(fifo.ReturnsWithin(10, [&] { stored = Make(8, 4, true); }));
    ASSERT_TRUE(stored);
    EXPECT_FALSE(stored->bCutDark.load());
}

TEST_F(Correction, LongPathIsKeptTerminated) {
    auto m = Make(8, 4, true);
    // The directory name has 210 characters and the file name 104, each short enough for common
    // file systems, while together they exceed the 255 characters that szBMPPath can hold.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("kyr-core2-" + std::string(200, 'd'));
    std::filesystem::create_directories(dir);
    const std::filesystem::path file = dir / (std::string(100, 'f') + ".bmp");
    {
        const auto bytes = MakeBmp({8, 4});
        std::FILE* f = std::fopen(file.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    // The load succeeds because the file is opened by the full path; the shortening affects the
    // stored copy, which keeps the first 255 characters and a terminator.
    EXPECT_EQ(m->LoadBMPFromFile(file.c_str()), 1);
    EXPECT_EQ(std::strlen(m->szBMPPath), 255u);
    EXPECT_EQ(0, std::strncmp(m->szBMPPath, file.c_str(), 255));
    std::filesystem::remove_all(dir);
}

TEST_F(Correction, SubtractionAddsTheAverageBackAndSaturates) {
    auto m = Make(8, 4, true);
    std::vector<uint8_t> bmp = MakeBmp({8, 4});
    // Overwrites the 32 pixel bytes at the end of the file and leaves the headers alone. A flat
    // frame makes the average exactly 10.
    std::fill(bmp.end() - 32, bmp.end(), 10);
    TempPath f(bmp);
    ASSERT_EQ(m->LoadBMPFromFile(f.Path().c_str()), 1);
    EXPECT_EQ(m->iDarkAvg, 10);
    struct Case {
        uint8_t pixel;
        bool autoExp;
        uint64_t exposure;
        uint8_t want;
    };
    // The dark value is taken off with a floor of 0 before the average is added: 8 - 10 gives 0,
    // then 0 + 10 = 10, while 100 - 10 + 10 stays 100. With auto exposure on, the frame is left as
    // it is at an exposure of 100000 and corrected at 500000.
    const Case cases[] = {{8, false, 1000, 10},
                          {255, false, 1000, 255},
                          {100, false, 1000, 100},
                          {8, true, 100000, 8},
                          {8, true, 500000, 10}};
    for (const Case& c : cases) {
        m->bAutoExp = c.autoExp;
        m->lExposure = c.exposure;
        // Subtraction works in place, so the frame has to be refilled for each case.
        std::memset(m->pOutFrame.get(), c.pixel, 32);
        m->SubtractDark();
        EXPECT_EQ(m->pOutFrame[0], c.want) << int(c.pixel) << " " << c.autoExp;
        // The last of the 32 pixels, to show that the correction reaches the end of the frame.
        EXPECT_EQ(m->pOutFrame[31], c.want);
    }
}

TEST_F(Correction, BrightDarkPixelsAreListedAndRepaired) {
    auto m = Make(16, 8, false);
    std::vector<uint8_t> bmp = MakeBmp({16, 8});
    std::fill(bmp.end() - 128, bmp.end(), 10);
    // Rows are stored bottom-up: sensor row y is file row 7 - y.
    const size_t data = bmp.size() - 128;
    bmp[data + (7 - 3) * 16 + 5] = 45;  // (5, 3): 45 - 10 > 30
    bmp[data + (7 - 4) * 16 + 9] = 40;  // (9, 4): 40 - 10 = 30, not listed
    TempPath f(bmp);
    ASSERT_EQ(m->LoadBMPFromFile(f.Path().c_str()), 1);
    // The two raised pixels bring the sum to 126 * 10 + 45 + 40 = 1345, and 1345 / 128 is cut down
    // to 10. The comparisons with 30 above rest on this whole number.
    EXPECT_EQ(m->iDarkAvg, 10);
    ASSERT_EQ(m->iDarkDeadNum, 1);
    // Entries are row-major sensor indices: 3 * 16 + 5 = 53.
    EXPECT_EQ(m->pDarkDeadList[0], 3 * 16 + 5);
    EXPECT_TRUE(log.Contains("Dead pixel:1\n"));

    uint8_t* p = m->pOutFrame.get();
    for (int i = 0; i < 128; ++i)
        p[i] = static_cast<uint8_t>(i);
    m->ApplyHPC();
    EXPECT_EQ(p[3 * 16 + 5], (3 * 16 + 4 + 3 * 16 + 6) / 2);
}

TEST_F(Correction, DarkRoiFollowsTheWindow) {
    auto m = Make(16, 8, true);
    TempPath f(MakeBmp({16, 8}));
    ASSERT_EQ(m->LoadBMPFromFile(f.Path().c_str()), 1);
    // The window must lie inside the sensor: 4 + 8 = 12 of 16 columns and 2 + 4 = 6 of 8 rows. The
    // cropped dark frame is stale until AdjustDarkBuff runs.
    m->iWidth = 8, m->iHeight = 4, m->iStartX = 4, m->iStartY = 2;
    m->AdjustDarkBuff();
    ASSERT_EQ(m->iDarkROIWidth, 8);
    ASSERT_EQ(m->iDarkROIHeight, 4);
    // ROI pixel (0, 0) must equal sensor pixel (4, 2), which catches swapped or dropped offsets.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x)
            ASSERT_EQ(m->pDarkROI[y * 8 + x], BmpPixel(4 + x, 2 + y));
}

TEST_F(Correction, DarkRoiUnderHardwareBinningKeepsTheColourCell) {
    auto m = Make(12, 8, true);
    std::vector<uint8_t> bmp = MakeBmp({12, 8});
    const size_t data = bmp.size() - 12 * 8;
    std::fill(bmp.begin() + static_cast<long>(data), bmp.end(), 0);
    // Takes sensor coordinates and finds the byte in the bottom-up file. Rows are 12 bytes, a
    // multiple of four, so there is no padding to step over.
    auto at = [&](int x, int y) -> uint8_t& { return bmp[data + (7 - y) * 12 + x]; };
    at(1, 1) = 40, at(3, 1) = 200, at(1, 3) = 200, at(3, 3) = 200;  // one colour of one cell
    TempPath f(bmp);
    ASSERT_EQ(m->LoadBMPFromFile(f.Path().c_str()), 1);
    // Width and height count binned pixels: 6 x 4 at bin 2 covers the whole 12 x 8 sensor.
    m->iWidth = 6, m->iHeight = 4, m->iBin = 2, m->bHardwareBin = true;
    m->AdjustDarkBuff();
    ASSERT_EQ(m->iDarkROIWidth, 6);
    ASSERT_EQ(m->iDarkROIHeight, 4);
    // Binned pixel (1, 1) is built from sensor pixels (1, 1), (3, 1), (1, 3) and (3, 3), which
    // share a colour: (40 + 200 + 200 + 200) / 4 = 160. Averaging adjacent pixels instead would
    // mix in the zeros of the other colours.
    EXPECT_EQ(m->pDarkROI[1 * 6 + 1], 40 / 4 + 3 * (200 / 4));
    EXPECT_EQ(m->pDarkROI[0], 0);
    // In sum mode the same four pixels add up to 640, more than a byte holds. The change takes
    // effect when AdjustDarkBuff builds the ROI again.
    m->bHWBinSum = true;
    m->AdjustDarkBuff();
    EXPECT_EQ(m->pDarkROI[1 * 6 + 1], 255) << "sums saturate";
}

// ---- hot pixels -------------------------------------------------------------------------------

// Marks the given full-sensor pixels hot and builds the ROI map for the current window.
void MarkHot(BodyModel& m, const std::vector<std::pair<int, int>>& hot) {
    // A failed assertion here returns from this helper alone; the calling test carries on.
    ASSERT_TRUE(m.AllocateHPCMaps());
    {
        // The map is cleared and refilled under its lock, so code that takes the same lock cannot
        // meet a half-written table. The block ends before AdjustHPCTable is called, which
        // releases the lock first. A pixel given twice is simply set to 1 again.
        plat::LockGuard l(m.csHPCMap);
        const int w = m.iMaxWidth;
        std::memset(m.pHPCMap.get(), 0, static_cast<size_t>(w) * m.iMaxHeight);
        for (auto [x, y] : hot)
            m.pHPCMap[y * w + x] = 1;
        // AdjustHPCTable returns early when nothing has changed, so a new table for the same
        // window has to be announced through this flag.
        m.bHPCDirty = true;
    }
    m.AdjustHPCTable();
    m.bHPC = true;
}

// The list `hot` goes into the map, while `pixels` and `fill` describe the frame. The two are
// independent, so a case can mark a pixel hot and still give it a value that needs no repair.
struct RepairCase {
    const char* name;
    bool colour;
    bool b16;
    int bitDepth;
    std::vector<std::pair<int, int>> hot;
    std::vector<std::tuple<int, int, int>> pixels;  // x, y, value; the rest is `fill`
    int fill;
    int x, y, want;  // the pixel checked afterwards
};

TEST_F(Correction, HotPixelRepairTable) {
    // A hot pixel is replaced by the mean of its usable neighbours, unless one of them is too
    // close to it: 150 exceeds 7/10 of 200, so that pixel keeps 200. The colour case gives (80 +
    // 90 + 100 + 110) / 4 = 95, and its fill of 250 would show up if adjacent pixels were used. In
    // the 16-bit cases the mean is 0x126, which becomes 0x120 with four low bits cleared and 0x124
    // with two. With neighbours at 50, a 16-bit value of 90 stays and 91 is repaired.
    const RepairCase cases[] = {
        {"isolated hot pixel", false, false, 12, {{5, 5}}, {{5, 5, 200}}, 100, 5, 5, 100},
        {"a neighbour above 7/10 of it",
         false,
         false,
         12,
         {{5, 5}},
         {{5, 5, 200}, {6, 5, 150}},
         100,
         5,
         5,
         200},
        {"within the 8-bit threshold", false, false, 12, {{5, 5}}, {{5, 5, 45}}, 25, 5, 5, 45},
        {"just past the 8-bit threshold", false, false, 12, {{5, 5}}, {{5, 5, 60}}, 30, 5, 5, 30},
        {"left edge takes its right neighbour",
         false,
         false,
         12,
         {{0, 5}},
         {{0, 5, 200}, {1, 5, 77}},
         100,
         0,
         5,
         77},
        {"right edge takes its left neighbour",
         false,
         false,
         12,
         {{11, 5}},
         {{11, 5, 200}, {10, 5, 66}},
         100,
         11,
         5,
         66},
        {"colour: same-colour neighbours two away",
         true,
         false,
         12,
         {{5, 5}},
         {{5, 5, 200}, {3, 5, 80}, {7, 5, 90}, {5, 3, 100}, {5, 7, 110}},
         250,
         5,
         5,
         95},
        {"hot neighbours are left out",
         false,
         false,
         12,
         {{5, 5}, {6, 5}},
         {{5, 5, 200}, {6, 5, 250}},
         100,
         6,
         5,
         100},
        {"16-bit, 12-bit sensor: low four bits cleared",
         false,
         true,
         12,
         {{5, 5}},
         {{5, 5, 4000}, {4, 5, 0x123}, {6, 5, 0x125}, {5, 4, 0x127}, {5, 6, 0x129}},
         0,
         5,
         5,
         0x120},
        {"16-bit, 14-bit sensor: low two bits cleared",
         false,
         true,
         14,
         {{5, 5}},
         {{5, 5, 4000}, {4, 5, 0x123}, {6, 5, 0x125}, {5, 4, 0x127}, {5, 6, 0x129}},
         0,
         5,
         5,
         0x124},
        {"16-bit, 16-bit sensor: unmasked",
         false,
         true,
         16,
         {{5, 5}},
         {{5, 5, 4000}, {4, 5, 0x123}, {6, 5, 0x125}, {5, 4, 0x127}, {5, 6, 0x129}},
         0,
         5,
         5,
         0x126},
        {"within the 16-bit threshold", false, true, 16, {{5, 5}}, {{5, 5, 90}}, 50, 5, 5, 90},
        {"past the 16-bit threshold", false, true, 16, {{5, 5}}, {{5, 5, 91}}, 50, 5, 5, 50},
    };
    for (const RepairCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = Make(12, 10, c.colour);
        m->b16Bit = c.b16;
        m->iBitDepth = c.bitDepth;
        MarkHot(*m, c.hot);
        // Confirms that the pixels are listed singly; at most two share a line here, too few for
        // it to count as bad.
        ASSERT_EQ(m->iHPCNum, static_cast<int>(c.hot.size()));
        const int W = 12;
        // Writes through the pixel width of the case. The index counts pixels, not bytes, in both
        // branches.
        auto set = [&](int x, int y, int v) {
            if (c.b16)
                reinterpret_cast<uint16_t*>(m->pOutFrame.get())[y * W + x] = uint16_t(v);
            else
                m->pOutFrame[y * W + x] = static_cast<uint8_t>(v);
        };
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < W; ++x)
                set(x, y, c.fill);
        // Must follow the fill, which would otherwise wipe out these values.
        for (auto [x, y, v] : c.pixels)
            set(x, y, v);
        m->ApplyHPC();
        const int got = c.b16 ? reinterpret_cast<uint16_t*>(m->pOutFrame.get())[c.y * W + c.x]
                              : m->pOutFrame[c.y * W + c.x];
        EXPECT_EQ(got, c.want);
    }
}

TEST_F(Correction, MostlyHotLinesAreRebuiltFromTheNearestGoodLines) {
    struct Case {
        const char* name;
        bool colour;
        bool column;
        int line;
        int want;  // value of the rebuilt line (line k holds 10 k)
    };
    // Line k holds 10 k, so the result names its sources: mono row 4 gives (30 + 50) / 2 = 40 and
    // colour row 4 gives (20 + 60) / 2 = 40 from rows 2 and 6. At an edge there is a good line on
    // one side alone, and it is copied: row 9 becomes 80, and colour column 0 takes the 20 of
    // column 2.
    const Case cases[] = {
        {"row, mono: mean of the rows above and below", false, false, 4, 40},
        {"row, colour: rows two away", true, false, 4, 40},
        {"first row copies the next good row", false, false, 0, 10},
        {"last row copies the row above", false, false, 9, 80},
        {"column, mono", false, true, 7, 70},
        {"first column, colour, copies column 2", true, true, 0, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = Make(12, 10, c.colour);
        std::vector<std::pair<int, int>> hot;
        const int count = c.column ? 5 : 6;  // half the line: H / 2 = 5, W / 2 = 6
        // Marks even positions, exactly half of the line, which is enough to make it bad. The
        // lines crossing it get one hot pixel at most and stay good.
        for (int k = 0; k < count; ++k)
            hot.push_back(c.column ? std::pair{c.line, 2 * k} : std::pair{2 * k, c.line});
        MarkHot(*m, hot);
        EXPECT_EQ(m->iHPCNum, 0) << "the pixels of a bad line are not listed one by one";
        ASSERT_TRUE(c.column ? m->pBadColumns != nullptr : m->pBadRows != nullptr);
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 12; ++x)
                m->pOutFrame[y * 12 + x] = static_cast<uint8_t>(10 * (c.column ? x : y));
        // Position 3 is odd and so was not marked hot. Its 255 disappears only if the whole line
        // is rebuilt, not just the marked pixels. In the middle lines the other pixels already
        // hold the expected value.
        if (c.column)
            m->pOutFrame[3 * 12 + c.line] = 255;
        else
            m->pOutFrame[c.line * 12 + 3] = 255;
        m->ApplyHPC();
        for (int k = 0; k < (c.column ? 10 : 12); ++k) {
            const int i = c.column ? k * 12 + c.line : c.line * 12 + k;
            ASSERT_EQ(m->pOutFrame[i], c.want) << k;
        }
    }
}

TEST_F(Correction, HotMapUnderHardwareBinningFollowsTheOffsetTable) {
    auto m = Make(12, 8, true);
    m->iWidth = 6, m->iHeight = 4, m->iBin = 2, m->bHardwareBin = true;
    // Bin 2, odd columns: offsets 0 and 2 (entries 1 and 3), then the end.
    m->BinOffsetTable[2 * 16 + 2 * 1] = 0;
    // Both offsets must be in place before MarkHot, which builds the ROI list from them.
    m->BinOffsetTable[2 * 16 + 2 * 3] = 2;
    MarkHot(*m, {{3, 1}});
    EXPECT_EQ(m->iHPCROIWidth, 6);
    EXPECT_EQ(m->iHPCROIHeight, 4);
    // One hot sensor pixel spreads to two binned ones, in columns 1 + 0 and 1 + 2 of row 1, giving
    // list entries 7 and 9. The assertion also guards the two reads below.
    ASSERT_EQ(m->iHPCNum, 2);
    EXPECT_EQ(m->pHPCList[0], 1 * 6 + 1);
    EXPECT_EQ(m->pHPCList[1], 1 * 6 + 3);

    log.Clear();
    // Neither the window nor the table has changed since MarkHot, so this call must leave the list
    // alone.
    m->AdjustHPCTable();
    EXPECT_TRUE(log.Contains("not changed, return\n"));
    m->iStartX = 2;
    m->AdjustHPCTable();
    EXPECT_TRUE(log.Contains("AdjustHPCTable >\n")) << "a moved window rebuilds the map";
}

TEST_F(Correction, HotPixelListStopsAtItsLimit) {
    auto m = Make(1000, 400, false);
    // Row y starts at y % 3, which spreads the marks evenly over the columns too. With at most 334
    // of 1000 in a row and 134 of 400 in a column, no line reaches half and turns bad, which would
    // take its pixels off the list. The total is 133334, well past the limit of 100000.
    std::vector<std::pair<int, int>> hot;
    for (int y = 0; y < 400; ++y)
        for (int x = y % 3; x < 1000; x += 3)
            hot.emplace_back(x, y);  // a third of every line
    MarkHot(*m, hot);
    EXPECT_EQ(m->iHPCNum, 100000);
    EXPECT_TRUE(log.Contains("HPC number over 100000, quit!\n"));
}

}  // namespace

namespace {

// The window changes (and a new table arrives) while the image thread repairs and subtracts:
// each side sees whole maps and lists, never half-built ones.
TEST(CorrectionConcurrency, WindowChangesWhileImagesAreCorrected) {
    kyrtest::TempSettingsDir settings;
    auto m = std::make_unique<BodyModel>(kCls, 64, 32, true);
    TempPath dark(MakeBmp({64, 32}));
    ASSERT_EQ(m->LoadBMPFromFile(dark.Path().c_str()), 1);
    // The pattern repeats after 64 steps, so the 200 entries mark 64 different pixels, two per row
    // and one per column, and no line counts as bad.
    std::vector<std::pair<int, int>> hot;
    for (int k = 0; k < 200; ++k)
        hot.emplace_back((k * 37) % 64, (k * 11) % 32);
    MarkHot(*m, hot);
    std::atomic<bool> stop{false};
    std::thread window([&] {
        for (int i = 0; i < 300; ++i) {
            // Start and size change together so that the window stays on the 64 x 32 sensor: start
            // plus width is always 56 and start plus height always 28. Even starts keep the colour
            // pattern in phase.
            m->iStartX = (i % 4) * 2;
            m->iStartY = (i % 3) * 2;
            m->iWidth = 56 - (i % 4) * 2;
            m->iHeight = 28 - (i % 3) * 2;
            m->AdjustDarkBuff();
            m->AdjustHPCTable();
            // Replaces the whole table every 50 rounds, so the map itself changes under the
            // correcting thread as well as the window.
            if (i % 50 == 0)
                MarkHot(*m, hot);
        }
        stop = true;
    });
    // At least one correction runs, however the two threads are scheduled.
    int rounds = 0;
    do {
        m->SubtractDark();
        m->ApplyHPC();
        ++rounds;
    } while (!stop);
    // The thread uses the model, the list and the flag by reference, so it must end before they
    // are destroyed; destroying a joinable std::thread would also end the program.
    window.join();
    EXPECT_GT(rounds, 0);
}

// A new dark frame is loaded (its path stored) while a capture stop saves the settings (its path
// read): the saved path is always one of the two whole.
TEST(CorrectionConcurrency, DarkPathIsSavedWhole) {
    kyrtest::TempSettingsDir settings;
    auto m = std::make_unique<BodyModel>(kCls, 8, 4, true);
    TempPath a(MakeBmp({8, 4}));
    // Far longer than a typical temporary path, so a mixture of the two would match neither. It
    // must stay within the 255 characters that szBMPPath keeps, or the comparison with the full
    // path would fail.
    const std::string b = settings.Path() + "/" + std::string(120, 'b') + ".bmp";
    std::filesystem::copy_file(a.Path(), b);
    // Stores a valid path before the first save, which may run before the loader thread has loaded
    // anything.
    ASSERT_EQ(m->LoadBMPFromFile(b.c_str()), 1);
    // Each side keeps going until the saves are done, so the two always overlap.
    constexpr int kSaves = 40;
    std::atomic<int> saves{0};
    std::thread loader([&] {
        for (int i = 0; saves.load() < kSaves; ++i)
            m->LoadBMPFromFile(i % 2 == 0 ? a.Path().c_str() : b.c_str());
    });
    for (; saves.load() < kSaves; ++saves) {
        m->SaveSetting();
        // The zeroed buffer and the length of one less than its size keep the text terminated for
        // the comparisons below.
        char saved[256] = {};
        size_t len = sizeof saved - 1;
        // EXPECT rather than ASSERT: returning from here would destroy the loader thread while it
        // is still joinable and end the program.
        EXPECT_TRUE(plat::settings::ReadBytes(m->szShortName, "BMPPATH", saved, &len));
        EXPECT_TRUE(saved == a.Path() || saved == b) << saved;
    }
    loader.join();
}

}  // namespace
