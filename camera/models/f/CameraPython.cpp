// CCameraPython's sequences: one loop over the sensor's register tables.
#include "camera/models/f/CameraPython.h"

#include <span>

#include "camera/core/capture/FpgaLineBodies.h"
#include "camera/models/f/PythonTables.h"

namespace {

using kyr::python::SensorWrite;
using kyr::python::WriteKind;

// Any kind other than Bits falls through to the whole 16-bit write, which ignores lowBit and
// highBit.
bool Write(CCameraFX3& cam, const SensorWrite& w) {
    return w.kind == WriteKind::Bits ? cam.WriteSensorRegBits(w.reg, w.lowBit, w.highBit, w.value)
                                     : cam.WriteSensorReg16(w.reg, w.value);
}

// Takes no lock itself: FeshLine's InitCamera and SetHighSpeedMode hold csTiming around their
// sequences.
void Run(CCameraFX3& cam, std::span<const SensorWrite> sequence) {
    for (const SensorWrite& w : sequence) {
        Write(cam, w);
    }
}

}  // namespace

void CCameraPython::InitSensorStep1() {
    Run(*this, kyr::python::kInitSensorStep1);
}

void CCameraPython::InitSensorStep2() {
    Run(*this, kyr::python::kInitSensorStep2);
}

void CCameraPython::InitSensorStep3() {
    Run(*this, kyr::python::kInitSensorStep3);
}

void CCameraPython::EnableSensor() {
    Run(*this, kyr::python::kEnableSensor);
}

void CCameraPython::DisableSensor() {
    Run(*this, kyr::python::kDisableSensor);
}

// The upload also sets a field of gain register 204, so SetGain has to run again afterwards.
void CCameraPython::UploadProgram() {
    Run(*this, kyr::python::kUploadProgram);
}

// FeshLine calls this through LoadProgram, which records the choice in bHighSpeedProgram; SetGain
// and SetExp pick their constants by that flag.
void CCameraPython::UploadProgramHS() {
    Run(*this, kyr::python::kUploadProgramHS);
}

void CCameraPython::WriteSequence(std::span<const SensorWrite> sequence) {
    Run(*this, sequence);
}

// Goes straight to Write, since Run would drop the result returned here.
bool CCameraPython::SensorRun(bool on) {
    return Write(*this, on ? kyr::python::kRunOn : kyr::python::kRunOff);
}

// The line frame over this base (its bodies are the core's).
template class kyr::FpgaLine<CCameraPython>;
