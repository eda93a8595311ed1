// Compile-time checks of the product identity table.
#include "platform/identity/products.h"

namespace plat::identity {
namespace {

// Compares the text; == on the bare pointers would compare addresses.
constexpr bool Equal(const char* a, const char* b) {
    return std::string_view(a) == std::string_view(b);
}

constexpr bool AllDifferent() {
    for (int i = 0; i < kCameraCount; ++i) {
        if (kCameras[i].iface >= kInterfaceCount)
            return false;
        // A camera id may not also be a wheel or variant id, or one look-up would contradict
        // another.
        if (IsWheelPid(kCameras[i].pid) || VariantByPid(kCameras[i].pid))
            return false;
        // Starting at i + 1 compares each pair once and no entry with itself.
        for (int j = i + 1; j < kCameraCount; ++j)
            if (kCameras[i].pid == kCameras[j].pid ||
                Equal(kCameras[i].className, kCameras[j].className))
                return false;
    }
    for (int i = 0; i < kInterfaceCount; ++i)
        for (int j = i + 1; j < kInterfaceCount; ++j)
            if (SameGuid(kDriverInterfaceIds[i], kDriverInterfaceIds[j]))
                return false;
    for (const VariantProduct& v : kVariants)
        if (!CameraByClass(v.className))
            return false;
    return kWheelPids[0] != kWheelPids[1];
}
static_assert(AllDifferent(), "product identities must be unique");
// Pins a table position, counted from 0: inserting or moving entries before it stops the build. It
// also exercises the look-up without the class prefix.
static_assert(CameraByClass("FluvVyr_Pro") == &kCameras[60]);
// The last entry, so the id look-up is shown to reach the table's end.
static_assert(CameraByPid(kCameras[87].pid) == &kCameras[87]);

}  // namespace
}  // namespace plat::identity
