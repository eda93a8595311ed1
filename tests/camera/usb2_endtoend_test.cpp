// End to end through the exports, every USB 2.0 class of the Hirn, Dulk, Nisp and Gorb lines on
// its emulated camera: open, init, region (bin 2 on Nisp and Gorb, 16-bit output), video frames
// matching the scene, a single exposure, a long exposure (a slow one on Gorb), stop.
#include <gtest/gtest.h>

#include "usb2_kit.h"

namespace {

using linekit::EndToEndCase;
using usb2test::Usb2Test;

class Usb2EndToEnd : public Usb2Test, public testing::WithParamInterface<EndToEndCase> {};

TEST_P(Usb2EndToEnd, StreamsSnapsAndExposesLong) {
    RunEndToEnd(GetParam());
}

EndToEndCase Case(const char* cls, int w, int h, int bin, KYR_IMG_TYPE type,
                  const linekit::ImageLook& look) {
    EndToEndCase c;
    c.cls = cls;
    c.width = w;
    c.height = h;
    c.bin = bin;
    c.type = type;
    c.look = look;
    return c;
}

INSTANTIATE_TEST_SUITE_P(
    Classes, Usb2EndToEnd,
    testing::Values(Case("CCameraSHirnVyr", 320, 240, 1, KYR_IMG_RAW8, usb2test::HirnLook(320, 1)),
                    Case("CCameraSHirnUlb", 320, 240, 1, KYR_IMG_RAW16,
                         usb2test::HirnLook(320, 1, true)),
                    Case("CCameraSDulkVyr", 320, 240, 1, KYR_IMG_RAW8, usb2test::HirnLook(320, 1)),
                    Case("CCameraSNispUlb", 320, 256, 2, KYR_IMG_RAW16, usb2test::NispLook()),
                    Case("CCameraSGorbVyr", 256, 128, 2, KYR_IMG_RAW8, usb2test::GorbLook())),
    [](const testing::TestParamInfo<EndToEndCase>& i) { return std::string(i.param.cls + 8); });

}  // namespace
