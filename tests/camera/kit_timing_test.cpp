// The timing chain's pure functions against the worked numbers of several lines (their frame
// lines, clocks, USB figures and exposure rules differ; the arithmetic is one), and the Fluv
// line's registers against the same functions over a grid of bandwidths, depths and exposures.
#include <gtest/gtest.h>

#include <string>

#include "camera/core/capture/LineTiming.h"
#include "line_kit.h"

namespace {

namespace timing = kyr::timing;

// The line length a bandwidth gives, and the frame time at a line length.
struct LineCase {
    const char* name;
    timing::FrameShape shape;
    int perc, figure, extraLines, clk, minPkg;
    int pkg;  // expected
    // Frame time: at this line length over rows + frameExtra lines, plus frameUsPlus.
    int atPkg, frameExtra;
    float frameUsPlus;
    int frameUs;  // expected; < 0: not checked
};

constexpr int kFluvU3 = 360715, kRuvoU3 = 390000, kWespU3 = 190906, kZaftU3 = 380000,
              kPruvU3 = 381000, kU2 = timing::kUsb2Figure;

const LineCase kLineCases[] = {
    // Fluv: 170 frames/s would fit, the line length 98 is raised to the shortest, 203.
    {"Fluv", {1096, 1936, 1}, 100, kFluvU3, 18, 18562, 203, 203, 203, 17, 0.0f, 12172},
    {"FluvUsb2", {1096, 1936, 1}, 80, kU2, 18, 18562, 203, 1021, 1021, 17, 0.0f, 61220},
    {"FluvUsb2Raw16", {1096, 1936, 2}, 80, kU2, 18, 18562, 203, 2042, 2042, 17, 0.0f, 122440},
    // Ruvo: 178 raised to 230; frame time by the line (rows + 38) plus 13.73 us.
    {"Ruvo", {1216, 1936, 1}, 100, kRuvoU3, 38, 37125, 230, 230, 230, 38, 13.73f, 7782},
    {"RuvoUnraised", {1216, 1936, 1}, 100, kRuvoU3, 38, 37125, 0, 178, 230, 37, 0.0f, 7762},
    {"RuvoRaw16", {1216, 1936, 2}, 100, kRuvoU3, 38, 37125, 230, 357, 357, 38, 13.73f, 12072},
    {"RuvoLegacyUsb2", {1216, 1936, 1}, 80, kU2, 38, 74250, 0, 4026, 4026, 38, 0.0f, -1},
    // Wesp: 124 raised to 292.
    {"Wesp", {976, 1304, 1}, 100, kWespU3, 18, 18562, 292, 292, 292, 17, 0.0f, 15620},
    {"WespUsb2", {976, 1304, 1}, 80, kU2, 18, 18562, 292, 686, 686, 17, 0.0f, -1},
    {"WespUsb2Raw16", {976, 1304, 2}, 80, kU2, 18, 18562, 292, 1373, 1373, 17, 0.0f, -1},
    // Zaft: 196 raised to 225; frame time (rows + 38) lines plus 13.73 us.
    {"Zaft", {1544, 2064, 1}, 100, kZaftU3, 38, 37125, 225, 225, 225, 38, 13.73f, 9601},
    {"Zaft80", {1544, 2064, 1}, 80, kZaftU3, 38, 37125, 225, 246, 246, 38, 13.73f, 10496},
    {"ZaftUsb2", {1544, 2064, 1}, 80, kU2, 38, 37125, 225, 2160, 2160, 38, 13.73f, -1},
    {"ZaftUsb2Raw16", {1544, 2064, 2}, 80, kU2, 38, 37125, 225, 4320, 4320, 38, 13.73f, -1},
    // Klev: 76 raised to 173.
    {"Klev", {1104, 1608, 1}, 100, kRuvoU3, 88, 20000, 173, 173, 173, 88, 0.0f, 10310},
    // The model-class frame (Pruv): rows + 56 lines.
    {"PruvUsb2", {2180, 3864, 1}, 80, kU2, 56, 20000, 310, 2176, 310, 56, 0.0f, 34658},
    {"PruvUsb2Raw16", {2180, 3864, 2}, 80, kU2, 56, 20000, 310, 4352, 310, 56, 0.0f, 34658},
    {"Pruv", {2180, 3864, 1}, 100, kPruvU3, 56, 20000, 310, 310, 310, 56, 0.0f, 34658},
};

TEST(KitTiming, LineLengthAndFrameTimeOfTheLines) {
    for (const LineCase& c : kLineCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(timing::BandwidthPkg(c.perc, c.figure, c.shape, c.shape.rows + c.extraLines,
                                       c.clk, c.minPkg),
                  c.pkg);
        if (c.frameUs >= 0) {
            EXPECT_EQ(
                timing::FrameTimeUs(c.atPkg, c.clk, c.shape.rows + c.frameExtra, c.frameUsPlus),
                c.frameUs);
        }
    }
    // A bandwidth too low for any line length the register holds.
    EXPECT_EQ(timing::BandwidthPkg(40, kU2, {5644, 8288, 2}, 5644 + 200, 200000, 100), 0xFFFF);
}

// Frame length, start line and exposure lines of an exposure.
struct ExposureCase {
    const char* name;
    timing::ExposureRule rule;
    int pkg, clk;
    int64_t frameUs, frameVmax;
    uint64_t us;
    int64_t vmax, start, expLines;  // expected; expLines < 0: not checked
};

constexpr timing::ExposureRule kFluvRule{};
constexpr timing::ExposureRule kWespRule{.longStart = 0, .startMin = 2};
constexpr timing::ExposureRule kZaftRule{.offsetUs = 13.73f,
                                         .longExtra = 10,
                                         .longStart = 10,
                                         .shortExtra = 0,
                                         .startMin = 0,
                                         .startFromEnd = 1,
                                         .expLinesLess = 1,
                                         .vmaxMax = 0xFFFFF};
constexpr timing::ExposureRule kKlevRule{.offsetUs = 4.997f,
                                         .longExtra = 12,
                                         .longStart = 12,
                                         .shortExtra = 0,
                                         .startMin = 0,
                                         .startFromEnd = 1,
                                         .expLinesLess = 1,
                                         .vmaxMax = 0xFFFFF};
constexpr timing::ExposureRule kFrameRule{.longExtra = 6,
                                          .longStart = 6,
                                          .shortExtra = 6,
                                          .startMin = 6,
                                          .startFromEnd = 6,
                                          .expLinesLess = 6};

const ExposureCase kExposureCases[] = {
    {"Fluv", kFluvRule, 203, 18562, 12172, 1114, 10000, 1114, 199, -1},
    {"FluvLong", kFluvRule, 245, 18562, 14690, 1114, 100000, 7577, 1, -1},
    {"FluvShortest", kFluvRule, 203, 18562, 12172, 1114, 32, 1114, 1111, -1},
    {"Ruvo", kZaftRule, 230, 37125, 7782, 1254, 5000, 1254, 450, -1},
    {"RuvoLong", kZaftRule, 230, 37125, 7782, 1254, 20000, 3236, 10, -1},
    {"Wesp", kWespRule, 292, 18562, 15620, 994, 10000, 994, 358, 634},
    {"WespShortest", kWespRule, 292, 18562, 15620, 994, 32, 994, 991, 1},
    {"WespFrame", kWespRule, 292, 18562, 15620, 994, 15600, 994, 2, -1},
    {"WespLong", kWespRule, 292, 18562, 15620, 994, 1000000, 63569, 0, -1},
    {"Zaft", kZaftRule, 225, 37125, 9601, 1582, 10000, 1657, 10, 1646},
    {"ZaftShortest", kZaftRule, 225, 37125, 9601, 1582, 32, 1582, 1579, 2},
    {"Zaft246", kZaftRule, 246, 37125, 10496, 1582, 5000, 1582, 830, 751},
    {"ZaftLongest", kZaftRule, 246, 37125, 10496, 1582, 2000000000, 0xFFFFF, 10, -1},
    {"Klev", kKlevRule, 173, 20000, 10310, 1692, 1000, 1692, 1577, 114},
    {"KlevLong", kKlevRule, 173, 20000, 10310, 1692, 20000, 2323, 12, -1},
    {"Pruv", kFrameRule, 310, 20000, 34658, 2236, 10000, 2236, 1585, -1},
};

TEST(KitTiming, ExposureLinesOfTheLines) {
    for (const ExposureCase& c : kExposureCases) {
        SCOPED_TRACE(c.name);
        const timing::ExposureLines e = timing::ExposureToLines(c.us, timing::LineUs(c.pkg, c.clk),
                                                                c.frameUs, c.frameVmax, c.rule);
        EXPECT_EQ(e.vmax, c.vmax);
        EXPECT_EQ(e.start, c.start);
        if (c.expLines >= 0) {
            EXPECT_EQ(e.expLines, c.expLines);
        }
    }
}

// The Fluv camera's line length and frame length are those the functions give for its members,
// whatever the bandwidth, depth and exposure.
class KitTimingFluv : public linekit::LineTest {};

TEST_F(KitTimingFluv, RegistersFollowThePureChain) {
    const int id = OpenInit("CCameraSFluvUlb");
    for (const KYR_IMG_TYPE type : {KYR_IMG_RAW8, KYR_IMG_RAW16}) {
        ASSERT_EQ(KYRSetROIFormat(id, 1936, 1096, 1, type), KYR_SUCCESS);
        const timing::FrameShape f{1096, 1936, type == KYR_IMG_RAW16 ? 2 : 1};
        for (const int perc : {40, 70, 100}) {
            for (const int us : {32, 5000, 50000}) {
                SCOPED_TRACE(std::to_string(type) + " " + std::to_string(perc) + " % " +
                             std::to_string(us) + " us");
                const auto w = ApplyTiming(id, perc, false, us);
                const linekit::Timing t = TimingOf(id);
                const int pkg =
                    timing::BandwidthPkg(perc, t.usbRate, f, f.rows + 18, t.clk, t.minPkg);
                EXPECT_EQ(linekit::LastFpga(w, 19, 2), pkg);
                const timing::ExposureLines e =
                    timing::ExposureToLines(static_cast<uint64_t>(us), timing::LineUs(pkg, t.clk),
                                            t.frameUs, f.rows + 18, timing::ExposureRule{});
                EXPECT_EQ(linekit::LastFpga(w, 16, 3), e.vmax);
                EXPECT_EQ(linekit::LastSensor(w, 0x3020, 3), e.start);
            }
        }
    }
}

}  // namespace
