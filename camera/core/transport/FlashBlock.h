// The block the library keeps in the camera's SPI flash: either a hot-pixel table or one stored
// image, behind an 8-byte header.
//
//   offset 0  4 bytes  magic: "KYRD" hot-pixel table, "KYRG" image
//   offset 4  4 bytes  total length of the block, header included, most significant byte first
//   offset 8  ...      payload
//
// An image payload is the image bytes unchanged. A hot-pixel table payload codes the hot-pixel
// bitmap (one bit per sensor pixel, bit j of byte i = pixel 8i + j, 1 = hot) run by run: the bitmap
// is cut into runs of 256 bytes; every non-zero byte gives a pair (its offset inside the run with
// the two 4-bit halves exchanged, its value); after each run but the last comes the separator pair
// 00 00. Data values are never 0, so 00 00 is always a separator.
//
// These functions only code and decode; they never trust flash contents and never touch memory
// outside the buffers they are given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace kyr::flash {

inline constexpr uint32_t kBlockAddress = 0x40000;  // first byte of the block (sector 4)
inline constexpr int kBlockFirstSector = 4;
inline constexpr int kMaxBlockTotal = 0x30000;  // the block must fit in sectors 4 to 6
inline constexpr int kSectorBytes = 0x10000;
inline constexpr int kPageBytes = 2048;  // one write or read request
inline constexpr int kPageAlign = 256;   // flash addresses go out as address / 256
inline constexpr int kHeaderBytes = 8;
inline constexpr char kMagicTable[4] = {'K', 'Y', 'R', 'D'};
inline constexpr char kMagicImage[4] = {'K', 'Y', 'R', 'G'};

// Codes a block. For a table the whole coding must fit in `length` bytes (the size of the bitmap it
// codes): a table whose coding is longer is refused (false) rather than cut short. An image block
// is `length` + 8 bytes. Refuses a null source, a negative length and an image whose block would
// not fit in the flash block (above kMaxBlockTotal). `block` receives exactly the block bytes.
bool EncodeBlock(const uint8_t* data, int length, bool table, std::vector<uint8_t>* block);

// The total length stored in a block header (bytes 4..7, big-endian, read as signed 32-bit).
int32_t BlockTotal(const uint8_t* header);
bool HasMagic(const uint8_t* header, bool table);

// Where a table pair pointed outside the bitmap (for the log line).
struct DecodeOverflow {
    int base = 0;  // start of the run the pair belongs to
    int hi = 0;    // the pair's first byte, high half
    int lo = 0;    // and low half
};

// Decodes the table pairs of a gathered block into `bitmap` (n bytes, zeroed first). `block` holds
// `blockBytes` bytes of which the first `total` are the block; pairs are read from offset 8 while
// the offset is below total (a missing second byte reads as 0). A pair pointing at or past n fails
// (false, *overflow filled when given) and leaves the bitmap partly written.
bool DecodeTable(const uint8_t* block, size_t blockBytes, int total, uint8_t* bitmap, int n,
                 DecodeOverflow* overflow);

// Size of the zeroed buffer a block of `total` bytes (0..kMaxBlockTotal) is gathered in: whole
// 2048-byte pages, at least one (the header page). Always above `total`, so a pair that starts at
// the last byte of an odd-length block still has a (zero) second byte to read.
int GatherBufferBytes(int total);

// Decodes a gathered block of `total` bytes (block holds at least that many): an image block gives
// its payload, a table block the bitmap of tableBytes bytes (above 0). False for a table whose
// pairs point outside the bitmap (*overflow filled when given) and for bad arguments; `out` is
// cleared then.
bool DecodeBlock(const uint8_t* block, int total, bool table, int tableBytes,
                 std::vector<uint8_t>* out, DecodeOverflow* overflow);

// One flash read of the block: len bytes (whole kPageAlign units, at most kPageBytes) at the
// flash address into dst; false when it failed.
using PageRead = std::function<bool(uint8_t* dst, int len, uint32_t address)>;

enum class ReadFault : uint8_t {
    None,
    Magic,   // no magic of the kind asked for (also: the first page could not be read)
    Length,  // a total outside 0..kMaxBlockTotal
    Read,    // a page after the first could not be read
};

struct GatherResult {
    ReadFault fault = ReadFault::None;
    int32_t total = 0;  // as the header gives it (once the magic was found)
};

// Gathers the block from the flash into *block (GatherBufferBytes(total) bytes, zero beyond what
// was read; only written on success): the first page once (a page that could not be read counts
// as one without the magic), the header checked, the rest of the block page by page, the last
// page in whole kPageAlign units.
GatherResult GatherBlock(bool table, const PageRead& read, std::vector<uint8_t>* block);

// The ID page: the letters "ID" followed by the 8 bytes of the user ID. False when the page
// (bytes long) holds no ID; id (when given) is only written on success.
bool IdOfPage(const uint8_t* page, size_t bytes, uint8_t id[8]);

}  // namespace kyr::flash
