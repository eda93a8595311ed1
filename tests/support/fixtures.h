// Small fixtures for tests of every area.
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "platform/os/debug_out.h"

namespace kyrtest {

// Runs the scaled clock at `scale` for the life of the object, then restores the previous scale.
class ScopedTimeScale {
public:
    explicit ScopedTimeScale(double scale);
    ~ScopedTimeScale();
    ScopedTimeScale(const ScopedTimeScale&) = delete;
    ScopedTimeScale& operator=(const ScopedTimeScale&) = delete;

private:
    double previous_;
};

// A fresh settings directory (under $TMPDIR or /tmp) used by the settings store for the life of
// the object; removed with its contents at the end, and the store goes back to its default.
class TempSettingsDir {
public:
    TempSettingsDir();
    ~TempSettingsDir();
    TempSettingsDir(const TempSettingsDir&) = delete;
    TempSettingsDir& operator=(const TempSettingsDir&) = delete;

    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// Captures everything written with plat::DebugOutput while it lives; restores the previous sink.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string Text() const;
    bool Contains(const std::string& part) const;
    void Clear();

private:
    mutable std::mutex m_;
    std::string text_;
    plat::DebugSink previous_;
};

// A FIFO at `path` for the life of the object: opening it for reading blocks until a writer
// comes, so a reader that does not guard against such files hangs on it.
class ScopedFifo {
public:
    explicit ScopedFifo(std::string path);
    ~ScopedFifo();
    ScopedFifo(const ScopedFifo&) = delete;
    ScopedFifo& operator=(const ScopedFifo&) = delete;

    const std::string& Path() const { return path_; }
    // Runs fn on a thread of its own; true when it returned within `seconds` (real time). A call
    // still blocked on the FIFO then is released (the FIFO is opened for writing) before this
    // returns false, so the thread always ends.
    bool ReturnsWithin(double seconds, const std::function<void()>& fn);

private:
    std::string path_;
};

}  // namespace kyrtest
