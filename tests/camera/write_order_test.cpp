// The order in which a line writes the registers of one step, where a real sensor or FPGA may
// take them differently in another order: one table of lines and steps, each checked as the
// first writes of the step to the registers it names, in order (the first register of a
// multi-byte group stands for the group). Among them, where each readout mode of the lines that
// write their modes as tables puts FPGA register 10 among the sensor's writes.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "line_kit.h"
#include "platform/settings/settings.h"

namespace {

using linekit::RegName;
using linekit::RegWrite;

constexpr RegName F(uint16_t reg) {
    return {true, reg};
}
constexpr RegName S(uint16_t reg) {
    return {false, reg};
}

struct OrderCase {
    const char* name;
    const char* cls;
    std::function<void(int id)> before;  // set-up, not logged
    std::function<void(int id)> step;    // the step whose writes are checked
    std::vector<RegName> writes;         // the first writes to these registers, in order
    // A settings record that holds the high-speed flag when the camera opens (none: null).
    const char* highSpeedRecord = nullptr;
};

std::string Name(const RegName& r) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%s%X", r.fpga ? "F" : "S", r.reg);
    return buf;
}

const auto kNothing = [](int) {};
const auto kRoi = [](int w, int h, int bin, KYR_IMG_TYPE type) {
    return [=](int id) { ASSERT_EQ(KYRSetROIFormat(id, w, h, bin, type), KYR_SUCCESS); };
};
const auto kControl = [](KYR_CONTROL_TYPE c, int v) {
    return [=](int id) { ASSERT_EQ(KYRSetControlValue(id, c, v, KYR_FALSE), KYR_SUCCESS); };
};

const std::vector<OrderCase>& Cases() {
    static const std::vector<OrderCase> cases = {
        // Selt output modes: the normal and hardware-bin rows set the sensor's 0x3059 before
        // FPGA register 10, the high-speed row after it.
        {"SeltNormal",
         "CCameraSSeltVyr",
         kNothing,
         kRoi(320, 240, 1, KYR_IMG_RAW16),
         {S(0x300D), S(0x3059), F(10)}},
        {"SeltHardwareBin",
         "CCameraSSeltVyr",
         kControl(KYR_CTRL_HARDWARE_BIN, 1),
         kRoi(160, 120, 2, KYR_IMG_RAW8),
         {S(0x300D), S(0x3059), F(10)}},
        {"SeltHighSpeed",
         "CCameraSSeltVyr",
         kNothing,
         kControl(KYR_CTRL_HIGH_SPEED_MODE, 1),
         {S(0x300D), F(10), S(0x3059)}},
        // Rilm window: the columns, the FPGA frame size, the rows, the FPGA height and width.
        {"RilmWindow",
         "CCameraSRilmVyr",
         kNothing,
         kRoi(320, 240, 1, KYR_IMG_RAW8),
         {S(0x0187), S(0x018C), F(64), S(0x0008), F(8), F(4)}},
        // Stov binning modes: the bin-1 modes set FPGA register 10 before the starts 2 and 6, the
        // sensor's binning modes after them.
        {"StovBin1",
         "CCameraSStovVyr",
         kNothing,
         kRoi(320, 240, 1, KYR_IMG_RAW16),
         {F(10), F(2), F(6)}},
        {"StovHardwareBin2",
         "CCameraSStovVyr",
         kControl(KYR_CTRL_HARDWARE_BIN, 1),
         kRoi(160, 120, 2, KYR_IMG_RAW8),
         {F(2), F(6), F(10)}},
        // Zorv and Wemb: the FPGA's vertical start before its horizontal one, then the sensor's
        // window-set register; the window-set register again before the FPGA frame size.
        {"ZorvWindow",
         "CCameraSZorvUlb_Pro",
         kNothing,
         kRoi(320, 240, 1, KYR_IMG_RAW8),
         {F(6), F(2), S(0x05), S(0x05), F(64)}},
        {"WembWindow",
         "CCameraSWembVyr_Pro",
         kNothing,
         kRoi(320, 240, 1, KYR_IMG_RAW8),
         {F(6), F(2), S(0x07), S(0x07), F(64)}},
        // Trul: the FPGA's width before its height.
        {"TrulWindow", "CCameraSTrulVyr", kNothing, kRoi(320, 240, 1, KYR_IMG_RAW8), {F(4), F(8)}},
        // Readout modes written as tables (a new image type, bin or speed loads one). Pruv's
        // normal and high-speed modes take register 10 before the line-rate switches 0x3031/0x3032
        // (its high speed comes from the stored flag), its sensor bin after them.
        {"PruvNormalMode",
         "CCameraSPruvVyr",
         kNothing,
         kRoi(320, 240, 1, KYR_IMG_RAW16),
         {S(0x3022), F(10), S(0x3031), S(0x3032)}},
        {"PruvHighSpeedMode",
         "CCameraSPruvVyr_Pro",
         kNothing,
         kRoi(320, 240, 1, KYR_IMG_RAW16),
         {S(0x3022), F(10), S(0x3031), S(0x3032)},
         "KYRPruvVyr Pro"},
        {"PruvHardwareBinMode",
         "CCameraSPruvVyr",
         kControl(KYR_CTRL_HARDWARE_BIN, 1),
         kRoi(160, 120, 2, KYR_IMG_RAW8),
         {S(0x3022), S(0x3031), S(0x3032), F(10)}},
        // Nolt's one mode: register 10 last.
        {"NoltMode",
         "CCameraSNoltVyr_Pro",
         kNothing,
         kRoi(320, 240, 1, KYR_IMG_RAW16),
         {S(0x3022), S(0x3031), S(0x3032), F(10)}},
        // Hesk and Mirk: register 10 after 0x3018, before the mode's 0x3050 ... 0x319D.
        {"HeskNormalMode",
         "CCameraSHeskVyr",
         kNothing,
         kRoi(320, 240, 1, KYR_IMG_RAW16),
         {S(0x3018), F(10), S(0x3050), S(0x341C), S(0x319D)}},
        {"HeskHighSpeedMode",
         "CCameraSHeskVyr_Pro",
         kNothing,
         kControl(KYR_CTRL_HIGH_SPEED_MODE, 1),
         {S(0x3018), F(10), S(0x3050), S(0x341C), S(0x319D)}},
        {"MirkNormalMode",
         "CCameraSMirkVyr",
         kNothing,
         kRoi(320, 240, 1, KYR_IMG_RAW16),
         {S(0x3018), F(10), S(0x3050), S(0x319D)}},
        {"MirkHighSpeedMode",
         "CCameraSMirkVyr_Pro",
         kControl(KYR_CTRL_HIGH_SPEED_MODE, 1),
         kRoi(320, 240, 1, KYR_IMG_RAW16),
         {S(0x3018), F(10), S(0x3050), S(0x319D)}},
        // Rilm, Vask, Zorv and Wemb: register 10 after the whole mode table (0x0001 / 0x01 its
        // readout-mode byte, the other register one of its last).
        {"RilmHardwareBin3Mode",
         "CCameraSRilmVyr_Pro",
         kControl(KYR_CTRL_HARDWARE_BIN, 1),
         kRoi(320, 240, 3, KYR_IMG_RAW8),
         {S(0x0001), S(0x0A36), F(10)}},
        {"VaskHighSpeedMode",
         "CCameraSVaskVyr_Pro",
         kNothing,
         kControl(KYR_CTRL_HIGH_SPEED_MODE, 1),
         {S(0x0001), S(0x079C), F(10)}},
        {"ZorvHighSpeedMode",
         "CCameraSZorvVyr_Pro",
         kNothing,
         kControl(KYR_CTRL_HIGH_SPEED_MODE, 1),
         {S(0x01), S(0xA96), F(10)}},
        {"WembNormalMode",
         "CCameraSWembVyr_Pro",
         kNothing,
         kRoi(320, 240, 1, KYR_IMG_RAW16),
         {S(0x01), S(0xA37), F(10)}},
    };
    return cases;
}

class WriteOrder : public linekit::LineTest, public testing::WithParamInterface<size_t> {};

TEST_P(WriteOrder, FollowsTheLine) {
    const OrderCase& c = Cases()[GetParam()];
    if (c.highSpeedRecord != nullptr) {
        const uint8_t on = 1;
        ASSERT_TRUE(plat::settings::WriteBytes(c.highSpeedRecord, "HighSpeed", &on, 1));
    }
    const int id = OpenInit(c.cls);
    c.before(id);
    cam.ClearRequests();
    c.step(id);
    std::vector<std::string> got, want;
    for (const RegName& r : c.writes)
        want.push_back(Name(r));
    for (const RegWrite& w : linekit::Writes(cam.Requests())) {
        for (const RegName& r : c.writes) {
            if (got.size() == want.size())
                break;
            if (r.fpga == w.fpga && r.reg == w.reg) {
                got.push_back(Name(r));
                break;
            }
        }
    }
    EXPECT_EQ(got, want);
}

INSTANTIATE_TEST_SUITE_P(Lines, WriteOrder, testing::Range<size_t>(0, Cases().size()),
                         [](const testing::TestParamInfo<size_t>& i) {
                             return std::string(Cases()[i.param].name);
                         });

}  // namespace
