// The line kit's end-to-end run over a table of classes, as each model line's tests use it:
// open, init, region, bin and depth, video of the window's pattern, a single and a long exposure,
// the soft trigger (or its refusal), close. Here over the Fluv line in its editions and hosts,
// and the Lomp line on the Fluv bodies.
#include <gtest/gtest.h>

#include <vector>

#include "camera/models/a/LompTables.h"
#include "line_kit.h"

namespace {

using linekit::EndToEndCase;

class KitEndToEnd : public linekit::LineTest, public ::testing::WithParamInterface<EndToEndCase> {};

TEST_P(KitEndToEnd, OpenStreamSnapLongExposureTrigger) {
    RunEndToEnd(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Fluv, KitEndToEnd,
    ::testing::Values(EndToEndCase{.cls = "CCameraSFluvVyr", .bin = 2, .type = KYR_IMG_RAW16},
                      EndToEndCase{.cls = "CCameraSFluvUlb", .width = 256, .height = 200},
                      EndToEndCase{.cls = "CCameraSFluvUlb_Mini", .usb2Host = true, .bin = 2},
                      EndToEndCase{.cls = "CCameraSFluvVyr_Pro", .type = KYR_IMG_RAW16}),
    [](const auto& info) {
        const EndToEndCase& c = info.param;
        return std::string(c.cls + 8) + (c.usb2Host ? "_Usb2" : "") + "_Bin" +
               std::to_string(c.bin) + (c.type == KYR_IMG_RAW16 ? "_Raw16" : "_Raw8");
    });

}  // namespace

namespace {

// The Lomp line is the Fluv bodies with its own constants: its cameras stream, snap, take long
// exposures and trigger on them, and its table, shortest lines and gain switch reach the camera.
class KitLomp : public linekit::LineTest {};

TEST_F(KitLomp, ConstantsOnTheFluvBodies) {
    RunEndToEnd({.cls = "CCameraSLompVyr", .bin = 2});

    cam = bus->PlugCamera("CCameraSLompVyr");
    KYRGetNumOfConnectedCameras();
    const int id = IdOf(cam.Location());
    ASSERT_EQ(KYROpenCamera(id), KYR_SUCCESS);
    cam.ClearRequests();
    ASSERT_EQ(KYRInitCamera(id), KYR_SUCCESS);
    std::vector<uint16_t> sensor;
    for (const linekit::RegWrite& w : linekit::Writes(cam.Requests())) {
        if (!w.fpga)
            sensor.push_back(w.reg);
    }
    std::vector<uint16_t> table;
    for (const SensorRegEntry& e : kyr::lomp::kLompSensorInit) {
        if (e.reg != 0xFFFF)
            table.push_back(e.reg);
    }
    ASSERT_GE(sensor.size(), table.size());
    EXPECT_EQ(std::vector(sensor.begin(), sensor.begin() + static_cast<long>(table.size())), table);
    EXPECT_EQ(TimingOf(id).minPkg, 261);
    ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_HIGH_SPEED_MODE, 1, KYR_FALSE), KYR_SUCCESS);
    EXPECT_EQ(TimingOf(id).minPkg, 245);
    struct {
        int gain, reg3014;
        bool high;
    } const gains[] = {{80, 26, false}, {81, 0, true}, {600, 173, true}};
    for (const auto& g : gains) {
        ASSERT_EQ(KYRSetControlValue(id, KYR_CTRL_GAIN, g.gain, KYR_FALSE), KYR_SUCCESS);
        EXPECT_EQ(cam.SensorReg(0x3014), g.reg3014) << g.gain;
        EXPECT_EQ((cam.SensorReg(0x3009) & 0x10) != 0, g.high) << g.gain;
    }
}

}  // namespace
