/*
 * Each object here changes process-wide state or the file system in its constructor and undoes it
 * in its destructor, so a test only has to keep it in scope. The time scale and the debug sink are
 * saved and put back, so nested objects must end in reverse order of creation.
 */
#include "support/fixtures.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "platform/os/clock.h"
#include "platform/settings/settings.h"

namespace kyrtest {

ScopedTimeScale::ScopedTimeScale(double scale) : previous_(plat::TimeScale()) {
    plat::SetTimeScale(scale);
}

ScopedTimeScale::~ScopedTimeScale() {
    plat::SetTimeScale(previous_);
}

TempSettingsDir::TempSettingsDir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kyr-settings-XXXXXX";
    // mkdtemp writes the unique name over the trailing X's, so the string must be writable and
    // holds the real path afterwards.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed for " + pattern);
    }
    path_ = pattern;
    plat::settings::SetDirectory(path_);
}

TempSettingsDir::~TempSettingsDir() {
    // The store is pointed elsewhere before its directory is deleted.
    plat::settings::SetDirectory("");
    std::error_code ec;
    // With the error code, a failed removal is ignored instead of throwing out of a destructor.
    std::filesystem::remove_all(path_, ec);
}

LogCapture::LogCapture() {
    // The sink holds this object's address and may run on other threads, hence the lock.
    previous_ = plat::SetDebugSink([this](const char* text) {
        std::lock_guard<std::mutex> lock(m_);
        text_ += text;
    });
}

LogCapture::~LogCapture() {
    plat::SetDebugSink(std::move(previous_));
}

std::string LogCapture::Text() const {
    std::lock_guard<std::mutex> lock(m_);
    return text_;
}

bool LogCapture::Contains(const std::string& part) const {
    std::lock_guard<std::mutex> lock(m_);
    return text_.find(part) != std::string::npos;
}

void LogCapture::Clear() {
    std::lock_guard<std::mutex> lock(m_);
    text_.clear();
}

ScopedFifo::ScopedFifo(std::string path) : path_(std::move(path)) {
    if (mkfifo(path_.c_str(), 0600) != 0) {
        throw std::runtime_error("mkfifo failed for " + path_);
    }
}

ScopedFifo::~ScopedFifo() {
    unlink(path_.c_str());
}

bool ScopedFifo::ReturnsWithin(double seconds, const std::function<void()>& fn) {
    // An exception from fn ends up in the future, which is never read, so throwing counts as
    // returning.
    std::packaged_task<void()> task(fn);
    std::future<void> done = task.get_future();
    std::thread th(std::move(task));
    const bool inTime =
        done.wait_for(std::chrono::duration<double>(seconds)) == std::future_status::ready;
    // Repeated because fn may reach its open late or open the FIFO several times.
    while (done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
        // A reader blocked in its open counts as the FIFO's reader: a writer's open succeeds and
        // lets it go on (it then reads end of file).
        const int fd = open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        // Without a reader the non-blocking open fails at once, so this loop cannot hang itself.
        if (fd >= 0) {
            close(fd);
        }
    }
    th.join();
    return inTime;
}

}  // namespace kyrtest
