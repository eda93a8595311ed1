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

// Origins asked for, in sensor pixels (bin 1): columns off the coarser column steps, rows off
// the coarser row steps; the small sensors pull the last back to their edge.
struct Origin {
    int x, y;
};
constexpr Origin kOrigins[] = {{20, 10}, {101, 51}, {532, 131}};

// Frames read after each move.
constexpr int kFramesAfterMove = 2;

// Where an image's window lies, as far as the emulator still remembers it (for a message).
struct Seen {
    bool found = false;
    uint32_t frameNo = 0;
    int64_t x0 = 0, y0 = 0;
};

// The classes are taken in eight shards (every eighth class of the product table each), a few
// cases rather than one per class: most of a case's cost is its process.
constexpr int kShards = 8;

class OriginMove : public LineTest, public ::testing::WithParamInterface<int> {
protected:
    // The class's camera with an 8-bit region at bin 1 (the first of a few sizes it takes) and a
    // short exposure.
    int OpenSmall() {
        const int id = OpenInit(cls_);
        w_ = h_ = 0;
        for (const auto& [w, h] : {std::pair{320, 240}, {336, 240}, {384, 256}}) {
            if (KYRSetROIFormat(id, w, h, 1, KYR_IMG_RAW8) == KYR_SUCCESS) {
                w_ = w;
                h_ = h;
                break;
            }
        }
        EXPECT_GT(w_, 0) << "no small region taken";
        EXPECT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 5000, KYR_FALSE), KYR_SUCCESS);
        return id;
    }

    // Whether the image shows the chart through the window at `at` in frame f: probes away from
    // the rows and columns the image road paints over.
    bool Shows(const std::vector<uint8_t>& img, uint32_t f, int64_t x0, int64_t y0) const {
        const emu::ModelInfo& m = cam.Model();
        const double light = cam.Brightness();
        for (int k = 0; k < 32; ++k) {
            const int c = 4 + (k * 37) % (w_ - 8), r = 3 + (k * 53) % (h_ - 6);
            if (img[static_cast<size_t>(r) * w_ + c] !=
                emu::PatternPixel(f, static_cast<uint32_t>(x0 + c), static_cast<uint32_t>(y0 + r),
                                  8, m.colour, light, m.bayer, m.response)) {
                return false;
            }
        }
        return true;
    }

    // Which of the frames the camera took lately the image is, with its window.
    Seen Identify(const std::vector<uint8_t>& img) const {
        const std::vector<emu::TakenFrame> taken = cam.RecentFrames();
        for (auto t = taken.rbegin(); t != taken.rend(); ++t) {
            if (t->width == w_ && t->height == h_ && Shows(img, t->frameNo, t->x0, t->y0))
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
        if (!std::string_view(cls_).starts_with("CCameraSHesk"))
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

    // An image read after the move: a frame taken since `since` through the window at `at`.
    void ExpectNewOrigin(const std::vector<uint8_t>& img, uint32_t since, Origin at) const {
        for (uint32_t f = since; f <= cam.NextFrameNumber(); ++f) {
            if (Shows(img, f, at.x, at.y))
                return;
        }
        const Seen s = Identify(img);
        if (s.found) {
            ADD_FAILURE() << "frame " << s.frameNo << " (moved at frame " << since
                          << ") shows the window at " << s.x0 << "," << s.y0 << ", not at " << at.x
                          << "," << at.y;
        } else {
            ADD_FAILURE() << "the image shows no frame through the window at " << at.x << ","
                          << at.y;
        }
    }

    // Video, then the soft trigger where the camera offers it, on the class's camera.
    void MoveDuringCapture();

    const char* cls_ = nullptr;
    int w_ = 0, h_ = 0;
};

// Video: after each move, the frames read show the new origin, also when frames of the old one
// waited in the ring. Then, where the camera offers trigger modes, the soft trigger, one trigger
// per origin: the frame of a trigger sent after the move shows the new origin, also when the
// frame of the trigger before it was never read.
void OriginMove::MoveDuringCapture() {
    const int id = OpenSmall();
    ASSERT_GT(w_, 0);
    ASSERT_EQ(KYRSetStartPos(id, 0, 0), KYR_SUCCESS);
    ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
    std::vector<uint8_t> img(static_cast<size_t>(w_) * h_);
    for (const Origin o : kOrigins) {
        SCOPED_TRACE(testing::Message() << "video, origin " << o.x << "," << o.y);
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
    ASSERT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);

    KYR_CAMERA_INFO info{};
    ASSERT_EQ(KYRGetCameraPropertyByID(id, &info), KYR_SUCCESS);
    if (info.IsTriggerCamera != KYR_TRUE)
        return;
    ASSERT_EQ(KYRSetStartPos(id, 0, 0), KYR_SUCCESS);
    ASSERT_EQ(KYRSetCameraMode(id, KYR_MODE_TRIG_SOFT_EDGE), KYR_SUCCESS);
    ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
    const auto trigger = [&] {
        ASSERT_EQ(KYRSendSoftTrigger(id, KYR_TRUE), KYR_SUCCESS);
        ASSERT_EQ(KYRSendSoftTrigger(id, KYR_FALSE), KYR_SUCCESS);
    };
    for (const Origin o : kOrigins) {
        SCOPED_TRACE(testing::Message() << "soft trigger, origin " << o.x << "," << o.y);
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

// Every class, shard by shard.
TEST_P(OriginMove, FramesAfterAMoveShowTheReportedOrigin) {
    for (int k = GetParam(); k < plat::identity::kCameraCount; k += kShards) {
        cls_ = plat::identity::kCameras[k].className;
        SCOPED_TRACE(cls_);
        MoveDuringCapture();
        for (int id = 0; id < kyr::kMaxCameras; ++id)
            KYRCloseCamera(id);
        cam.Unplug();
    }
}

INSTANTIATE_TEST_SUITE_P(AllClasses, OriginMove, testing::Range(0, kShards),
                         [](const testing::TestParamInfo<int>& i) {
                             return "EveryEighthFrom" +
                                    std::string(plat::identity::kCameras[i.param].className + 8);
                         });

}  // namespace
