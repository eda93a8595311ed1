// Fixture of the camera-core tests: an emulated bus, a temporary settings store, a scaled clock
// and the test model standing in for the model classes under test.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "KYRCamera.h"
#include "TestModel.h"
#include "camera/core/api/CameraTable.h"
#include "camera/core/api/ModelFactory.h"
#include "emulator/emulator.h"
#include "support/fixtures.h"

class CoreTest : public ::testing::Test {
protected:
    void SetUp() override { emu::Install(bus); }

    void TearDown() override {
        for (int id = 0; id < kyr::kMaxCameras; ++id) {
            KYRCloseCamera(id);
        }
        emu::Uninstall();
        KYRGetNumOfConnectedCameras();  // frees every ID
        EXPECT_EQ(TestModel::Alive().load(), 0);
        while (!overrides.empty()) {  // newest first, so each restores the one before
            overrides.pop_back();
        }
    }

    // Lets the factory build TestModel for a model class.
    void UseTestModel(const char* cls) {
        if (std::find(used.begin(), used.end(), cls) != used.end()) return;
        used.push_back(cls);
        overrides.push_back(std::make_unique<kyr::ScopedModelOverride>(
            cls, [this, cls]() -> std::unique_ptr<CCameraBase> {
                auto m = std::make_unique<TestModel>(cls, opts);
                last = m.get();
                return m;
            }));
    }

    // Plugs a camera of the class, runs discovery and opens its ID; the ID.
    int PlugAndOpen(const char* cls, const emu::CameraOptions& o = {}) {
        UseTestModel(cls);
        bus->PlugCamera(cls, o);
        KYRGetNumOfConnectedCameras();
        const int id = IdOf(bus->Cameras().back());
        EXPECT_EQ(KYROpenCamera(id), KYR_SUCCESS);
        return id;
    }

    // The ID discovery gave a camera (its path is the location path, which names the port), or -1.
    static int IdOf(const emu::Camera& cam) { return IdOf(cam.Location()); }
    static int IdOf(const std::string& path) {
        kyr::CameraTable& t = kyr::Table();
        plat::LockGuard g(t.csTable);
        for (int id = 0; id < kyr::kMaxCameras; ++id) {
            if (t.CameraIdPaths[id] == path) return id;
        }
        return -1;
    }

    static TestModel* Cam(int id) {
        return dynamic_cast<TestModel*>(kyr::Table().OpenCameras[id].load());
    }

    kyrtest::TempSettingsDir settings;
    kyrtest::ScopedTimeScale scale{20.0};
    std::shared_ptr<emu::Bus> bus = std::make_shared<emu::Bus>();
    std::vector<std::unique_ptr<kyr::ScopedModelOverride>> overrides;
    std::vector<std::string> used;
    TestModel::Options opts;
    TestModel* last = nullptr;
};
