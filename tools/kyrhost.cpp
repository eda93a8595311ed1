// kyrhost: the stand-in host. Loads a device module with dlopen (checking its module and device
// interface versions), lists its devices and their properties, sets properties, snaps images
// and runs sequences into a bounded image buffer, and writes images to PNG, PGM or PPM files.
//
// Run with KYR_EMULATE set (for example KYR_EMULATE=FluvVyr) to use emulated cameras.
#include <dlfcn.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "KYRCamera.h"
#include "host/CameraBase.h"
#include "host/Metadata.h"
#include "host/ModuleInterface.h"
#include "host/StateDeviceBase.h"
#include "platform/hid/hid.h"
#include "platform/identity/products.h"
#include "platform/os/clock.h"
#include "platform/os/debug_out.h"
#include "platform/settings/settings.h"
#include "platform/usb/usb.h"
#include "tools/host_core.h"
#include "tools/image_writer.h"
#include "tools/model_classes.h"
#include "tools/progress.h"
#include "tools/sequence.h"

namespace {

constexpr const char* kModuleFile = "libmmgr_dal_KYRCamera.so";
constexpr const char* kHelpHint = "kyrhost --help lists the options";
constexpr const char* kClassPrefix = "CCameraS";  // model names are class names without it

const char* kUsage =
    "usage: kyrhost [options]\n"
    "  --module PATH        module to load (default: <program "
    "dir>/../lib/libmmgr_dal_KYRCamera.so)\n"
    "  --device NAME        device to create (default MM_KYRCam)\n"
    "  --list               list the module's devices, the device's properties, the camera's\n"
    "                       sensor and exposure, and the settings file the camera saved\n"
    "  --set NAME=VALUE     set a property (repeatable, in order; pre-initialisation ones before\n"
    "                       Initialize); a device that is busy (a wheel turning) is waited for\n"
    "  --exposure MS        exposure time in milliseconds (above 0, up to the camera's longest)\n"
    "  --roi X,Y,W,H        region of interest in sensor pixels (bin 1), also when --set\n"
    "                       Binning=2 asks for binning: 0,0,640,480 then gives a 320x240 image;\n"
    "                       the camera may align it or keep it on its sensor, and the region used\n"
    "                       is shown in the image's (binned) pixels\n"
    "  --snap FILE          take one image and write it (.png, .pgm or .ppm)\n"
    "  --sequence N         take a sequence of N images\n"
    "  --buffer K           host image buffer size in images (default 4); images wait there\n"
    "                       when the writing of files falls behind the camera\n"
    "  --seq-out PREFIX     write the sequence's images as PREFIX01.png to PREFIX<N>.png (numbers\n"
    "                       padded to the width of N)\n"
    "  --timeout MS         longest wait for a sequence's images (default 30 s plus, per image,\n"
    "                       twice the exposure and 1 s)\n"
    "  --fresh-settings     start from default camera settings (an empty settings folder,\n"
    "                       removed at the end)\n"
    "  --verbose            show the devices' log and the camera library's debug log\n"
    "A colour camera gives colour images (RGB24) unless --set PixelType=... asks for another\n"
    "type. Cameras save their settings when they close; KYR_SETTINGS_DIR chooses the folder.\n"
    "Ctrl-C stops the camera, closes it (saving its settings) and ends with status 130; image\n"
    "files are whole or not there. A second Ctrl-C ends at once.\n";

struct Options {
    std::string module;
    std::string device = "MM_KYRCam";
    bool list = false;
    std::vector<std::pair<std::string, std::string>> sets;
    bool haveExposure = false;
    double exposure = 0;
    bool haveRoi = false;
    unsigned roi[4] = {0, 0, 0, 0};
    std::string snap;
    long sequence = 0;
    size_t buffer = 4;
    std::string seqOut;
    bool haveTimeout = false;
    uint32_t timeoutMs = 60000;
    bool verbose = false;
    bool freshSettings = false;

    // Something that opens a device is asked for.
    bool HasWork() const {
        return list || !sets.empty() || haveExposure || haveRoi || !snap.empty() || sequence > 0;
    }
};

// Busy devices (a wheel turning) are waited for this long at most.
constexpr uint32_t kBusyWaitMs = 60000;

// A whole number in [low, high].
bool ParseLong(const std::string& v, long low, long high, long& out) {
    char* end = nullptr;
    errno = 0;
    out = std::strtol(v.c_str(), &end, 10);
    return !v.empty() && *end == '\0' && errno == 0 && out >= low && out <= high;
}

// False with a one-line message naming the argument that is wrong.
bool ParseArgs(int argc, char** argv, Options& o, std::string& err) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        std::string v;
        auto next = [&](std::string& out) {
            if (i + 1 >= argc) {
                err = a + " needs a value";
                return false;
            }
            out = argv[++i];
            return true;
        };
        auto bad = [&](const char* what) {
            err = a + " " + v + ": " + what;
            return false;
        };
        long n = 0;
        if (a == "--list") {
            o.list = true;
        } else if (a == "--verbose") {
            o.verbose = true;
        } else if (a == "--fresh-settings") {
            o.freshSettings = true;
        } else if (a == "--module") {
            if (!next(o.module))
                return false;
        } else if (a == "--device") {
            if (!next(o.device))
                return false;
        } else if (a == "--set") {
            if (!next(v))
                return false;
            const size_t eq = v.find('=');
            if (eq == std::string::npos || eq == 0)
                return bad("expected NAME=VALUE");
            o.sets.emplace_back(v.substr(0, eq), v.substr(eq + 1));
        } else if (a == "--exposure") {
            if (!next(v))
                return false;
            char* end = nullptr;
            o.exposure = std::strtod(v.c_str(), &end);
            if (v.empty() || *end != '\0' || !std::isfinite(o.exposure))
                return bad("not a number of milliseconds");
            if (o.exposure <= 0)
                return bad("the exposure must be above 0 ms");
            o.haveExposure = true;
        } else if (a == "--roi") {
            if (!next(v))
                return false;
            char tail = 0;
            if (std::sscanf(v.c_str(), "%u,%u,%u,%u%c", &o.roi[0], &o.roi[1], &o.roi[2], &o.roi[3],
                            &tail) != 4 ||
                v[0] == '-')
                return bad("expected X,Y,W,H (four whole numbers)");
            o.haveRoi = true;
        } else if (a == "--snap") {
            if (!next(o.snap))
                return false;
            if (!kyrhost::CheckImagePath(o.snap, 0, err)) {
                err = a + " " + o.snap + ": " + err;
                return false;
            }
        } else if (a == "--sequence") {
            if (!next(v))
                return false;
            if (!ParseLong(v, 1, 1000000000, n))
                return bad("expected a number of images (1 or more)");
            o.sequence = n;
        } else if (a == "--buffer") {
            if (!next(v))
                return false;
            if (!ParseLong(v, 1, 1000000, n))
                return bad("expected a number of images (1 or more)");
            o.buffer = static_cast<size_t>(n);
        } else if (a == "--seq-out") {
            if (!next(o.seqOut))
                return false;
        } else if (a == "--timeout") {
            if (!next(v))
                return false;
            if (!ParseLong(v, 1, 2000000000, n))
                return bad("expected milliseconds (1 or more)");
            o.timeoutMs = static_cast<uint32_t>(n);
            o.haveTimeout = true;
        } else {
            err = "unknown option \"" + a + "\"";
            return false;
        }
    }
    return true;
}

std::string Joined(const std::vector<std::string>& items, const char* sep = ", ") {
    std::string out;
    for (const auto& s : items)
        out += (out.empty() ? "" : sep) + s;
    return out;
}

bool HasModelClass(const char* className) {
    for (const char* const* c = kModelClasses; *c; ++c)
        if (std::strcmp(*c, className) == 0)
            return true;
    return false;
}

// The camera models of the product table that the module has a model class for, named as
// KYR_EMULATE names them.
std::vector<std::string> ModelsWithClass() {
    std::vector<std::string> names;
    for (const auto& c : plat::identity::Cameras())
        if (HasModelClass(c.className))
            names.emplace_back(c.className + std::strlen(kClassPrefix));
    std::sort(names.begin(), names.end());
    return names;
}

// KYR_EMULATE as the platform reads it: the emulator is used when it is set and not empty.
const char* EmulateList() {
    return std::getenv("KYR_EMULATE");
}
bool Emulating() {
    const char* list = EmulateList();
    return list != nullptr && *list != '\0';
}

// What KYR_EMULATE plugs in, as far as the host needs to know: the camera models it names that
// the product table knows (each entry up to its first ':', its options after it) and the count
// of wheel entries. The emulator itself reports the entries it skips.
struct EmulatedDevices {
    std::vector<std::string> cameras;
    size_t wheels = 0;
};

EmulatedDevices EmulatedList() {
    EmulatedDevices out;
    const std::string list = Emulating() ? EmulateList() : "";
    for (size_t start = 0; start < list.size();) {
        const size_t comma = std::min(list.find(',', start), list.size());
        std::string entry = list.substr(start, comma - start);
        start = comma + 1;
        entry.erase(0, entry.find_first_not_of(" \t"));
        entry.erase(entry.find_last_not_of(" \t") + 1);
        long slots = 0;
        if (entry.rfind("wheel:", 0) == 0) {
            out.wheels += ParseLong(entry.substr(6), 1, 32, slots) ? 1 : 0;
        } else if (const std::string model = entry.substr(0, entry.find(':'));
                   !model.empty() && plat::identity::CameraByClass(model)) {
            out.cameras.push_back(model);
        }
    }
    return out;
}

// KYR_EMULATE's camera models that the module has no model class for.
std::vector<std::string> EmulatedModelsWithoutClass() {
    std::vector<std::string> missing;
    for (const std::string& m : EmulatedList().cameras)
        if (!HasModelClass(plat::identity::CameraByClass(m)->className))
            missing.push_back(m);
    return missing;
}

std::string DefaultModulePath() {
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0)
        return kModuleFile;
    std::string exe(buf, static_cast<size_t>(n));
    const size_t slash = exe.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : exe.substr(0, slash);
    return dir + "/../lib/" + kModuleFile;
}

// A loaded module and its exports.
class Module {
public:
    ~Module() {
        if (handle_)
            dlclose(handle_);
    }

    bool Load(const std::string& path, std::string& err) {
        handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle_) {
            const char* e = dlerror();
            err = e ? e : "dlopen failed";
            return false;
        }
        bool ok = true;
        auto get = [&](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(handle_, name));
            if (!fn) {
                err += std::string(err.empty() ? "" : ", ") + "missing export " + name;
                ok = false;
            }
        };
        get(initialize, "InitializeModuleData");
        get(create, "CreateDevice");
        get(destroy, "DeleteDevice");
        get(moduleVersion, "GetModuleVersion");
        get(interfaceVersion, "GetDeviceInterfaceVersion");
        get(count, "GetNumberOfDevices");
        get(name, "GetDeviceName");
        get(type, "GetDeviceType");
        get(description, "GetDeviceDescription");
        if (!ok)
            return false;
        if (moduleVersion() != mmhost::kModuleVersion ||
            interfaceVersion() != mmhost::kDeviceInterfaceVersion) {
            err = "module version " + std::to_string(moduleVersion()) +
                  ", device interface version " + std::to_string(interfaceVersion()) +
                  "; this host needs " + std::to_string(mmhost::kModuleVersion) + " and " +
                  std::to_string(mmhost::kDeviceInterfaceVersion);
            return false;
        }
        return true;
    }

    mmhost::InitializeModuleDataFn initialize = nullptr;
    mmhost::CreateDeviceFn create = nullptr;
    mmhost::DeleteDeviceFn destroy = nullptr;
    mmhost::GetVersionFn moduleVersion = nullptr;
    mmhost::GetVersionFn interfaceVersion = nullptr;
    mmhost::GetNumberOfDevicesFn count = nullptr;
    mmhost::GetDeviceNameFn name = nullptr;
    mmhost::GetDeviceTypeFn type = nullptr;
    mmhost::GetDeviceDescriptionFn description = nullptr;

    // Another export of the module; null when it has none.
    void* Symbol(const char* name) const { return handle_ ? dlsym(handle_, name) : nullptr; }

private:
    void* handle_ = nullptr;
};

// Ctrl-C (SIGINT) and SIGTERM. The first asks the run to stop: the camera is stopped and closed,
// the images taken are finished and the program ends with 130. The second ends it at once,
// removing the image files still being written.
std::atomic<int> g_signals{0};
constexpr int kInterruptedStatus = 130;

void OnSignal(int) {
    if (g_signals.fetch_add(1) >= 1) {
        kyrhost::RemovePartialFiles();
        static const char msg[] = "\nkyrhost: interrupted again: ending at once\n";
        (void)!write(STDERR_FILENO, msg, sizeof msg - 1);
        _exit(kInterruptedStatus);
    }
    static const char msg[] =
        "\nkyrhost: interrupted: stopping the camera (again to end at once)\n";
    (void)!write(STDERR_FILENO, msg, sizeof msg - 1);
}

bool Interrupted() {
    return g_signals.load() > 0;
}

void CatchSignals() {
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

// The camera library behind the camera device, for what the host's device interface does not
// carry: the sensor's size, the exposure's limits, the count of frames the camera dropped, and
// stopping an exposure when the user interrupts a snap. Found by the device's camera name.
class CameraLink {
public:
    bool Find(const Module& mod, mmhost::Device& dev) {
        getInfo_ = reinterpret_cast<decltype(getInfo_)>(mod.Symbol("KYRGetCameraPropertyByID"));
        dropped_ = reinterpret_cast<decltype(dropped_)>(mod.Symbol("KYRGetDroppedFrames"));
        stopExposure_ = reinterpret_cast<decltype(stopExposure_)>(mod.Symbol("KYRStopExposure"));
        numControls_ = reinterpret_cast<decltype(numControls_)>(mod.Symbol("KYRGetNumOfControls"));
        controlCaps_ = reinterpret_cast<decltype(controlCaps_)>(mod.Symbol("KYRGetControlCaps"));
        controlValue_ = reinterpret_cast<decltype(controlValue_)>(mod.Symbol("KYRGetControlValue"));
        std::string name;
        if (!getInfo_ || dev.GetProperty("CameraName", name) != mmhost::kOk)
            return false;
        for (int id = 0; id < 128 && id_ < 0; ++id) {
            KYR_CAMERA_INFO info{};
            if (getInfo_(id, &info) == KYR_SUCCESS &&
                std::string(info.Name, strnlen(info.Name, sizeof info.Name)) == name) {
                id_ = id;
                info_ = info;
            }
        }
        return id_ >= 0;
    }
    bool Found() const { return id_ >= 0; }
    const KYR_CAMERA_INFO& Info() const { return info_; }
    // -1 when unknown.
    int DroppedFrames() const {
        int n = -1;
        if (!dropped_ || id_ < 0 || dropped_(id_, &n) != KYR_SUCCESS)
            return -1;
        return n;
    }
    void StopExposure() const {
        if (stopExposure_ && id_ >= 0)
            stopExposure_(id_);
    }
    // A control's value and whether it is set automatically; false when the camera has no such
    // control.
    bool Value(KYR_CONTROL_TYPE type, int32_t& value, bool& isAuto) const {
        KYR_BOOL a = KYR_FALSE;
        if (!controlValue_ || id_ < 0 || controlValue_(id_, type, &value, &a) != KYR_SUCCESS)
            return false;
        isAuto = a != KYR_FALSE;
        return true;
    }
    // The limits of a control; false when the camera does not list it.
    bool Limits(KYR_CONTROL_TYPE type, int32_t& low, int32_t& high) const {
        int n = 0;
        if (!numControls_ || !controlCaps_ || id_ < 0 || numControls_(id_, &n) != KYR_SUCCESS)
            return false;
        for (int i = 0; i < n; ++i) {
            KYR_CONTROL_CAPS caps{};
            if (controlCaps_(id_, i, &caps) == KYR_SUCCESS && caps.ControlType == type) {
                low = caps.MinValue;
                high = caps.MaxValue;
                return true;
            }
        }
        return false;
    }

private:
    KYR_ERROR_CODE (*getInfo_)(int, KYR_CAMERA_INFO*) = nullptr;
    KYR_ERROR_CODE (*dropped_)(int, int*) = nullptr;
    KYR_ERROR_CODE (*stopExposure_)(int) = nullptr;
    KYR_ERROR_CODE (*numControls_)(int, int*) = nullptr;
    KYR_ERROR_CODE (*controlCaps_)(int, int, KYR_CONTROL_CAPS*) = nullptr;
    KYR_ERROR_CODE (*controlValue_)(int, KYR_CONTROL_TYPE, int32_t*, KYR_BOOL*) = nullptr;
    int id_ = -1;
    KYR_CAMERA_INFO info_{};
};

// Runs work on this thread while a ticker shows `text` as progress on a terminal and, once the
// user interrupts, calls onInterrupt (once).
template <class Work>
auto WithProgress(const std::string& text, Work work, std::function<void()> onInterrupt = {}) {
    const bool tty = kyrhost::Progress::StderrIsTerminal();
    kyrhost::Progress progress(tty);
    std::atomic<bool> done{false};
    std::thread ticker;
    if (tty || onInterrupt) {
        ticker = std::thread([&] {
            bool told = false;
            while (!done.load()) {
                progress.Show(text);
                if (!told && onInterrupt && Interrupted()) {
                    told = true;
                    onInterrupt();
                }
                plat::Sleep(kyrhost::Progress::kRedrawMs);
            }
        });
    }
    struct Join {
        std::atomic<bool>& done;
        std::thread& ticker;
        kyrhost::Progress& progress;
        ~Join() {
            done.store(true);
            if (ticker.joinable())
                ticker.join();
            progress.Done();
        }
    } join{done, ticker, progress};
    return work();
}

// Waits (as a host does after changing a device) while the device is busy: a wheel turning.
void WaitWhileBusy(mmhost::Device& dev) {
    const uint64_t end = plat::GetTickCount64() + kBusyWaitMs;
    while (dev.Busy() && plat::GetTickCount64() < end && !Interrupted())
        plat::Sleep(10);
}

// "12,40,320,240".
std::string RegionText(unsigned x, unsigned y, unsigned w, unsigned h) {
    return std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(w) + "," +
           std::to_string(h);
}

// Milliseconds of a microsecond value, without trailing zeros ("0.032", "2000000").
std::string MsText(double us) {
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", us / 1000.0);
    std::string t = text;
    t.erase(t.find_last_not_of('0') + 1);
    if (t.back() == '.')
        t.pop_back();
    return t;
}

// "35: device not connected".
std::string StatusMessage(int status) {
    return std::to_string(status) + ": " + mmhost::StatusText(status);
}

// What a property accepts: "allowed: "off", "on"" or "limits 0 .. 400"; empty when anything goes.
std::string Accepts(mmhost::Device& dev, const char* name) {
    std::vector<std::string> allowed;
    bool hasLimits = false;
    double lo = 0, hi = 0;
    dev.GetAllowedValues(name, allowed);
    dev.GetPropertyLimits(name, hasLimits, lo, hi);
    if (!allowed.empty()) {
        for (auto& a : allowed)
            a = "\"" + a + "\"";
        return "allowed: " + Joined(allowed);
    }
    if (hasLimits) {
        char text[96];
        std::snprintf(text, sizeof text, "limits %g .. %g", lo, hi);
        return text;
    }
    return {};
}

const char* TypeName(mmhost::PropertyType t) {
    switch (t) {
        case mmhost::PropertyType::String:
            return "String";
        case mmhost::PropertyType::Float:
            return "Float";
        case mmhost::PropertyType::Integer:
            return "Integer";
        default:
            return "?";
    }
}

// A cooled camera reads its temperature on its cooler's thread, the first time about half a
// second after it opens; until then the camera library reports 0 °C, and the cooler, switched
// on, has not acted on a reading (its power shows 0 %). Such values are shown as no reading.
bool NoReadingYet(mmhost::Device& dev, const std::string& name, const std::string& value) {
    const bool temperature = name == "CCDTemperature";
    if (!temperature && !(name == "Cooler Power Percentage" && value == "0"))
        return false;
    std::string text;
    if (!dev.HasProperty("Cooler Switch") ||
        dev.GetProperty("CCDTemperature", text) != mmhost::kOk ||
        std::strtod(text.c_str(), nullptr) != 0.0)
        return false;
    return temperature || (dev.GetProperty("Cooler Switch", text) == mmhost::kOk && text == "on");
}

void ListProperties(mmhost::Device& dev) {
    for (const auto& n : dev.GetPropertyNames()) {
        std::string value;
        const int st = dev.GetProperty(n.c_str(), value);
        mmhost::PropertyType type = mmhost::PropertyType::Undef;
        bool ro = false, pre = false, hasLimits = false;
        double lo = 0, hi = 0;
        std::vector<std::string> allowed;
        dev.GetPropertyType(n.c_str(), type);
        dev.GetPropertyReadOnly(n.c_str(), ro);
        dev.GetPropertyInitStatus(n.c_str(), pre);
        dev.GetAllowedValues(n.c_str(), allowed);
        dev.GetPropertyLimits(n.c_str(), hasLimits, lo, hi);
        const std::string shown = st == mmhost::kOk && NoReadingYet(dev, n, value)
                                      ? "(no reading yet)"
                                      : "\"" + value + "\"";
        std::printf("  %-24s %-7s %s%s= %s", n.c_str(), TypeName(type), ro ? "read-only " : "",
                    pre ? "pre-init " : "", shown.c_str());
        if (st != mmhost::kOk)
            std::printf(" (read: %s)", StatusMessage(st).c_str());
        if (hasLimits)
            std::printf(" [%g .. %g]", lo, hi);
        if (!allowed.empty()) {
            std::printf(" {");
            for (size_t i = 0; i < allowed.size(); ++i)
                std::printf("%s\"%s\"", i ? ", " : "", allowed[i].c_str());
            std::printf("}");
        }
        std::printf("\n");
    }
}

bool WriteCameraImage(const std::string& path, const unsigned char* pixels, unsigned w, unsigned h,
                      unsigned bpp, unsigned bitDepth, std::string& err) {
    return kyrhost::WriteImage(path, kyrhost::ImageView{pixels, w, h, bpp, bitDepth}, err);
}

// The settings folder: the one the cameras use, or with --fresh-settings an empty temporary one
// (removed at the end). Tells which settings file the run saved.
class SettingsFolder {
public:
    bool Prepare(bool fresh, std::string& err) {
        if (fresh) {
            const char* tmp = std::getenv("TMPDIR");
            std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/kyrhost-settings-XXXXXX";
            if (!mkdtemp(tmpl.data())) {
                err = "cannot make a folder for fresh settings (" + tmpl +
                      "): " + std::strerror(errno);
                return false;
            }
            fresh_ = tmpl;
            setenv("KYR_SETTINGS_DIR", fresh_.c_str(), 1);  // before the module makes any thread
        }
        dir_ = plat::settings::Directory();
        before_ = Files();
        return true;
    }
    ~SettingsFolder() {
        std::error_code ec;
        if (!fresh_.empty())
            std::filesystem::remove_all(fresh_, ec);
    }

    // Around the opening of the camera: the settings files it read meanwhile are the ones it
    // started from.
    void BeforeOpening() { readsBefore_ = plat::settings::ReadCounts(); }
    void AfterOpening() {
        for (const auto& [path, count] : plat::settings::ReadCounts()) {
            const auto before = readsBefore_.find(path);
            if (before == readsBefore_.end() || before->second != count)
                startedFrom_ = path;
        }
    }
    // Which settings the camera started from, for the line after an image.
    std::string StartedFrom() const {
        if (!fresh_.empty())
            return "the camera's default settings (--fresh-settings)";
        if (!startedFrom_.empty())
            return "settings from " + startedFrom_ +
                   ", saved by an earlier run (--fresh-settings starts from the defaults)";
        return "the camera's default settings (none saved yet in " + dir_ + ")";
    }

    // The files of the folder written since Prepare.
    std::vector<std::string> Written() const {
        std::vector<std::string> out;
        for (const auto& [path, time] : Files()) {
            auto it = before_.find(path);
            if (it == before_.end() || it->second != time)
                out.push_back(path);
        }
        return out;
    }
    void Report() const {
        const std::vector<std::string> written = Written();
        const char* fresh = fresh_.empty() ? "" : " (a fresh folder for this run, removed now)";
        if (!written.empty()) {
            std::printf("settings: %s, saved when the camera stopped or closed%s\n",
                        Joined(written).c_str(), fresh);
        } else {
            std::vector<std::string> held;
            for (const auto& [file, time] : Files())
                held.push_back(std::filesystem::path(file).filename());
            std::printf("settings: kept in %s%s%s%s; this run saved none%s\n", dir_.c_str(),
                        held.empty() ? "" : " (", Joined(held).c_str(),
                        held.empty() ? ", empty" : ")", fresh);
        }
        if (fresh_.empty())
            std::printf(
                "  to start from default settings: --fresh-settings, or KYR_SETTINGS_DIR=<empty "
                "folder>\n");
    }

private:
    std::map<std::string, int64_t> Files() const {
        std::map<std::string, int64_t> files;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(dir_, ec)) {
            struct stat st {};
            if (stat(e.path().c_str(), &st) == 0 && S_ISREG(st.st_mode))
                files[e.path().string()] =
                    int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
        }
        return files;
    }

    std::string fresh_, dir_;
    std::map<std::string, int64_t> before_;
    std::map<std::string, uint64_t> readsBefore_;
    std::string startedFrom_;
};

// The images written by this run (for the message of an interrupted run).
std::atomic<uint64_t> g_imagesWritten{0};

// "snap.png" written from the camera's current image; false with a message.
bool WriteSnap(mmhost::CameraDevice& cam, const std::string& file, std::string& err) {
    const unsigned w = cam.GetImageWidth(), h = cam.GetImageHeight();
    const unsigned bpp = cam.GetImageBytesPerPixel(), depth = cam.GetBitDepth();
    const bool ok = WithProgress("snap: writing " + file, [&] {
        return WriteCameraImage(file, cam.GetImageBuffer(), w, h, bpp, depth, err);
    });
    if (ok)
        ++g_imagesWritten;
    return ok;
}

// The region the last image showed (in its binned pixels), and what --roi asked for (in sensor
// pixels) when the camera took another.
void ReportRegion(mmhost::CameraDevice& cam, const Options& o) {
    unsigned x = 0, y = 0, w = 0, h = 0;
    if (cam.GetROI(x, y, w, h) != mmhost::kOk)
        return;
    const unsigned bin = static_cast<unsigned>(std::max(cam.GetBinning(), 1));
    std::printf("  region %s at bin %u", RegionText(x, y, w, h).c_str(), bin);
    if (o.haveRoi && (x != o.roi[0] / bin || y != o.roi[1] / bin || w != o.roi[2] / bin ||
                      h != o.roi[3] / bin))
        std::printf(" (asked for %s in sensor pixels: the camera aligned it or kept it on its "
                    "sensor)",
                    RegionText(o.roi[0], o.roi[1], o.roi[2], o.roi[3]).c_str());
    std::printf("\n");
}

// Sequence files: PREFIX01.png .. PREFIX<count>.png, numbers as wide as count's.
std::string SequenceFile(const std::string& prefix, uint64_t serial, uint64_t count) {
    const std::string n = std::to_string(serial);
    const size_t width = std::to_string(count).size();
    return prefix + std::string(width > n.size() ? width - n.size() : 0, '0') + n + ".png";
}

// The exposure and gain the image was taken with and the settings the camera started from: a
// settings file an earlier run left (an exposure of 2 ms, say) explains a dark first picture.
void ReportSettingsUsed(const CameraLink& link, const SettingsFolder& settings) {
    std::string line;
    int32_t value = 0;
    bool isAuto = false;
    if (link.Value(KYR_CTRL_EXPOSURE, value, isAuto))
        line =
            "exposure " + MsText(static_cast<uint32_t>(value)) + " ms" + (isAuto ? " (auto)" : "");
    if (link.Value(KYR_CTRL_GAIN, value, isAuto))
        line += (line.empty() ? "gain " : ", gain ") + std::to_string(value) +
                (isAuto ? " (auto)" : "");
    std::printf("  %s%s%s\n", line.c_str(), line.empty() ? "" : "; ",
                settings.StartedFrom().c_str());
}

// A time on the process's clock as a person reads it: wall time, and under KYR_TIME_SCALE the
// camera's time too: "0.95 s (3.81 s on the camera's clock at KYR_TIME_SCALE=4)".
std::string ElapsedText(double clockSeconds) {
    const double scale = plat::TimeScale();
    char text[128];
    if (scale == 1.0)
        std::snprintf(text, sizeof text, "%.2f s", clockSeconds);
    else
        std::snprintf(text, sizeof text,
                      "%.2f s (%.2f s on the camera's clock at KYR_TIME_SCALE=%g)",
                      clockSeconds / scale, clockSeconds, scale);
    return text;
}

// The images the writers could not write, one line per reason: "kyrhost: could not write images
// 14-20 (seq/s_14.png and 6 more): No space left on device".
void ReportWriteFailures(const std::vector<kyrhost::WriteFailure>& failed, const Options& o) {
    std::vector<std::pair<std::string, std::vector<uint64_t>>> byReason;  // in order of first image
    for (const kyrhost::WriteFailure& f : failed) {
        auto it = std::find_if(byReason.begin(), byReason.end(),
                               [&](const auto& r) { return r.first == f.reason; });
        if (it == byReason.end())
            it = byReason.insert(byReason.end(), {f.reason, {}});
        it->second.push_back(f.serial);
    }
    for (const auto& [reason, serials] : byReason) {
        const std::string file =
            SequenceFile(o.seqOut, serials.front(), static_cast<uint64_t>(o.sequence));
        const std::string more =
            serials.size() > 1 ? " and " + std::to_string(serials.size() - 1) + " more" : "";
        std::fprintf(stderr, "kyrhost: could not write image%s %s (%s%s): %s\n",
                     serials.size() > 1 ? "s" : "", kyrhost::DescribeSerials(serials).c_str(),
                     file.c_str(), more.c_str(), reason.c_str());
    }
}

int RunSequence(mmhost::CameraDevice& cam, kyrhost::HostCore& core, const CameraLink& link,
                const SettingsFolder& settings, const Options& o) {
    const unsigned depth = cam.GetBitDepth();
    kyrhost::SequenceRequest req;
    req.count = static_cast<uint64_t>(o.sequence);
    req.timeoutMs = o.timeoutMs;
    if (!o.haveTimeout) {
        // Long enough for every image at the exposure in force, with room for slow frames.
        const double perImageMs = 2.0 * cam.GetExposure() + 1000.0;
        req.timeoutMs = static_cast<uint32_t>(
            std::min(30000.0 + perImageMs * static_cast<double>(o.sequence), 2e9));
    }
    req.showProgress = kyrhost::Progress::StderrIsTerminal();
    // Files are written by several threads where the machine has the cores, and an image that
    // finds the host's buffer full waits for them rather than being lost (the camera then skips
    // frames, which it counts).
    req.writers = std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u);
    req.overflowWaitMs = 20000;
    if (link.Found())
        req.droppedFrames = [&link] { return link.DroppedFrames(); };
    req.interrupted = [] { return Interrupted(); };
    if (!o.seqOut.empty()) {
        req.write = [&o, depth](const kyrhost::HostCore::Image& img, std::string& err) {
            const std::string file =
                SequenceFile(o.seqOut, img.serial, static_cast<uint64_t>(o.sequence));
            const bool ok = WriteCameraImage(file, img.pixels.data(), img.width, img.height,
                                             img.bytesPerPixel, depth, err);
            if (ok)
                ++g_imagesWritten;
            return ok;
        };
    }
    const kyrhost::SequenceReport r = kyrhost::RunSequence(cam, core, req);
    if (r.startStatus != mmhost::kOk) {
        std::fprintf(stderr, "kyrhost: StartSequenceAcquisition failed: %s\n",
                     StatusMessage(r.startStatus).c_str());
        return 1;
    }
    // Frames the camera skipped between the images it delivered: the host took every image it
    // asked for, later than the camera had the next frames ready.
    const std::string skipped = r.droppedFrames <= 0
                                    ? std::string()
                                    : "; the camera skipped " + std::to_string(r.droppedFrames) +
                                          (r.droppedFrames == 1 ? " frame" : " frames") +
                                          " while the host was busy";
    const unsigned long long received = r.received;
    if (r.interrupted) {
        std::printf("sequence: interrupted after %llu of %ld images in %s%s\n", received,
                    o.sequence, ElapsedText(r.seconds).c_str(), skipped.c_str());
    } else {
        std::string outcome;
        if (!r.lost.empty())
            outcome = ", " + std::to_string(r.lost.size()) + " of them lost (below)";
        else if (r.received >= static_cast<uint64_t>(o.sequence))
            outcome = ": every image asked for arrived";
        std::printf("sequence: %llu of %ld images in %s%s%s\n", received, o.sequence,
                    ElapsedText(r.seconds).c_str(), outcome.c_str(), skipped.c_str());
    }
    if (r.received > 0) {
        mmhost::Metadata md;
        md.Deserialize(r.firstMetadata.c_str());
        std::printf("  %ux%u, %u bytes per pixel, %u bits; Camera=\"%s\", Binning=\"%s\"\n",
                    r.width, r.height, r.bytesPerPixel, depth, md.GetTag("Camera").c_str(),
                    md.GetTag("Binning").c_str());
        ReportRegion(cam, o);
    }
    ReportSettingsUsed(link, settings);
    if (!o.seqOut.empty() && r.received > 0) {
        // The images taken that have no file: lost in the buffer, or not written (and why, below).
        std::vector<uint64_t> missing = r.lost;
        for (const kyrhost::WriteFailure& f : r.failed)
            missing.push_back(f.serial);
        std::sort(missing.begin(), missing.end());
        const uint64_t count = static_cast<uint64_t>(o.sequence);
        std::string line = "  written: " + std::to_string(r.written) +
                           (r.written < r.received ? " of " + std::to_string(r.received) : "") +
                           " files";
        if (r.written > 0)
            line += ", " + SequenceFile(o.seqOut, 1, count) + " to " +
                    SequenceFile(o.seqOut, r.received, count);
        if (!missing.empty())
            line += "; not written: " + kyrhost::DescribeSerials(missing);
        if (r.unwritten > 0)
            line +=
                " (" + std::to_string(r.unwritten) + " images taken were not written: interrupted)";
        std::printf("%s\n", line.c_str());
    }
    int rc = 0;
    if (!r.lost.empty()) {
        std::fprintf(
            stderr,
            "kyrhost: the image buffer (%zu images) overflowed %llu times; images %s were lost "
            "(the camera was faster than the images could be written; a larger --buffer helps)\n",
            core.Capacity(), static_cast<unsigned long long>(r.overflows),
            kyrhost::DescribeSerials(r.lost).c_str());
        rc = 1;
    }
    if (r.timedOut) {
        std::fprintf(stderr, "kyrhost: only %llu of %ld images arrived within %u ms (--timeout)\n",
                     received, o.sequence, req.timeoutMs);
        rc = 1;
    }
    ReportWriteFailures(r.failed, o);
    if (!r.failed.empty())
        rc = 1;
    if (!r.finished) {
        std::fprintf(stderr, "kyrhost: the camera did not report the end of the acquisition\n");
        rc = 1;
    }
    return rc;
}

// The camera's sensor and exposure, for --list.
void ListCamera(mmhost::CameraDevice& cam, const CameraLink& link) {
    std::printf("camera: exposure %s ms", MsText(cam.GetExposure() * 1000).c_str());
    int32_t low = 0, high = 0;
    if (link.Limits(KYR_CTRL_EXPOSURE, low, high))
        std::printf(" (%s .. %s ms)", MsText(low).c_str(), MsText(high).c_str());
    if (link.Found())
        std::printf(", sensor %dx%d", link.Info().MaxWidth, link.Info().MaxHeight);
    std::printf(", image %ux%u at bin %d\n", cam.GetImageWidth(), cam.GetImageHeight(),
                cam.GetBinning());
}

// Sets the exposure unless it is outside the camera's limits; false with a message.
bool SetExposure(mmhost::CameraDevice& cam, const CameraLink& link, double ms) {
    int32_t low = 0, high = 0;
    if (link.Limits(KYR_CTRL_EXPOSURE, low, high)) {
        const double us = ms * 1000.0;
        if (us > high || us < low) {
            std::fprintf(stderr,
                         "kyrhost: --exposure %s: this camera's exposure runs from %s ms to %s "
                         "ms\n",
                         MsText(us).c_str(), MsText(low).c_str(), MsText(high).c_str());
            return false;
        }
    }
    const int st = cam.SetExposure(ms);
    if (st != mmhost::kOk) {
        std::fprintf(stderr, "kyrhost: the camera refused the exposure of %g ms (status %d)\n", ms,
                     st);
        return false;
    }
    return true;
}

// The smallest region the camera takes at the binning in force, in sensor pixels as --roi counts
// them: found by asking it for widths in steps of 8 binned pixels at its full height, then for
// heights in steps of 2 at its full width (the steps the device aligns a region to), a few
// dozen steps at most; the full frame is set again after. False when none was taken.
bool SmallestRegion(mmhost::CameraDevice& cam, const CameraLink& link, unsigned& width,
                    unsigned& height) {
    constexpr unsigned kMaxSteps = 64;
    const unsigned bin = static_cast<unsigned>(std::max(cam.GetBinning(), 1));
    const unsigned fullW = static_cast<unsigned>(std::max(link.Info().MaxWidth, 0));
    const unsigned fullH = static_cast<unsigned>(std::max(link.Info().MaxHeight, 0));
    auto takes = [&](unsigned w, unsigned h) { return cam.SetROI(0, 0, w, h) == mmhost::kOk; };
    auto first = [&](unsigned step, unsigned limit, auto&& fits) {
        for (unsigned k = 1; k <= kMaxSteps && k * step <= limit; ++k)
            if (fits(k * step))
                return k * step;
        return 0u;
    };
    width = first(8 * bin, fullW, [&](unsigned w) { return takes(w, fullH); });
    height = width == 0 ? 0 : first(2 * bin, fullH, [&](unsigned h) { return takes(fullW, h); });
    const bool found = height > 0 && takes(width, height);
    cam.ClearROI();
    return found;
}

// Sets the region; false with a message when the camera cannot take it.
bool SetRegion(mmhost::CameraDevice& cam, const CameraLink& link, const Options& o) {
    const int st = cam.SetROI(o.roi[0], o.roi[1], o.roi[2], o.roi[3]);
    if (st == mmhost::kOk)
        return true;
    const std::string region = RegionText(o.roi[0], o.roi[1], o.roi[2], o.roi[3]);
    const int bin = std::max(cam.GetBinning(), 1);
    const bool onSensor = link.Found() && o.roi[0] < static_cast<unsigned>(link.Info().MaxWidth) &&
                          o.roi[1] < static_cast<unsigned>(link.Info().MaxHeight);
    unsigned minW = 0, minH = 0;
    if (onSensor && SmallestRegion(cam, link, minW, minH) && (o.roi[2] < minW || o.roi[3] < minH)) {
        std::fprintf(
            stderr,
            "kyrhost: the camera cannot take the region %s: it is smaller than the "
            "smallest region the camera takes%s, %ux%u sensor pixels (--roi %u,%u,%u,%u)\n",
            region.c_str(), bin > 1 ? (" at bin " + std::to_string(bin)).c_str() : "", minW, minH,
            o.roi[0], o.roi[1], std::max(o.roi[2], minW), std::max(o.roi[3], minH));
        return false;
    }
    std::string sensor;
    if (link.Found()) {
        sensor = " (its sensor: " + std::to_string(link.Info().MaxWidth / bin) + "x" +
                 std::to_string(link.Info().MaxHeight / bin) + " pixels at bin " +
                 std::to_string(bin) + ")";
    }
    std::fprintf(stderr, "kyrhost: the camera cannot take the region %s%s: %s\n", region.c_str(),
                 sensor.c_str(), StatusMessage(st).c_str());
    return false;
}

int Snap(mmhost::CameraDevice& cam, const CameraLink& link, const SettingsFolder& settings,
         const Options& o) {
    std::string err;
    if (!kyrhost::CheckImagePath(o.snap, cam.GetImageBytesPerPixel(), err)) {
        std::fprintf(stderr, "kyrhost: --snap %s: %s\n", o.snap.c_str(), err.c_str());
        return 1;
    }
    char text[96];
    std::snprintf(text, sizeof text, "snap: exposure of %.1f s under way", cam.GetExposure() / 1000.0);
    const int st = WithProgress(text, [&] { return cam.SnapImage(); }, [&] { link.StopExposure(); });
    if (Interrupted())
        return kInterruptedStatus;
    if (st != mmhost::kOk) {
        std::fprintf(stderr, "kyrhost: SnapImage failed: %s\n", StatusMessage(st).c_str());
        return 1;
    }
    if (!WriteSnap(cam, o.snap, err)) {
        std::fprintf(stderr, "kyrhost: cannot write %s: %s\n", o.snap.c_str(), err.c_str());
        return 1;
    }
    std::printf("snap: %ux%u, %u bytes per pixel, %u bits -> %s\n", cam.GetImageWidth(),
                cam.GetImageHeight(), cam.GetImageBytesPerPixel(), cam.GetBitDepth(),
                o.snap.c_str());
    ReportRegion(cam, o);
    ReportSettingsUsed(link, settings);
    return 0;
}

// The backends that look through the machine's own bus: "libusb-1.0 and hidraw".
std::string BackendNames() {
    const auto usb = plat::usb::GetBackend();
    const auto hid = plat::hid::GetBackend();
    return (usb != nullptr ? usb->Name() : "no USB backend") + " and " +
           (hid != nullptr ? hid->Name() : "no HID backend");
}

// "KYR_EMULATE is empty, so nothing is emulated, and " when it is set but empty (the machine's
// own bus is used then, as when it is not set).
const char* EmptyEmulateNote() {
    return EmulateList() != nullptr && !Emulating()
               ? "KYR_EMULATE is empty, so nothing is emulated, and "
               : "";
}

// The machine's own bus when its device was not found: which backends looked, whether a wheel is
// there at least, and what kept a device there from being opened.
void ReportNothingFound(bool isCamera) {
    const int wheels = plat::usb::Device(plat::hid::InterfaceClass()).DeviceCount();
    if (isCamera && wheels > 0) {
        std::printf("%sno camera found (%d filter wheel%s); looked through %s\n",
                    EmptyEmulateNote(), wheels, wheels == 1 ? "" : "s", BackendNames().c_str());
    } else {
        std::printf("%sno camera or filter wheel found; looked through %s\n", EmptyEmulateNote(),
                    BackendNames().c_str());
    }
    for (const std::string& p : plat::usb::AccessProblems())
        std::printf("  %s", p.c_str());
}

// Initialize found no device: why, as far as the host can tell.
void ReportNotConnected(const std::string& device, bool isCamera) {
    const char* what = isCamera ? "camera" : "filter wheel";
    const char* example = isCamera ? "FluvVyr" : "wheel:5";
    if (!Emulating()) {
        std::fprintf(stderr,
                     "kyrhost: %s: %sno %s was found on the machine's bus (looked through %s); "
                     "KYR_EMULATE=%s runs with an emulated one\n",
                     device.c_str(), EmptyEmulateNote(), what, BackendNames().c_str(), example);
        for (const std::string& p : plat::usb::AccessProblems())
            std::fprintf(stderr, "  %s", p.c_str());
        return;
    }
    const EmulatedDevices listed = EmulatedList();
    if (isCamera ? listed.cameras.empty() : listed.wheels == 0) {
        std::fprintf(stderr,
                     "kyrhost: %s: KYR_EMULATE=\"%s\" plugs in no %s (KYR_EMULATE=%s "
                     "plugs in one)\n",
                     device.c_str(), EmulateList(), what, example);
        return;
    }
    std::fprintf(stderr, "kyrhost: %s: Initialize failed: %s\n", device.c_str(),
                 StatusMessage(mmhost::kNotConnected).c_str());
    const std::vector<std::string> noClass =
        isCamera ? EmulatedModelsWithoutClass() : std::vector<std::string>();
    if (!noClass.empty())
        std::fprintf(stderr, "  this build has no model class for %s; it has them for %s\n",
                     Joined(noClass).c_str(), Joined(ModelsWithClass()).c_str());
}

int Run(const Options& o) {
    std::string err;
    CatchSignals();
    if (o.verbose)
        plat::SetDebugListener(true);
    SettingsFolder settings;
    if (!settings.Prepare(o.freshSettings, err)) {
        std::fprintf(stderr, "kyrhost: %s\n", err.c_str());
        return 1;
    }
    Module mod;
    const std::string path = o.module.empty() ? DefaultModulePath() : o.module;
    if (!mod.Load(path, err)) {
        std::fprintf(stderr, "kyrhost: cannot load %s: %s\n", path.c_str(), err.c_str());
        return 1;
    }
    mod.initialize();
    if (o.list) {
        std::printf("module %s (module version %ld, device interface version %ld)\n", path.c_str(),
                    mod.moduleVersion(), mod.interfaceVersion());
        const unsigned n = mod.count();
        for (unsigned i = 0; i < n; ++i) {
            char name[mmhost::kMaxStrLength] = {}, desc[mmhost::kMaxStrLength] = {};
            int type = 0;
            if (!mod.name(i, name, sizeof(name)))
                continue;
            mod.type(name, &type);
            mod.description(name, desc, sizeof(desc));
            std::printf("device %u: %s (type %d): %s\n", i, name, type, desc);
        }
    }

    kyrhost::HostCore core(o.buffer, o.verbose);
    auto deleter = [&mod](mmhost::Device* d) { mod.destroy(d); };
    std::unique_ptr<mmhost::Device, decltype(deleter)> dev(mod.create(o.device.c_str()), deleter);
    if (!dev) {
        std::fprintf(
            stderr, "kyrhost: the module has no device \"%s\" (kyrhost --list shows its devices)\n",
            o.device.c_str());
        return 1;
    }
    dev->SetCallback(&core);
    dev->SetLabel(o.device.c_str());
    const bool isCamera = dev->GetType() == mmhost::DeviceType::Camera;

    auto set = [&](const std::string& name, const std::string& value) {
        const int st = dev->SetProperty(name.c_str(), value.c_str());
        // As a host does after changing a device: wait while it is busy (a wheel turning), so
        // that the next change follows this one.
        WaitWhileBusy(*dev);
        if (st == mmhost::kOk)
            return true;
        std::string why = StatusMessage(st);
        if (st == mmhost::kInvalidPropertyValue) {
            const std::string accepts = Accepts(*dev, name.c_str());
            if (!accepts.empty())
                why += " (" + accepts + ")";
        } else if (st == mmhost::kUnknownProperty) {
            why += " (kyrhost --list shows the device's properties)";
        }
        std::fprintf(stderr, "kyrhost: cannot set %s=%s: %s\n", name.c_str(), value.c_str(),
                     why.c_str());
        return false;
    };
    auto apply = [&](bool preInitPass) {
        for (const auto& [name, value] : o.sets) {
            bool pre = false;
            const bool exists = dev->HasProperty(name.c_str());
            if (exists)
                dev->GetPropertyInitStatus(name.c_str(), pre);
            if (preInitPass != (exists && pre))
                continue;
            if (!set(name, value))
                return false;
        }
        return true;
    };
    if (!apply(true))
        return 1;
    settings.BeforeOpening();
    const int init = WithProgress("opening " + o.device, [&] { return dev->Initialize(); });
    settings.AfterOpening();
    if (init == mmhost::kNotConnected && o.list && !Emulating()) {
        // Listing what is there: nothing is an answer, not a failure.
        ReportNothingFound(isCamera);
        ListProperties(*dev);
        return 0;
    }
    if (init != mmhost::kOk) {
        if (init == mmhost::kNotConnected)
            ReportNotConnected(o.device, isCamera);
        else
            std::fprintf(stderr, "kyrhost: %s: Initialize failed: %s\n", o.device.c_str(),
                         StatusMessage(init).c_str());
        if (o.list)
            ListProperties(*dev);
        return Interrupted() ? kInterruptedStatus : 1;
    }
    int rc = 0;
    auto* cam = isCamera ? static_cast<mmhost::CameraDevice*>(dev.get()) : nullptr;
    CameraLink link;
    if (cam)
        link.Find(mod, *dev);
    // A colour camera gives colour images unless the user asks for a pixel type.
    bool typeAsked = false;
    for (const auto& s : o.sets)
        typeAsked |= s.first == "PixelType";
    if (cam && !typeAsked) {
        std::vector<std::string> types;
        dev->GetAllowedValues("PixelType", types);
        for (const auto& t : types)
            if (t == "RGB24" && !set("PixelType", "RGB24"))
                rc = 1;
    }
    if (rc == 0 && !apply(false))
        rc = 1;

    if (rc == 0 && (o.haveExposure || o.haveRoi || !o.snap.empty() || o.sequence > 0) && !cam) {
        std::fprintf(
            stderr,
            "kyrhost: %s is not a camera: --exposure, --roi, --snap and --sequence need one\n",
            o.device.c_str());
        rc = 1;
    }
    if (rc == 0 && cam && o.haveExposure && !SetExposure(*cam, link, o.exposure))
        rc = 1;
    if (rc == 0 && cam && o.haveRoi && !SetRegion(*cam, link, o))
        rc = 1;
    if (rc == 0 && cam && o.sequence > 0 && !o.seqOut.empty() &&
        !kyrhost::CheckImagePath(SequenceFile(o.seqOut, 1, 1), cam->GetImageBytesPerPixel(),
                                 err)) {
        std::fprintf(stderr, "kyrhost: --seq-out %s: %s\n", o.seqOut.c_str(), err.c_str());
        rc = 1;
    }
    if (o.list) {
        std::printf("properties of %s:\n", o.device.c_str());
        ListProperties(*dev);
        if (cam)
            ListCamera(*cam, link);
    }
    if (rc == 0 && cam && !o.snap.empty() && !Interrupted())
        rc = Snap(*cam, link, settings, o);
    if (rc == 0 && cam && o.sequence > 0 && !Interrupted())
        rc = RunSequence(*cam, core, link, settings, o);
    WithProgress("closing " + o.device, [&] { return dev->Shutdown(); });
    if (o.list && cam)
        settings.Report();
    if (Interrupted()) {
        std::fprintf(stderr, "kyrhost: interrupted: %llu image files written; the camera was "
                             "stopped and closed\n",
                     static_cast<unsigned long long>(g_imagesWritten.load()));
        return kInterruptedStatus;
    }
    return rc;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    std::string err;
    if (!ParseArgs(argc, argv, o, err)) {
        std::fprintf(stderr, "kyrhost: %s (%s)\n", err.c_str(), kHelpHint);
        return 2;
    }
    if (!o.HasWork()) {
        std::fprintf(stderr,
                     "kyrhost: nothing to do: give --list, --snap FILE, --sequence N, --set "
                     "NAME=VALUE, --exposure MS or --roi X,Y,W,H (%s)\n",
                     kHelpHint);
        return 2;
    }
    try {
        return Run(o);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kyrhost: %s\n", e.what());
        return 1;
    }
}
