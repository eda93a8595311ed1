// The flash block of CCameraBase: one hot-pixel table or one image at 0x40000 of the camera's SPI
// flash (format in FlashBlock.h). Every job is bracketed by SPI-flash mode 0 before its first
// flash request and mode 1 after its last; pages are written, read back and compared, with three
// tries each.
#include <algorithm>
#include <cstring>
#include <vector>

#include "camera/core/object/CameraBase.h"
#include "camera/core/transport/FlashBlock.h"
#include "camera/core/Logger.h"

namespace {

namespace fl = kyr::flash;

constexpr int kTries = 3;

int RoundUp(int v, int to) {
    return (v + to - 1) / to * to;
}

// Writes len bytes at address and reads them back; true when they compare equal.
bool WriteAndVerify(CCameraFX3& fx3, const uint8_t* data, int len, int address,
                    std::vector<uint8_t>* scratch) {
    if (!fx3.WriteSPIFlash(data, len, address))
        return false;
    scratch->assign(static_cast<size_t>(len), 0);
    if (!fx3.ReadSPIFlash(scratch->data(), len, address))
        return false;
    return std::memcmp(scratch->data(), data, static_cast<size_t>(len)) == 0;
}

int TableBytes(const CCameraBase& cam) {
    return static_cast<int>(int64_t{cam.iMaxWidth.load()} * cam.iMaxHeight.load() / 8);
}

}  // namespace

std::vector<uint8_t> CCameraBase::Compress(const uint8_t* data, int length, int* total,
                                           bool table) {
    std::vector<uint8_t> block;
    if (!fl::EncodeBlock(data, length, table, &block))
        block.clear();
    if (total != nullptr)
        *total = static_cast<int>(block.size());
    return block;
}

bool CCameraBase::Uncompress(const uint8_t* block, int total, bool table,
                             std::vector<uint8_t>* out) {
    if (block == nullptr || out == nullptr || total < 0)
        return false;
    const int n = TableBytes(*this);
    if (table && n <= 0)
        return false;
    fl::DecodeOverflow of;
    if (!fl::DecodeBlock(block, total, table, n, out, &of)) {
        DebugPrintf("CCameraBase::Uncompress", "Uncompress over flow,block%d,x%d,y%d\n", of.base,
                    of.hi, of.lo);
        return false;
    }
    return true;
}

bool CCameraBase::CompressAndWriteIntoFLASH(const uint8_t* data, int length, bool table) {
    static const char* const kFunc = "CCameraBase::CompressAndWriteIntoFLASH";
    if (data == nullptr || length < 0) {
        DebugPrintf(kFunc, "SaveHPC: bad data or length %d\n", length);
        return false;
    }
    int total = 0;
    std::vector<uint8_t> block = Compress(data, length, &total, table);
    // From here on the job switches the flash mode whatever happens, a refused block included.
    FlashSession job(*this);
    if (block.empty()) {
        if (table) {
            // The table codes longer than the bitmap it stands for: refused, never cut short.
            DebugPrintf(kFunc, "SaveHPC: table coding does not fit in %d bytes\n", length);
        } else {
            DebugPrintf(kFunc, "SaveHPC: Compressed length: %lld :\n",
                        static_cast<long long>(length) + fl::kHeaderBytes);
            DebugPrintf(kFunc, "SaveHPC: Compressed length too big\n");
        }
        return false;
    }
    DebugPrintf(kFunc, "SaveHPC: Compressed length: %d :\n", total);
    if (total > fl::kMaxBlockTotal) {  // a table longer than the flash block
        DebugPrintf(kFunc, "SaveHPC: Compressed length too big\n");
        return false;
    }

    const int sectors = (total + fl::kSectorBytes - 1) / fl::kSectorBytes;
    for (int s = fl::kBlockFirstSector; s < fl::kBlockFirstSector + sectors; ++s) {
        if (EraseSPISector(s) != 0) {
            DebugPrintf(kFunc, "Erase SPI FLASH sector %d failed :\n", s);
            return false;
        }
    }
    std::vector<uint8_t> scratch;
    const int pages = total / fl::kPageBytes;
    for (int k = 0; k < pages; ++k) {
        const int address = static_cast<int>(fl::kBlockAddress) + k * fl::kPageBytes;
        bool ok = false;
        for (int t = 1; t <= kTries && !ok; ++t) {
            ok = WriteAndVerify(*this, block.data() + int64_t{k} * fl::kPageBytes, fl::kPageBytes,
                                address, &scratch);
            if (!ok)
                DebugPrintf(kFunc, "fail %d try again :%d\n", k, t);
        }
        if (!ok)
            return false;
    }
    const int rest = total % fl::kPageBytes;
    if (rest > 0) {
        // The last page goes out in whole 256-byte units; what follows the block is zeros.
        std::vector<uint8_t> last(static_cast<size_t>(RoundUp(rest, fl::kPageAlign)), 0);
        std::memcpy(last.data(), block.data() + int64_t{pages} * fl::kPageBytes,
                    static_cast<size_t>(rest));
        const int address = static_cast<int>(fl::kBlockAddress) + pages * fl::kPageBytes;
        bool ok = false;
        for (int t = 1; t <= kTries && !ok; ++t) {
            ok = WriteAndVerify(*this, last.data(), static_cast<int>(last.size()), address,
                                &scratch);
            if (!ok)
                DebugPrintf(kFunc, "last fail %d try again :%d\n", pages, t);
        }
        if (!ok)
            return false;
    }
    return true;
}

bool CCameraBase::ReadFromFLAHAndUnCompress(uint8_t* dest, int length, bool table) {
    static const char* const kFunc = "CCameraBase::ReadFromFLAHAndUnCompress";
    if (dest == nullptr || length < 0)
        return false;

    FlashSession job(*this);
    // The first page is read once; every later one gets three tries.
    auto read = [&](uint8_t* at, int len, uint32_t address) {
        if (address == fl::kBlockAddress)
            return ReadSPIFlash(at, len, static_cast<int>(address));
        const uint32_t page = (address - fl::kBlockAddress) / fl::kPageBytes;
        for (int t = 0; t < kTries; ++t) {
            if (ReadSPIFlash(at, len, static_cast<int>(address)))
                return true;
            DebugPrintf(kFunc, "fail %u\n", page);
        }
        return false;
    };
    std::vector<uint8_t> block;
    const fl::GatherResult r = fl::GatherBlock(table, read, &block);
    if (r.fault == fl::ReadFault::Magic) {
        DebugPrintf(kFunc, table ? "Read SPI Flash get a HPC fail \n"
                                 : "Read SPI Flash get a image fail \n");
        return false;
    }
    if (r.fault == fl::ReadFault::Length) {
        DebugPrintf(kFunc, "LoadHPCTable: HPC data length too big\n");
        return false;
    }
    DebugPrintf(kFunc, "LoadHPC: Compressed length: %d :\n", r.total);
    std::vector<uint8_t> decoded;
    if (r.fault != fl::ReadFault::None || !Uncompress(block.data(), r.total, table, &decoded))
        return false;
    const size_t n = std::min(decoded.size(), static_cast<size_t>(length));
    if (n > 0)
        std::memcpy(dest, decoded.data(), n);
    return true;
}
