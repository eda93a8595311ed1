// CCameraPython: base of the camera models whose sensor is set up, enabled, disabled and programmed
// through 16-bit registers by fixed register sequences (the Fesh line).
//
// Each sequence is a list of writes without pauses or branches: bit-field writes (a read-modify-
// write through CCameraFX3::WriteSensorRegBits; a failed read counts as 0, so the register's other
// bits are then written as 0) and whole 16-bit writes. No sequence checks a result or stops early;
// on a camera that is not open nothing is sent. The callers place the pauses and start and stop the
// readout around them. The sequences are the sensor's data, kept with the other sensor tables of
// their model group (camera/models/f/PythonTables.h, run by camera/models/f/CameraPython.cpp).
//
// Bit 0 of register 192 runs the sensor's readout: the program upload and DisableSensor clear it;
// SensorRun sets it again (the capture thread and the high-speed switch).
#pragma once

#include <span>

#include "camera/core/object/CameraBase.h"

namespace kyr::python {
struct SensorWrite;
}

class CCameraPython : public CCameraBase {
public:
    CCameraPython() = default;
    ~CCameraPython() override = default;

    // Set-up, after InitCamera has set every 4-bit field of registers 8, 9 and 10 to 9.
    void InitSensorStep1();
    void InitSensorStep2();
    void InitSensorStep3();
    // The sensor's outputs on; DisableSensor stops the readout and turns them off again (the last
    // sensor access before the camera closes).
    void EnableSensor();
    void DisableSensor();
    // The normal (91 words) or the high-speed (95 words) readout program; both leave the readout
    // stopped.
    void UploadProgram();
    void UploadProgramHS();
    // Register 192 bit 0: the readout runs (true) or stops; the write's result.
    bool SensorRun(bool on);
    // A line's own list of writes, in order.
    void WriteSequence(std::span<const kyr::python::SensorWrite> sequence);
};
