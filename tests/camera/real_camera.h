// A real model class on an emulated bus of its own, opened and initialised through the exports,
// with its settings in a folder of their own.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "KYRCamera.h"
#include "emulator/emulator.h"
#include "support/fixtures.h"

class RealCamera {
public:
    explicit RealCamera(const char* model, const emu::CameraOptions& options = {})
        : RealCamera([&](emu::Bus& bus) { return bus.PlugCamera(model, options); }) {}
    // A camera plugged as a KYR_EMULATE list plugs `entry` (with the model's default light).
    struct ListEntry {
        std::string entry;
    };
    explicit RealCamera(const ListEntry& e)
        : RealCamera([&](emu::Bus& bus) {
              return emu::PlugFromList(bus, e.entry).empty() && !bus.Cameras().empty()
                         ? bus.Cameras().front()
                         : emu::Camera();
          }) {}
    ~RealCamera() {
        if (id_ >= 0)
            KYRCloseCamera(id_);
        emu::Uninstall();
        KYRGetNumOfConnectedCameras();
    }
    RealCamera(const RealCamera&) = delete;
    RealCamera& operator=(const RealCamera&) = delete;

    bool Ok() const { return ok_; }
    int Id() const { return id_; }
    emu::Camera& Emu() { return emu_; }

private:
    explicit RealCamera(const std::function<emu::Camera(emu::Bus&)>& plug)
        : bus_(std::make_shared<emu::Bus>()) {
        emu::Install(bus_);
        emu_ = plug(*bus_);
        const int n = KYRGetNumOfConnectedCameras();
        for (int i = 0; i < n && id_ < 0; ++i) {
            KYR_CAMERA_INFO info{};
            if (KYRGetCameraProperty(&info, i) == KYR_SUCCESS)
                id_ = info.CameraID;
        }
        ok_ = emu_.Valid() && id_ >= 0 && KYROpenCamera(id_) == KYR_SUCCESS &&
              KYRInitCamera(id_) == KYR_SUCCESS;
    }

    kyrtest::TempSettingsDir settings_;
    std::shared_ptr<emu::Bus> bus_;
    emu::Camera emu_;
    int id_ = -1;
    bool ok_ = false;
};
