// The ten classes of the Stov, Zorv and Wemb lines end to end through the exports on the emulator:
// open, init, region / bin (by the sensor or the software) / depth, video of the window's pattern,
// a single and a long exposure (the Stov line's own long-exposure mode from 2 s, EC-synchronised
// on Zorv and Wemb), the soft trigger on Zorv and the trigger modes refused elsewhere, close.
#include <gtest/gtest.h>

#include <string>

#include "line_kit.h"

namespace {

using linekit::EndToEndCase;

class ELineEndToEnd : public linekit::LineTest,
                      public ::testing::WithParamInterface<EndToEndCase> {};

TEST_P(ELineEndToEnd, OpenStreamSnapLongExposure) {
    RunEndToEnd(GetParam());
}

// Regions whose centred origin the FPGA cuts exactly where it cuts the binned columns (Zorv and
// Wemb at hardware bin 3: origins that are multiples of 48).
INSTANTIATE_TEST_SUITE_P(
    Lines, ELineEndToEnd,
    ::testing::Values(
        EndToEndCase{.cls = "CCameraSStovVyr_Pro",
                     .bin = 2,
                     .sensorBin = 2,
                     .longExposureUs = 2000000},
        EndToEndCase{
            .cls = "CCameraSStovUlb_Pro", .bin = 3, .type = KYR_IMG_RAW16, .sensorBin = 3},
        EndToEndCase{.cls = "CCameraSStovGT", .bin = 4, .sensorBin = 2},
        EndToEndCase{.cls = "CCameraSStovVyr_C",
                     .bin = 2,
                     .type = KYR_IMG_RAW16,
                     .longExposureUs = 2000000},
        EndToEndCase{.cls = "CCameraSStovUlb_C", .usb2Host = true, .bin = 4},
        EndToEndCase{.cls = "CCameraSStovVyr", .usb2Host = true},
        EndToEndCase{.cls = "CCameraSStovUlb", .bin = 4, .type = KYR_IMG_RAW16, .sensorBin = 2},
        EndToEndCase{.cls = "CCameraSZorvVyr_Pro", .bin = 2, .sensorBin = 2},
        EndToEndCase{.cls = "CCameraSZorvUlb_Pro",
                     .width = 312,
                     .bin = 3,
                     .type = KYR_IMG_RAW16,
                     .sensorBin = 3},
        EndToEndCase{.cls = "CCameraSWembVyr_Pro", .bin = 4, .sensorBin = 2},
        EndToEndCase{.cls = "CCameraSWembVyr_Pro", .bin = 3, .type = KYR_IMG_RAW16}),
    [](const auto& info) {
        const EndToEndCase& c = info.param;
        return std::string(c.cls + 8) + (c.usb2Host ? "_Usb2" : "") + "_Bin" +
               std::to_string(c.bin) + (c.sensorBin > 1 ? "Hw" : "") +
               (c.type == KYR_IMG_RAW16 ? "_Raw16" : "_Raw8");
    });

}  // namespace
