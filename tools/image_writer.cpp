#include "tools/image_writer.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kyrhost {
namespace {

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

bool EndsWith(const std::string& s, const char* suffix) {
    const std::string suf(suffix);
    if (s.size() < suf.size()) return false;
    for (size_t i = 0; i < suf.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[s.size() - suf.size() + i])) != suf[i]) return false;
    return true;
}

unsigned Le16(const unsigned char* p) { return p[0] | (p[1] << 8); }

// One output sample per channel: grey (1 channel) or red, green, blue (3), as 8 or 16 bits.
struct Layout {
    unsigned channels;
    unsigned sampleBits;
};

bool LayoutOf(const ImageView& img, Layout& out, std::string& err) {
    switch (img.bytesPerPixel) {
        case 1: out = {1, 8}; return true;
        case 2: out = {1, 16}; return true;
        case 4: out = {3, 8}; return true;
        case 8: out = {3, 16}; return true;
        default: err = "unsupported pixel size " + std::to_string(img.bytesPerPixel); return false;
    }
}

// Sample c of pixel x in row, as stored (grey 16-bit keeps its bitDepth range; colour 16-bit
// lanes hold their value in the high bits).
unsigned Sample(const ImageView& img, const unsigned char* row, unsigned x, unsigned c) {
    const unsigned char* p = row + size_t{x} * img.bytesPerPixel;
    switch (img.bytesPerPixel) {
        case 1: return p[0];
        case 2: return Le16(p);
        case 4: return p[2 - c];                 // stored blue, green, red
        default: return Le16(p + 2 * (2 - c));   // lanes blue, green, red
    }
}

// Grey samples of fewer than 16 significant bits are scaled to the full range, as PNG wants.
unsigned GreyShift(const ImageView& img, const Layout& lay) {
    if (lay.channels == 1 && lay.sampleBits == 16 && img.bitDepth > 0 && img.bitDepth < 16) return 16 - img.bitDepth;
    return 0;
}

void PackRow(const ImageView& img, const Layout& lay, unsigned y, unsigned greyShift, unsigned char* o) {
    const unsigned char* src = img.pixels + size_t{img.width} * img.bytesPerPixel * y;
    for (unsigned x = 0; x < img.width; ++x) {
        for (unsigned c = 0; c < lay.channels; ++c) {
            unsigned v = Sample(img, src, x, c);
            if (lay.sampleBits == 8) {
                *o++ = static_cast<unsigned char>(v);
            } else {
                v = (v << greyShift) & 0xFFFF;
                *o++ = static_cast<unsigned char>(v >> 8);  // samples are big-endian in the files
                *o++ = static_cast<unsigned char>(v);
            }
        }
    }
}

// libpng's output and error handling: a write that fails keeps the system's reason (errno), and
// libpng prints nothing of its own. Lives in the caller's frame: WritePng's frame is left by a
// longjmp, after which its own locals are not to be trusted.
struct PngSink {
    FILE* file = nullptr;
    int error = 0;           // errno of the write or flush that failed
    char message[128] = {};  // libpng's own message for any other failure
};

void PngWrite(png_structp png, png_bytep data, png_size_t n) {
    auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
    errno = 0;
    if (std::fwrite(data, 1, n, sink->file) != n) {
        sink->error = errno != 0 ? errno : EIO;
        png_error(png, "write failed");
    }
}

void PngFlush(png_structp png) {
    auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
    errno = 0;
    if (std::fflush(sink->file) != 0) {
        sink->error = errno != 0 ? errno : EIO;
        png_error(png, "flush failed");
    }
}

[[noreturn]] void PngFail(png_structp png, png_const_charp message) {
    auto* sink = static_cast<PngSink*>(png_get_error_ptr(png));
    std::snprintf(sink->message, sizeof sink->message, "%s", message);
    png_longjmp(png, 1);
}

void PngWarn(png_structp, png_const_charp) {}

// row: room for one packed row, owned by the caller (libpng reports errors with longjmp, so this
// frame holds no object with a destructor).
bool WritePng(PngSink& sink, const ImageView& img, const Layout& lay, unsigned char* row,
              std::string& err) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, PngFail, PngWarn);
    if (!png) {
        err = "libpng: out of memory";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        err = sink.error != 0 ? std::strerror(sink.error) : "libpng: " + std::string(sink.message);
        return false;
    }
    png_set_write_fn(png, &sink, PngWrite, PngFlush);
    // The fastest compression: a sequence writes many large images, and a person waits for
    // them; the files come out about a third larger than at the default level.
    png_set_compression_level(png, 1);
    // One row filter (the difference to the left neighbour) instead of trying five on every row:
    // the files come out a tenth larger and are written in half the time.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_set_IHDR(png, info, img.width, img.height, lay.sampleBits,
                 lay.channels == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    const unsigned greyShift = GreyShift(img, lay);
    if (greyShift) {
        png_color_8 sig{};
        sig.gray = static_cast<png_byte>(img.bitDepth);
        png_set_sBIT(png, info, &sig);
    }
    png_write_info(png, info);
    for (unsigned y = 0; y < img.height; ++y) {
        PackRow(img, lay, y, greyShift, row);
        png_write_row(png, row);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

// asColour: a grey image written as P6, each grey sample as red, green and blue.
bool WritePnm(FILE* f, const ImageView& img, const Layout& lay, bool asColour, std::string& err) {
    unsigned maxval = 255;
    if (lay.sampleBits == 16) maxval = (lay.channels == 1 && img.bitDepth >= 1 && img.bitDepth < 16)
                                           ? (1u << img.bitDepth) - 1
                                           : 65535;
    const bool grey = lay.channels == 1 && !asColour;
    std::fprintf(f, "P%c\n%u %u\n%u\n", grey ? '5' : '6', img.width, img.height, maxval);
    const size_t sampleBytes = lay.sampleBits / 8;
    std::vector<unsigned char> row(size_t{img.width} * lay.channels * sampleBytes);
    std::vector<unsigned char> rgb(lay.channels == 1 && asColour ? row.size() * 3 : 0);
    for (unsigned y = 0; y < img.height; ++y) {
        PackRow(img, lay, y, 0, row.data());
        const std::vector<unsigned char>* out = &row;
        if (!rgb.empty()) {
            for (size_t x = 0; x < img.width; ++x)
                for (size_t c = 0; c < 3; ++c)
                    std::memcpy(&rgb[(3 * x + c) * sampleBytes], &row[x * sampleBytes], sampleBytes);
            out = &rgb;
        }
        if (std::fwrite(out->data(), 1, out->size(), f) != out->size()) {
            err = std::strerror(errno);
            return false;
        }
    }
    return true;
}

// The temporary files being written, for RemovePartialFiles: a fixed table a signal handler can
// walk without taking a lock (a slot's path is complete before its flag is set).
constexpr int kPartialSlots = 32;
constexpr size_t kPartialPathMax = 4096;
struct PartialSlot {
    std::atomic<bool> used{false};
    std::atomic<bool> live{false};
    char path[kPartialPathMax];
};
PartialSlot g_partials[kPartialSlots];

// Holds a slot of the table for one temporary file while it lives.
class PartialFile {
public:
    explicit PartialFile(const std::string& path) {
        if (path.size() >= kPartialPathMax) return;
        for (PartialSlot& s : g_partials) {
            bool expected = false;
            if (s.used.compare_exchange_strong(expected, true)) {
                std::memcpy(s.path, path.c_str(), path.size() + 1);
                s.live.store(true);
                slot_ = &s;
                return;
            }
        }
    }
    ~PartialFile() {
        if (!slot_) return;
        slot_->live.store(false);
        slot_->used.store(false);
    }
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;

private:
    PartialSlot* slot_ = nullptr;
};

enum class Kind { Png, Pgm, Ppm, Pnm, Unknown };

Kind KindOf(const std::string& path) {
    if (EndsWith(path, ".png")) return Kind::Png;
    if (EndsWith(path, ".pgm")) return Kind::Pgm;
    if (EndsWith(path, ".ppm")) return Kind::Ppm;
    if (EndsWith(path, ".pnm")) return Kind::Pnm;
    return Kind::Unknown;
}

}  // namespace

bool CheckImagePath(const std::string& path, unsigned bytesPerPixel, std::string& err) {
    const Kind kind = KindOf(path);
    if (kind == Kind::Unknown) {
        err = "unknown image file type (use .png, .pgm or .ppm)";
        return false;
    }
    if (kind == Kind::Pgm && (bytesPerPixel == 4 || bytesPerPixel == 8)) {
        err = "a colour image needs .png or .ppm";
        return false;
    }
    return true;
}

bool WriteImage(const std::string& path, const ImageView& img, std::string& err) {
    if (!img.pixels || img.width == 0 || img.height == 0) {
        err = "no image";
        return false;
    }
    Layout lay{};
    if (!LayoutOf(img, lay, err)) return false;
    if (!CheckImagePath(path, img.bytesPerPixel, err))
        return false;
    const Kind kind = KindOf(path);
    // A missing folder on the way is made, as a person asking for out/seq_1.png expects.
    const std::filesystem::path target(path);
    const std::filesystem::path parent = target.parent_path();
    std::error_code ec;
    if (!parent.empty() && !std::filesystem::is_directory(parent, ec)) {
        std::filesystem::create_directories(parent, ec);
        if (ec) {
            err = "cannot create the folder " + parent.string() + ": " + ec.message();
            return false;
        }
    }
    // Written under a temporary name beside the file, renamed once whole. The name is in the
    // table of partial files before the file exists: a program that ends at once while this
    // thread waits between the two (a loaded machine) leaves no temporary file behind.
    static std::atomic<unsigned> tempCount{0};
    const std::string tmpBase = (parent.empty() ? std::string() : parent.string() + "/") + "." +
                                target.filename().string() + "." + std::to_string(getpid()) + "-";
    std::string tmp;
    std::optional<PartialFile> partial;
    int fd = -1;
    int openError = 0;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        tmp = tmpBase + std::to_string(tempCount.fetch_add(1));
        partial.emplace(tmp);
        fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        openError = errno;
        if (fd < 0 && openError != EEXIST) break;
    }
    if (fd < 0) {
        err = std::strerror(openError);
        return false;
    }
    fchmod(fd, 0644);
    File f(fdopen(fd, "wb"));
    if (!f) {
        err = std::strerror(errno);
        close(fd);
        unlink(tmp.c_str());
        return false;
    }
    std::vector<unsigned char> row(size_t{img.width} * lay.channels * (lay.sampleBits / 8));
    PngSink sink;
    sink.file = f.get();
    bool ok = kind == Kind::Png ? WritePng(sink, img, lay, row.data(), err)
                                : WritePnm(f.get(), img, lay, kind == Kind::Ppm, err);
    if (ok && (std::fflush(f.get()) != 0 || std::fclose(f.release()) != 0)) {
        err = std::strerror(errno);
        ok = false;
    }
    f.reset();
    if (ok && std::rename(tmp.c_str(), path.c_str()) != 0) {
        err = std::strerror(errno);
        ok = false;
    }
    if (!ok) {
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

void RemovePartialFiles() {
    for (PartialSlot& s : g_partials)
        if (s.live.load()) unlink(s.path);
}

}  // namespace kyrhost
