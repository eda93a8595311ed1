// kyrhost: the stand-in host. Loads a device module with dlopen (checking its module and device
// interface versions), lists its devices and their properties, sets properties, snaps images
// and runs sequences into a bounded image buffer, and writes images to PNG, PGM or PPM files.
//
// Run with KYR_EMULATE set (for example KYR_EMULATE=FluvVyr) to use emulated cameras.
#include <dlfcn.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/CameraBase.h"
#include "host/Metadata.h"
#include "host/ModuleInterface.h"
#include "host/StateDeviceBase.h"
#include "platform/os/clock.h"
#include "tools/host_core.h"
#include "tools/image_writer.h"

namespace {

constexpr const char* kModuleFile = "libmmgr_dal_KYRCamera.so";

const char* kUsage =
    "usage: kyrhost [options]\n"
    "  --module PATH        module to load (default: " "<program dir>/../lib/libmmgr_dal_KYRCamera.so)\n"
    "  --device NAME        device to create (default MM_KYRCam)\n"
    "  --list               list the module's devices and the device's properties\n"
    "  --set NAME=VALUE     set a property (repeatable; pre-initialisation ones before Initialize)\n"
    "  --prefer-colour      use the RGB24 pixel type when the camera offers it\n"
    "  --exposure MS        exposure time in milliseconds\n"
    "  --roi X,Y,W,H        region of interest\n"
    "  --snap FILE          take one image and write it (.png, .pgm or .ppm)\n"
    "  --sequence N         run a sequence until N images reached the host\n"
    "  --buffer K           host image buffer size in images (default 4)\n"
    "  --seq-out PREFIX     write the images left in the buffer as PREFIX<n>.png\n"
    "  --timeout MS         longest wait for a sequence (default 60000)\n"
    "  --verbose            show the devices' debug log\n";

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
    bool preferColour = false;
};

bool ParseArgs(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&](std::string& v) {
            if (i + 1 >= argc) return false;
            v = argv[++i];
            return true;
        };
        std::string v;
        char* end = nullptr;
        if (a == "--list") {
            o.list = true;
        } else if (a == "--prefer-colour") {
            o.preferColour = true;
        } else if (a == "--verbose") {
            o.verbose = true;
        } else if (a == "--module") {
            if (!next(o.module)) return false;
        } else if (a == "--device") {
            if (!next(o.device)) return false;
        } else if (a == "--set") {
            if (!next(v)) return false;
            const size_t eq = v.find('=');
            if (eq == std::string::npos || eq == 0) return false;
            o.sets.emplace_back(v.substr(0, eq), v.substr(eq + 1));
        } else if (a == "--exposure") {
            if (!next(v)) return false;
            o.exposure = std::strtod(v.c_str(), &end);
            if (*end || v.empty()) return false;
            o.haveExposure = true;
        } else if (a == "--roi") {
            if (!next(v)) return false;
            if (std::sscanf(v.c_str(), "%u,%u,%u,%u", &o.roi[0], &o.roi[1], &o.roi[2], &o.roi[3]) != 4) return false;
            o.haveRoi = true;
        } else if (a == "--snap") {
            if (!next(o.snap)) return false;
        } else if (a == "--sequence") {
            if (!next(v)) return false;
            o.sequence = std::strtol(v.c_str(), &end, 10);
            if (*end || o.sequence <= 0) return false;
        } else if (a == "--buffer") {
            if (!next(v)) return false;
            const long k = std::strtol(v.c_str(), &end, 10);
            if (*end || k <= 0) return false;
            o.buffer = static_cast<size_t>(k);
        } else if (a == "--seq-out") {
            if (!next(o.seqOut)) return false;
        } else if (a == "--timeout") {
            if (!next(v)) return false;
            const long t = std::strtol(v.c_str(), &end, 10);
            if (*end || t <= 0) return false;
            o.timeoutMs = static_cast<uint32_t>(t);
        } else {
            return false;
        }
    }
    return true;
}

std::string DefaultModulePath() {
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0) return kModuleFile;
    std::string exe(buf, static_cast<size_t>(n));
    const size_t slash = exe.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : exe.substr(0, slash);
    return dir + "/../lib/" + kModuleFile;
}

// A loaded module and its exports.
class Module {
public:
    ~Module() {
        if (handle_) dlclose(handle_);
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
        if (!ok) return false;
        if (moduleVersion() != mmhost::kModuleVersion || interfaceVersion() != mmhost::kDeviceInterfaceVersion) {
            err = "module version " + std::to_string(moduleVersion()) + ", device interface version " +
                  std::to_string(interfaceVersion()) + "; this host needs " +
                  std::to_string(mmhost::kModuleVersion) + " and " + std::to_string(mmhost::kDeviceInterfaceVersion);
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

const char* TypeName(mmhost::PropertyType t) {
    switch (t) {
        case mmhost::PropertyType::String: return "String";
        case mmhost::PropertyType::Float: return "Float";
        case mmhost::PropertyType::Integer: return "Integer";
        default: return "?";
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
        if (st != mmhost::kOk) std::printf(" (read status %d)", st);
        if (hasLimits) std::printf(" [%g .. %g]", lo, hi);
        if (!allowed.empty()) {
            std::printf(" {");
            for (size_t i = 0; i < allowed.size(); ++i) std::printf("%s\"%s\"", i ? ", " : "", allowed[i].c_str());
            std::printf("}");
        }
        std::printf("\n");
    }
}

bool WriteCameraImage(const std::string& path, const unsigned char* pixels, unsigned w, unsigned h, unsigned bpp,
                      unsigned bitDepth) {
    kyrhost::ImageView view{pixels, w, h, bpp, bitDepth};
    std::string err;
    if (!kyrhost::WriteImage(path, view, err)) {
        std::fprintf(stderr, "kyrhost: %s\n", err.c_str());
        return false;
    }
    return true;
}

int Run(const Options& o) {
    Module mod;
    std::string err;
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
            if (!mod.name(i, name, sizeof(name))) continue;
            mod.type(name, &type);
            mod.description(name, desc, sizeof(desc));
            std::printf("device %u: %s (type %d): %s\n", i, name, type, desc);
        }
    }

    kyrhost::HostCore core(o.buffer, o.verbose);
    auto deleter = [&mod](mmhost::Device* d) { mod.destroy(d); };
    std::unique_ptr<mmhost::Device, decltype(deleter)> dev(mod.create(o.device.c_str()), deleter);
    if (!dev) {
        std::fprintf(stderr, "kyrhost: the module has no device \"%s\"\n", o.device.c_str());
        return 1;
    }
    dev->SetCallback(&core);
    dev->SetLabel(o.device.c_str());

    auto apply = [&](bool preInitPass) {
        for (const auto& [name, value] : o.sets) {
            bool pre = false;
            const bool exists = dev->HasProperty(name.c_str());
            if (exists) dev->GetPropertyInitStatus(name.c_str(), pre);
            if (preInitPass != (exists && pre)) continue;
            const int st = dev->SetProperty(name.c_str(), value.c_str());
            if (st != mmhost::kOk) {
                std::fprintf(stderr, "kyrhost: set %s=%s failed (status %d)\n", name.c_str(), value.c_str(), st);
                return false;
            }
        }
        return true;
    };
    if (!apply(true)) return 1;
    const int init = dev->Initialize();
    if (init != mmhost::kOk) {
        std::fprintf(stderr, "kyrhost: %s: Initialize failed (status %d)\n", o.device.c_str(), init);
        if (o.list) ListProperties(*dev);
        return 1;
    }
    int rc = 0;
    if (o.preferColour && dev->GetType() == mmhost::DeviceType::Camera) {
        std::vector<std::string> types;
        dev->GetAllowedValues("PixelType", types);
        for (const auto& t : types)
            if (t == "RGB24" && dev->SetProperty("PixelType", "RGB24") != mmhost::kOk) rc = 1;
    }
    if (rc == 0 && !apply(false)) rc = 1;
    // As a host does after changing a device: wait until it is no longer busy (a wheel turning).
    const uint64_t busyEnd = plat::GetTickCount64() + o.timeoutMs;
    while (dev->Busy() && plat::GetTickCount64() < busyEnd) plat::Sleep(10);

    auto* cam = dev->GetType() == mmhost::DeviceType::Camera ? static_cast<mmhost::CameraDevice*>(dev.get())
                                                               : nullptr;
    if (rc == 0 && (o.haveExposure || o.haveRoi || !o.snap.empty() || o.sequence > 0) && !cam) {
        std::fprintf(stderr, "kyrhost: %s is not a camera\n", o.device.c_str());
        rc = 1;
    }
    if (rc == 0 && cam && o.haveExposure) {
        const int st = cam->SetExposure(o.exposure);
        if (st != mmhost::kOk) std::fprintf(stderr, "kyrhost: SetExposure returned %d\n", st);
    }
    if (rc == 0 && cam && o.haveRoi) {
        const int st = cam->SetROI(o.roi[0], o.roi[1], o.roi[2], o.roi[3]);
        if (st != mmhost::kOk) std::fprintf(stderr, "kyrhost: SetROI returned %d\n", st);
    }
    if (o.list) {
        std::printf("properties of %s:\n", o.device.c_str());
        ListProperties(*dev);
    }
    if (rc == 0 && cam && !o.snap.empty()) {
        const int st = cam->SnapImage();
        if (st != mmhost::kOk) {
            std::fprintf(stderr, "kyrhost: SnapImage failed (status %d)\n", st);
            rc = 1;
        } else {
            const unsigned w = cam->GetImageWidth(), h = cam->GetImageHeight();
            const unsigned bpp = cam->GetImageBytesPerPixel(), depth = cam->GetBitDepth();
            if (!WriteCameraImage(o.snap, cam->GetImageBuffer(), w, h, bpp, depth)) {
                rc = 1;
            } else {
                std::printf("snap: %ux%u, %u bytes per pixel, %u bits -> %s\n", w, h, bpp, depth, o.snap.c_str());
            }
        }
    }
    if (rc == 0 && cam && o.sequence > 0) {
        const uint64_t t0 = plat::GetTickCount64();
        int st = cam->StartSequenceAcquisition(o.sequence, 0.0, false);
        if (st != mmhost::kOk) {
            std::fprintf(stderr, "kyrhost: StartSequenceAcquisition failed (status %d)\n", st);
            rc = 1;
        } else {
            const bool got = core.WaitForAccepted(static_cast<uint64_t>(o.sequence), o.timeoutMs);
            cam->StopSequenceAcquisition();
            const bool finished = core.WaitForFinished(5000);
            const auto s = core.GetStats();
            const double secs = static_cast<double>(plat::GetTickCount64() - t0) / 1000.0;
            std::printf("sequence: %" PRIu64 " images in %.2f s, %" PRIu64 " overflows, %" PRIu64
                        " clears, %zu in buffer, acquisition finished: %s\n",
                        s.accepted, secs, s.overflows, s.clears, s.buffered, finished ? "yes" : "no");
            if (!got) {
                std::fprintf(stderr, "kyrhost: only %" PRIu64 " of %ld images arrived\n", s.accepted, o.sequence);
                rc = 1;
            }
            if (!finished) rc = 1;
            const unsigned depth = cam->GetBitDepth();
            for (const auto& img : core.Buffered()) {
                mmhost::Metadata md;
                md.Deserialize(img.metadata.c_str());
                std::printf("  image %" PRIu64 ": %ux%u, %u bytes per pixel, Camera=\"%s\", Binning=\"%s\"\n",
                            img.serial, img.width, img.height, img.bytesPerPixel, md.GetTag("Camera").c_str(),
                            md.GetTag("Binning").c_str());
                if (!o.seqOut.empty()) {
                    const std::string file = o.seqOut + std::to_string(img.serial) + ".png";
                    if (!WriteCameraImage(file, img.pixels.data(), img.width, img.height, img.bytesPerPixel, depth))
                        rc = 1;
                }
            }
        }
    }
    dev->Shutdown();
    return rc;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (!ParseArgs(argc, argv, o)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    try {
        return Run(o);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kyrhost: %s\n", e.what());
        return 1;
    }
}
