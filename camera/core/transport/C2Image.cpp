/*
 * Validates a boot image and splits it into records that say which bytes go to which address. Walk
 * checks the header, then steps from record to record, gathering them in a local list that reaches
 * the caller only once the final record is found. The records point into the image instead of
 * copying it, so the image must outlive them. The id readers check nothing, so Walk should have
 * accepted the image first.
 */
#include "camera/core/transport/C2Image.h"

#include <cstring>

namespace kyr::c2 {

Fault Walk(const uint8_t* image, size_t length, std::vector<Record>* records) {
    records->clear();
    if (image == nullptr || length < kHeaderBytes + sizeof kFinalRecord)
        return Fault::TooShort;
    if (image[0] != kBootMarker)
        return Fault::NotC2;
    std::vector<Record> found;
    size_t off = kHeaderBytes;
    for (;;) {
        if (length - off < 4)
            return Fault::RecordHeader;
        const uint8_t* r = image + off;
        // Must come before the length check: the final record's length field reads 0x8001 and
        // would be refused as too long.
        if (std::memcmp(r, kFinalRecord, 4) == 0) {
            if (length - off < sizeof kFinalRecord)
                return Fault::RecordData;
            break;  // the loader itself releases the CPU; the record's data byte is not sent
        }
        const uint16_t len = static_cast<uint16_t>((r[0] << 8) | r[1]);
        const uint16_t addr = static_cast<uint16_t>((r[2] << 8) | r[3]);
        if (len == 0 || len > kMaxRecordBytes)
            return Fault::RecordLength;
        if (length - off - 4 < len)
            return Fault::RecordData;
        // The end may touch the limit: address 0xFFF0 with 16 bytes gives 0x10000 and passes, 17
        // bytes do not.
        if (uint32_t{addr} + len > 0x10000)
            return Fault::AddressRange;
        found.push_back(Record{addr, r + 4, len});
        off += 4 + len;
    }
    records->swap(found);
    return Fault::None;
}

uint16_t VendorId(const uint8_t* image) {
    return static_cast<uint16_t>(image[1] | (image[2] << 8));
}
uint16_t ProductId(const uint8_t* image) {
    return static_cast<uint16_t>(image[3] | (image[4] << 8));
}

}  // namespace kyr::c2
