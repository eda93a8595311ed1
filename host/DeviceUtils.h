// Small helpers for devices: bounded text copies and the host's sleep.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mmhost {

// Copies src into dst of dstSize bytes, always terminated, cut to fit. False when src was cut or
// a pointer is null (dst gets "" when it can).
bool CopyText(char* dst, size_t dstSize, const char* src);

// Sleeps ms milliseconds on the process clock (scaled); negative is 0.
void SleepMs(int64_t ms);

}  // namespace mmhost
