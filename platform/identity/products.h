// Product identity: the one table of the maker's USB ids, the ten driver-interface class ids, the
// 88 camera products and the filter wheel's two products.
//
// Every numeric value here (vendor id, product ids, interface class ids) was chosen for this
// project; none is any real maker's. They live only in this file: the camera library's discovery
// and factory, the filter-wheel library and the emulator all read them from here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/usb/usb.h"

namespace plat::identity {

// The maker's USB vendor id, shared by the cameras and the filter wheel.
inline constexpr uint16_t kVendorId = 0x3C7E;

// The ten driver-interface class ids, in the order discovery searches them. The tenth
// (kDefaultInterface) is the common class id of every camera transport; the USB 2.0 cameras
// without an FPGA list under one of the first nine.
inline constexpr int kInterfaceCount = 10;
inline constexpr plat::usb::Guid kDriverInterfaceIds[kInterfaceCount] = {
    {0x6B7E3A01, 0x51C4, 0x4E21, {0x9A, 0x11, 0x3C, 0x7E, 0x00, 0x00, 0x00, 0x01}},  // Nisp mono
    {0x6B7E3A02, 0x51C4, 0x4E21, {0x9A, 0x11, 0x3C, 0x7E, 0x00, 0x00, 0x00, 0x02}},  // Lurp mono
    {0x6B7E3A03, 0x51C4, 0x4E21, {0x9A, 0x11, 0x3C, 0x7E, 0x00, 0x00, 0x00, 0x03}},  // Lurp colour
    {0x6B7E3A04, 0x51C4, 0x4E21, {0x9A, 0x11, 0x3C, 0x7E, 0x00, 0x00, 0x00, 0x04}},  // Hirn colour
    {0x6B7E3A05, 0x51C4, 0x4E21, {0x9A, 0x11, 0x3C, 0x7E, 0x00, 0x00, 0x00, 0x05}},  // Hirn mono
    {0x6B7E3A06, 0x51C4, 0x4E21, {0x9A, 0x11, 0x3C, 0x7E, 0x00, 0x00, 0x00, 0x06}},  // Dulk colour
    {0x6B7E3A07, 0x51C4, 0x4E21, {0x9A, 0x11, 0x3C, 0x7E, 0x00, 0x00, 0x00, 0x07}},  // Gorb colour
    {0x6B7E3A08,
     0x51C4,
     0x4E21,
     {0x9A, 0x11, 0x3C, 0x7E, 0x00, 0x00, 0x00, 0x08}},  // Lurp mono S/Mini
    {0x6B7E3A09,
     0x51C4,
     0x4E21,
     {0x9A, 0x11, 0x3C, 0x7E, 0x00, 0x00, 0x00, 0x09}},  // Lurp colour S/Mini
    {0x6B7E3A0A, 0x51C4, 0x4E21, {0x9A, 0x11, 0x3C, 0x7E, 0x00, 0x00, 0x00, 0x0A}},  // common
};
inline constexpr int kDefaultInterface = 9;

// Base class of a model (the factory list's third column).
enum class CameraBase : uint8_t { Base, Cool, Python };

struct CameraProduct {
    uint16_t pid;
    const char* className;  // the model class, e.g. "CCameraSFluvVyr_Pro"
    CameraBase base;
    uint8_t iface;  // index into kDriverInterfaceIds
};

// The 88 camera products in factory order (position k here is position k + 1 of the product-id
// table that the camera interface hands out).
inline constexpr int kCameraCount = 88;
inline constexpr CameraProduct kCameras[kCameraCount] = {
    {0x7101, "CCameraSNispUlb", CameraBase::Base, 0},
    {0x7102, "CCameraSLurpUlb", CameraBase::Base, 1},
    {0x7103, "CCameraSLurpVyr", CameraBase::Base, 2},
    {0x7104, "CCameraSHirnVyr", CameraBase::Base, 3},
    {0x7105, "CCameraSHirnUlb", CameraBase::Base, 4},
    {0x7106, "CCameraSDulkVyr", CameraBase::Base, 5},
    {0x7107, "CCameraSGorbVyr", CameraBase::Base, 6},
    {0x7108, "CCameraSLurpUlb_S", CameraBase::Base, 7},
    {0x7109, "CCameraSLurpUlb_Mini", CameraBase::Base, 7},
    {0x710A, "CCameraSRuvoUlb_Mini", CameraBase::Base, 9},
    {0x710B, "CCameraSFluvUlb_Mini", CameraBase::Base, 9},
    {0x710C, "CCameraSLurpVyr_S", CameraBase::Base, 8},
    {0x710D, "CCameraSPelkVyr", CameraBase::Base, 9},
    {0x710E, "CCameraSSeltVyr", CameraBase::Base, 9},
    {0x710F, "CCameraSVunkVyr", CameraBase::Base, 9},
    {0x7110, "CCameraSVunkVyr_C", CameraBase::Cool, 9},
    {0x7111, "CCameraSRuvoVyr", CameraBase::Base, 9},
    {0x7112, "CCameraSRuvoUlb", CameraBase::Base, 9},
    {0x7113, "CCameraSWespVyr", CameraBase::Base, 9},
    {0x7114, "CCameraSWespVyr_C", CameraBase::Cool, 9},
    {0x7115, "CCameraSRuvoVyr_C", CameraBase::Cool, 9},
    {0x7116, "CCameraSRuvoUlb_C", CameraBase::Cool, 9},
    {0x7117, "CCameraSSeltVyr_C", CameraBase::Cool, 9},
    {0x7118, "CCameraSJolvVyr", CameraBase::Cool, 9},
    {0x7119, "CCameraSFluvVyr_C", CameraBase::Cool, 9},
    {0x711A, "CCameraSFluvUlb_C", CameraBase::Cool, 9},
    {0x711B, "CCameraSYorlVyr", CameraBase::Base, 9},
    {0x711C, "CCameraSFluvVyr", CameraBase::Base, 9},
    {0x711D, "CCameraSFluvUlb", CameraBase::Base, 9},
    {0x711E, "CCameraSStovVyr", CameraBase::Base, 9},
    {0x711F, "CCameraSStovVyr_C", CameraBase::Cool, 9},
    {0x7120, "CCameraSFeshVyr", CameraBase::Python, 9},
    {0x7121, "CCameraSFeshUlb", CameraBase::Python, 9},
    {0x7122, "CCameraSSeltUlb", CameraBase::Base, 9},
    {0x7123, "CCameraSSeltUlb_C", CameraBase::Cool, 9},
    {0x7124, "CCameraSStovUlb", CameraBase::Base, 9},
    {0x7125, "CCameraSStovUlb_C", CameraBase::Cool, 9},
    {0x7126, "CCameraSGrovUlb", CameraBase::Base, 9},
    {0x7127, "CCameraSGrovVyr", CameraBase::Base, 9},
    {0x7128, "CCameraSZaftVyr", CameraBase::Base, 9},
    {0x7129, "CCameraSTarvVyr", CameraBase::Base, 9},
    {0x712A, "CCameraSJolvVyr_Pro", CameraBase::Cool, 9},
    {0x712B, "CCameraSStovUlb_Pro", CameraBase::Cool, 9},
    {0x712C, "CCameraSKemtVyr_Pro", CameraBase::Cool, 9},
    {0x712D, "CCameraSTarvUlb", CameraBase::Base, 9},
    {0x712E, "CCameraSTarvUlb_Pro", CameraBase::Cool, 9},
    {0x712F, "CCameraSTarvVyr_Pro", CameraBase::Cool, 9},
    {0x7130, "CCameraSGrovUlb_Pro", CameraBase::Cool, 9},
    {0x7131, "CCameraSGrovVyr_Pro", CameraBase::Cool, 9},
    {0x7132, "CCameraSJurtVyr", CameraBase::Base, 9},
    {0x7133, "CCameraSJurtVyr_C", CameraBase::Cool, 9},
    {0x7134, "CCameraSMurnVyr_Pro", CameraBase::Cool, 9},
    {0x7135, "CCameraSStovVyr_Pro", CameraBase::Cool, 9},
    {0x7136, "CCameraSStovGT", CameraBase::Cool, 9},
    {0x7137, "CCameraSSeltVyr_Pro", CameraBase::Cool, 9},
    {0x7138, "CCameraSSeltUlb_Pro", CameraBase::Cool, 9},
    {0x7139, "CCameraSVaskVyr_Pro", CameraBase::Cool, 9},
    {0x713A, "CCameraSYaskUlb", CameraBase::Base, 9},
    {0x713B, "CCameraSDrebVyr", CameraBase::Base, 9},
    {0x713C, "CCameraSDrebVyr_Pro", CameraBase::Cool, 9},
    {0x713D, "CCameraSFluvVyr_Pro", CameraBase::Cool, 9},
    {0x713E, "CCameraSFluvUlb_Pro", CameraBase::Cool, 9},
    {0x713F, "CCameraSTarvGT", CameraBase::Cool, 9},
    {0x7140, "CCameraSLurpVyr_Mini", CameraBase::Base, 8},
    {0x7141, "CCameraSJurtVyr_Pro", CameraBase::Cool, 9},
    {0x7142, "CCameraSRuvoVyr_Pro", CameraBase::Cool, 9},
    {0x7143, "CCameraSRuvoUlb_Pro", CameraBase::Cool, 9},
    {0x7144, "CCameraSRilmVyr", CameraBase::Base, 9},
    {0x7145, "CCameraSRilmVyr_Pro", CameraBase::Cool, 9},
    {0x7146, "CCameraSKlevUlb", CameraBase::Base, 9},
    {0x7147, "CCameraSKlevUlb_Pro", CameraBase::Cool, 9},
    {0x7148, "CCameraSCraltVyr", CameraBase::Base, 9},
    {0x7149, "CCameraSCraltVyr_Pro", CameraBase::Cool, 9},
    {0x714A, "CCameraSZorvVyr_Pro", CameraBase::Cool, 9},
    {0x714B, "CCameraSZorvUlb_Pro", CameraBase::Cool, 9},
    {0x714C, "CCameraSWembVyr_Pro", CameraBase::Cool, 9},
    {0x714D, "CCameraSTrulVyr", CameraBase::Cool, 9},
    {0x714E, "CCameraSPruvVyr", CameraBase::Base, 9},
    {0x714F, "CCameraSPruvVyr_Pro", CameraBase::Cool, 9},
    {0x7150, "CCameraSNoltVyr_Pro", CameraBase::Cool, 9},
    {0x7151, "CCameraSQuedUlb_Pro", CameraBase::Cool, 9},
    {0x7152, "CCameraSHeskVyr", CameraBase::Base, 9},
    {0x7153, "CCameraSHeskVyr_Pro", CameraBase::Cool, 9},
    {0x7154, "CCameraSLompVyr", CameraBase::Base, 9},
    {0x7155, "CCameraSLompVyr_Pro", CameraBase::Cool, 9},
    {0x7156, "CCameraSBluvVyr_Pro", CameraBase::Cool, 9},
    {0x7157, "CCameraSMirkVyr", CameraBase::Base, 9},
    {0x7158, "CCameraSMirkVyr_Pro", CameraBase::Cool, 9},
};

// Variant products that the own open operation of three USB 2.0 classes also accepts. They are not
// in the camera table: discovery and the factory never list them.
struct VariantProduct {
    uint16_t pid;
    const char* className;    // the class whose open accepts it
    const char* productText;  // the product name the class reports for it
};
inline constexpr int kVariantCount = 6;
inline constexpr VariantProduct kVariants[kVariantCount] = {
    {0x71A1, "CCameraSHirnVyr", "BRAMLEX KYRHirnVyr-A"},
    {0x71A2, "CCameraSHirnVyr", "BRAMLEX KYRHirnVyr-B"},
    {0x71A3, "CCameraSHirnUlb", "BRAMLEX KYRHirnUlb-A"},
    {0x71A4, "CCameraSHirnUlb", "BRAMLEX KYRHirnUlb-B"},
    {0x71A5, "CCameraSGorbVyr", "Oxlen KYRGorbVyr-A"},
    {0x71A6, "CCameraSGorbVyr", "Oxlen KYRGorbVyr-B"},
};

// The filter wheel's two product ids.
inline constexpr uint16_t kWheelPids[2] = {0x7F01, 0x7F02};

// ---------------------------------------------------------------------------------------------
// Look-ups

constexpr bool SameGuid(const plat::usb::Guid& a, const plat::usb::Guid& b) {
    if (a.d1 != b.d1 || a.d2 != b.d2 || a.d3 != b.d3)
        return false;
    for (int i = 0; i < 8; ++i)
        if (a.d4[i] != b.d4[i])
            return false;
    return true;
}

constexpr std::span<const CameraProduct> Cameras() {
    return kCameras;
}

// Position (0-based) of the product in the camera table, or -1.
constexpr int CameraIndexByPid(uint32_t pid) {
    for (int i = 0; i < kCameraCount; ++i)
        if (kCameras[i].pid == pid)
            return i;
    return -1;
}
constexpr const CameraProduct* CameraByPid(uint32_t pid) {
    const int i = CameraIndexByPid(pid);
    return i < 0 ? nullptr : &kCameras[i];
}
// By full class name ("CCameraSFluvVyr_Pro") or by the name without the "CCameraS" prefix
// ("FluvVyr_Pro"); exact, case-sensitive.
constexpr const CameraProduct* CameraByClass(std::string_view name) {
    constexpr std::string_view kPrefix = "CCameraS";
    for (const CameraProduct& c : kCameras) {
        const std::string_view cls = c.className;
        if (cls == name || cls.substr(kPrefix.size()) == name)
            return &c;
    }
    return nullptr;
}
constexpr const VariantProduct* VariantByPid(uint32_t pid) {
    for (const VariantProduct& v : kVariants)
        if (v.pid == pid)
            return &v;
    return nullptr;
}
constexpr bool IsWheelPid(uint32_t pid) {
    return pid == kWheelPids[0] || pid == kWheelPids[1];
}

constexpr const plat::usb::Guid& DriverInterface(int index) {
    return kDriverInterfaceIds[index];
}
constexpr const plat::usb::Guid& DefaultDriverInterface() {
    return kDriverInterfaceIds[kDefaultInterface];
}
constexpr const plat::usb::Guid& DriverInterfaceOf(const CameraProduct& c) {
    return kDriverInterfaceIds[c.iface];
}
// Index of a class id in kDriverInterfaceIds, or -1.
constexpr int DriverInterfaceIndex(const plat::usb::Guid& g) {
    for (int i = 0; i < kInterfaceCount; ++i)
        if (SameGuid(kDriverInterfaceIds[i], g))
            return i;
    return -1;
}

}  // namespace plat::identity
