// The origin moved while video streams, one class of every line of the model-class frame: the
// writes are those of the line's own start-position steps. Only the lines that stop the FPGA's
// output around their sensor writes (Yask around all of them, Stov and Bluv around the sensor's
// start rows, after the FPGA's starts) write register 0; the others leave the output running (a frame
// made while their writes take effect one at a time is dropped with those of the old origin).
// Video goes on with the new origin. A capture that starts meanwhile runs the output only once
// the change is done.
#include <gtest/gtest.h>

#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "line_kit.h"

namespace {

// What the move holds the FPGA's output (register 0 bit 4) over.
enum class Held { Nothing, SensorWrites, Everything };

struct OriginCase {
    const char* cls;
    Held held;
};
void PrintTo(const OriginCase& c, std::ostream* os) {
    *os << c.cls;
}

class FrameOrigin : public linekit::LineTest, public ::testing::WithParamInterface<OriginCase> {};

TEST_P(FrameOrigin, MovedWhileVideoStreamsWithTheWritesOfItsLine) {
    const int id = OpenInit(GetParam().cls);
    ASSERT_EQ(KYRSetROIFormat(id, 320, 240, 1, KYR_IMG_RAW8), KYR_SUCCESS);
    ASSERT_EQ(KYRSetStartPos(id, 0, 0), KYR_SUCCESS);
    ASSERT_EQ(KYRStartVideoCapture(id), KYR_SUCCESS);
    std::vector<uint8_t> img(320 * 240);
    ASSERT_EQ(linekit::ReadVideo(id, img), KYR_SUCCESS);
    ASSERT_EQ(cam.FpgaReg(0) & 0x10, 0) << "the FPGA sends";

    cam.ClearRequests();
    ASSERT_EQ(KYRSetStartPos(id, 192, 96), KYR_SUCCESS);
    // Each sensor register write and each write of the FPGA's window registers (its latch,
    // starts and sizes, 1 to 9), with whether the output was held then.
    bool sends = true;
    int stops = 0, sensorHeld = 0, sensorSent = 0, fpgaHeld = 0, fpgaSent = 0;
    for (const emu::LoggedRequest& r : cam.Requests()) {
        const bool fpga = r.request == 0xBD, sensor = r.request == 0xB6 || r.request == 0xA6;
        if (fpga && r.value == 0) {
            sends = (r.index & 0x10) == 0;
            stops += sends ? 0 : 1;
        } else if (sensor) {
            ++(sends ? sensorSent : sensorHeld);
        } else if (fpga && r.value >= 1 && r.value <= 9) {
            ++(sends ? fpgaSent : fpgaHeld);
        }
    }
    EXPECT_TRUE(sends) << "the output runs after the move";
    switch (GetParam().held) {
        case Held::Nothing:
            EXPECT_EQ(stops, 0) << "the output stopped";
            break;
        case Held::SensorWrites:
            EXPECT_EQ(stops, 1);
            EXPECT_GT(sensorHeld, 0);
            EXPECT_GT(fpgaSent, 0) << "the FPGA's starts come before the stop";
            EXPECT_EQ(fpgaHeld, 0);
            break;
        case Held::Everything:
            EXPECT_EQ(stops, 1);
            EXPECT_EQ(sensorSent + fpgaSent, 0);
            EXPECT_GT(fpgaHeld, 0);
            break;
    }

    int x = 0, y = 0;
    ASSERT_EQ(KYRGetStartPos(id, &x, &y), KYR_SUCCESS);
    EXPECT_EQ(x, 192);
    EXPECT_EQ(y, 96);
    EXPECT_EQ(linekit::ReadVideo(id, img), KYR_SUCCESS);
    KYRStopVideoCapture(id);
}

// A capture that starts while a window change is under way starts the output only once the
// change is done: the change holds the timing lock, as this thread does here.
TEST_P(FrameOrigin, OutputStartsOnlyAfterAWindowChangeUnderWay) {
    const int id = OpenInit(GetParam().cls);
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

INSTANTIATE_TEST_SUITE_P(
    Lines, FrameOrigin,
    testing::Values(OriginCase{"CCameraSPruvVyr", Held::Nothing},
                    OriginCase{"CCameraSNoltVyr_Pro", Held::Nothing},
                    OriginCase{"CCameraSRilmVyr", Held::Nothing},
                    OriginCase{"CCameraSCraltVyr", Held::Nothing},
                    OriginCase{"CCameraSVaskVyr_Pro", Held::Nothing},
                    OriginCase{"CCameraSHeskVyr", Held::Nothing},
                    OriginCase{"CCameraSMirkVyr", Held::Nothing},
                    OriginCase{"CCameraSStovVyr", Held::SensorWrites},
                    OriginCase{"CCameraSTrulVyr", Held::Nothing},
                    OriginCase{"CCameraSZorvVyr_Pro", Held::Nothing},
                    OriginCase{"CCameraSBluvVyr_Pro", Held::SensorWrites},
                    OriginCase{"CCameraSYaskUlb", Held::Everything},
                    OriginCase{"CCameraSFeshVyr", Held::Nothing}),
    [](const testing::TestParamInfo<OriginCase>& i) { return std::string(i.param.cls).substr(8); });

}  // namespace
