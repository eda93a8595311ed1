// The Zaft camera's register groups against each other on several threads: the thermometer's
// hold group beside the exposure, gain and offset groups that share its hold register while video
// runs. Run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "line_kit.h"

namespace {

using linekit::LineTest;
using linekit::RegWrite;
using linekit::Writes;
using linekit::WritesTo;

class WespZaftConcurrency : public LineTest {};

// Every group under the hold register 0x3008 closes before the next opens: the thermometer's
// never splits an exposure's (nor the reverse), and the thermometer reads what it was given.
TEST_F(WespZaftConcurrency, ZaftThermometerBetweenHoldGroups) {
    const int id = OpenInit("CCameraSZaftVyr");
    ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 20000, KYR_FALSE), KYR_SUCCESS);
    cam.SetSensorThermometer(300);
    ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
    cam.ClearRequests();
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    std::thread thermo([&] {
        CCameraBase* c = Obj(id);
        while (!done.load()) {
            const float t = c->GetSensorTempInside();
            wrong += t < 155.0f || t > 155.2f;
        }
    });
    std::thread setter([&] {
        for (int i = 0; !done.load(); ++i) {
            KYRSetControlValue(id, KYR_CTRL_EXPOSURE, 20000 + (i % 7) * 1000, KYR_FALSE);
            KYRSetControlValue(id, KYR_CTRL_GAIN, 100 + i % 50, KYR_FALSE);
            KYRSetControlValue(id, KYR_CTRL_OFFSET, i % 200, KYR_FALSE);
        }
    });
    {
        linekit::BackgroundReader reader(id, 320, 240, 1);
        EXPECT_TRUE(reader.WaitMore(5, 5000));
        done = true;
        thermo.join();
        setter.join();
    }
    ASSERT_EQ(KYRStopVideoCapture(id), KYR_SUCCESS);
    EXPECT_EQ(wrong.load(), 0);
    const auto hold = WritesTo(Writes(cam.Requests()), false, 0x3008);
    ASSERT_GT(hold.size(), 20u);
    for (size_t i = 0; i < hold.size(); ++i)
        ASSERT_EQ(hold[i].value, i % 2 == 0 ? 1 : 0) << "hold groups overlap at write " << i;
}

}  // namespace
