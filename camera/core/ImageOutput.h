// The shared image-output road (GetImage bodies that model classes of several lines use).
//
// One road for every body: take the next frame from the ring into the work frame, paint over the
// marker words with pixels of the same colour nearby, subtract the dark frame (8-bit frames),
// apply gamma, repair hot pixels, bin in software, flip, and write the output the image type asks
// for into the caller's buffer. The bodies differ only in the sensor-side frame size and software
// bin factor (ImagePlan) and in the output stage of the monochrome body.
#pragma once

#include <cstdint>

#include "camera/core/CameraBase.h"

namespace kyr::image {

struct ImagePlan {
    int sensorW = 0;  // sensor-side frame, pixels
    int sensorH = 0;
    int softBin = 1;     // software bin factor (1: none)
    int markerRows = 2;  // rows between a marker word and the pixels painted over it
    int firstRowFrom = 0;  // row 0 is replaced whole by this row before the markers (0: kept)
    bool monoOutput = false;
};

// The plan of a body for output size W x H, bin b and the hardware-bin flag.
ImagePlan PlanFor(ImageBody body, int W, int H, int bin, bool hardwareBin);

// Bytes of the output image of W x H pixels for internal image type 0 (8-bit), 1 (BGR24) or 4
// (16-bit); -1 for any other type.
int64_t OutputBytes(int imgType, int W, int H);

}  // namespace kyr::image
