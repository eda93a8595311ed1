// Camera device MM_KYRCam: region, binning, pixel formats, snap and exposure.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "kyrcam_fixture.h"
#include "platform/os/clock.h"

namespace {

using kyrtest::CtrlValue;
using kyrtest::Prop;

class KyrCamImage : public kyrtest::KyrCamFixture {
protected:
    struct Format {
        int w, h, bin, x, y;
        KYR_IMG_TYPE type;
    };
    Format Camera() {
        Format f{};
        EXPECT_EQ(KYRGetROIFormat(id_, &f.w, &f.h, &f.bin, &f.type), KYR_SUCCESS);
        EXPECT_EQ(KYRGetStartPos(id_, &f.x, &f.y), KYR_SUCCESS);
        return f;
    }
    KYR_CAMERA_INFO Info() {
        KYR_CAMERA_INFO info{};
        EXPECT_EQ(KYRGetCameraPropertyByID(id_, &info), KYR_SUCCESS);
        return info;
    }
    bool HasBin(int b) {
        std::vector<std::string> bins;
        cam_->GetAllowedValues("Binning", bins);
        return std::find(bins.begin(), bins.end(), std::to_string(b)) != bins.end();
    }
    // Snaps and returns a copy of the host-format image.
    std::vector<unsigned char> Snap() {
        EXPECT_EQ(cam_->SnapImage(), mmhost::kOk);
        const unsigned char* p = cam_->GetImageBuffer();
        EXPECT_NE(p, nullptr);
        if (!p) return {};
        return std::vector<unsigned char>(p, p + cam_->GetImageBufferSize());
    }
};

TEST_F(KyrCamImage, RegionArithmetic) {
    KYRCAM_OPEN_OR_SKIP("FluvVyr");
    const KYR_CAMERA_INFO info = Info();
    const int maxW = info.MaxWidth, maxH = info.MaxHeight;
    ASSERT_TRUE(cam_->HasProperty("Flip"));

    struct Case {
        const char* what;
        const char* flip;  // flip in force when the last image was taken
        int lastBin;       // bin of the last image
        unsigned x, y, w, h;
        Format want;       // region sent (in the last image's bin, which is also the region's here)
    } cases[] = {
        {"plain", "none", 1, 100, 50, 800, 600, {800, 600, 1, 100, 50, KYR_IMG_RAW8}},
        {"aligned", "none", 1, 103, 51, 805, 601, {800, 600, 1, 100, 50, KYR_IMG_RAW8}},
        {"flip undone", "horz", 1, 100, 50, 800, 600, {800, 600, 1, ((maxW - 900) & ~3), 50, KYR_IMG_RAW8}},
        {"both flips", "both", 1, 100, 50, 800, 600, {800, 600, 1, ((maxW - 900) & ~3), (maxH - 650) & ~1, KYR_IMG_RAW8}},
        {"flip in bin 2", "horz", 2, 100, 20, 400, 300, {400, 300, 2, ((maxW / 2 - 500) & ~3), 20, KYR_IMG_RAW8}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.lastBin != 1 && !HasBin(c.lastBin)) continue;
        ASSERT_EQ(cam_->ClearROI(), mmhost::kOk);
        ASSERT_EQ(cam_->SetProperty("Flip", c.flip), mmhost::kOk);
        ASSERT_EQ(cam_->SetBinning(c.lastBin), mmhost::kOk);
        ASSERT_EQ(cam_->ClearROI(), mmhost::kOk);
        ASSERT_EQ(cam_->SetROI(0, 0, 64, 64), mmhost::kOk);  // a small image is quick to take
        ASSERT_EQ(cam_->SnapImage(), mmhost::kOk);  // the last image carries flip and bin
        ASSERT_EQ(cam_->SetROI(c.x, c.y, c.w, c.h), mmhost::kOk);
        const Format f = Camera();
        EXPECT_EQ(f.w, c.want.w);
        EXPECT_EQ(f.h, c.want.h);
        EXPECT_EQ(f.bin, c.want.bin);
        EXPECT_EQ(f.x, c.want.x);
        EXPECT_EQ(f.y, c.want.y);
        EXPECT_EQ(cam_->GetImageWidth(), unsigned(c.want.w));
        // After the next image the host sees its region through the flip again.
        ASSERT_EQ(cam_->SnapImage(), mmhost::kOk);
        unsigned x = 0, y = 0, w = 0, h = 0;
        ASSERT_EQ(cam_->GetROI(x, y, w, h), mmhost::kOk);
        EXPECT_EQ(w, unsigned(c.want.w));
        EXPECT_EQ(h, unsigned(c.want.h));
        if (std::string(c.flip) == "none") {
            EXPECT_EQ(x, unsigned(c.want.x));
            EXPECT_EQ(y, unsigned(c.want.y));
        }
    }
    ASSERT_EQ(cam_->SetProperty("Flip", "none"), mmhost::kOk);

    // 0 x 0 changes nothing.
    const Format before = Camera();
    ASSERT_EQ(cam_->SetROI(0, 0, 0, 0), mmhost::kOk);
    const Format after = Camera();
    EXPECT_EQ(after.w, before.w);
    EXPECT_EQ(after.x, before.x);
}

TEST_F(KyrCamImage, BinningRescalesTheRegion) {
    KYRCAM_OPEN_OR_SKIP("FluvVyr");
    if (!HasBin(2)) GTEST_SKIP() << "camera without bin 2";
    ASSERT_EQ(cam_->SetROI(100, 50, 1000, 600), mmhost::kOk);
    ASSERT_EQ(cam_->SetProperty("Binning", "2"), mmhost::kOk);
    Format f = Camera();
    EXPECT_EQ(f.w, 496);  // 500 truncated to a multiple of 8
    EXPECT_EQ(f.h, 300);
    EXPECT_EQ(f.bin, 2);
    EXPECT_EQ(f.x, 50);
    EXPECT_EQ(f.y, 25);
    EXPECT_EQ(cam_->GetBinning(), 2);
    EXPECT_EQ(Prop(*cam_, "Binning"), "2");
    ASSERT_EQ(cam_->SetBinning(1), mmhost::kOk);
    f = Camera();
    EXPECT_EQ(f.w, 992);
    EXPECT_EQ(f.h, 600);
    EXPECT_EQ(f.x, 100);
    EXPECT_EQ(cam_->SetBinning(3), HasBin(3) ? mmhost::kOk : mmhost::kInvalidPropertyValue);
}

// A region the camera cannot take is refused and changes nothing; one it adjusts (alignment, the
// sensor's edge) is taken as the camera places it.
TEST_F(KyrCamImage, RefusedRegionLeavesTheGeometry) {
    KYRCAM_OPEN_OR_SKIP("FluvVyr");
    ASSERT_EQ(cam_->SetROI(100, 50, 800, 600), mmhost::kOk);
    const Format before = Camera();
    const KYR_CAMERA_INFO info = Info();
    const unsigned maxW = unsigned(info.MaxWidth), maxH = unsigned(info.MaxHeight);
    struct Case {
        const char* what;
        unsigned x, y, w, h;
    } const refused[] = {
        {"wider than the sensor", 0, 0, 100000, 600},
        {"below the smallest region", 0, 0, 1, 1},
        {"right of the sensor", maxW + 64, 0, 100, 100},
        {"below the sensor", 0, maxH, 100, 100},
        {"off both edges", 3000, 3000, 100, 100},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(cam_->SetROI(c.x, c.y, c.w, c.h), mmhost::kInvalidInputParam);
        const Format f = Camera();
        EXPECT_EQ(f.w, before.w);
        EXPECT_EQ(f.h, before.h);
        EXPECT_EQ(f.x, before.x);
        EXPECT_EQ(f.y, before.y);
        EXPECT_EQ(cam_->GetImageWidth(), unsigned(before.w));
    }
    // Over the right edge and unaligned: taken, inside the sensor.
    ASSERT_EQ(cam_->SetROI(maxW - 50, 3, 101, 100), mmhost::kOk);
    Format f = Camera();
    EXPECT_EQ(f.w, 96);
    EXPECT_EQ(f.h, 100);
    EXPECT_LE(f.x + f.w, info.MaxWidth);
    EXPECT_EQ(cam_->SnapImage(), mmhost::kOk);
    unsigned x = 0, y = 0, w = 0, h = 0;
    ASSERT_EQ(cam_->GetROI(x, y, w, h), mmhost::kOk);  // what the host shows as the region used
    EXPECT_EQ(x, unsigned(f.x));
    EXPECT_EQ(y, unsigned(f.y));
    EXPECT_EQ(w, 96u);
    ASSERT_EQ(cam_->SetROI(100, 50, 800, 600), mmhost::kOk);
    // The region the device keeps is still the accepted one: a bin change scales that.
    if (HasBin(2)) {
        ASSERT_EQ(cam_->SetROI(maxW, maxH, 8, 8), mmhost::kInvalidInputParam);
        ASSERT_EQ(cam_->SetBinning(2), mmhost::kOk);
        f = Camera();
        EXPECT_EQ(f.w, 400);
        EXPECT_EQ(f.x, 50);
    }
    ASSERT_EQ(cam_->ClearROI(), mmhost::kOk);
    f = Camera();
    EXPECT_EQ(f.w, (info.MaxWidth / f.bin) & ~7);
    EXPECT_EQ(f.h, (info.MaxHeight / f.bin) & ~1);
    EXPECT_EQ(f.x, 0);
    EXPECT_EQ(f.y, 0);
}

TEST_F(KyrCamImage, PixelFormats) {
    KYRCAM_OPEN_OR_SKIP("FluvVyr");
    ASSERT_EQ(cam_->SetROI(64, 32, 256, 128), mmhost::kOk);
    struct Case {
        const char* type;
        unsigned bpp, components, depth;
    } cases[] = {
        {"RAW8", 1, 1, 8}, {"RAW16", 2, 1, 16}, {"RAW12", 2, 1, 12}, {"Y8", 1, 1, 8},
        {"RGB24", 4, 4, 8}, {"RGB48", 8, 4, 16},
    };
    std::vector<std::string> allowed;
    cam_->GetAllowedValues("PixelType", allowed);
    std::vector<unsigned char> raw16;
    for (const auto& c : cases) {
        if (std::find(allowed.begin(), allowed.end(), c.type) == allowed.end()) continue;
        SCOPED_TRACE(c.type);
        ASSERT_EQ(cam_->SetProperty("PixelType", c.type), mmhost::kOk);
        EXPECT_EQ(Prop(*cam_, "PixelType"), c.type);
        EXPECT_EQ(cam_->GetImageBytesPerPixel(), c.bpp);
        EXPECT_EQ(cam_->GetNumberOfComponents(), c.components);
        EXPECT_EQ(cam_->GetBitDepth(), c.depth);
        EXPECT_EQ(cam_->GetImageBufferSize(), int64_t{256} * 128 * c.bpp);
        EXPECT_EQ(cam_->GetImageBuffer(), nullptr);  // a format change drops the old image
        const std::vector<unsigned char> img = Snap();
        ASSERT_EQ(img.size(), size_t{256} * 128 * c.bpp);
        // Reading the buffer twice gives the same pixels (a conversion runs once per image).
        EXPECT_EQ(0, std::memcmp(cam_->GetImageBuffer(), img.data(), img.size()));
        const std::string t = c.type;
        const size_t n = size_t{256} * 128;
        if (t == "RAW16") raw16 = img;
        if (t == "RAW12") {
            // 12 significant bits, and the same high bits as the 16-bit frame of the same pixel
            // (the emulator's scene in the top bits is the same in every frame outside its
            // moving-bar rows).
            for (size_t i = 0; i < n; ++i) {
                const unsigned v = img[2 * i] | img[2 * i + 1] << 8;
                ASSERT_LE(v, 4095u) << i;
                if (!raw16.empty()) {
                    ASSERT_EQ(v >> 8, unsigned(raw16[2 * i + 1]) >> 4) << i;
                }
            }
        }
        if (t == "RGB24") {
            for (size_t i = 0; i < n; ++i) ASSERT_EQ(img[4 * i + 3], 0) << i;
        }
        if (t == "RGB48") {
            bool someColour = false;
            for (size_t i = 0; i < n; ++i) {
                const unsigned char* p = &img[8 * i];
                ASSERT_EQ(p[0] | p[2] | p[4] | p[6] | p[7], 0) << i;  // low bytes and the 4th lane
                someColour |= (p[1] | p[3] | p[5]) != 0;
            }
            EXPECT_TRUE(someColour);
        }
        char name[mmhost::kMaxStrLength];
        cam_->GetComponentName(0, name);
        EXPECT_STREQ(name, c.components == 1 ? "grey" : "error");
        cam_->GetComponentName(4, name);
        EXPECT_STREQ(name, c.components == 1 ? "grey" : "0");
        cam_->GetComponentName(1, name);
        EXPECT_STREQ(name, c.components == 1 ? "grey" : "red");
    }
    // The region kept its place through the format changes.
    const Format f = Camera();
    EXPECT_EQ(f.x, 64);
    EXPECT_EQ(f.y, 32);
}

TEST_F(KyrCamImage, ExposureIsClampedAndWholeMilliseconds) {
    KYRCAM_OPEN_OR_SKIP("FluvVyr");
    ASSERT_EQ(cam_->SetExposure(12.7), mmhost::kOk);
    EXPECT_EQ(CtrlValue(id_, KYR_CTRL_EXPOSURE), 12700);
    EXPECT_EQ(cam_->GetExposure(), 12.0);
    EXPECT_FALSE(core_.Logged("outside the camera's exposure range"));
    // Far beyond any camera: no overflow, the camera gets a positive value it then limits, and
    // the host is told.
    for (double ms : {1e12, std::numeric_limits<double>::infinity(), -5.0, std::nan("")}) {
        SCOPED_TRACE(ms);
        cam_->SetExposure(ms);
        EXPECT_GE(CtrlValue(id_, KYR_CTRL_EXPOSURE), 0);
        EXPECT_GE(cam_->GetExposure(), 0.0);
    }
    EXPECT_TRUE(core_.Logged("SetExposure: 2147483.000 ms is outside the camera's exposure range; "
                             "2000000.000 ms is in force"));
}

TEST_F(KyrCamImage, SnapFailsWhenNoImageComes) {
    KYRCAM_OPEN_OR_SKIP("FluvVyr");
    ASSERT_EQ(cam_->SetExposure(1), mmhost::kOk);
    ASSERT_EQ(cam_->SnapImage(), mmhost::kOk);
    ASSERT_FALSE(plugged_.empty());
    plugged_[0].DropFrames(1000000);  // the camera sends no frame
    const uint64_t t0 = plat::GetTickCount64();
    EXPECT_EQ(cam_->SnapImage(), mmhost::kSnapImageFailed);
    EXPECT_LT(plat::GetTickCount64() - t0, 60000u);  // it gives up (10 s on the host's clock)
    EXPECT_FALSE(cam_->IsCapturing());
    plugged_[0].ClearFaults();
    EXPECT_EQ(cam_->SnapImage(), mmhost::kOk);
}

TEST_F(KyrCamImage, SnapKeepsPollingThroughFailedStatusReads) {
    KYRCAM_OPEN_OR_SKIP("FluvVyr");
    // A host whose clock moves one second at every reading.
    struct SteppingClock : kyrtest::FakeCore {
        mmhost::TimeStamp GetCurrentTime() override {
            return mmhost::TimeStamp::FromUs(us += 1000000);
        }
        std::atomic<int64_t> us{0};
    } clock;
    cam_->SetCallback(&clock);
    ASSERT_EQ(KYRCloseCamera(id_), KYR_SUCCESS);  // from now on every status read fails
    EXPECT_EQ(cam_->SnapImage(), mmhost::kSnapImageFailed);
    EXPECT_GT(clock.us.load(), 10000000);  // it gave up at the time-out, not at the first failure
    cam_->SetCallback(&core_);
}

}  // namespace
