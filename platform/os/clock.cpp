// The process-wide scaled clock.
//
// Scaled time is kept as the scaled nanoseconds accumulated up to the last scale change plus the
// real time since that change multiplied by the current scale, so a scale change never makes the
// tick count jump back.
#include "platform/os/clock.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <string>
#include <thread>

#include "platform/os/debug_out.h"

namespace plat {
namespace {

using SteadyClock = std::chrono::steady_clock;

// KYR_TIME_SCALE: a positive number, blanks around it allowed. Anything else is ignored, and said
// so once (the clock is made once per process): the clock then runs at real time.
double ScaleFromEnvironment() {
    const char* text = std::getenv("KYR_TIME_SCALE");
    if (text == nullptr || *text == '\0') {
        return 1.0;
    }
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    while (end != text && std::isspace(static_cast<unsigned char>(*end))) {
        ++end;
    }
    if (end == text || *end != '\0' || !std::isfinite(v) || v <= 0.0) {
        // Through the debugger output, as every message of the libraries goes.
        DebugOutput(("kyr: KYR_TIME_SCALE=\"" + std::string(text) +
                     "\" is not a positive number; ignored (the clock runs at real time)\n")
                        .c_str());
        return 1.0;
    }
    return v;
}

class ScaledClock {
public:
    ScaledClock() : base_(SteadyClock::now()), scale_(ScaleFromEnvironment()) {}

    double Scale() {
        std::lock_guard<std::mutex> lock(m_);
        return scale_;
    }

    void SetScale(double scale) {
        std::lock_guard<std::mutex> lock(m_);
        auto now = SteadyClock::now();
        accumulatedNs_ = ScaledNsLocked(now);
        base_ = now;
        scale_ = scale;
    }

    uint64_t ScaledNs() {
        std::lock_guard<std::mutex> lock(m_);
        return ScaledNsLocked(SteadyClock::now());
    }

private:
    uint64_t ScaledNsLocked(SteadyClock::time_point now) const {
        auto real = std::chrono::duration_cast<std::chrono::nanoseconds>(now - base_).count();
        if (real < 0) {
            real = 0;
        }
        double scaled = std::floor(static_cast<double>(real) * scale_);
        constexpr double kMax = 1.8e19;  // below 2^64
        uint64_t add = scaled >= kMax ? static_cast<uint64_t>(kMax) : static_cast<uint64_t>(scaled);
        return accumulatedNs_ + add;
    }

    std::mutex m_;
    SteadyClock::time_point base_;
    // The tick count starts where a machine that has been running for an hour would be, never at
    // 0: callers take a tick of 0 to mean "no earlier reading", and a fresh process must not look
    // like one.
    uint64_t accumulatedNs_ = 3600ull * 1000 * 1000 * 1000;
    double scale_;
};

ScaledClock& Clock() {
    static ScaledClock clock;
    return clock;
}

// Real nanoseconds for a scaled amount given in units of unitNs; -1 when it does not fit.
int64_t RealNs(int64_t amount, double unitNs) {
    if (amount <= 0) {
        return 0;
    }
    double ns = static_cast<double>(amount) * unitNs / Clock().Scale();
    if (!std::isfinite(ns) || ns >= 9.0e18) {
        return -1;
    }
    return static_cast<int64_t>(ns);
}

void SleepRealNs(int64_t ns) {
    if (ns > 0) {
        std::this_thread::sleep_for(std::chrono::nanoseconds(ns));
    }
}

}  // namespace

double TimeScale() {
    return Clock().Scale();
}

void SetTimeScale(double scale) {
    if (!std::isfinite(scale) || scale <= 0.0) {
        return;
    }
    Clock().SetScale(scale);
}

uint64_t GetTickCountUs() {
    return Clock().ScaledNs() / 1000u;
}
uint64_t GetTickCount64() {
    return Clock().ScaledNs() / 1000000u;
}
uint32_t GetTickCount() {
    return static_cast<uint32_t>(GetTickCount64());
}

// A sleep too long to be represented is treated like a negative one: it does not wait.
void Sleep(int64_t ms) {
    SleepRealNs(RealNs(ms, 1e6));
}
void SleepUs(int64_t us) {
    SleepRealNs(RealNs(us, 1e3));
}

std::chrono::nanoseconds RealDuration(int64_t ms) {
    int64_t ns = RealNs(ms, 1e6);
    return std::chrono::nanoseconds(ns < 0 ? 0 : ns);
}

SteadyClock::time_point Deadline(uint32_t ms) {
    if (ms == kInfinite) {
        return SteadyClock::time_point::max();
    }
    auto now = SteadyClock::now();
    int64_t ns = RealNs(ms, 1e6);
    if (ns < 0 || std::chrono::nanoseconds(ns) > SteadyClock::time_point::max() - now) {
        return SteadyClock::time_point::max();
    }
    return now + std::chrono::duration_cast<SteadyClock::duration>(std::chrono::nanoseconds(ns));
}

}  // namespace plat
