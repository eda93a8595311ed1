// The dark-frame BMP reader on a file of any bytes. The sensor size is the one the file's own
// header gives when that is small (so the pixel rows are reached), else 16 x 16.
#include <cstdio>
#include <cstring>
#include <vector>

#include "camera/core/pixels/DarkBmp.h"
#include "fuzz_target.h"

namespace {

int32_t HeaderInt(const uint8_t* data, size_t size, size_t at) {
    if (size < at + 4)
        return 0;
    uint32_t v = 0;
    std::memcpy(&v, data + at, 4);
    return static_cast<int32_t>(v);
}

int SensorSide(int32_t stored) {
    const int64_t v = stored < 0 ? -int64_t{stored} : stored;
    return v >= 1 && v <= 512 ? static_cast<int>(v) : 16;
}

}  // namespace

KYR_FUZZ_TARGET(dark_bmp) {
    const int width = SensorSide(HeaderInt(data, size, 18));
    const int height = SensorSide(HeaderInt(data, size, 22));
    if (size == 0)
        return 0;  // fmemopen takes no empty buffer
    std::vector<uint8_t> copy(data, data + size);
    std::FILE* f = fmemopen(copy.data(), size, "rb");
    if (f == nullptr)
        return 0;
    std::vector<uint8_t> pixels = {7};
    const kyr::bmp::ReadResult r = kyr::bmp::ReadDarkFrame(f, width, height, &pixels);
    std::fclose(f);
    if (r.fault == kyr::bmp::Fault::None) {
        FUZZ_CHECK(pixels.size() == static_cast<size_t>(width) * static_cast<size_t>(height));
    } else {
        FUZZ_CHECK(pixels.size() == 1 && pixels[0] == 7);  // untouched when refused
    }
    return 0;
}
