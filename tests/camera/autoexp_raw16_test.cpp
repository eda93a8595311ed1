// The automatic exposure and white balance measure a 16-bit frame as the camera packs it: on every
// class, a frame of the emulated scene sent in 16 bits measures the brightness (and the colour
// balance) the same frame measures in 8 bits.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "line_kit.h"

namespace {

class AutoExpRaw16 : public linekit::LoggedLineTest,
                     public ::testing::WithParamInterface<std::string> {
protected:
    // A w x h raw frame as the camera sends it, 8 or 16 bits a pixel: the 16-bit sample at (row,
    // column) is value(row, column), packed as the emulated camera packs it; the 8-bit sample is
    // its high byte.
    template <class Value>
    std::vector<uint8_t> Frame(int w, int h, bool b16, Value value) const {
        std::vector<uint8_t> f(static_cast<size_t>(w) * h * (b16 ? 2 : 1));
        for (int r = 0; r < h; ++r) {
            for (int c = 0; c < w; ++c) {
                const size_t i = static_cast<size_t>(r) * w + c;
                const uint16_t v = value(r, c);
                if (!b16) {
                    f[i] = static_cast<uint8_t>(v >> 8);
                    continue;
                }
                uint8_t* p = &f[2 * i];
                switch (cam.Model().packing) {
                    case emu::Packing::LittleEndian:
                        p[0] = static_cast<uint8_t>(v);
                        p[1] = static_cast<uint8_t>(v >> 8);
                        break;
                    case emu::Packing::BigEndian:
                        p[0] = static_cast<uint8_t>(v >> 8);
                        p[1] = static_cast<uint8_t>(v);
                        break;
                    case emu::Packing::Split12:
                        p[0] = static_cast<uint8_t>(v >> 8);
                        p[1] = static_cast<uint8_t>(v >> 4 & 0xF);
                        break;
                }
            }
        }
        return f;
    }

    // The mean the last automatic exposure step measured (its log line).
    int LastMean() const {
        static const std::regex mean(R"(Mean:(\d+))");
        const std::string text = log.Text();
        int m = -1;
        for (std::sregex_iterator it(text.begin(), text.end(), mean), end; it != end; ++it)
            m = std::stoi((*it)[1]);
        return m;
    }
};

TEST_P(AutoExpRaw16, SixteenBitFramesMeasureAsEightBitOnes) {
    const int id = OpenInit(GetParam().c_str());
    ASSERT_GE(id, 0);
    if (KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW16) != KYR_SUCCESS)
        GTEST_SKIP() << "no 16-bit output";
    CCameraBase* c = Obj(id);
    c->bAutoExp = true;
    const bool colour = cam.Model().colour;
    // Brightness: a uniform level whose low bits differ from its high ones. White balance: red,
    // green and blue sites of a mosaic at three levels (the sites as the camera's mosaic has
    // them, the same in both depths).
    auto level = [](int, int) -> uint16_t { return 0x6A5C; };
    auto mosaic = [](int r, int c) -> uint16_t {
        static constexpr uint16_t kSite[4] = {0xC037, 0x90A3, 0x70C1, 0x405E};
        return kSite[(r % 2) * 2 + c % 2];
    };

    struct Measure {
        int mean = -1;
        int red = 0, blue = 0;
    };
    auto measure = [&](KYR_IMG_TYPE type) {
        Measure m;
        const bool b16 = type == KYR_IMG_RAW16;
        EXPECT_EQ(KYRSetROIFormat(id, 320, 240, 1, type), KYR_SUCCESS);
        const std::vector<uint8_t> f = Frame(320, 240, b16, level);
        c->lExposure = 10000;
        c->AutoExpGain(f.data(), f.size());
        m.mean = LastMean();
        if (colour) {
            const std::vector<uint8_t> g = Frame(320, 240, b16, mosaic);
            c->iWB_Red = 50;
            c->iWB_Blue = 50;
            c->AutoWB_RAW(g.data(), g.size());
            m.red = c->iWB_Red.load();
            m.blue = c->iWB_Blue.load();
        }
        return m;
    };
    const Measure m8 = measure(KYR_IMG_RAW8);
    const Measure m16 = measure(KYR_IMG_RAW16);
    EXPECT_EQ(m8.mean, 0x6A + 1);
    EXPECT_EQ(m16.mean, m8.mean);
    EXPECT_LE(std::abs(m16.red - m8.red), 1) << "8-bit red " << m8.red;
    EXPECT_LE(std::abs(m16.blue - m8.blue), 1) << "8-bit blue " << m8.blue;
    if (colour) {
        EXPECT_NE(m8.red, 50);  // the mosaic is out of balance: the step moves
    }
    CloseUnplug(id);
}

INSTANTIATE_TEST_SUITE_P(AllClasses, AutoExpRaw16, ::testing::ValuesIn(linekit::AllClasses()),
                         [](const auto& info) { return info.param; });

}  // namespace
