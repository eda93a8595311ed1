/*
 * Copies text into fixed-size buffers and passes sleeps to the platform clock.
 */
#include "host/DeviceUtils.h"

#include <cstring>

#include "platform/os/clock.h"

namespace mmhost {

bool CopyText(char* dst, size_t dstSize, const char* src) {
    if (!dst || dstSize == 0) return false;
    if (!src) {
        dst[0] = '\0';
        return false;
    }
    // Looks at dstSize bytes at most: "abcd" into 4 bytes gives n = 4 and is cut to "abc".
    const size_t n = strnlen(src, dstSize);
    if (n >= dstSize) {
        std::memcpy(dst, src, dstSize - 1);
        dst[dstSize - 1] = '\0';
        return false;
    }
    std::memcpy(dst, src, n + 1);
    return true;
}

void SleepMs(int64_t ms) { plat::Sleep(ms); }

}  // namespace mmhost
