// The exposure the emulated sensor integrates is the one the exposure control reports, on every
// model class: the shortest exposure, a mid one and a long one (within the control's range), in a
// single exposure and in video. The frame a host receives is found among the frames the sensor
// took by its pixels (each frame's pattern carries its number); the sensor's record of that frame
// says how long it integrated.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "line_kit.h"

namespace {

using linekit::MustComeMs;

// The frames the sensor's record holds (emu::Camera::RecentFrames).
constexpr size_t kRecorded = 256;

// The smallest of these regions the camera takes: its frames are the quickest to make and send.
constexpr std::pair<int, int> kRegions[] = {{64, 64}, {128, 128}, {160, 120}, {320, 240}};

// The points measured, and how far the integrated exposure may lie from the reported one: the
// line's step, either way.
struct Point {
    const char* name;
    int64_t us;    // asked for, within the control's range
    int64_t step;
    // Held by the capture thread: late wake-ups of a loaded machine lengthen a hold now and then
    // (the fast clock multiplies them), so one of the point's exposures within the step above
    // will do; a line that holds too long does so every time.
    bool held;
};
constexpr Point kPoints[] = {
    // The control's shortest: a sensor exposes whole lines (up to 45 us each), some at least a few.
    {"shortest", 0, 200, false},
    // Timed by the sensor's registers in whole lines; a line that lengthens its lines after
    // incomplete frames keeps the exposure's line count (30 clocks more: up to 3.2 % longer).
    {"mid", 100000, 5000, false},
    // Held in wait steps of up to 500 ms.
    {"long", 2500000, 500000, true},
};

class IntegratedExposure : public linekit::LineTest,
                           public testing::WithParamInterface<std::string> {
protected:
    // The exposure the sensor integrated for the frame an image shows, -1 when unknown. The frame
    // is found by its pixels (16 points away from the edges, where no marker is painted over) among
    // the frames taken since frame `since`. A stream faster than the sensor's record (the shortest
    // exposures of a small window) can give the host a frame the record no longer holds: such a
    // stream runs free, its frames timed by the registers, and the oldest frame of the run the
    // record holds, the nearest to it, tells its exposure.
    int64_t Integrated(const std::vector<uint8_t>& img, uint32_t since) const {
        const emu::ModelInfo& m = cam.Model();
        std::vector<emu::TakenFrame> run;
        for (const emu::TakenFrame& t : cam.RecentFrames()) {
            if (t.frameNo >= since && t.width == w_ && t.height == h_ && t.bpp == 1)
                run.push_back(t);
        }
        for (auto t = run.rbegin(); t != run.rend(); ++t) {
            bool all = true;
            for (int k = 0; k < 16 && all; ++k) {
                const int c = 4 + (k * 37) % (w_ - 8), r = 2 + (k * 53) % (h_ - 4);
                all = img[static_cast<size_t>(r) * w_ + c] ==
                      emu::PatternPixel(t->frameNo, static_cast<uint32_t>(t->x0 + c),
                                        static_cast<uint32_t>(t->y0 + r), 8, m.colour, 1.0,
                                        m.bayer, m.response);
            }
            if (all)
                return static_cast<int64_t>(t->exposureUs);
        }
        return run.size() == kRecorded ? static_cast<int64_t>(run.front().exposureUs) : -1;
    }

    // The exposure the sensor integrated for a single exposure's frame (its image into img); -1
    // when ten tries gave none. On the fast clock a loaded machine now and then lets a snap's
    // first frame come after the second a snap waits for it, and a long single exposure of a
    // camera with a frame buffer has been seen, rarely, to deliver a frame of the capture before
    // it: what is measured here is the integration of this exposure's frames.
    int64_t Snap(int id, int64_t us, std::vector<uint8_t>& img, uint32_t since) {
        for (int attempt = 0; attempt < 10; ++attempt) {
            if (KYRStartExposure(id, KYR_FALSE) != KYR_SUCCESS)
                return -1;
            if (WaitExposure(id, static_cast<int>(us / 1000) + 10000) == KYR_EXP_SUCCESS &&
                KYRGetDataAfterExp(id, img.data(), static_cast<int32_t>(img.size())) ==
                    KYR_SUCCESS) {
                if (const int64_t integrated = Integrated(img, since); integrated >= 0)
                    return integrated;
            }
        }
        return -1;
    }

    int w_ = 0, h_ = 0;
    // Long exposures in a little over a tenth of a second.
    kyrtest::ScopedTimeScale fast_{20.0};
};

TEST_P(IntegratedExposure, AsTheControlReports) {
    const int id = OpenInit(GetParam().c_str());
    for (const auto& [w, h] : kRegions) {
        if (KYRSetROIFormat(id, w, h, 1, KYR_IMG_RAW8) == KYR_SUCCESS) {
            w_ = w;
            h_ = h;
            break;
        }
    }
    ASSERT_GT(w_, 0) << "no region taken";
    KYR_CONTROL_CAPS caps{};
    for (const KYR_CONTROL_CAPS& c : linekit::Controls(id)) {
        if (c.ControlType == KYR_CTRL_EXPOSURE)
            caps = c;
    }
    ASSERT_LT(caps.MinValue, caps.MaxValue);
    std::vector<uint8_t> img(static_cast<size_t>(w_) * h_);
    for (const Point& p : kPoints) {
        const int64_t us = std::clamp<int64_t>(p.us, caps.MinValue, caps.MaxValue);
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, static_cast<int32_t>(us), KYR_FALSE),
                  KYR_SUCCESS);
        int32_t reported = 0;
        KYR_BOOL isAuto = KYR_FALSE;
        ASSERT_EQ(KYRGetControlValue(id, KYR_CTRL_EXPOSURE, &reported, &isAuto), KYR_SUCCESS);
        SCOPED_TRACE(std::string(p.name) + " exposure, reported " + std::to_string(reported) +
                     " us");
        // The frames of this exposure: a video run's first images may still be frames of the
        // single exposure before it.
        const uint32_t since = cam.NextFrameNumber();
        const int64_t single = Snap(id, reported, img, since);
        ASSERT_GE(single, 0) << "no single exposure of a frame this exposure took";
        std::vector<std::pair<std::string, int64_t>> got{{"single exposure", single}};
        ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
        for (int i = 0; i < 2; ++i) {
            ASSERT_EQ(KYRGetVideoData(id, img.data(), static_cast<int32_t>(img.size()),
                                      MustComeMs() + 2 * reported / 1000),
                      KYR_SUCCESS)
                << "video image " << i;
            got.emplace_back("video image " + std::to_string(i), Integrated(img, since));
        }
        ASSERT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
        int64_t shortest = INT64_MAX;
        for (const auto& [what, us] : got) {
            EXPECT_GE(us, 0) << what << ": a frame the sensor did not take";
            EXPECT_GE(us, reported - p.step) << what;
            if (!p.held) {
                EXPECT_LE(us, reported + p.step) << what;
            }
            shortest = std::min(shortest, us);
        }
        if (p.held) {
            EXPECT_LE(shortest, reported + p.step) << "every exposure held too long";
        }
    }
    CloseUnplug(id);
}

INSTANTIATE_TEST_SUITE_P(Classes, IntegratedExposure, testing::ValuesIn(linekit::AllClasses()),
                         [](const testing::TestParamInfo<std::string>& i) {
                             return i.param.substr(8);  // without "CCameraS"
                         });

}  // namespace
