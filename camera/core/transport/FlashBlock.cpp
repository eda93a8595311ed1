/*
 * Packs a byte buffer into a flash block and gets it back. A block is a header, with a magic and a
 * total that counts the header too, followed by either the raw bytes or a table of two-byte pairs
 * for the non-zero bytes only. On the way back, GatherBlock checks the header and reads the pages
 * through the caller's read function, then DecodeBlock takes the gathered bytes and that total.
 * Encoder and decoder must agree on run length, nibble order and separators.
 */
#include "camera/core/transport/FlashBlock.h"

#include <algorithm>
#include <cstring>

namespace kyr::flash {

namespace {

constexpr int kRunBytes = 256;

// Its own inverse, so the encoder and the decoder share it: offset 0x12 is stored as 0x21 and
// comes back as 0x12.
inline uint8_t SwapHalves(uint8_t v) {
    return static_cast<uint8_t>((v << 4) | (v >> 4));
}

void PutTotal(uint8_t* header, int total) {
    const uint32_t t = static_cast<uint32_t>(total);
    header[4] = static_cast<uint8_t>(t >> 24);
    header[5] = static_cast<uint8_t>(t >> 16);
    header[6] = static_cast<uint8_t>(t >> 8);
    header[7] = static_cast<uint8_t>(t);
}

// Number of pairs the table coding of `data` needs, separators included.
size_t CountPairs(const uint8_t* data, int length) {
    size_t pairs = 0;
    for (int i = 0; i < length; ++i)
        pairs += data[i] != 0;
    const int runs = (length + kRunBytes - 1) / kRunBytes;
    if (runs > 1)
        pairs += static_cast<size_t>(runs - 1);  // no separator after the last run
    return pairs;
}

}  // namespace

// On refusal the block is left empty, except when the arguments themselves are invalid, which
// leaves it untouched.
bool EncodeBlock(const uint8_t* data, int length, bool table, std::vector<uint8_t>* block) {
    if (block == nullptr || length < 0 || (data == nullptr && length > 0))
        return false;
    block->clear();
    if (!table) {
        // Compared by subtraction so that adding the header to a huge length cannot overflow.
        if (length > kMaxBlockTotal - kHeaderBytes)
            return false;
        const int total = length + kHeaderBytes;
        block->assign(static_cast<size_t>(total), 0);
        std::memcpy(block->data(), kMagicImage, 4);
        PutTotal(block->data(), total);
        if (length > 0)
            std::memcpy(block->data() + kHeaderBytes, data, static_cast<size_t>(length));
        return true;
    }
    const size_t total = kHeaderBytes + 2 * CountPairs(data, length);
    if (total > static_cast<size_t>(length))
        return false;  // would not fit: refuse, never cut
    block->assign(total, 0);
    uint8_t* out = block->data();
    std::memcpy(out, kMagicTable, 4);
    PutTotal(out, static_cast<int>(total));
    size_t pos = kHeaderBytes;
    for (int run = 0; run * kRunBytes < length; ++run) {
        const int start = run * kRunBytes;
        const int end = start + kRunBytes < length ? start + kRunBytes : length;
        for (int i = start; i < end; ++i) {
            // Zeros are left out because decoding starts from a zeroed buffer. This also keeps the
            // pair 0, 0 free to serve as the separator.
            if (data[i] == 0)
                continue;
            out[pos++] = SwapHalves(static_cast<uint8_t>(i - start));
            out[pos++] = data[i];
        }
        if (end < length) {  // separator after every run but the one holding the last byte
            out[pos++] = 0;
            out[pos++] = 0;
        }
    }
    return true;
}

// A stored total with its top bit set comes out negative, which GatherBlock refuses.
int32_t BlockTotal(const uint8_t* header) {
    const uint32_t t = (uint32_t{header[4]} << 24) | (uint32_t{header[5]} << 16) |
                       (uint32_t{header[6]} << 8) | uint32_t{header[7]};
    return static_cast<int32_t>(t);
}

bool HasMagic(const uint8_t* header, bool table) {
    return std::memcmp(header, table ? kMagicTable : kMagicImage, 4) == 0;
}

bool DecodeTable(const uint8_t* block, size_t blockBytes, int total, uint8_t* bitmap, int n,
                 DecodeOverflow* overflow) {
    if (block == nullptr || bitmap == nullptr || n < 0 || total < 0)
        return false;
    std::memset(bitmap, 0, static_cast<size_t>(n));
    // The smaller bound wins, so a total larger than the buffer cannot cause reads past its end.
    const size_t end =
        static_cast<size_t>(total) < blockBytes ? static_cast<size_t>(total) : blockBytes;
    int64_t base = 0;
    for (size_t off = kHeaderBytes; off < end; off += 2) {
        const uint8_t a = block[off];
        const uint8_t b = off + 1 < blockBytes ? block[off + 1] : 0;
        if (a == 0 && b == 0) {
            base += kRunBytes;
            continue;
        }
        // After one separator, a first byte of 0x21 means position 256 + 0x12 = 274.
        const int64_t position = base + SwapHalves(a);
        // Pairs decoded before this one stay in bitmap; DecodeBlock clears its output in that
        // case.
        if (position >= n) {
            if (overflow != nullptr) {
                overflow->base = static_cast<int>(base);
                overflow->hi = a >> 4;
                overflow->lo = a & 0x0F;
            }
            return false;
        }
        bitmap[position] = b;
    }
    return true;
}

// A total of 0 gives one page and a total of exactly one page gives two, so the first page always
// fits.
int GatherBufferBytes(int total) {
    if (total < 0)
        total = 0;
    const int pages = total / kPageBytes + 1;  // whole pages, always one beyond a full last page
    return pages * kPageBytes;
}

// No buffer size is passed, so block must hold at least total bytes.
bool DecodeBlock(const uint8_t* block, int total, bool table, int tableBytes,
                 std::vector<uint8_t>* out, DecodeOverflow* overflow) {
    if (block == nullptr || out == nullptr || total < 0)
        return false;
    out->clear();
    if (!table) {
        if (total > kHeaderBytes)
            out->assign(block + kHeaderBytes, block + total);
        return true;
    }
    if (tableBytes <= 0)
        return false;
    out->assign(static_cast<size_t>(tableBytes), 0);
    if (!DecodeTable(block, static_cast<size_t>(total), total, out->data(), tableBytes,
                     overflow)) {
        out->clear();
        return false;
    }
    return true;
}

GatherResult GatherBlock(bool table, const PageRead& read, std::vector<uint8_t>* block) {
    GatherResult r;
    std::vector<uint8_t> first(kPageBytes, 0);
    // A failed first read gets no Read fault of its own; the zeroed page goes on to the magic
    // check.
    if (!read(first.data(), kPageBytes, kBlockAddress))
        std::fill(first.begin(), first.end(), 0);
    if (!HasMagic(first.data(), table)) {
        r.fault = ReadFault::Magic;
        return r;
    }
    r.total = BlockTotal(first.data());
    if (r.total < 0 || r.total > kMaxBlockTotal) {
        r.fault = ReadFault::Length;
        return r;
    }
    std::vector<uint8_t> gathered(static_cast<size_t>(GatherBufferBytes(r.total)), 0);
    std::memcpy(gathered.data(), first.data(), kPageBytes);
    auto page = [&](int k, int len) {
        return read(gathered.data() + static_cast<size_t>(k) * kPageBytes, len,
                    kBlockAddress + static_cast<uint32_t>(k) * kPageBytes);
    };
    const int pages = r.total / kPageBytes;
    for (int k = 1; k < pages; ++k) {
        if (!page(k, kPageBytes)) {
            r.fault = ReadFault::Read;
            return r;
        }
    }
    const int rest = r.total % kPageBytes;
    // The length is rounded up to the read alignment. When the total is below one page, pages is 0
    // and this reads the start of the first page again.
    if (rest > 0 && !page(pages, (rest + kPageAlign - 1) / kPageAlign * kPageAlign)) {
        r.fault = ReadFault::Read;
        return r;
    }
    // The caller's block changes only on success. It holds whole pages, so its size exceeds
    // r.total, which marks where the data ends.
    block->swap(gathered);
    return r;
}

// Needs 10 bytes: the two-letter mark and 8 of id. A null id just tests for the mark.
bool IdOfPage(const uint8_t* page, size_t bytes, uint8_t id[8]) {
    if (page == nullptr || bytes < 10 || page[0] != 'I' || page[1] != 'D')
        return false;
    if (id != nullptr)
        std::memcpy(id, page + 2, 8);
    return true;
}

}  // namespace kyr::flash
