// Faults the hammer found, each shown on its own on a camera of each capture family the hammer
// drives. Run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "camera/core/api/CameraTable.h"
#include "camera/line_kit.h"
#include "camera/usb2_kit.h"

namespace {

struct RoadCase {
    const char* cls;
    linekit::ImageLook look;
};

void PrintTo(const RoadCase& c, std::ostream* os) {
    *os << c.cls;
}

class ImageRoadConcurrency : public linekit::LineTest,
                             public ::testing::WithParamInterface<RoadCase> {};

// A reader that waits for a frame while the format changes (a region thread sets a new format and
// video starts) gets a whole frame of the new format: not a frame of the new format cut or binned
// by the format it saw when it began to wait.
TEST_P(ImageRoadConcurrency, AReaderWaitingAcrossAFormatChangeGetsAFrameOfTheNewFormat) {
    const RoadCase& c = GetParam();
    const int id = OpenInit(c.cls);
    ASSERT_GE(id, 0);
    ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    std::vector<uint8_t> img(320 * 240 * 2);
    std::atomic<int> status{-1};
    std::thread reader([&] {
        status = KYRGetVideoData(id, img.data(), static_cast<int32_t>(img.size()), 60000);
    });
    // In its wait: no video runs, so no frame comes before the new format's.
    ASSERT_TRUE(WaitFor([&] { return kyr::Table().CallLocks.Waiters(id, 14) == 1; }, 30000));
    plat::Sleep(100);
    ASSERT_EQ(KYRSetROIFormat(id, 160, 120, 2, KYR_IMG_RAW16), KYR_SUCCESS);
    const int sx = Obj(id)->iStartX.load(), sy = Obj(id)->iStartY.load();
    ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
    reader.join();
    ASSERT_EQ(status.load(), KYR_SUCCESS);
    img.resize(160 * 120 * 2);
    linekit::ImageLook look = c.look;
    look.TakeSensor(cam.Model());
    EXPECT_GE(linekit::FindFrame(img, cam.NextFrameNumber(), sx, sy, 160, 120, 2, true,
                                 cam.Model().colour, cam.Brightness(), 1, look),
              0)
        << "the image is no frame of the new format";
    EXPECT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Families, ImageRoadConcurrency,
                         ::testing::Values(RoadCase{"CCameraSFluvVyr_Pro", {}},
                                           RoadCase{"CCameraSRilmVyr", {}},
                                           RoadCase{"CCameraSGorbVyr", usb2test::GorbLook()}),
                         [](const auto& info) { return std::string(info.param.cls + 8); });

}  // namespace
