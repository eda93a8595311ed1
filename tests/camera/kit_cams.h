// Test classes of the model-line kit: Fluv cameras (the reference line on the emulator) that
// stand in for a line with other hooks, restart forms or capabilities. Each is installed under
// the class name "CCameraSFluvVyr" for the life of a ScopedModelOverride, so the emulated
// CCameraSFluvVyr opens as it.
#pragma once

#include <atomic>
#include <memory>

#include "camera/core/capture/CaptureEngine.h"
#include "camera/core/api/ModelFactory.h"
#include "camera/models/a/FluvLine.h"

namespace kittest {

inline constexpr const char* kClass = "CCameraSFluvVyr";

inline constexpr kyr::fluv::LineModel kModel =
    kyr::fluv::FluvModel(kClass, "Oxlen KYRFluvVyr", "KYRFluvVyr", true, false, true);

// A Fluv camera whose capture thread runs the test's line.
class EngineCam : public FluvLine<CCameraBase> {
public:
    EngineCam() : FluvLine(kModel) {}
    bool InitCamera() override {
        if (!FluvLine::InitCamera())
            return false;
        thrWorking.SetFunc(&Body);
        return true;
    }
    static void Body(std::atomic<bool>* run, void* cam) { kyr::RunCapture(*line, run, cam); }

    static inline const kyr::CaptureLine* line = nullptr;
};

// Installs EngineCam with `line` for the life of the object.
class ScopedEngineLine {
public:
    explicit ScopedEngineLine(const kyr::CaptureLine& line)
        : override_(kClass, [] { return std::make_unique<EngineCam>(); }) {
        EngineCam::line = &line;
    }
    ~ScopedEngineLine() { EngineCam::line = nullptr; }

private:
    kyr::ScopedModelOverride override_;
};

// A Fluv camera whose mode setters restart through the core's routine: slot 10 the reapplying
// high-speed body, slot 11 the aligned hardware-bin body.
class RestartCam : public FluvLine<CCameraBase> {
public:
    RestartCam() : FluvLine(kModel) {}
    bool SetHighSpeedMode(bool on) override { return HighSpeedReapply(on); }
    bool SetHardwareBin(bool on) override { return HardwareBinAligned(on); }
};

// A Fluv camera of a class without trigger thread whose slot 11 never sets the hardware-bin
// flag.
inline constexpr kyr::fluv::LineModel kBareModel = [] {
    kyr::fluv::LineModel m = kModel;
    m.sheet.triggerThread = false;
    m.sheet.hardwareBinSlot = false;
    return m;
}();
class BareCam : public FluvLine<CCameraBase> {
public:
    BareCam() : FluvLine(kBareModel) {}
    bool SetHardwareBin(bool) override { return AlwaysFalse(); }
};

}  // namespace kittest
