// The classes of the Pruv, Nolt, Hesk, Rilm, Mirk, Vask and Cralt lines end to end through the
// exports on the emulator: open, init, region / bin / depth, video of the window's pattern, a
// single and a long exposure (EC-synchronised on Rilm and Vask), the trigger modes refused, close.
#include <gtest/gtest.h>

#include <string>

#include "line_kit.h"

namespace {

using linekit::EndToEndCase;

class DFrameEndToEnd : public linekit::LineTest,
                       public ::testing::WithParamInterface<EndToEndCase> {};

TEST_P(DFrameEndToEnd, OpenStreamSnapLongExposure) {
    RunEndToEnd(GetParam());
}

// Regions whose centred origin the sensors take as asked (the Hesk and Mirk origins move in steps
// of 12 columns and 4 rows, the unbinned Rilm origin in steps of 16 columns).
INSTANTIATE_TEST_SUITE_P(
    Lines, DFrameEndToEnd,
    ::testing::Values(
        EndToEndCase{.cls = "CCameraSPruvVyr", .bin = 2, .type = KYR_IMG_RAW16},
        EndToEndCase{.cls = "CCameraSPruvVyr_Pro", .usb2Host = true},
        EndToEndCase{.cls = "CCameraSNoltVyr_Pro", .bin = 2, .type = KYR_IMG_RAW16},
        EndToEndCase{.cls = "CCameraSHeskVyr", .width = 336},
        EndToEndCase{.cls = "CCameraSHeskVyr_Pro", .width = 168, .height = 120, .bin = 2},
        EndToEndCase{.cls = "CCameraSRilmVyr", .type = KYR_IMG_RAW16},
        EndToEndCase{.cls = "CCameraSRilmVyr_Pro", .bin = 2},
        EndToEndCase{.cls = "CCameraSVaskVyr_Pro", .type = KYR_IMG_RAW16},
        EndToEndCase{.cls = "CCameraSVaskVyr_Pro", .usb2Host = true, .bin = 2},
        EndToEndCase{.cls = "CCameraSMirkVyr", .width = 288, .type = KYR_IMG_RAW16},
        EndToEndCase{.cls = "CCameraSMirkVyr_Pro", .width = 144, .height = 120, .bin = 2},
        EndToEndCase{.cls = "CCameraSCraltVyr", .type = KYR_IMG_RAW16},
        EndToEndCase{.cls = "CCameraSCraltVyr_Pro", .bin = 2}),
    [](const auto& info) {
        const EndToEndCase& c = info.param;
        return std::string(c.cls + 8) + (c.usb2Host ? "_Usb2" : "") + "_Bin" +
               std::to_string(c.bin) + (c.type == KYR_IMG_RAW16 ? "_Raw16" : "_Raw8");
    });

}  // namespace
