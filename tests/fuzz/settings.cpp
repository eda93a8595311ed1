// The settings record reader on a record file of any bytes: the store's reads and the camera's
// reads of every value it loads (by length, whatever the stored type).
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "camera/core/object/SettingsValues.h"
#include "fuzz_target.h"
#include "platform/settings/settings.h"

namespace {

namespace st = plat::settings;

constexpr char kRecord[] = "FuzzCam";

// A settings folder of the process's own, removed at exit.
const std::string& Folder() {
    static const std::string dir = [] {
        // In memory where the machine has it: a file rewritten on disk at every run is slow.
        struct stat st {};
        std::string name = stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) ? "/dev/shm" : "/tmp";
        name += "/kyr_fuzz_settings_XXXXXX";
        const char* made = mkdtemp(name.data());
        FUZZ_CHECK(made != nullptr);
        std::string d = made;
        st::SetDirectory(d);
        static const std::string file = d + "/" + kRecord + ".kset";
        std::atexit([] {
            std::remove(file.c_str());
            rmdir(st::Directory().c_str());
        });
        return d;
    }();
    return dir;
}

// The names the camera loads.
constexpr const char* kDwords[] = {
    "Exposure",   "Gain",        "Brightness",     "Fclk",    "FPSPercentageUSB3",
    "FPSPercentageUSB2", "CoolPowerPctg", "TargetTemp", "OverCLKPerc", "Pattern",
    "AutoGainMax", "DestBrightness", "WB_Red",     "WB_Blue", "AutoExpMaxMs", "AutoExpMax"};
constexpr const char* kBytes[] = {"AutoBL",   "OO",        "EE",          "OE",       "EO",
                                  "FlipRow",  "FlipColumn", "AutoFPS",    "AutoExp",  "AutoGain",
                                  "AutoWB",   "RawOutput", "HighSpeed",   "HPC",      "HardwareBin",
                                  "CutDark",  "DebugPrint"};

}  // namespace

KYR_FUZZ_TARGET(settings) {
    const std::string path = Folder() + "/" + kRecord + ".kset";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    FUZZ_CHECK(f != nullptr);
    FUZZ_CHECK(size == 0 || std::fwrite(data, 1, size, f) == size);
    FUZZ_CHECK(std::fclose(f) == 0);

    st::Snapshot rec;
    FUZZ_CHECK(rec.Open(kRecord));  // the file is there: the record opens, maybe empty
    for (const char* name : kDwords) {
        uint32_t v = 0;
        int i = 0;
        kyr::stored::ReadDword(rec, name, &v);
        kyr::stored::ReadInt(rec, name, &i);
    }
    for (const char* name : kBytes) {
        uint8_t b = 0;
        kyr::stored::ReadByte(rec, name, &b);
    }
    char bmp[4096 + 1];
    std::memset(bmp, 'x', sizeof bmp);
    if (kyr::stored::ReadPath(rec, "BMPPATH", bmp, sizeof bmp - 1))
        FUZZ_CHECK(std::memchr(bmp, '\0', sizeof bmp - 1) != nullptr);
    FUZZ_CHECK(bmp[sizeof bmp - 1] == 'x');  // nothing past the buffer it was given

    // The store's own reads, by type, into small and exact buffers.
    uint32_t dw = 0;
    st::ReadDword(kRecord, "Exposure", &dw);
    uint8_t small[4];
    size_t len = sizeof small;
    if (st::ReadBytes(kRecord, "OO", small, &len))
        FUZZ_CHECK(len <= sizeof small);
    char text[8];
    len = sizeof text;
    if (st::ReadText(kRecord, "BMPPATH", text, &len))
        FUZZ_CHECK(len <= sizeof text && text[len - 1] == '\0');
    st::Type type{};
    len = 0;
    if (!st::ReadAny(kRecord, "Gain", nullptr, &len, &type) && len > 0) {
        std::string any(len, '\0');
        size_t got = len;
        FUZZ_CHECK(st::ReadAny(kRecord, "Gain", any.data(), &got, &type) && got == len);
    }
    return 0;
}
