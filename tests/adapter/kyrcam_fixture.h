// Fixture for tests of the camera device MM_KYRCam on an emulated bus.
//
// A camera whose model class is not built yet cannot be opened; the tests that need one skip
// with a message naming the model.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "KYRCamera.h"
#include "adapter/MyKYRCam.h"
#include "emulator/emulator.h"
#include "support/fixtures.h"
#include "support/host_core.h"

namespace kyrtest {

inline std::string Prop(mmhost::Device& dev, const char* name) {
    std::string value;
    EXPECT_EQ(dev.GetProperty(name, value), mmhost::kOk) << name;
    return value;
}

inline bool ReadOnly(mmhost::Device& dev, const char* name) {
    bool ro = false;
    EXPECT_EQ(dev.GetPropertyReadOnly(name, ro), mmhost::kOk) << name;
    return ro;
}

inline int32_t CtrlValue(int id, KYR_CONTROL_TYPE type, KYR_BOOL* isAuto = nullptr) {
    int32_t v = 0;
    KYR_BOOL a = KYR_FALSE;
    EXPECT_EQ(KYRGetControlValue(id, type, &v, &a), KYR_SUCCESS) << "control " << type;
    if (isAuto) *isAuto = a;
    return v;
}

class KyrCamFixture : public ::testing::Test {
protected:
    void SetUp() override {
        bus_ = std::make_shared<emu::Bus>();
        emu::Install(bus_);
    }
    void TearDown() override {
        cam_.reset();
        emu::Uninstall();
        EXPECT_EQ(KYRGetNumOfConnectedCameras(), 0);  // frees the IDs of the unplugged cameras
    }

    // Plugs a camera of `model`; false (and the test should skip) when its model class is not
    // built, so the library cannot open it.
    bool Plug(const char* model, const emu::CameraOptions& options = {}) {
        emu::Camera c = bus_->PlugCamera(model, options);
        EXPECT_TRUE(c.Valid()) << model;
        plugged_.push_back(c);
        KYR_CAMERA_INFO info{};
        if (KYRGetNumOfConnectedCameras() < 1) return false;
        const KYR_ERROR_CODE st = KYRGetCameraProperty(&info, static_cast<int>(plugged_.size()) - 1);
        if (st != KYR_SUCCESS) {
            skipReason_ = std::string("camera model ") + model + " cannot be opened yet (status " +
                          std::to_string(st) + "): its model class is not built";
            return false;
        }
        return true;
    }

    // Plugs `model`, creates the device and initialises it; false when the test must skip.
    bool Open(const char* model, const emu::CameraOptions& options = {}) {
        if (!Plug(model, options)) return false;
        cam_ = std::make_unique<CMyKYRCam>();
        cam_->SetCallback(&core_);
        cam_->SetLabel("Cam1");
        const int st = cam_->Initialize();
        EXPECT_EQ(st, mmhost::kOk);
        id_ = CamId();
        return st == mmhost::kOk;
    }

    int CamId() {
        KYR_CAMERA_INFO info{};
        EXPECT_EQ(KYRGetCameraProperty(&info, 0), KYR_SUCCESS);
        return info.CameraID;
    }

    // Fast enough for the host's 10 s snap time-out, slow enough that a sanitizer build still
    // processes a full frame well within the camera's own timing.
    kyrtest::ScopedTimeScale scale_{5};
    kyrtest::TempSettingsDir settings_;
    std::shared_ptr<emu::Bus> bus_;
    std::vector<emu::Camera> plugged_;
    kyrtest::FakeCore core_;
    std::unique_ptr<CMyKYRCam> cam_;
    int id_ = -1;
    std::string skipReason_;
};

// KYRCAM_OPEN_OR_SKIP(model) or KYRCAM_OPEN_OR_SKIP(model, options)
#define KYRCAM_OPEN_OR_SKIP(...)                                        \
    do {                                                                \
        if (!Open(__VA_ARGS__)) {                                       \
            if (!skipReason_.empty()) GTEST_SKIP() << skipReason_;      \
            FAIL() << "camera device did not initialise";               \
        }                                                               \
    } while (0)

}  // namespace kyrtest
