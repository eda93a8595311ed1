// Tables over the classes of the model table, each class on its emulated camera through the
// exports:
//  - the colour road: a snap of the emulated test chart in RGB24 shows each colour bar in its own
//    hue on every colour class. The camera's Bayer pattern and the mosaic its sensor sends must
//    agree for that; a class or an emulated sensor with the wrong one shows yellow and cyan as
//    pink, or red and blue swapped. The check reads hue and saturation, not levels, so it holds
//    whatever light, gain and exposure make of the chart. At the camera's default white balance
//    the white bar is white: its three channels within a few percent of each other, as the
//    defaults of a real camera aim for (a sensor whose colour response the defaults do not
//    balance shows it tinted, and its yellow turned lime);
//  - slot 12 (SetDDRBuffer): a class with a frame buffer switches it, a class without one stores
//    the flag or refuses, by its line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "line_kit.h"
#include "platform/identity/products.h"

namespace {

// The chart's bars (emu::PatternPixel): eight bars of kBarWidth sensor columns from column 0,
// repeating every 1920 columns; the brightness ramp runs down the rows and the moving bar lies in
// rows 416..479, below the window used here.
constexpr int kBarWidth = 240;
struct Bar {
    const char* name;
    int code;    // the lit primaries: red 4, green 2, blue 1
    double hue;  // degrees; < 0: no hue (white, black)
};
constexpr Bar kBars[8] = {
    {"white", 7, -1},    {"yellow", 6, 60}, {"cyan", 3, 180}, {"green", 2, 120},
    {"magenta", 5, 300}, {"red", 4, 0},     {"blue", 1, 240}, {"black", 0, -1},
};

struct Mean {
    double r = 0, g = 0, b = 0;
    double Max() const { return std::max({r, g, b}); }
    double Min() const { return std::min({r, g, b}); }
    double Saturation() const { return Max() > 0 ? (Max() - Min()) / Max() : 0; }
    double Hue() const {
        const double d = Max() - Min();
        if (d <= 0)
            return 0;
        double h;
        if (Max() == r)
            h = 60 * std::fmod((g - b) / d + 6, 6.0);
        else if (Max() == g)
            h = 60 * ((b - r) / d + 2);
        else
            h = 60 * ((r - g) / d + 4);
        return h;
    }
};

double HueDistance(double a, double b) {
    const double d = std::fabs(a - b);
    return std::min(d, 360 - d);
}

// The colour classes of the model table.
std::vector<std::string> ColourClasses() {
    std::vector<std::string> out;
    for (const plat::identity::CameraProduct& p : plat::identity::Cameras()) {
        if (std::string(p.className).find("Vyr") != std::string::npos)
            out.emplace_back(p.className);
    }
    return out;
}

class ColourChart : public linekit::LineTest, public testing::WithParamInterface<std::string> {};

TEST_P(ColourChart, SnapShowsEachBarInItsHue) {
    // The chart at its printed levels (no light model): the hue is checked, not the level, but a
    // chart left unlit would show none.
    emu::CameraOptions options;
    options.light = 0;
    cam = bus->PlugCamera(GetParam(), options);
    ASSERT_TRUE(cam.Valid());
    KYRGetNumOfConnectedCameras();
    const int id = IdOf(cam.Location());
    ASSERT_EQ(KYROpenCamera(id), KYR_SUCCESS);
    ASSERT_EQ(KYRInitCamera(id), KYR_SUCCESS);
    KYR_CAMERA_INFO info{};
    ASSERT_EQ(KYRGetCameraPropertyByID(id, &info), KYR_SUCCESS);
    ASSERT_EQ(info.IsColor, KYR_TRUE);
    // A window over as many bars as the sensor holds (one period at most), in the brightest rows
    // at the top of the sensor, above the moving bar.
    const int w = std::min(static_cast<int>(info.MaxWidth), 8 * kBarWidth) / 32 * 32;
    const int h = 64;
    ASSERT_EQ(KYRSetROIFormat(id, w, h, 1, KYR_IMG_RGB24), KYR_SUCCESS);
    ASSERT_EQ(KYRSetStartPos(id, 0, 0), KYR_SUCCESS);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 10000, KYR_FALSE), KYR_SUCCESS);

    ASSERT_EQ(KYRStartExposure(id, KYR_FALSE), KYR_SUCCESS);
    ASSERT_EQ(WaitExposure(id, 20000), KYR_EXP_SUCCESS);
    std::vector<uint8_t> bgr(static_cast<size_t>(w) * h * 3);
    ASSERT_EQ(KYRGetDataAfterExp(id, bgr.data(), static_cast<int32_t>(bgr.size())), KYR_SUCCESS);

    // The mean colour of each column over the window's rows (its first and last rows aside, which
    // carry the frame's painted markers).
    std::vector<Mean> column(static_cast<size_t>(w));
    for (int c = 0; c < w; ++c) {
        Mean& m = column[static_cast<size_t>(c)];
        for (int r = 4; r < h - 4; ++r) {
            const uint8_t* p = &bgr[(static_cast<size_t>(r) * w + c) * 3];
            m.b += p[0];
            m.g += p[1];
            m.r += p[2];
        }
        m.r /= h - 8;
        m.g /= h - 8;
        m.b /= h - 8;
    }
    // Where the chart's bars lie in the image: the window's origin on the sensor is the camera's
    // to choose (some sensors place it in coarse steps), so the bars are found as the shift of the
    // chart that most columns agree with, each column's colour reduced to the primaries that
    // are lit in it.
    double top = 0;
    for (const Mean& m : column)
        top = std::max(top, m.Max());
    ASSERT_GT(top, 16) << "the chart is not lit";
    const auto code = [&](const Mean& m) {
        return (m.r > top / 2 ? 4 : 0) | (m.g > top / 2 ? 2 : 0) | (m.b > top / 2 ? 1 : 0);
    };
    int shift = 0, agree = -1;
    for (int s = 0; s < 8 * kBarWidth; ++s) {
        int n = 0;
        for (int c = 0; c < w; ++c)
            n += code(column[static_cast<size_t>(c)]) == kBars[(c + s) / kBarWidth % 8].code;
        if (n > agree) {
            agree = n;
            shift = s;
        }
    }
    EXPECT_GT(agree, w * 9 / 10) << "the image does not show the chart's colours";

    // Each bar in view, away from its edges and the image's (which the demosaic blends with the
    // neighbour) over at least kMinColumns columns: its mean colour has the bar's hue, and the
    // white bar, at the camera's default white balance, none.
    constexpr int kEdge = 16, kMinColumns = 64;
    int checked = 0;
    bool white = false;
    for (int first = -(shift % kBarWidth); first < w; first += kBarWidth) {
        const int from = std::max(first, 0) + kEdge, to = std::min(first + kBarWidth, w) - kEdge;
        if (to - from < kMinColumns)
            continue;
        const Bar& want = kBars[(first + shift) / kBarWidth % 8];
        SCOPED_TRACE(want.name);
        Mean m;
        for (int c = from; c < to; ++c) {
            m.r += column[static_cast<size_t>(c)].r / (to - from);
            m.g += column[static_cast<size_t>(c)].g / (to - from);
            m.b += column[static_cast<size_t>(c)].b / (to - from);
        }
        if (want.hue >= 0) {
            EXPECT_GT(m.Saturation(), 0.6) << m.r << " " << m.g << " " << m.b;
            EXPECT_LT(HueDistance(m.Hue(), want.hue), 30)
                << "hue " << m.Hue() << " (" << m.r << " " << m.g << " " << m.b << ")";
            ++checked;
        }
        if (want.code == 7) {
            EXPECT_LT(m.Saturation(), 0.05)
                << "white shows as (" << m.r << ", " << m.g << ", " << m.b << ")";
            white = true;
        }
    }
    EXPECT_GE(checked, 1);
    EXPECT_TRUE(white) << "the white bar is not in view";
    EXPECT_EQ(KYRCloseCamera(id), KYR_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Classes, ColourChart, testing::ValuesIn(ColourClasses()),
                         [](const testing::TestParamInfo<std::string>& i) {
                             return i.param.substr(8);
                         });

// ---------------------------------------------------------------------------------------------

// The lines whose slot 12 is the camera base's default: refused, the flag unchanged. The others
// switch their frame buffer (re-applying the mode) or, without one, store the flag.
const std::set<std::string> kNoDdrSlot = {"Pelk", "Wesp", "Vunk", "Zaft", "Yorl", "Fesh",
                                          "Lurp", "Hirn", "Dulk", "Nisp", "Gorb"};

std::vector<std::string> AllClasses() {
    std::vector<std::string> out;
    for (const plat::identity::CameraProduct& p : plat::identity::Cameras())
        out.emplace_back(p.className);
    return out;
}

class DdrSlot : public linekit::LineTest, public testing::WithParamInterface<std::string> {};

TEST_P(DdrSlot, SwitchesStoresOrRefusesByLine) {
    const std::string& cls = GetParam();
    const int id = OpenInit(cls.c_str());
    CCameraBase* c = Obj(id);
    ASSERT_NE(c, nullptr);
    const std::string line = cls.substr(8, cls.find_first_of("VU", 9) - 8);
    const bool refused = kNoDdrSlot.count(line) != 0;
    const bool before = c->bDDRBuffer.load();
    EXPECT_EQ(c->SetDDRBuffer(!before), !refused) << line;
    EXPECT_EQ(c->bDDRBuffer.load(), refused ? before : !before);
}

INSTANTIATE_TEST_SUITE_P(Classes, DdrSlot, testing::ValuesIn(AllClasses()),
                         [](const testing::TestParamInfo<std::string>& i) {
                             return i.param.substr(8);
                         });

}  // namespace
