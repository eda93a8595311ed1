// Process-wide clock with a time scale.
//
// Every sleep, tick count and timed wait of the project goes through here. At scale k a wait of
// t ms takes t/k real ms and the tick count runs k times as fast, so relative timing is kept while
// tests and the emulator run faster than real time. The scale comes from KYR_TIME_SCALE (default
// 1) the first time the clock is used; tests may change it with SetTimeScale.
#pragma once

#include <chrono>
#include <cstdint>

namespace plat {

// Wait forever (as a time-out argument of every timed wait).
inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;

double TimeScale();
// Test API. A scale <= 0 or not finite is ignored.
void SetTimeScale(double scale);

// Scaled milliseconds, wrapping at 2^32; a fresh process starts an hour in, never at 0. Use
// TickDiff for differences.
uint32_t GetTickCount();
// Scaled milliseconds (from the same origin), not wrapping.
uint64_t GetTickCount64();
// Scaled microseconds (from the same origin).
uint64_t GetTickCountUs();
// Wrap-safe difference later - earlier of two tick counts.
inline uint32_t TickDiff(uint32_t later, uint32_t earlier) { return later - earlier; }

// Sleep for ms scaled milliseconds; negative is clamped to 0.
void Sleep(int64_t ms);
// Sleep for us scaled microseconds; negative is clamped to 0.
void SleepUs(int64_t us);

// The real duration of a wait of ms scaled milliseconds (kInfinite is not accepted here).
std::chrono::nanoseconds RealDuration(int64_t ms);
// Absolute steady-clock deadline for a wait of ms scaled milliseconds from now; for kInfinite
// returns time_point::max().
std::chrono::steady_clock::time_point Deadline(uint32_t ms);

}  // namespace plat
