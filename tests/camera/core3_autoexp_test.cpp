// Automatic exposure, gain and white balance on uniform synthetic frames.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "camera/core/pixels/ImgProc.h"
#include "core3_fixture.h"

using core3test::PlainCam;

namespace {

// A uniform raw frame of the camera's current raw geometry (sensor-side size).
std::vector<uint8_t> Uniform(int w, int h, bool b16, uint8_t hi, uint8_t lo = 0) {
    std::vector<uint8_t> f(static_cast<size_t>(w) * h * (b16 ? 2 : 1));
    for (size_t i = 0; i < f.size(); ++i)
        f[i] = b16 ? (i % 2 == 0 ? lo : hi) : hi;
    return f;
}

struct AECase {
    const char* name;
    uint8_t value;  // pixel value (the high byte of a 16-bit pixel)
    uint8_t low;    // low byte of a 16-bit pixel
    bool b16;
    int bin;              // software bin (frame is bin x size)
    bool autoExp, autoGain;
    int lines;     // iExpLines
    uint64_t exp;  // lExposure before
    int gain;      // iGain before
    int gainMax;   // iAutoGainMax
    uint64_t expectExp;
    int expectGain;
    kyr::Packing16 packing = kyr::Packing16::AsSent;  // of 16-bit samples (rawPacking16)
};

// Target 100, gain range 0..400 (one percent = 4), iAutoExpMaxMs 30000.
const AECase kAECases[] = {
    // Too dark by 39: up(E) = E + E x 39 / 200.
    {"dark_exp_only", 60, 0, false, 1, true, false, 10, 10000, 5, 50, 11950, 5},
    // Few lines: the gate opens only for a large error (30 % at 2 lines, 45 % at 1 line).
    {"dark_two_lines_gate_open", 60, 0, false, 1, true, false, 2, 10000, 5, 50, 11950, 5},
    {"dark_one_line_gate_shut", 60, 0, false, 1, true, false, 1, 10000, 5, 50, 10000, 5},
    // Dead band: within +-15 % nothing moves; 85 is the edge (strictly below moves).
    {"on_target", 99, 0, false, 1, true, true, 10, 10000, 5, 50, 10000, 5},
    {"dead_band_low_edge", 84, 0, false, 1, true, false, 10, 10000, 5, 50, 10000, 5},
    {"just_below_dead_band", 83, 0, false, 1, true, false, 10, 10000, 5, 50, 10800, 5},
    {"dead_band_high_edge", 114, 0, false, 1, true, false, 10, 10000, 5, 50, 10000, 5},
    // Too bright, auto gain only: one percent of the range down, no floor at 1.
    {"bright_gain_only", 200, 0, false, 1, false, true, 10, 10000, 2, 50, 10000, -2},
    // Too dark, both automatic, long exposure: gain at its cap, so the exposure grows.
    {"dark_gain_capped_long_exp", 60, 0, false, 1, true, true, 10, 200000, 50, 50, 239000,
     50},
    // Too dark, both, long exposure, gain not capped: gain +1 % then +2 %, exposure unchanged.
    {"dark_gain_steps_long_exp", 60, 0, false, 1, true, true, 10, 200000, 10, 50, 200000,
     22},
    // Too dark, both, short exposure: gain +1 %, exposure up, gain +1 % again.
    {"dark_both_short_exp", 60, 0, false, 1, true, true, 10, 10000, 10, 50, 11950, 18},
    // Too bright, both, short exposure, two lines: exposure down (gate at +30 %), gain down twice.
    {"bright_both_two_lines", 200, 0, false, 1, true, true, 2, 50000, 100, 400, 37375, 92},
    // Too bright with a long exposure: only the exposure, E - E x (M - T) / 400.
    {"bright_long_exp", 200, 0, false, 1, true, true, 10, 400000, 100, 400, 299000, 100},
    // 16-bit: the sample's high 8 bits are the brightness, in the byte the camera's packing puts
    // them (the second of a little-endian word, the first when sent high byte first or split).
    {"b16_high_byte", 60, 200, true, 1, true, false, 10, 10000, 5, 50, 11950, 5},
    {"b16_big_endian", 60, 200, true, 1, true, false, 10, 10000, 5, 50, 7475, 5,
     kyr::Packing16::BigEndian},
    {"b16_split12", 60, 200, true, 1, true, false, 10, 10000, 5, 50, 7475, 5,
     kyr::Packing16::Split12},
    // Software bin 2 on an 8-bit frame: the mean is scaled by bin x bin (31 x 4 = 124: too bright).
    {"bin2_scaled_mean", 30, 0, false, 2, true, false, 10, 10000, 5, 50, 9400, 5},
};

class AutoExpTable : public ::testing::TestWithParam<AECase> {};

TEST_P(AutoExpTable, OneStep) {
    const AECase& c = GetParam();
    PlainCam cam;
    cam.iWidth = 320;
    cam.iHeight = 240;
    cam.iBin = c.bin;
    cam.b16Bit = c.b16;
    cam.rawPacking16 = c.packing;
    cam.iDestBrightness = 100;
    cam.bAutoExp = c.autoExp;
    cam.bAutoGain = c.autoGain;
    cam.iExpLines = c.lines;
    cam.lExposure = c.exp;
    cam.iGain = c.gain;
    cam.iAutoGainMax = c.gainMax;
    const auto frame = Uniform(320 * c.bin, 240 * c.bin, c.b16, c.value, c.low);
    cam.AutoExpGain(frame.data());
    EXPECT_EQ(cam.lExposure.load(), c.expectExp);
    EXPECT_EQ(cam.iGain.load(), c.expectGain);
    if (c.expectExp == c.exp) {
        EXPECT_EQ(cam.expCalls.load(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, AutoExpTable, ::testing::ValuesIn(kAECases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AutoExp, ExposureNeverAboveTheAutoLimit) {
    PlainCam cam;
    cam.iWidth = 320;
    cam.iHeight = 240;
    cam.bAutoExp = true;
    cam.iExpLines = 100;
    cam.iAutoExpMaxMs = 12;  // 12000 us
    cam.lExposure = 11000;
    const auto frame = Uniform(320, 240, false, 10);
    cam.AutoExpGain(frame.data());
    EXPECT_EQ(cam.lExposure.load(), 12000u);
}

TEST(AutoExp, HardwareBinFourDoublesTheFrameAndScalesTheMean) {
    // Hardware bin 4: the sensor sends 2W x 2H; the mean is scaled by 4 (and not by bin x bin).
    PlainCam cam;
    cam.iWidth = 100;
    cam.iHeight = 80;
    cam.iBin = 4;
    cam.bHardwareBin = true;
    cam.bAutoExp = true;
    cam.iExpLines = 10;
    cam.lExposure = 10000;
    // 31 x 4 = 124 > 115: too bright (scaled by bin x bin = 16 it would saturate at 255 and step
    // much further).
    auto frame = Uniform(200, 160, false, 30);
    cam.AutoExpGain(frame.data());
    EXPECT_EQ(cam.lExposure.load(), 9400u);
}

TEST(AutoExp, MissingOrEmptyFrameChangesNothing) {
    PlainCam cam;
    cam.bAutoExp = true;
    cam.bAutoGain = true;
    cam.lExposure = 10000;
    cam.iWidth = 2;
    cam.iHeight = 2;
    const auto frame = Uniform(2, 2, false, 0);
    cam.AutoExpGain(nullptr);
    cam.iWidth = 0;
    cam.AutoExpGain(frame.data());
    EXPECT_EQ(cam.expCalls.load(), 0);
    EXPECT_EQ(cam.gainCalls.load(), 0);
}

// ---------------------------------------------------------------------------------------------
// White balance

// An RG/GB mosaic with the given red, green and blue sample values.
std::vector<uint8_t> Mosaic(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
    std::vector<uint8_t> f(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const bool ey = y % 2 == 0, ex = x % 2 == 0;
            f[static_cast<size_t>(y) * w + x] = ey && ex ? r : !ey && !ex ? b : g;
        }
    }
    return f;
}

struct WBCase {
    const char* name;
    uint8_t r, g, b;
    bool autoExp;
    bool expectCall;
    int expectRed, expectBlue;
};

// Region statistics of a flat mosaic: means 49/99/99 for samples 50/100/100 and every region's
// spread 9, so the weighted values are 48, 98, 98. red = 98 x 52 / 49, blue = 98 x 95 / 99.
const WBCase kWBCases[] = {
    {"red_low", 50, 100, 100, false, true, 104, 94},
    {"balanced", 100, 100, 100, false, false, 52, 95},
    {"all_dark", 8, 8, 8, false, false, 52, 95},
    // 7 % off: outside the 4 % band, inside the 10 % band that applies while auto exposure runs.
    {"seven_percent_manual", 93, 100, 100, false, true, 55, 94},
    {"seven_percent_auto_exposure", 93, 100, 100, true, false, 52, 95},
};

class AutoWBTable : public ::testing::TestWithParam<WBCase> {};

TEST_P(AutoWBTable, OneStep) {
    const WBCase& c = GetParam();
    PlainCam cam;
    cam.imgProc->SetBayerPattern(KYR_BAYER_RG);
    cam.iWidth = 640;
    cam.iHeight = 480;
    cam.iWB_Red = 52;
    cam.iWB_Blue = 95;
    cam.bAutoWB = true;
    cam.bAutoExp = c.autoExp;
    const auto frame = Mosaic(640, 480, c.r, c.g, c.b);
    cam.AutoWB_RAW(frame.data());
    EXPECT_EQ(cam.wbCalls.load(), c.expectCall ? 1 : 0);
    EXPECT_EQ(cam.iWB_Red.load(), c.expectRed);
    EXPECT_EQ(cam.iWB_Blue.load(), c.expectBlue);
    if (c.expectCall) {
        EXPECT_TRUE(cam.bAutoWB.load());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, AutoWBTable, ::testing::ValuesIn(kWBCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AutoWB, SmallRedGainGetsAtLeastOneStep) {
    // With a red gain below 5 the integer ratio may not move it: it grows by one instead.
    PlainCam cam;
    cam.imgProc->SetBayerPattern(KYR_BAYER_RG);
    cam.iWidth = 640;
    cam.iHeight = 480;
    cam.iWB_Red = 3;
    cam.iWB_Blue = 50;
    const auto frame = Mosaic(640, 480, 90, 100, 100);  // weighted 88 vs 98: red x 98/89 = 3
    cam.AutoWB_RAW(frame.data());
    EXPECT_EQ(cam.iWB_Red.load(), 4);
}

// At raw widths or heights of 16, 32, ... 160 the last sample of the last region of a row or
// column lies one pixel past the frame: it is left out, and white balance still runs. A frame too
// narrow for a 2 x 2 cell is left alone.
TEST(AutoWB, SmallFramesAreBalancedToo) {
    struct Size {
        int w, h;
        bool balanced;
    };
    for (const Size& s : {Size{16, 16, true}, Size{32, 480, true}, Size{640, 160, true},
                          Size{160, 120, true}, Size{1, 480, false}}) {
        SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
        PlainCam cam;
        cam.imgProc->SetBayerPattern(KYR_BAYER_RG);
        cam.iWidth = s.w;
        cam.iHeight = s.h;
        cam.iWB_Red = 52;
        cam.iWB_Blue = 95;
        const auto frame = Mosaic(s.w, s.h, 10, 100, 100);
        cam.AutoWB_RAW(frame.data());
        EXPECT_EQ(cam.wbCalls.load(), s.balanced ? 1 : 0);
        EXPECT_EQ(cam.iWB_Red.load() > 52, s.balanced);
    }
}

// ---------------------------------------------------------------------------------------------
// The automatic exposure thread

// Offers frames from a thread of its own, as a capture thread does, until stopped.
class FrameFeeder {
public:
    FrameFeeder(CCameraBase& cam, std::vector<uint8_t> frame)
        : cam_(cam), frame_(std::move(frame)), th_([this] {
              while (run_.load()) {
                  cam_.OfferAutoFrame(frame_.data(), frame_.size());
                  plat::Sleep(2);
              }
          }) {}
    ~FrameFeeder() {
        run_.store(false);
        th_.join();
    }

private:
    CCameraBase& cam_;
    std::vector<uint8_t> frame_;
    std::atomic<bool> run_{true};
    std::thread th_;
};

TEST(AutoExpThreadConcurrency, StepsOnOfferedFramesAndBalancesWhiteEveryFourthPass) {
    kyrtest::ScopedTimeScale fast(20);
    PlainCam cam;
    cam.imgProc->SetBayerPattern(KYR_BAYER_RG);
    cam.CapFlags[CAP_COLOR] = true;
    cam.iWidth = 640;
    cam.iHeight = 480;
    cam.iWB_Red = 52;
    cam.iWB_Blue = 95;
    cam.bAutoExp = true;
    cam.bAutoWB = true;
    cam.iExpLines = 10;
    cam.lExposure = 10000;
    cam.iFrameTimeUs = 20000;
    cam.iSetGainExpThrUs = 100000;
    {
        FrameFeeder feed(cam, Mosaic(640, 480, 50, 60, 60));  // dark and red-poor
        cam.StartSetGainExpThr();
        cam.StartSetGainExpThr();  // a second start while it runs does nothing
        // The exposure grows by about a fifth per pass until it reaches the thread's limit.
        const uint32_t until = plat::GetTickCount() + 20000;
        while (cam.lExposure.load() < 100000 && plat::GetTickCount() < until) {
            cam.SetControlValue(KYR_CTRL_AUTO_EXP_TARGET_BRIGHTNESS, 100, false);
            plat::Sleep(10);
        }
        // Above the limit no step runs any more.
        const int passes = cam.expCalls.load();
        plat::Sleep(1000);
        EXPECT_EQ(cam.expCalls.load(), passes);
        cam.StopSetGainExpThr();
    }
    EXPECT_FALSE(cam.thrSetGainExp.IsActive());
    const int passes = cam.expCalls.load();
    EXPECT_GE(cam.lExposure.load(), 100000u);
    EXPECT_GE(passes, 4);
    EXPECT_EQ(cam.wbCalls.load(), passes / 4);
}

TEST(AutoExpThreadConcurrency, NothingRunsAboveTheExposureLimit) {
    kyrtest::ScopedTimeScale fast(20);
    PlainCam cam;
    cam.iWidth = 320;
    cam.iHeight = 240;
    cam.bAutoExp = true;
    cam.iExpLines = 10;
    cam.lExposure = 150000;
    cam.iSetGainExpThrUs = 100000;
    FrameFeeder feed(cam, Uniform(320, 240, false, 10));
    cam.StartSetGainExpThr();
    plat::Sleep(1500);
    cam.StopSetGainExpThr();
    EXPECT_EQ(cam.expCalls.load(), 0);
    EXPECT_EQ(cam.lExposure.load(), 150000u);
}

TEST(AutoExpThreadConcurrency, OfferWithoutRequestCopiesNothing) {
    PlainCam cam;
    const auto frame = Uniform(16, 16, false, 1);
    cam.OfferAutoFrame(frame.data(), frame.size());
    EXPECT_TRUE(cam.vAutoFrame.empty());
}

}  // namespace
