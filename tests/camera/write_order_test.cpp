// The order in which a line writes the registers of one step, where a real sensor or FPGA may
// take them differently in another order: one table of lines and steps, each checked as the
// first writes of the step to the registers it names, in order (the first register of a
// multi-byte group stands for the group).
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "line_kit.h"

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
    };
    return cases;
}

class WriteOrder : public linekit::LineTest, public testing::WithParamInterface<size_t> {};

TEST_P(WriteOrder, FollowsTheLine) {
    const OrderCase& c = Cases()[GetParam()];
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
