// The shared image-output road (GetImage bodies that model classes of several lines use).
//
// One road for every body: take the next frame from the ring into the work frame, paint over the
// marker words with pixels of the same colour nearby, subtract the dark frame (8-bit frames),
// apply gamma, repair hot pixels, bin in software, flip, and write the output the image type asks
// for into the caller's buffer. The bodies differ only in the sensor-side frame size and software
// bin factor (ImagePlan) and in the output stage of the monochrome body.
#pragma once

#include <cstdint>

#include "camera/core/object/CameraBase.h"
#include "camera/core/capture/FrameHeader.h"
#include "camera/core/pixels/SamplePacking.h"

class CirBuf;

namespace kyr::image {

// How the frame marks its start.
enum class FrameHead : uint8_t {
    Markers,  // FPGA marker words at both ends, painted over
    Header,   // a 32-bit header at the start only, painted over
    Checked,  // the same, tested again when the frame is taken from the ring (HeaderTaken)
};

struct ImagePlan {
    int sensorW = 0;  // sensor-side frame, pixels
    int sensorH = 0;
    int softBin = 1;     // software bin factor (1: none)
    int markerRows = 2;  // rows between a marker word and the pixels painted over it
    int firstRowFrom = 0;  // row 0 is replaced whole by this row before the markers (0: kept)
    bool monoOutput = false;
    FrameHead head = FrameHead::Markers;
    int headBytes = 4;      // bytes painted over at the start (and, with markers, at the end)
    int headFromBytes = 0;  // where they come from, bytes on (0: markerRows rows on)
    Packing16 packing = Packing16::AsSent;
    bool gamma16 = true;  // the 16-bit gamma table applies
};

// The plan of a body for output size W x H, bin b and the hardware-bin flag.
ImagePlan PlanFor(ImageBody body, int W, int H, int bin, bool hardwareBin);

// Bytes of the output image of W x H pixels for internal image type 0 (8-bit), 1 (BGR24) or 4
// (16-bit); -1 for any other type.
int64_t OutputBytes(int imgType, int W, int H);

}  // namespace kyr::image
