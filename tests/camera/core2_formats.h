// Builders of the outside formats the camera core reads (dark-frame BMP files, flash blocks, C2
// images) for the core's tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace core2test {

struct BmpSpec {
    int32_t width = 8;
    int32_t height = 4;  // negative: top-down
    uint16_t bitCount = 8;
    uint32_t compression = 0;
    uint32_t infoSize = 40;
    int64_t dataOffset = -1;  // -1: right after the headers and a 256-entry grey palette
    bool magic = true;
};

// Pixel (x, y) of the test picture, row 0 at the top.
inline uint8_t BmpPixel(int x, int y) {
    return static_cast<uint8_t>(x * 7 + y * 31 + 1);
}

// A whole BMP file: headers, grey palette, rows (bottom-up for a positive height) padded to 4.
inline std::vector<uint8_t> MakeBmp(const BmpSpec& s) {
    const int32_t h = s.height < 0 ? -s.height : s.height;
    const int32_t w = s.width > 0 ? s.width : 0;
    const size_t stride = (static_cast<size_t>(w) + 3) & ~size_t{3};
    const uint32_t headers = 14 + std::max<uint32_t>(s.infoSize, 40);
    const uint32_t offset =
        s.dataOffset >= 0 ? static_cast<uint32_t>(s.dataOffset) : headers + 1024;
    std::vector<uint8_t> f(std::max<size_t>(offset, headers) + stride * h, 0);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            f[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    auto put16 = [&](size_t at, uint16_t v) {
        f[at] = static_cast<uint8_t>(v);
        f[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    if (s.magic) {
        f[0] = 'B';
        f[1] = 'M';
    }
    put32(2, static_cast<uint32_t>(f.size()));
    put32(10, offset);
    put32(14, s.infoSize);
    put32(18, static_cast<uint32_t>(s.width));
    put32(22, static_cast<uint32_t>(s.height));
    put16(26, 1);
    put16(28, s.bitCount);
    put32(30, s.compression);
    if (offset >= headers + 1024) {
        for (uint32_t i = 0; i < 256; ++i)
            put32(headers + 4 * i, i * 0x010101u);
    }
    for (int32_t y = 0; y < h; ++y) {
        const int32_t fileRow = s.height < 0 ? y : h - 1 - y;
        for (int32_t x = 0; x < w; ++x) {
            const size_t at = offset + static_cast<size_t>(fileRow) * stride + x;
            if (at < f.size())
                f[at] = BmpPixel(x, y);
        }
    }
    return f;
}

// The bytes as an open temporary file, positioned at its start.
using FilePtr = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;
inline FilePtr TempFile(const std::vector<uint8_t>& bytes) {
    FilePtr f(std::tmpfile(), &std::fclose);
    if (f) {
        if (!bytes.empty())
            std::fwrite(bytes.data(), 1, bytes.size(), f.get());
        std::rewind(f.get());
    }
    return f;
}

// A named temporary file holding bytes; removed at the end.
class TempPath {
public:
    explicit TempPath(const std::vector<uint8_t>& bytes) {
        char name[] = "/tmp/kyr-core2-XXXXXX";
        const int fd = mkstemp(name);
        path_ = name;
        if (fd >= 0) {
            FILE* f = fdopen(fd, "wb");
            if (!bytes.empty())
                std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
    }
    ~TempPath() { std::remove(path_.c_str()); }
    TempPath(const TempPath&) = delete;
    TempPath& operator=(const TempPath&) = delete;
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

}  // namespace core2test
