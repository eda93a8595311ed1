/*
 * Runs Body() on at most one thread at a time and publishes its state and result through two
 * atomics.
 */
#include "host/ThreadBase.h"

#include <system_error>

#include "host/HostTypes.h"

namespace mmhost {

ThreadBase::~ThreadBase() { Join(); }

int ThreadBase::Start() {
    std::lock_guard lk(m_);
    if (running_.load()) return kErr;
    if (th_.joinable()) th_.join();
    // Set before the thread exists, or it could overwrite the false of a quick body.
    running_.store(true);
    try {
        th_ = std::thread([this] {
            int code = kErr;
            try {
                code = Body();
            } catch (...) {
            }
            // Stored before running_ clears, so a caller that sees IsRunning() turn false reads
            // this run's result.
            exitCode_.store(code);
            running_.store(false);
        });
    } catch (const std::system_error&) {
        running_.store(false);
        return kErr;
    }
    return kOk;
}

void ThreadBase::Join() {
    std::lock_guard lk(m_);
    if (th_.joinable() && th_.get_id() != std::this_thread::get_id()) th_.join();
}

}  // namespace mmhost
