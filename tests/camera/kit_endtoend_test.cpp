// The line kit's end-to-end run over a table of classes, as each model line's tests use it:
// open, init, region, bin and depth, video of the window's pattern, a single and a long exposure,
// the soft trigger (or its refusal), close. Here over the Fluv line in its editions and hosts.
#include <gtest/gtest.h>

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
