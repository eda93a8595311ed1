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
    // Writes one image on a writer thread; false with a reason. With one writer the images are
    // written in their order; with more, several at once.
    std::function<bool(const HostCore::Image&, std::string& err)> write;
    unsigned writers = 1;
    bool showProgress = false;
    // Images waiting for the writers may hold this much memory before the host stops taking
    // images out of its buffer.
    size_t pendingLimitBytes = size_t{1} << 30;
    // How long an image that finds the host's buffer full waits for room (HostCore).
    uint32_t overflowWaitMs = 0;
    // The camera's count of frames it could not deliver, or -1 (shown while the sequence runs
    // and reported as it stands before the camera stops).
    std::function<int()> droppedFrames;
    // Asked while the sequence runs: true stops it early (the images already taken and being
    // written are finished, those still waiting are not written).
    std::function<bool()> interrupted;
};

// An image the writer could not write, and why.
struct WriteFailure {
    uint64_t serial = 0;
    std::string reason;
};

struct SequenceReport {
    int startStatus = 0;              // of StartSequenceAcquisition
    uint64_t received = 0;            // images the host kept
    uint64_t written = 0;             // images the writer wrote
    uint64_t overflows = 0;           // inserts the full buffer refused
    std::vector<uint64_t> lost;       // serials of the images dropped by a clear
    std::vector<WriteFailure> failed;  // the images the writer could not write, by serial
    std::string firstMetadata;        // of the first image taken
    unsigned width = 0, height = 0, bytesPerPixel = 0;
    bool finished = false;  // the camera reported the end of the acquisition
    bool timedOut = false;
    bool interrupted = false;
    uint64_t unwritten = 0;  // images taken but not written because the sequence was interrupted
    int droppedFrames = -1;  // the camera's count before it stopped (-1: unknown)
    double seconds = 0;      // from the start to the stop of the camera, on the process's clock
};

SequenceReport RunSequence(mmhost::CameraDevice& cam, HostCore& core, const SequenceRequest& req);

}  // namespace kyrhost
