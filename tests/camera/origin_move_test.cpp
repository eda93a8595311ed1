// The window's origin moved through the exports on every class, as an outside client sees it:
// the image shows the chart at the origin KYRGetStartPos reports, and every frame handed out after
// KYRSetStartPos returned shows the new origin - in video (frames of the old window left in the
// ring, copied or on their way are dropped), and in the soft-trigger mode where the class has it
// (one trigger per position never gets a frame of the position before).
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "camera/core/object/CirBuf.h"
#include "line_kit.h"

namespace {

using linekit::LineTest;

// Origins asked for, in sensor pixels (bin 1): column origins of every remainder mod 16, rows of
// several; the small sensors pull the larger ones back to their edge.
struct Origin {
    int x, y;
};
constexpr Origin kOrigins[] = {{20, 10}, {36, 22}, {101, 51}, {532, 131}};

// Frames read after each move.
constexpr int kFramesAfterMove = 3;

// The frame an image is, among those the camera took lately, and where its window was.
struct Seen {
    bool found = false;
    uint32_t frameNo = 0;
    int64_t x0 = 0, y0 = 0;
};

class OriginMove : public LineTest, public ::testing::WithParamInterface<const char*> {
protected:
    // The class's camera with an 8-bit region at bin 1 (the first of a few sizes it takes), an
    // exposure that keeps its frames within what the emulator remembers of them.
    int OpenSmall() {
        const int id = OpenInit(GetParam());
        for (const auto& [w, h] : {std::pair{320, 240}, {336, 240}, {384, 256}}) {
            if (KYRSetROIFormat(id, w, h, 1, KYR_IMG_RAW8) == KYR_SUCCESS) {
                w_ = w;
                h_ = h;
                break;
            }
        }
        EXPECT_GT(w_, 0) << "no small region taken";
        EXPECT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 30000, KYR_FALSE), KYR_SUCCESS);
        return id;
    }

    // Which recent frame the image shows, with that frame's window origin: probes away from the
    // rows and columns the image road paints over.
    Seen Identify(const std::vector<uint8_t>& img) const {
        const emu::ModelInfo& m = cam.Model();
        const double light = cam.Brightness();
        const std::vector<emu::TakenFrame> taken = cam.RecentFrames();
        for (auto t = taken.rbegin(); t != taken.rend(); ++t) {
            if (t->width != w_ || t->height != h_ || t->bin != 1)
                continue;
            bool all = true;
            for (int k = 0; k < 32 && all; ++k) {
                const int c = 4 + (k * 37) % (w_ - 8), r = 3 + (k * 53) % (h_ - 6);
                all = img[static_cast<size_t>(r) * w_ + c] ==
                      emu::PatternPixel(t->frameNo, static_cast<uint32_t>(t->x0 + c),
                                        static_cast<uint32_t>(t->y0 + r), 8, m.colour, light,
                                        m.bayer);
            }
            if (all)
                return {true, t->frameNo, t->x0, t->y0};
        }
        return {};
    }

    // Moves the origin; the origin the camera reports then.
    static Origin Move(int id, Origin o) {
        EXPECT_EQ(KYRSetStartPos(id, o.x, o.y), KYR_SUCCESS);
        Origin r{-1, -1};
        EXPECT_EQ(KYRGetStartPos(id, &r.x, &r.y), KYR_SUCCESS);
        return r;
    }

    // The window the camera takes now: that of the first frame taken from now on. The Hesk
    // sensor's image column 0 is not known without its data: its images are checked against
    // what the camera takes; every other class's against the origin it reports.
    Origin TakenNow(Origin reported) const {
        if (!std::string_view(GetParam()).starts_with("CCameraSHesk"))
            return reported;
        const uint32_t next = cam.NextFrameNumber();
        Origin o{-1, -1};
        EXPECT_TRUE(WaitFor(
            [&] {
                for (const emu::TakenFrame& t : cam.RecentFrames()) {
                    if (t.frameNo >= next) {
                        o = {static_cast<int>(t.x0), static_cast<int>(t.y0)};
                        return true;
                    }
                }
                return false;
            },
            5000));
        return o;
    }

    // An image read after the move: a frame taken since `since` with the window at `at`.
    void ExpectNewOrigin(const std::vector<uint8_t>& img, uint32_t since, Origin at) const {
        const Seen s = Identify(img);
        ASSERT_TRUE(s.found) << "the image is none of the frames the camera took lately";
        EXPECT_EQ(s.x0, at.x) << "frame " << s.frameNo;
        EXPECT_EQ(s.y0, at.y) << "frame " << s.frameNo;
        EXPECT_GE(s.frameNo, since) << "a frame from before the move";
    }

    int w_ = 0, h_ = 0;
};

TEST_P(OriginMove, VideoFramesAfterAMoveShowTheReportedOrigin) {
    const int id = OpenSmall();
    ASSERT_GT(w_, 0);
    ASSERT_EQ(KYRSetStartPos(id, 0, 0), KYR_SUCCESS);
    ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
    std::vector<uint8_t> img(static_cast<size_t>(w_) * h_);
    for (const Origin o : kOrigins) {
        SCOPED_TRACE(testing::Message() << "origin " << o.x << "," << o.y);
        // Frames of the old origin wait in the ring and keep coming meanwhile.
        ASSERT_EQ(linekit::ReadVideo(id, img), KYR_SUCCESS);
        ASSERT_TRUE(WaitFor([&] { return Obj(id)->pCirBuf->Count() == 2; }, 5000));
        const uint32_t since = cam.NextFrameNumber();
        const Origin reported = Move(id, o);
        const Origin at = TakenNow(reported);
        for (int i = 0; i < kFramesAfterMove; ++i) {
            SCOPED_TRACE(i);
            ASSERT_EQ(linekit::ReadVideo(id, img), KYR_SUCCESS);
            ExpectNewOrigin(img, since, at);
        }
    }
    EXPECT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(AllClasses, OriginMove, testing::ValuesIn([] {
                             static const std::vector<std::string> names = linekit::AllClasses();
                             std::vector<const char*> out;
                             for (const std::string& n : names)
                                 out.push_back(n.c_str());
                             return out;
                         }()),
                         linekit::ClassCaseName);

// The soft trigger, one trigger per origin: the frame of a trigger sent after the move shows the
// new origin, also when the frame of the trigger before it was never read.
using TriggeredOriginMove = OriginMove;

TEST_P(TriggeredOriginMove, TheFrameOfEachTriggerShowsTheOriginOfItsPosition) {
    const int id = OpenSmall();
    ASSERT_GT(w_, 0);
    ASSERT_EQ(KYRSetStartPos(id, 0, 0), KYR_SUCCESS);
    ASSERT_EQ(KYRSetCameraMode(id, KYR_MODE_TRIG_SOFT_EDGE), KYR_SUCCESS);
    ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
    const auto trigger = [&] {
        ASSERT_EQ(KYRSendSoftTrigger(id, KYR_TRUE), KYR_SUCCESS);
        ASSERT_EQ(KYRSendSoftTrigger(id, KYR_FALSE), KYR_SUCCESS);
    };
    std::vector<uint8_t> img(static_cast<size_t>(w_) * h_);
    for (const Origin o : kOrigins) {
        SCOPED_TRACE(testing::Message() << "origin " << o.x << "," << o.y);
        // The frame of a trigger at the position before, left unread.
        const int before = Obj(id)->pCirBuf->Count();
        trigger();
        ASSERT_TRUE(WaitFor([&] { return Obj(id)->pCirBuf->Count() > before; }, 5000));
        const uint32_t since = cam.NextFrameNumber();
        const Origin reported = Move(id, o);
        trigger();
        ASSERT_EQ(linekit::ReadVideo(id, img), KYR_SUCCESS);
        ExpectNewOrigin(img, since, reported);
    }
    EXPECT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(TriggerClasses, TriggeredOriginMove, testing::ValuesIn([] {
                             std::vector<const char*> out;
                             for (const plat::identity::CameraProduct& p :
                                  plat::identity::kCameras) {
                                 const std::string_view n = p.className;
                                 for (std::string_view line :
                                      {"Fluv", "Lomp", "Selt", "Tarv", "Zorv", "Yask"}) {
                                     if (n.substr(8).starts_with(line))
                                         out.push_back(p.className);
                                 }
                             }
                             return out;
                         }()),
                         linekit::ClassCaseName);

}  // namespace
