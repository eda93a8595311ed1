// A sequence acquisition as a host runs one: the camera inserts images into the host's bounded
// buffer, the host's acquisition takes each one as it comes and hands it to a writer thread, and
// the host stops the camera once it has the number of images asked for. The writer may be
// slower than the camera (image files take time to compress): images wait for it in memory, up
// to a limit; beyond that they stay in the bounded buffer, which then overflows, and the images
// the camera's clear drops are lost and named in the report.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/CameraBase.h"
#include "tools/host_core.h"

namespace kyrhost {

struct SequenceRequest {
    uint64_t count = 0;      // images to keep
    uint32_t timeoutMs = 0;  // longest wait for them (scaled)
    // Writes one image (on the writer thread, in order of the images); false with a reason.
    std::function<bool(const HostCore::Image&, std::string& err)> write;
    bool showProgress = false;
    // Images waiting for the writer may hold this much memory before the host stops taking
    // images out of its buffer.
    size_t pendingLimitBytes = size_t{1} << 30;
};

struct SequenceReport {
    int startStatus = 0;              // of StartSequenceAcquisition
    uint64_t received = 0;            // images the host kept
    uint64_t written = 0;             // images the writer wrote
    uint64_t overflows = 0;           // inserts the full buffer refused
    std::vector<uint64_t> lost;       // serials of the images dropped by a clear
    std::vector<std::string> errors;  // the writer's failures
    std::string firstMetadata;        // of the first image taken
    unsigned width = 0, height = 0, bytesPerPixel = 0;
    bool finished = false;  // the camera reported the end of the acquisition
    bool timedOut = false;
    double seconds = 0;  // from the start to the stop of the camera
};

SequenceReport RunSequence(mmhost::CameraDevice& cam, HostCore& core, const SequenceRequest& req);

}  // namespace kyrhost
