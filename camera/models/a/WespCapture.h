// The capture thread of the Wesp, Vunk and Zaft cameras: an FPGA without a frame buffer whose
// control register 0 is written whole and never read.
//
// Register 0 holds 0x31 while the output is stopped and 0x21 while it runs; in long-exposure mode
// (bLongExpMode, which the line's exposure control sets together with register 0) the values are
// 0xF1 and 0xE1, and register 11 is written whole: 1 opens the exposure, 0 ends it and the frame
// is read out. The thread differs from the engine's reference in its pauses (10 ms before the
// output goes on, 100 ms after a device reset), its chunk waits (a share of the frame time plus
// 100 ms; after a failed wait 0 ms, or 1 ms in long exposure, with the endpoint left alone), both
// buffers in turn also in long exposure, no frame re-send and no device reset after a failed long
// single exposure.
//
// What the lines differ in are the flags below: the Wesp line marks a long exposure in sensor
// register 0x305C and logs a short frame twice; the Vunk and Zaft lines do neither.
#pragma once

#include <atomic>

namespace kyr::wesp {

struct ThreadFlags {
    // Sensor 0x305C is 0x10 while a long exposure is timed, 0x20 otherwise.
    bool marks305C = false;
    // An incomplete frame with some data is logged a second time in the short form.
    bool shortFrameTwice = false;
};

// The capture thread body (camera mode 0) of a line with these flags. param: the camera.
void RunCapture(const ThreadFlags& flags, std::atomic<bool>* run, void* param);

}  // namespace kyr::wesp
