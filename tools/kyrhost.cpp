// kyrhost: the stand-in host. Loads a device module with dlopen (checking its module and device
// interface versions), lists its devices and their properties, sets properties, snaps images
// and runs sequences into a bounded image buffer, and writes images to PNG, PGM or PPM files.
//
// Run with KYR_EMULATE set (for example KYR_EMULATE=FluvVyr) to use emulated cameras.
#include <dlfcn.h>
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

#include "host/CameraBase.h"
#include "host/Metadata.h"
#include "host/ModuleInterface.h"
#include "host/StateDeviceBase.h"
#include "platform/hid/hid.h"
#include "platform/identity/products.h"
#include "platform/os/clock.h"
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
    "  --list               list the module's devices, the device's properties and the settings\n"
    "                       file the camera saved\n"
    "  --set NAME=VALUE     set a property (repeatable; pre-initialisation ones before "
    "Initialize)\n"
    "  --exposure MS        exposure time in milliseconds (above 0)\n"
    "  --roi X,Y,W,H        region of interest\n"
    "  --snap FILE          take one image and write it (.png, .pgm or .ppm)\n"
    "  --sequence N         take a sequence of N images\n"
    "  --buffer K           host image buffer size in images (default 4); images wait there\n"
    "                       when the writing of files falls far behind the camera\n"
    "  --seq-out PREFIX     write the sequence's images as PREFIX1.png to PREFIX<N>.png\n"
    "  --timeout MS         longest wait for a sequence (default 60000)\n"
    "  --fresh-settings     start from default camera settings (an empty settings folder,\n"
    "                       removed at the end)\n"
    "  --verbose            show the devices' debug log\n"
    "A colour camera gives colour images (RGB24) unless --set PixelType=... asks for another\n"
    "type. Cameras save their settings when they close; KYR_SETTINGS_DIR chooses the folder.\n";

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
    uint32_t timeoutMs = 60000;
    bool verbose = false;
    bool freshSettings = false;
};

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

// The camera models of the product table (named as KYR_EMULATE names them), or those of them the
// module has a model class for.
std::vector<std::string> KnownModels(bool withClassOnly) {
    std::vector<std::string> names;
    for (const auto& c : plat::identity::Cameras())
        if (!withClassOnly || HasModelClass(c.className))
            names.emplace_back(c.className + std::strlen(kClassPrefix));
    std::sort(names.begin(), names.end());
    return names;
}

// The camera models KYR_EMULATE names: each entry up to its first ':' (its options follow);
// "wheel:N" entries are the emulator's to check.
std::vector<std::string> EmulatedModels() {
    std::vector<std::string> models;
    const char* env = std::getenv("KYR_EMULATE");
    const std::string list = env ? env : "";
    for (size_t start = 0; start < list.size();) {
        const size_t comma = std::min(list.find(',', start), list.size());
        std::string entry = list.substr(start, comma - start);
        start = comma + 1;
        entry.erase(0, entry.find_first_not_of(" \t"));
        entry.erase(entry.find_last_not_of(" \t") + 1);
        if (!entry.empty() && entry.rfind("wheel:", 0) != 0)
            models.push_back(entry.substr(0, entry.find(':')));
    }
    return models;
}

// False with a message listing the names it knows when KYR_EMULATE names an unknown model.
bool CheckEmulatedModels(std::string& err) {
    std::vector<std::string> unknown;
    for (const std::string& m : EmulatedModels())
        if (!plat::identity::CameraByClass(m))
            unknown.push_back("\"" + m + "\"");
    if (unknown.empty())
        return true;
    err = "KYR_EMULATE names no such camera model: " + Joined(unknown) +
          ".\nCamera models: " + Joined(KnownModels(false)) +
          ".\nOf these, this build has model classes (can open and use) for: " +
          Joined(KnownModels(true)) + ".\nFilter wheels: wheel:N, with N from 1 to 32 slots.";
    return false;
}

// KYR_EMULATE's camera models that the module has no model class for.
std::vector<std::string> EmulatedModelsWithoutClass() {
    std::vector<std::string> missing;
    for (const std::string& m : EmulatedModels()) {
        const plat::identity::CameraProduct* c = plat::identity::CameraByClass(m);
        if (c && !HasModelClass(c->className))
            missing.push_back(m);
    }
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

private:
    void* handle_ = nullptr;
};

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
        std::printf("  %-24s %-7s %s%s= \"%s\"", n.c_str(), TypeName(type), ro ? "read-only " : "",
                    pre ? "pre-init " : "", value.c_str());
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
};

// Snaps, showing the exposure's progress on a terminal while it lasts.
int SnapWithProgress(mmhost::CameraDevice& cam) {
    const bool tty = kyrhost::Progress::StderrIsTerminal();
    kyrhost::Progress progress(tty);
    std::atomic<bool> done{false};
    std::thread ticker;
    if (tty) {
        char total[64];
        std::snprintf(total, sizeof total, "snap: exposure of %.1f s under way",
                      cam.GetExposure() / 1000.0);
        ticker = std::thread([&progress, &done, text = std::string(total)] {
            while (!done.load()) {
                progress.Show(text);
                plat::Sleep(kyrhost::Progress::kRedrawMs);
            }
        });
    }
    const int st = cam.SnapImage();
    done.store(true);
    if (ticker.joinable())
        ticker.join();
    return st;
}

int RunSequence(mmhost::CameraDevice& cam, kyrhost::HostCore& core, const Options& o) {
    const unsigned depth = cam.GetBitDepth();
    kyrhost::SequenceRequest req;
    req.count = static_cast<uint64_t>(o.sequence);
    req.timeoutMs = o.timeoutMs;
    req.showProgress = kyrhost::Progress::StderrIsTerminal();
    if (!o.seqOut.empty()) {
        req.write = [&o, depth](const kyrhost::HostCore::Image& img, std::string& err) {
            const std::string file = o.seqOut + std::to_string(img.serial) + ".png";
            return WriteCameraImage(file, img.pixels.data(), img.width, img.height,
                                    img.bytesPerPixel, depth, err);
        };
    }
    const kyrhost::SequenceReport r = kyrhost::RunSequence(cam, core, req);
    if (r.startStatus != mmhost::kOk) {
        std::fprintf(stderr, "kyrhost: StartSequenceAcquisition failed: %s\n",
                     StatusMessage(r.startStatus).c_str());
        return 1;
    }
    std::printf("sequence: %llu of %ld images in %.2f s, %s lost\n",
                static_cast<unsigned long long>(r.received), o.sequence, r.seconds,
                r.lost.empty() ? "none" : std::to_string(r.lost.size()).c_str());
    if (r.received > 0) {
        mmhost::Metadata md;
        md.Deserialize(r.firstMetadata.c_str());
        std::printf("  %ux%u, %u bytes per pixel, %u bits; Camera=\"%s\", Binning=\"%s\"\n",
                    r.width, r.height, r.bytesPerPixel, depth, md.GetTag("Camera").c_str(),
                    md.GetTag("Binning").c_str());
    }
    if (!o.seqOut.empty() && r.written > 0)
        std::printf("  written: %llu files, %s1.png to %s%llu.png\n",
                    static_cast<unsigned long long>(r.written), o.seqOut.c_str(), o.seqOut.c_str(),
                    static_cast<unsigned long long>(r.received));
    int rc = 0;
    if (!r.lost.empty()) {
        std::fprintf(
            stderr,
            "kyrhost: the image buffer (%zu images) overflowed %llu times; images %s were lost "
            "(the "
            "camera was faster than the images could be taken out; a larger --buffer helps)\n",
            core.Capacity(), static_cast<unsigned long long>(r.overflows),
            kyrhost::DescribeSerials(r.lost).c_str());
        rc = 1;
    }
    if (r.timedOut) {
        std::fprintf(stderr, "kyrhost: only %llu of %ld images arrived within %u ms (--timeout)\n",
                     static_cast<unsigned long long>(r.received), o.sequence, o.timeoutMs);
        rc = 1;
    }
    for (const auto& e : r.errors)
        std::fprintf(stderr, "kyrhost: %s\n", e.c_str());
    if (!r.errors.empty())
        rc = 1;
    if (!r.finished) {
        std::fprintf(stderr, "kyrhost: the camera did not report the end of the acquisition\n");
        rc = 1;
    }
    return rc;
}

// The machine's own bus when its device was not found: which backends looked, whether a wheel is
// there at least, and what kept a device there from being opened.
void ReportNothingFound(bool isCamera) {
    const auto usb = plat::usb::GetBackend();
    const auto hid = plat::hid::GetBackend();
    const std::string usbName = usb != nullptr ? usb->Name() : "no USB backend";
    const std::string hidName = hid != nullptr ? hid->Name() : "no HID backend";
    const int wheels = plat::usb::Device(plat::hid::InterfaceClass()).DeviceCount();
    if (isCamera && wheels > 0) {
        std::printf("no camera found (%d filter wheel%s); looked through %s and %s\n", wheels,
                    wheels == 1 ? "" : "s", usbName.c_str(), hidName.c_str());
    } else {
        std::printf("no camera or filter wheel found; looked through %s and %s\n",
                    usbName.c_str(), hidName.c_str());
    }
    for (const std::string& p : plat::usb::AccessProblems())
        std::printf("  %s", p.c_str());
}

int Run(const Options& o) {
    std::string err;
    if (!CheckEmulatedModels(err)) {
        std::fprintf(stderr, "kyrhost: %s\n", err.c_str());
        return 2;
    }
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
    const int init = dev->Initialize();
    if (init == mmhost::kNotConnected && o.list && !std::getenv("KYR_EMULATE")) {
        // Listing what is there: nothing is an answer, not a failure.
        ReportNothingFound(isCamera);
        ListProperties(*dev);
        return 0;
    }
    if (init != mmhost::kOk) {
        std::fprintf(stderr, "kyrhost: %s: Initialize failed: %s\n", o.device.c_str(),
                     StatusMessage(init).c_str());
        if (init == mmhost::kNotConnected) {
            const std::vector<std::string> noClass = EmulatedModelsWithoutClass();
            if (!std::getenv("KYR_EMULATE")) {
                std::fprintf(stderr,
                             "  no device found; KYR_EMULATE=%s runs with an emulated one\n",
                             isCamera ? "FluvVyr" : "wheel:5");
                for (const std::string& p : plat::usb::AccessProblems())
                    std::fprintf(stderr, "  %s", p.c_str());
            } else if (!noClass.empty()) {
                std::fprintf(stderr, "  this build has no model class for %s; it has them for %s\n",
                             Joined(noClass).c_str(), Joined(KnownModels(true)).c_str());
            }
        }
        if (o.list)
            ListProperties(*dev);
        return 1;
    }
    int rc = 0;
    auto* cam = isCamera ? static_cast<mmhost::CameraDevice*>(dev.get()) : nullptr;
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
    // As a host does after changing a device: wait until it is no longer busy (a wheel turning).
    const uint64_t busyEnd = plat::GetTickCount64() + o.timeoutMs;
    while (dev->Busy() && plat::GetTickCount64() < busyEnd)
        plat::Sleep(10);

    if (rc == 0 && (o.haveExposure || o.haveRoi || !o.snap.empty() || o.sequence > 0) && !cam) {
        std::fprintf(
            stderr,
            "kyrhost: %s is not a camera: --exposure, --roi, --snap and --sequence need one\n",
            o.device.c_str());
        rc = 1;
    }
    if (rc == 0 && cam && o.haveExposure) {
        const int st = cam->SetExposure(o.exposure);
        if (st != mmhost::kOk) {
            std::fprintf(stderr, "kyrhost: the camera refused the exposure of %g ms (status %d)\n",
                         o.exposure, st);
            rc = 1;
        }
    }
    if (rc == 0 && cam && o.haveRoi) {
        const int st = cam->SetROI(o.roi[0], o.roi[1], o.roi[2], o.roi[3]);
        if (st != mmhost::kOk) {
            std::fprintf(stderr, "kyrhost: SetROI failed: %s\n", StatusMessage(st).c_str());
            rc = 1;
        }
    }
    if (o.list) {
        std::printf("properties of %s:\n", o.device.c_str());
        ListProperties(*dev);
    }
    if (rc == 0 && cam && !o.snap.empty()) {
        const int st = SnapWithProgress(*cam);
        if (st != mmhost::kOk) {
            std::fprintf(stderr, "kyrhost: SnapImage failed: %s\n", StatusMessage(st).c_str());
            rc = 1;
        } else {
            const unsigned w = cam->GetImageWidth(), h = cam->GetImageHeight();
            const unsigned bpp = cam->GetImageBytesPerPixel(), depth = cam->GetBitDepth();
            if (!WriteCameraImage(o.snap, cam->GetImageBuffer(), w, h, bpp, depth, err)) {
                std::fprintf(stderr, "kyrhost: %s\n", err.c_str());
                rc = 1;
            } else {
                std::printf("snap: %ux%u, %u bytes per pixel, %u bits -> %s\n", w, h, bpp, depth,
                            o.snap.c_str());
            }
        }
    }
    if (rc == 0 && cam && o.sequence > 0)
        rc = RunSequence(*cam, core, o);
    dev->Shutdown();
    if (o.list && cam)
        settings.Report();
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
    try {
        return Run(o);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kyrhost: %s\n", e.what());
        return 1;
    }
}
