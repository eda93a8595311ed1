// The ID page in the camera's SPI flash and the serial-number query.
//
// The ID page is the 256-byte flash page at 0x70000: the letters "ID" followed by the 8 bytes of
// the user ID; the rest of the page is written back as it was. Its sector (7) is erased before
// the page is written.
#include <algorithm>
#include <cstring>

#include "camera/core/object/CameraBase.h"
#include "camera/core/transport/FlashBlock.h"
#include "camera/core/Logger.h"

namespace {

constexpr int kIdPageAddress = 0x70000;
constexpr int kIdSector = 7;
constexpr int kPageBytes = 256;
constexpr int kWriteTries = 3;

}  // namespace

bool CCameraBase::ReadSPI(uint8_t* dest, int length) {
    uint8_t page[kPageBytes] = {};
    bool ok;
    {
        FlashSession job(*this);
        ok = ReadSPIFlash(page, kPageBytes, kIdPageAddress);
    }
    if (dest != nullptr && length > 0) {
        std::memcpy(dest, page, static_cast<size_t>(std::min(length, kPageBytes)));
    }
    return ok;
}

bool CCameraBase::WriteSPI(const uint8_t* src, int length) {
    uint8_t page[kPageBytes] = {};
    FlashSession job(*this);
    ReadSPIFlash(page, kPageBytes, kIdPageAddress);
    if (EraseSPISector(kIdSector) != 0) {
        DebugPrintf("CCameraBase::WriteSPI", "Erase SPI FLASH sector %d failed :\n", kIdSector);
        return false;
    }
    if (src != nullptr && length > 0) {
        std::memcpy(page, src, static_cast<size_t>(std::min(length, kPageBytes)));
    }
    bool ok = false;
    for (int attempt = 1; attempt <= kWriteTries && !ok; ++attempt) {
        uint8_t back[kPageBytes] = {};
        WriteSPIFlash(page, kPageBytes, kIdPageAddress);
        ReadSPIFlash(back, kPageBytes, kIdPageAddress);
        ok = std::memcmp(page, back, kPageBytes) == 0;
        if (!ok) {
            DebugPrintf("CCameraBase::WriteSPI", "fail %d try again\n", attempt);
        }
    }
    return ok;
}

bool CCameraBase::GetID(uint8_t id[8]) {
    uint8_t buf[10] = {};
    return ReadSPI(buf, sizeof buf) && kyr::flash::IdOfPage(buf, sizeof buf, id);
}

bool CCameraBase::SetID(const uint8_t id[8]) {
    uint8_t buf[10] = {'I', 'D'};
    if (id != nullptr) {
        std::memcpy(buf + 2, id, 8);
    }
    return WriteSPI(buf, sizeof buf);
}

bool CCameraBase::GetSerialNumber(uint8_t serial[8]) {
    uint8_t buf[8] = {};
    if (!VendorRequest(plat::usb::Direction::In, REQ_GET_SERIAL, 0, 0, buf, sizeof buf)) {
        return false;
    }
    if (std::all_of(buf, buf + 8, [](uint8_t b) { return b == 0; })) {
        return false;
    }
    if (serial != nullptr) {
        std::memcpy(serial, buf, 8);
    }
    return true;
}
