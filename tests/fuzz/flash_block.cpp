// The flash block: the camera's read of a block from flash contents of any bytes (gathered page
// by page, then decoded as a hot-pixel table or an image), and the coding of any bitmap or image
// read back through the same road.
#include <algorithm>
#include <cstring>
#include <vector>

#include "camera/core/transport/FlashBlock.h"
#include "fuzz_target.h"

namespace fl = kyr::flash;

namespace {

// The flash from the block's first byte: `image` bytes, then erased (0xFF). Pages whose bit is
// set in failPages (page number modulo 32) fail to read.
struct Flash {
    const uint8_t* image;
    size_t bytes;
    uint32_t failPages;

    bool Read(uint8_t* dst, int len, uint32_t address) const {
        // The road reads whole page-align units of at most a page, inside sectors 4 to 6.
        FUZZ_CHECK(len > 0 && len <= fl::kPageBytes && len % fl::kPageAlign == 0);
        FUZZ_CHECK(address >= fl::kBlockAddress && address % fl::kPageAlign == 0);
        const size_t off = address - fl::kBlockAddress;
        FUZZ_CHECK(off + static_cast<size_t>(len) <= static_cast<size_t>(fl::kMaxBlockTotal));
        if ((failPages >> ((off / fl::kPageBytes) % 32)) & 1)
            return false;
        for (int i = 0; i < len; ++i)
            dst[i] = off + i < bytes ? image[off + i] : 0xFF;
        return true;
    }
};

// The camera's road: gather, then decode; the decoded bytes, or false.
bool ReadBack(const Flash& flash, bool table, int tableBytes, std::vector<uint8_t>* out) {
    std::vector<uint8_t> block;
    const fl::GatherResult g = fl::GatherBlock(
        table,
        [&](uint8_t* dst, int len, uint32_t address) { return flash.Read(dst, len, address); },
        &block);
    if (g.fault != fl::ReadFault::None) {
        FUZZ_CHECK(block.empty());
        return false;
    }
    FUZZ_CHECK(g.total >= 0 && g.total <= fl::kMaxBlockTotal);
    FUZZ_CHECK(block.size() == static_cast<size_t>(fl::GatherBufferBytes(g.total)));
    fl::DecodeOverflow of;
    if (!fl::DecodeBlock(block.data(), g.total, table, tableBytes, out, &of)) {
        FUZZ_CHECK(out->empty());
        return false;
    }
    if (table)
        FUZZ_CHECK(out->size() == static_cast<size_t>(tableBytes));
    else
        FUZZ_CHECK(out->size() == static_cast<size_t>(std::max(0, g.total - fl::kHeaderBytes)));
    return true;
}

}  // namespace

KYR_FUZZ_TARGET(flash_block) {
    kyrfuzz::Input in(data, size);
    const uint8_t mode = in.Byte();
    const bool table = (mode & 1) != 0;
    const int tableBytes = in.U16() % 8193;  // 0: a camera with no sensor size
    const uint32_t failPages = (mode & 4) != 0 ? in.U32() : 0;
    size_t n = 0;
    const uint8_t* rest = in.Take(in.Left(), &n);
    std::vector<uint8_t> out;

    if ((mode & 2) == 0) {
        // Flash contents of any bytes.
        ReadBack(Flash{rest, n, failPages}, table, tableBytes, &out);
        return 0;
    }
    // Any bitmap or image, coded, written as the camera writes it (what follows the block is
    // zeros up to the end of its last 256-byte unit), and read back.
    std::vector<uint8_t> block;
    if (!fl::EncodeBlock(rest, static_cast<int>(n), table, &block)) {
        FUZZ_CHECK(block.empty());
        return 0;
    }
    FUZZ_CHECK(block.size() >= static_cast<size_t>(fl::kHeaderBytes));
    FUZZ_CHECK(fl::HasMagic(block.data(), table));
    FUZZ_CHECK(fl::BlockTotal(block.data()) == static_cast<int32_t>(block.size()));
    if (block.size() > static_cast<size_t>(fl::kMaxBlockTotal))
        return 0;  // refused by the writer
    block.resize((block.size() + fl::kPageAlign - 1) / fl::kPageAlign * fl::kPageAlign, 0);
    const int bitmapBytes = table ? static_cast<int>(n) : tableBytes;
    if (table && bitmapBytes == 0)
        return 0;
    const bool ok = ReadBack(Flash{block.data(), block.size(), failPages}, table, bitmapBytes, &out);
    if (failPages == 0) {
        FUZZ_CHECK(ok);
        FUZZ_CHECK(out.size() == n && (n == 0 || std::memcmp(out.data(), rest, n) == 0));
    }
    return 0;
}
