// Test model classes and an emulated-camera fixture for the tests of automatic exposure, camera
// modes, temperature sources, the cooled-camera base and the shared model-method bodies.
//
// TestCam<Base> is a small model class: the abstract operations store what they are given and
// count their calls; its capture and trigger threads idle until stopped (or, when asked, end at
// once without a result). EmuCameraFixture plugs one emulated camera, registers TestCam under that
// model's class name with the factory and opens it through the exported functions.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "KYRCamera.h"
#include "camera/core/object/CameraBase.h"
#include "camera/core/object/CameraCool.h"
#include "camera/core/api/ModelFactory.h"
#include "emulator/emulator.h"
#include "platform/identity/products.h"
#include "platform/os/clock.h"
#include "support/fixtures.h"

namespace core3test {

// How the test threads behave.
enum class ThreadKind {
    Idle,       // waits until stopped
    EndAtOnce,  // returns at once without recording a result
};

template <class Base>
class TestCam : public Base {
public:
    explicit TestCam(const char* className = "CCameraSFluvVyr_C") {
        const auto* prod = FindProduct(className);
        this->iPID = prod != nullptr ? prod->pid : 0;
        this->iVID = plat::identity::kVendorId;
        this->szProductName = "Oxlen KYRCore3Test";
        this->szShortName = "KYRCore3Test";
        this->iMaxWidth = 640;
        this->iMaxHeight = 480;
        this->iWidth = 640;
        this->iHeight = 480;
        this->CtrlLimits.GainDefault = 0;
        this->CtrlLimits.GainMax = 400;
        this->CtrlLimits.GainMin = 0;
        this->CtrlLimits.ExpDefault = 10000;
        this->CtrlLimits.ExpMax = 2000000000;
        this->CtrlLimits.ExpMin = 32;
        this->CtrlLimits.WBMax = 99;
        this->CtrlLimits.WBMin = 1;
        this->CtrlLimits.GammaMax = 100;
        this->CtrlLimits.GammaMin = 1;
        this->CtrlLimits.GammaDefault = 50;
    }
    ~TestCam() override = default;

    static const plat::identity::CameraProduct* FindProduct(const char* className) {
        for (const auto& p : plat::identity::kCameras) {
            if (std::string(p.className) == className)
                return &p;
        }
        return nullptr;
    }

    bool InitCamera() override {
        this->InitBuffers();
        this->thrWorking.SetFunc(threadKind == ThreadKind::Idle ? &IdleBody : &EndBody);
        this->thrTrigger.SetFunc(threadKind == ThreadKind::Idle ? &IdleTriggerBody : &EndBody);
        if constexpr (std::is_base_of_v<CCameraCool, Base>) {
            if (startCooler)
                this->StartCooling();
        }
        ++initCalls;
        return true;
    }
    bool SetResolution(int width, int height, int bin, int imgType) override {
        this->iWidth = width;
        this->iHeight = height;
        this->iBin = bin;
        this->iImgType = imgType;
        this->b16Bit = imgType == 4;
        ++resolutionCalls;
        return true;
    }
    bool SetStartPos(int x, int y) override {
        this->iStartX = x;
        this->iStartY = y;
        ++startPosCalls;
        return true;
    }
    bool SetGain(int gain, bool autoGain) override {
        this->iGain = gain;
        this->bAutoGain = autoGain;
        ++gainCalls;
        return true;
    }
    void SetWB(int red, int blue, bool autoWB) override {
        this->iWB_Red = red;
        this->iWB_Blue = blue;
        this->bAutoWB = autoWB;
        ++wbCalls;
    }
    bool SetExp(uint64_t us, bool autoExp) override {
        this->lExposure = us;
        this->bAutoExp = autoExp;
        ++expCalls;
        return true;
    }
    bool SetOffset(int offset) override {
        this->iOffset = offset;
        ++offsetCalls;
        return true;
    }
    bool GetImage(unsigned char*, int, int) override { return false; }
    float GetSensorTempInside() override { return sensorTemp; }

    static void IdleBody(std::atomic<bool>* run, void*) {
        while (run->load())
            plat::Sleep(1);
    }
    // The idle body as a trigger thread, which tells the camera that triggers are taken.
    static void IdleTriggerBody(std::atomic<bool>* run, void* cam) {
        static_cast<CCameraBase*>(cam)->bTriggerReady.store(true);
        IdleBody(run, cam);
    }
    static void EndBody(std::atomic<bool>*, void*) {}

    ThreadKind threadKind = ThreadKind::Idle;
    bool startCooler = true;  // cooled models: InitCamera starts the cooler thread
    float sensorTemp = 0.0f;
    std::atomic<int> initCalls{0}, resolutionCalls{0}, startPosCalls{0}, gainCalls{0}, wbCalls{0},
        expCalls{0}, offsetCalls{0};
};

using PlainCam = TestCam<CCameraBase>;
using CoolCam = TestCam<CCameraCool>;

// Values of the FPGA register writes (0xBD) to reg in the request log, in order.
inline std::vector<uint8_t> FpgaWrites(const std::vector<emu::LoggedRequest>& log, int reg) {
    std::vector<uint8_t> v;
    for (const auto& r : log) {
        if (r.request == 0xBD && r.dir == plat::usb::Direction::Out && r.value == reg) {
            v.push_back(static_cast<uint8_t>(r.index));
        }
    }
    return v;
}

// Requests with a given code in the log.
inline std::vector<emu::LoggedRequest> RequestsOf(const std::vector<emu::LoggedRequest>& log,
                                                  uint8_t code) {
    std::vector<emu::LoggedRequest> v;
    for (const auto& r : log) {
        if (r.request == code)
            v.push_back(r);
    }
    return v;
}

// One emulated camera of `model`, opened through the exports with a TestCam<Base> as its model
// class. Subclasses set options in the constructor before SetUp (or call Open themselves).
template <class Base>
class EmuCamera {
public:
    EmuCamera(const char* model, const emu::CameraOptions& options = {},
              std::function<void(emu::Camera&)> beforeOpen = {},
              ThreadKind threads = ThreadKind::Idle)
        : className_(std::string("CCameraS") + model),
          bus_(std::make_shared<emu::Bus>()),
          override_(className_, [this, threads]() -> std::unique_ptr<CCameraBase> {
              auto c = std::make_unique<TestCam<Base>>(className_.c_str());
              c->threadKind = threads;
              cam_ = c.get();
              return c;
          }) {
        emu::Install(bus_);
        emu_ = bus_->PlugCamera(model, options);
        if (beforeOpen)
            beforeOpen(emu_);
        const int n = KYRGetNumOfConnectedCameras();
        for (int i = 0; i < n && id_ < 0; ++i) {
            KYR_CAMERA_INFO info{};
            if (KYRGetCameraProperty(&info, i) == KYR_SUCCESS)
                id_ = info.CameraID;
        }
        if (id_ >= 0 && KYROpenCamera(id_) == KYR_SUCCESS) {
            opened_ = KYRInitCamera(id_) == KYR_SUCCESS;
        }
    }
    ~EmuCamera() {
        if (id_ >= 0)
            KYRCloseCamera(id_);
        emu::Uninstall();
        KYRGetNumOfConnectedCameras();  // forget the IDs of this bus
    }
    EmuCamera(const EmuCamera&) = delete;
    EmuCamera& operator=(const EmuCamera&) = delete;

    bool Opened() const { return opened_; }
    int Id() const { return id_; }
    TestCam<Base>& Cam() { return *cam_; }
    emu::Camera& Emu() { return emu_; }

private:
    kyrtest::TempSettingsDir settings_;
    std::string className_;
    std::shared_ptr<emu::Bus> bus_;
    kyr::ScopedModelOverride override_;
    emu::Camera emu_;
    TestCam<Base>* cam_ = nullptr;
    int id_ = -1;
    bool opened_ = false;
};

}  // namespace core3test
