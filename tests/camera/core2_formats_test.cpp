// Outside formats of the camera core: the dark-frame BMP reader, the flash-block coding and the
// C2 boot images with the firmware the library carries.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "camera/core/transport/C2Image.h"
#include "camera/core/pixels/DarkBmp.h"
#include "camera/core/transport/FirmwareImages.h"
#include "camera/core/transport/FlashBlock.h"
#include "core2_formats.h"
#include "platform/identity/products.h"

namespace {

using core2test::BmpPixel;
using core2test::BmpSpec;
using core2test::MakeBmp;
using core2test::TempFile;

// ---- dark-frame BMP ---------------------------------------------------------------------------

struct BmpCase {
    const char* name;
    BmpSpec spec;
    size_t cut;  // bytes removed from the end of the file (0: none)
    kyr::bmp::Fault fault;
};

TEST(DarkBmpReader, TableOfFiles) {
    constexpr int W = 6, H = 5;  // width 6 needs 2 bytes of row padding
    // The stride for 6 pixels is 8 bytes, so the pixel data takes 40 bytes. The last case cuts 20
    // of them, which leaves two and a half rows.
    const size_t fullRows = 8 * H;
    // Each refusal changes one property of a good file. The pair of cuts by 2 and 3 bytes marks
    // the border: the last stored row ends in 2 padding bytes that may be missing, but a third
    // byte would be a pixel. Headers end at 14 + 40 = 54, so a data offset of 54 (no palette) is
    // accepted and 50 is not.
    const BmpCase cases[] = {
        {"bottom-up", {W, H}, 0, kyr::bmp::Fault::None},
        {"top-down", {W, -H}, 0, kyr::bmp::Fault::None},
        {"no padding after last row", {W, H}, 2, kyr::bmp::Fault::None},
        {"pixels right after headers", {W, H, 8, 0, 40, 54}, 0, kyr::bmp::Fault::None},
        {"larger info header", {W, H, 8, 0, 124}, 0, kyr::bmp::Fault::None},
        {"one pixel narrower", {W - 1, H}, 0, kyr::bmp::Fault::Width},
        {"one row short", {W, H - 1}, 0, kyr::bmp::Fault::Height},
        {"top-down one row long", {W, -(H + 1)}, 0, kyr::bmp::Fault::Height},
        {"24 bits per pixel", {W, H, 24}, 0, kyr::bmp::Fault::BitCount},
        {"run-length compressed", {W, H, 8, 1}, 0, kyr::bmp::Fault::Layout},
        {"info header too small", {W, H, 8, 0, 12}, 0, kyr::bmp::Fault::Layout},
        {"pixels inside the headers", {W, H, 8, 0, 40, 50}, 0, kyr::bmp::Fault::Layout},
        {"not BM", {W, H, 8, 0, 40, -1, false}, 0, kyr::bmp::Fault::NotBmp},
        {"pixel data truncated", {W, H}, 3, kyr::bmp::Fault::DataShort},
        {"half the rows", {W, H}, fullRows / 2, kyr::bmp::Fault::DataShort},
    };
    for (const BmpCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> file = MakeBmp(c.spec);
        file.resize(file.size() - c.cut);
        auto f = TempFile(file);
        // The single 0xEE is a marker. A refused file must leave it alone, while a good file must
        // replace it with exactly 30 pixels.
        std::vector<uint8_t> px = {0xEE};
        const kyr::bmp::ReadResult r = kyr::bmp::ReadDarkFrame(f.get(), W, H, &px);
        EXPECT_EQ(r.fault, c.fault);
        if (c.fault != kyr::bmp::Fault::None) {
            EXPECT_EQ(px, std::vector<uint8_t>{0xEE}) << "output written on a refusal";
            continue;
        }
        ASSERT_EQ(px.size(), size_t{W * H});
        // Rows are expected top first for both orientations, so the reader has to turn a bottom-up
        // file over and drop the row padding.
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                ASSERT_EQ(px[y * W + x], BmpPixel(x, y)) << x << "," << y;
    }
}

TEST(DarkBmpReader, ShortHeadersAreRefused) {
    const std::vector<uint8_t> file = MakeBmp({8, 4});
    // The file header has 14 bytes and the info header 40. Lengths 0 and 13 end inside the first,
    // 14 and 53 inside the second; 53 is one byte short of both being whole.
    for (size_t keep : {size_t{0}, size_t{13}, size_t{14}, size_t{53}}) {
        auto f = TempFile(std::vector<uint8_t>(file.begin(), file.begin() + keep));
        std::vector<uint8_t> px;
        const auto r = kyr::bmp::ReadDarkFrame(f.get(), 8, 4, &px);
        EXPECT_EQ(r.fault, keep < 14 ? kyr::bmp::Fault::HeaderShort : kyr::bmp::Fault::InfoShort)
            << keep;
        EXPECT_TRUE(px.empty());
    }
}

TEST(DarkBmpReader, ReportsStoredWidthAndRefusesExtremeHeights) {
    // Widths 7 and 8 share a stride of 8, so the file size can't tell them apart; only the width
    // in the header does. The stored width is reported although the file is refused.
    auto f = TempFile(MakeBmp({7, 4}));
    std::vector<uint8_t> px;
    EXPECT_EQ(kyr::bmp::ReadDarkFrame(f.get(), 8, 4, &px).fileWidth, 7);
    // INT32_MIN has no positive counterpart in 32 bits, so a reader that simply negates a top-down
    // height would overflow. INT32_MAX would ask for an enormous number of rows.
    for (int32_t h : {INT32_MIN, INT32_MAX, 0}) {
        // The file is built with no rows and its height is patched afterwards, little-endian at
        // byte 22. Giving these heights to MakeBmp would make it negate INT32_MIN or allocate
        // gigabytes.
        BmpSpec s{8, 0};
        std::vector<uint8_t> file = MakeBmp(s);
        for (int i = 0; i < 4; ++i)
            file[22 + i] = static_cast<uint8_t>(uint32_t(h) >> (8 * i));
        auto g = TempFile(file);
        EXPECT_EQ(kyr::bmp::ReadDarkFrame(g.get(), 8, 4, &px).fault, kyr::bmp::Fault::Height) << h;
    }
}

// ---- flash block coding -----------------------------------------------------------------------

TEST(FlashBlockCoding, KnownTables) {
    // 512 bytes make two runs of 256. Position 0x112 is offset 0x12 in run 1, so the code is one
    // separator (0, 0) and then a pair: the offset with its hex digits swapped, 0x21, and the
    // value 0x01. With the 8 header bytes the total is 12, stored big-endian.
    std::vector<uint8_t> bitmap(512, 0), block;
    bitmap[0x112] = 0x01;
    ASSERT_TRUE(kyr::flash::EncodeBlock(bitmap.data(), 512, true, &block));
    EXPECT_EQ(block, (std::vector<uint8_t>{'K', 'Y', 'R', 'D', 0, 0, 0, 12, 0, 0, 0x21, 0x01}));

    // A table without hot pixels still gets its separator between the two runs, so the total is 8
    // + 2 = 10.
    std::fill(bitmap.begin(), bitmap.end(), 0);
    ASSERT_TRUE(kyr::flash::EncodeBlock(bitmap.data(), 512, true, &block));
    EXPECT_EQ(block, (std::vector<uint8_t>{'K', 'Y', 'R', 'D', 0, 0, 0, 10, 0, 0}));

    // Images are stored as they are behind the header, with G in place of D as the fourth letter:
    // 8 + 3 = 11 bytes.
    const uint8_t img[3] = {9, 8, 7};
    ASSERT_TRUE(kyr::flash::EncodeBlock(img, 3, false, &block));
    EXPECT_EQ(block, (std::vector<uint8_t>{'K', 'Y', 'R', 'G', 0, 0, 0, 11, 9, 8, 7}));
    EXPECT_EQ(kyr::flash::BlockTotal(block.data()), 11);
}

TEST(FlashBlockCoding, TablesRoundTrip) {
    std::mt19937 rng(7);
    // The sizes lie on both sides of a run's end (255, 256, 257), and 70000 needs more than 16
    // bits for its positions.
    for (int n : {1, 255, 256, 257, 1000, 4096, 70000}) {
        for (int density : {0, 1, 20}) {
            std::vector<uint8_t> bitmap(static_cast<size_t>(n), 0), block;
            // The lowest bit is set so that a chosen byte is never zero, since zero bytes get no
            // pair.
            for (auto& b : bitmap)
                if (static_cast<int>(rng() % 100) < density)
                    b = static_cast<uint8_t>(rng() | 1);
            // One separator stands between neighbouring runs and one pair for each nonzero byte.
            // For 257 bytes that is (257 + 255) / 256 - 1 = 1 separator, for 256 bytes none.
            size_t pairs = static_cast<size_t>((n + 255) / 256 - 1);
            for (uint8_t b : bitmap)
                pairs += b != 0;
            // A table may not code longer than the bitmap itself. One byte never fits because the
            // header alone takes 8; 255 bytes fit with up to 123 nonzero ones.
            const bool fits = 8 + 2 * pairs <= static_cast<size_t>(n);
            ASSERT_EQ(kyr::flash::EncodeBlock(bitmap.data(), n, true, &block), fits) << n;
            if (!fits)
                continue;
            EXPECT_EQ(block.size(), 8 + 2 * pairs);
            // The 0xCC filling shows that the decoder also zeroes the positions that no pair
            // names.
            std::vector<uint8_t> back(static_cast<size_t>(n), 0xCC);
            ASSERT_TRUE(kyr::flash::DecodeTable(block.data(), block.size(),
                                                kyr::flash::BlockTotal(block.data()), back.data(),
                                                n, nullptr));
            EXPECT_EQ(back, bitmap) << n << " " << density;
        }
    }
}

TEST(FlashBlockCoding, RefusesWhatDoesNotFit) {
    // A dense table codes longer than itself: refused, never cut short.
    std::vector<uint8_t> dense(4096, 0xFF), block = {1, 2, 3};
    // 4096 nonzero bytes and 15 separators would need 8 + 2 * 4111 = 8230 bytes. The old content
    // of the output is cleared on refusal, so a caller can't take it for a block.
    EXPECT_FALSE(kyr::flash::EncodeBlock(dense.data(), 4096, true, &block));
    EXPECT_TRUE(block.empty());
    // Images: the block must fit sectors 4 to 6 (0x30000 bytes with the header).
    std::vector<uint8_t> img(200000, 1);
    EXPECT_FALSE(kyr::flash::EncodeBlock(img.data(), 200000, false, &block));
    // 196600 image bytes and the header fill the 196608 bytes exactly; one byte more is refused.
    EXPECT_TRUE(kyr::flash::EncodeBlock(img.data(), 0x30000 - 8, false, &block));
    EXPECT_FALSE(kyr::flash::EncodeBlock(img.data(), 0x30000 - 7, false, &block));
    EXPECT_FALSE(kyr::flash::EncodeBlock(img.data(), -1, false, &block));
    EXPECT_FALSE(kyr::flash::EncodeBlock(nullptr, 4, false, &block));
}

TEST(FlashBlockCoding, DecoderStopsAtPairsPointingPastTheBitmap) {
    // Run 1 (after one separator), offset 0x12: position 0x112 of a 0x100-byte bitmap.
    const uint8_t block[] = {'K', 'Y', 'R', 'D', 0, 0, 0, 12, 0, 0, 0x21, 0x01};
    std::vector<uint8_t> bitmap(0x100);
    kyr::flash::DecodeOverflow of;
    EXPECT_FALSE(kyr::flash::DecodeTable(block, sizeof block, 12, bitmap.data(), 0x100, &of));
    // The overflow report gives the start of the run and the two hex digits of the stored byte
    // 0x21, upper one first. The position is base + lo * 16 + hi = 256 + 16 + 2 = 274, past the
    // 256 bytes.
    EXPECT_EQ(of.base, 256);
    EXPECT_EQ(of.hi, 2);
    EXPECT_EQ(of.lo, 1);
    // A total past the bytes given is bounded by them; a pair cut by the end of the bytes reads
    // a zero second byte.
    std::vector<uint8_t> big(0x200);
    EXPECT_TRUE(kyr::flash::DecodeTable(block, sizeof block, 0x7FFFFFFF, big.data(), 0x200, &of));
    EXPECT_EQ(big[0x112], 1);
    // The marker makes sure that the zero checked below comes from the second decoding and is not
    // left from before.
    big[0x112] = 0xEE;
    EXPECT_TRUE(kyr::flash::DecodeTable(block, 11, 11, big.data(), 0x200, &of));
    EXPECT_EQ(big[0x112], 0);
}

// ---- C2 images --------------------------------------------------------------------------------

std::vector<uint8_t> C2(std::initializer_list<std::vector<uint8_t>> records, bool final = true) {
    // The header takes 8 bytes, and the first record follows at once.
    std::vector<uint8_t> img = {0xC2, 0x7E, 0x3C, 0x01, 0x71, 0, 0, 0x04};
    for (const auto& r : records)
        img.insert(img.end(), r.begin(), r.end());
    // The final record has the length word 0x8001: the top bit marks it as last, the rest says one
    // data byte. Its address is 0xE600 and its byte 0. Leaving it out gives an image without an
    // end.
    if (final)
        img.insert(img.end(), {0x80, 0x01, 0xE6, 0x00, 0x00});
    return img;
}

std::vector<uint8_t> Rec(uint16_t len, uint16_t addr, size_t dataBytes) {
    // Length and address are big-endian. The stated length is separate from the number of data
    // bytes added, so that a record can claim more than it carries.
    std::vector<uint8_t> r = {uint8_t(len >> 8), uint8_t(len), uint8_t(addr >> 8), uint8_t(addr)};
    r.resize(4 + dataBytes, 0x5A);
    return r;
}

TEST(C2ImageWalk, TableOfImages) {
    struct Case {
        const char* name;
        std::vector<uint8_t> image;
        kyr::c2::Fault fault;
        size_t records;
    };
    // Without its last byte the final record keeps a whole header but loses its data, so the
    // result is RecordData; with no final record at all it is RecordHeader.
    std::vector<uint8_t> cutFinal = C2({Rec(4, 0, 4)});
    cutFinal.pop_back();
    // Accepted lengths are 1 to 1023, and a record may not run past 0x10000: 0xFC00 + 1023 =
    // 0xFFFF passes, 0xFFF8 + 16 = 0x10008 does not. The final record is not counted among the
    // results.
    const Case cases[] = {
        {"two records", C2({Rec(4, 0x10, 4), Rec(1023, 0xFC00, 1023)}), kyr::c2::Fault::None, 2},
        {"no records", C2({}), kyr::c2::Fault::None, 0},
        {"not C2",
         [] {
             auto v = C2({});
             v[0] = 0xC0;
             return v;
         }(),
         kyr::c2::Fault::NotC2, 0},
        {"too short", {0xC2, 0, 0}, kyr::c2::Fault::TooShort, 0},
        {"record of 1024", C2({Rec(1024, 0, 1024)}), kyr::c2::Fault::RecordLength, 0},
        {"empty record", C2({Rec(0, 0, 0)}), kyr::c2::Fault::RecordLength, 0},
        {"last-record bit elsewhere", C2({Rec(0x8004, 0, 4)}), kyr::c2::Fault::RecordLength, 0},
        {"data past the end", C2({Rec(100, 0, 10)}, false), kyr::c2::Fault::RecordData, 0},
        {"past 64 KiB", C2({Rec(16, 0xFFF8, 16)}), kyr::c2::Fault::AddressRange, 0},
        {"no final record", C2({Rec(4, 0, 4)}, false), kyr::c2::Fault::RecordHeader, 0},
        {"final record cut", cutFinal, kyr::c2::Fault::RecordData, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<kyr::c2::Record> recs;
        EXPECT_EQ(kyr::c2::Walk(c.image.data(), c.image.size(), &recs), c.fault);
        // After a fault the list is empty even when good records came before it, as in the case
        // without a final record.
        EXPECT_EQ(recs.size(), c.records);
    }
}

TEST(FirmwareImages, CarriedImagesAreWellFormedAndIdentifyThemselves) {
    struct Img {
        std::span<const uint8_t> image;
        size_t size;
        const char* cls;
        uint8_t version;
    };
    const Img imgs[] = {
        {kyr::fw::kFirmwareLurpUlb, 4238, "CCameraSLurpUlb", kyr::fw::kVersionLurp},
        {kyr::fw::kFirmwareLurpVyr, 4265, "CCameraSLurpVyr", kyr::fw::kVersionLurp},
        {kyr::fw::kFirmwareGorbVyr, 4346, "CCameraSGorbVyr", kyr::fw::kVersionGorb},
        {kyr::fw::kFirmwareNispUlb, 4299, "CCameraSNispUlb", kyr::fw::kVersionNisp},
    };
    for (const Img& m : imgs) {
        SCOPED_TRACE(m.cls);
        ASSERT_EQ(m.image.size(), m.size);
        std::vector<kyr::c2::Record> recs;
        ASSERT_EQ(kyr::c2::Walk(m.image.data(), m.image.size(), &recs), kyr::c2::Fault::None);
        ASSERT_EQ(recs.size(), 5u);
        // The four full records join without gaps at 0, 1023, 2046 and 3069, so the fifth must
        // start at 4092.
        for (int r = 0; r < 4; ++r) {
            EXPECT_EQ(recs[r].address, 1023 * r);
            EXPECT_EQ(recs[r].length, 1023);
        }
        EXPECT_EQ(recs[4].address, 4092);
        EXPECT_EQ(m.image[7], 0x04);
        EXPECT_EQ(kyr::c2::VendorId(m.image.data()), plat::identity::kVendorId);
        // The product id stays 0 if no camera in the table has this class name.
        uint16_t pid = 0;
        for (const auto& p : plat::identity::kCameras)
            if (std::string(p.className) == m.cls)
                pid = p.pid;
        EXPECT_EQ(kyr::c2::ProductId(m.image.data()), pid);
        // The first record loads at address 0, so a load address inside it is also an offset into
        // its data. The version byte follows the five letters.
        const uint8_t* id = recs[0].data + kyr::fw::kIdBlockAddress;
        EXPECT_EQ(std::memcmp(id, "KYRFW", 5), 0);
        EXPECT_EQ(id[5], m.version);
    }
    // The first loader piece is 2048 (0x800) bytes long and the second is loaded at 0x800, so the
    // two join when the first starts at 0.
    EXPECT_EQ(kyr::fw::kLoader[0].code.size(), 2048u);
    EXPECT_EQ(kyr::fw::kLoader[1].code.size(), 1427u);
    EXPECT_EQ(kyr::fw::kLoader[1].address, 0x800);
    EXPECT_EQ(std::memcmp(kyr::fw::kLoader[0].code.data() + kyr::fw::kIdBlockAddress, "KYRLDR", 6),
              0);
}

}  // namespace
