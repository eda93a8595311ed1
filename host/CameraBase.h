// Camera devices: the operations the host calls on a camera (CameraDevice) and the framework's
// camera base template a camera device derives from (CCameraBase<U>, instantiated on the device).
// Not to be confused with the camera library's own camera base class: this one lives in mmhost.
#pragma once

#include <cstdint>

#include "host/Device.h"

namespace mmhost {

class CameraDevice : public DeviceBase {
public:
    DeviceType GetType() const override { return DeviceType::Camera; }

    virtual int SnapImage() = 0;
    // Pixels of the last image: height rows of width pixels of GetImageBytesPerPixel bytes;
    // null when there is none.
    virtual const unsigned char* GetImageBuffer() = 0;
    virtual int64_t GetImageBufferSize() const = 0;
    virtual unsigned GetImageWidth() const = 0;
    virtual unsigned GetImageHeight() const = 0;
    virtual unsigned GetImageBytesPerPixel() const = 0;
    virtual unsigned GetBitDepth() const = 0;
    virtual unsigned GetNumberOfComponents() const = 0;
    // Copies the name of a component into name (kMaxStrLength bytes).
    virtual int GetComponentName(unsigned channel, char* name) = 0;
    virtual int GetBinning() const = 0;
    virtual int SetBinning(int bin) = 0;
    virtual int SetExposure(double ms) = 0;
    virtual double GetExposure() const = 0;
    virtual int SetROI(unsigned x, unsigned y, unsigned width, unsigned height) = 0;
    virtual int GetROI(unsigned& x, unsigned& y, unsigned& width, unsigned& height) = 0;
    virtual int ClearROI() = 0;
    virtual int PrepareSequenceAcqusition() = 0;
    virtual int StartSequenceAcquisition(long numImages, double intervalMs, bool stopOnOverflow) = 0;
    virtual int StopSequenceAcquisition() = 0;
    virtual bool IsCapturing() = 0;
    virtual int IsExposureSequenceable(bool& sequenceable) const = 0;

    // The framework's end-of-sequence step: logs "Sequence thread exiting" (a debug message)
    // and tells the host that the acquisition finished.
    virtual void OnThreadExiting();
};

template <class U>
class CCameraBase : public CameraDevice {};

}  // namespace mmhost
