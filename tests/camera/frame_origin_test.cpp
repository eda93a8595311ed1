// The origin moved while video streams, one class of every line of the model-class frame: the
// FPGA's starts and the sensor's origin registers take effect one write at a time (on most lines
// without a hold register), so the FPGA holds its output over all of them: no frame begins
// between two writes, where it would show a window of neither origin. Video goes on with the new
// origin. A capture that starts meanwhile runs the output only once the change is done.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "line_kit.h"

namespace {

class FrameOrigin : public linekit::LineTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(FrameOrigin, MovedWhileVideoStreamsWithTheOutputHeld) {
    const int id = OpenInit(GetParam());
    ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    ASSERT_EQ(KYRSetStartPos(id, 0, 0), KYR_SUCCESS);
    ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
    std::vector<uint8_t> img(320 * 240);
    ASSERT_EQ(linekit::ReadVideo(id, img), KYR_SUCCESS);
    ASSERT_EQ(cam.FpgaReg(0) & 0x10, 0) << "the FPGA sends";

    cam.ClearRequests();
    ASSERT_EQ(KYRSetStartPos(id, 192, 96), KYR_SUCCESS);
    // Every sensor register write and every write of the FPGA's window registers (its latch,
    // starts and sizes, 1 to 9) lands while the output is held (register 0 bit 4 set).
    bool sends = true;
    int written = 0;
    for (const emu::LoggedRequest& r : cam.Requests()) {
        const bool fpga = r.request == 0xBD, sensor = r.request == 0xB6 || r.request == 0xA6;
        if (fpga && r.value == 0) {
            sends = (r.index & 0x10) == 0;
        } else if (sensor || (fpga && r.value >= 1 && r.value <= 9)) {
            ++written;
            EXPECT_FALSE(sends) << (fpga ? "FPGA" : "sensor") << " register 0x" << std::hex
                                << r.value << " written while the FPGA sends";
        }
    }
    EXPECT_GT(written, 0);
    EXPECT_TRUE(sends) << "the output stays held";

    int x = 0, y = 0;
    ASSERT_EQ(KYRGetStartPos(id, &x, &y), KYR_SUCCESS);
    EXPECT_EQ(x, 192);
    EXPECT_EQ(y, 96);
    EXPECT_EQ(linekit::ReadVideo(id, img), KYR_SUCCESS);
    KYRStopVideoCapture(id);
}

// A capture that starts while a window change is under way (it found the output stopped and so
// writes without holding it) starts the output only once the change is done: the change holds
// the timing lock, as this thread does here.
TEST_P(FrameOrigin, OutputStartsOnlyAfterAWindowChangeUnderWay) {
    const int id = OpenInit(GetParam());
    ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    CCameraBase* obj = Obj(id);
    ASSERT_NE(obj, nullptr);
    // The FPGA stopped, as a start finds it.
    cam.PokeFpgaReg(0, static_cast<uint8_t>(cam.FpgaReg(0) | 0x10));
    bool startedMidway = false;
    {
        std::unique_lock<plat::RecursiveLock> timing(obj->csTiming);
        ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
        // A start that does not wait runs the output at once; give it the time to.
        startedMidway = linekit::WaitUntil([&] { return (cam.FpgaReg(0) & 0x10) == 0; }, 500);
    }
    EXPECT_FALSE(startedMidway) << "the output started in the middle of a window change";
    std::vector<uint8_t> img(320 * 240);
    EXPECT_EQ(linekit::ReadVideo(id, img), KYR_SUCCESS);
    KYRStopVideoCapture(id);
}

INSTANTIATE_TEST_SUITE_P(Lines, FrameOrigin,
                         testing::Values("CCameraSPruvVyr", "CCameraSNoltVyr_Pro",
                                         "CCameraSRilmVyr", "CCameraSCraltVyr",
                                         "CCameraSVaskVyr_Pro", "CCameraSHeskVyr",
                                         "CCameraSMirkVyr", "CCameraSStovVyr", "CCameraSTrulVyr",
                                         "CCameraSZorvVyr_Pro", "CCameraSBluvVyr_Pro",
                                         "CCameraSYaskUlb", "CCameraSFeshVyr"),
                         linekit::ClassCaseName);

}  // namespace
