// The framework's thread base: Start runs Body() on a new thread and keeps its handle; Join waits
// for it. A derived class must Join in its own destructor (the body is one of its members), so
// that no thread outlives its object; the base destructor joins as a last resort.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

namespace mmhost {

class ThreadBase {
public:
    ThreadBase() = default;
    ThreadBase(const ThreadBase&) = delete;
    ThreadBase& operator=(const ThreadBase&) = delete;
    virtual ~ThreadBase();

    // Starts the body on a new thread (a finished earlier thread is joined first). kErr when a
    // thread of this object is still running or no thread could be made.
    int Start();
    // Waits without a time limit for the body to return; no effect when no thread was started.
    // Must not be called from the body itself.
    void Join();
    // True from Start until the body has returned.
    bool IsRunning() const { return running_.load(); }
    // The body's result after it returned.
    int ExitCode() const { return exitCode_.load(); }

protected:
    virtual int Body() = 0;

private:
    std::mutex m_;  // serialises Start and Join
    std::thread th_;
    std::atomic<bool> running_{false};
    std::atomic<int> exitCode_{0};
};

}  // namespace mmhost
