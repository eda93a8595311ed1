// Writes the udev rules of the product table to the file named by its argument: the user at the
// machine's seat may open our cameras (their USB device nodes) and filter wheels (their hidraw
// nodes). The rules only tag the nodes for that user ("uaccess"); they set no mode, so nobody else
// gets more than the system's defaults.
#include <cstdio>

#include "platform/identity/products.h"

namespace {

void Usb(std::FILE* f, uint16_t pid, const char* what) {
    std::fprintf(f,
                 "# %s\nSUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", ATTR{idVendor}==\"%04x\", "
                 "ATTR{idProduct}==\"%04x\", TAG+=\"uaccess\"\n",
                 what, plat::identity::kVendorId, pid);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s RULES-FILE\n", argv[0]);
        return 2;
    }
    std::FILE* f = std::fopen(argv[1], "w");
    if (f == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    std::fputs(
        "# The cameras and filter wheels of kyrcam: the user logged in at the machine's seat may\n"
        "# open them. Made from the product table at build time; the vendor and product ids are the\n"
        "# project's own until a maker's are known.\n",
        f);
    for (const auto& c : plat::identity::kCameras) {
        Usb(f, c.pid, c.className);
    }
    for (const auto& v : plat::identity::kVariants) {
        Usb(f, v.pid, v.productText);
    }
    for (const uint16_t pid : plat::identity::kWheelPids) {
        std::fprintf(f,
                     "# filter wheel\nSUBSYSTEM==\"hidraw\", ATTRS{idVendor}==\"%04x\", "
                     "ATTRS{idProduct}==\"%04x\", TAG+=\"uaccess\"\n",
                     plat::identity::kVendorId, pid);
    }
    return std::fclose(f) == 0 ? 0 : 1;
}
