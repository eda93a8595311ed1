// The host's side of the device interface: the callback object the host gives each device.
// The stand-in host program and the tests implement it.
#pragma once

#include "host/HostTypes.h"

namespace mmhost {

class Device;

class Core {
public:
    virtual ~Core() = default;

    // Puts one image into the host's image buffer. pixels holds height rows of width pixels of
    // bytesPerPixel bytes; metadata is a serialised Metadata (may be null). process asks the host
    // to run its image processors on the image. kBufferOverflow when the buffer is full.
    virtual int InsertImage(const Device* caller, const unsigned char* pixels, unsigned width,
                            unsigned height, unsigned bytesPerPixel, const char* metadata,
                            bool process) = 0;
    // Empties the host's image buffer.
    virtual int ClearImageBuffer(const Device* caller) = 0;
    // A sequence acquisition of the caller ended.
    virtual int AcqFinished(const Device* caller, int statusCode) = 0;
    // A message for the host's log.
    virtual int LogMessage(const Device* caller, const char* message, bool debugOnly) = 0;
    // The host's current time.
    virtual TimeStamp GetCurrentTime() = 0;
};

}  // namespace mmhost
