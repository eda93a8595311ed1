// The flash block over the emulated camera (NOR flash): images and hot-pixel tables written,
// verified and read back, faults of the flash, refusals, and whatever the flash may hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "camera/core/Logger.h"
#include "core2_model.h"
#include "support/emu_fixture.h"
#include "support/fixtures.h"

namespace {

using core2test::BodyModel;
using core2test::PatternFrame;
using plat::usb::Direction;

constexpr uint32_t kBlock = 0x40000;

class FlashStore : public ::testing::Test {
protected:
    void SetUp() override {
        g_bDebugPrint.store(true);
        cam = bus->PlugCamera("CCameraSRuvoVyr");
        ASSERT_TRUE(cam.Valid());
        model = std::make_unique<BodyModel>("CCameraSRuvoVyr", 256, 128);
        ASSERT_TRUE(model->OpenCamera(1));
        cam.ClearRequests();
        log.Clear();
    }
    void TearDown() override {
        model->CloseCamera();
        model.reset();
    }
    // Flash requests (mode, write, read, erase) in order.
    std::vector<emu::LoggedRequest> FlashRequests() const {
        std::vector<emu::LoggedRequest> out;
        for (auto& r : cam.Requests())
            if (r.request == 0xBE || r.request == 0xC2 || r.request == 0xC3 || r.request == 0xC4)
                out.push_back(r);
        return out;
    }
    void PutBlock(const std::vector<uint8_t>& bytes) { cam.PokeFlash(kBlock, bytes); }

    kyrtest::TempSettingsDir settings;
    kyrtest::ScopedTimeScale scale{20.0};
    kyrtest::EmuBus bus;
    kyrtest::LogCapture log;
    emu::Camera cam;
    std::unique_ptr<BodyModel> model;
};

TEST_F(FlashStore, ImagesRoundTripWhateverTheirLength) {
    for (int length : {0, 1, 2040, 4088, 5000, 70000, 0x30000 - 8}) {
        SCOPED_TRACE(length);
        // (at least one byte, so that an empty image still has a buffer)
        const auto image =
            PatternFrame(static_cast<size_t>(std::max(length, 1)), static_cast<uint32_t>(length));
        cam.ClearRequests();
        ASSERT_TRUE(model->CompressAndWriteIntoFLASH(image.data(), length, false));
        const auto reqs = FlashRequests();
        ASSERT_GE(reqs.size(), 2u);
        EXPECT_EQ(reqs.front().request, 0xBE);
        EXPECT_EQ(reqs.front().value, 0);
        EXPECT_EQ(reqs.back().request, 0xBE);
        EXPECT_EQ(reqs.back().value, 1);
        int writes = 0, erases = 0;
        for (auto& r : reqs) {
            writes += r.request == 0xC2;
            erases += r.request == 0xC4 && r.dir == Direction::Out;
        }
        const int total = length + 8;
        EXPECT_EQ(writes, (total + 2047) / 2048) << "one write per page, no retries";
        EXPECT_EQ(erases, (total + 0xFFFF) / 0x10000);

        std::vector<uint8_t> back(static_cast<size_t>(length) + 16, 0xEE);
        ASSERT_TRUE(model->ReadFromFLAHAndUnCompress(back.data(), length + 16, false));
        EXPECT_TRUE(std::equal(image.begin(), image.begin() + length, back.begin()));
        EXPECT_EQ(back[static_cast<size_t>(length)], 0xEE) << "only the stored bytes are copied";
    }
    // A shorter read gets the first bytes.
    const auto image = PatternFrame(5000, 5);
    ASSERT_TRUE(model->CompressAndWriteIntoFLASH(image.data(), 5000, false));
    std::vector<uint8_t> head(100);
    ASSERT_TRUE(model->ReadFromFLAHAndUnCompress(head.data(), 100, false));
    EXPECT_EQ(0, std::memcmp(head.data(), image.data(), 100));
}

TEST_F(FlashStore, LastPageIsPaddedWithZeros) {
    const auto image = PatternFrame(100, 3);
    ASSERT_TRUE(model->CompressAndWriteIntoFLASH(image.data(), 100, false));
    const auto flash = cam.ReadFlash(kBlock, 512);
    for (size_t i = 108; i < 256; ++i)
        ASSERT_EQ(flash[i], 0) << i;
    for (size_t i = 256; i < 512; ++i)
        ASSERT_EQ(flash[i], 0xFF) << "erased, not written: " << i;
}

TEST_F(FlashStore, HotPixelTableRoundTripsAndLoads) {
    const int n = 256 * 128 / 8;
    std::vector<uint8_t> bitmap(n, 0);
    std::mt19937 rng(3);
    int hot = 0;
    for (int k = 0; k < 300; ++k) {
        const int i = static_cast<int>(rng() % static_cast<unsigned>(n));
        const uint8_t bit = static_cast<uint8_t>(1u << (rng() % 8));
        hot += (bitmap[i] & bit) == 0;
        bitmap[i] |= bit;
    }
    // The hot-pixel maps (a byte per sensor pixel) exist only once a table is loaded into them.
    EXPECT_FALSE(model->SetHPCStates(true));
    EXPECT_EQ(model->pHPCMap, nullptr);
    EXPECT_EQ(model->pHPCMapROI, nullptr);
    ASSERT_TRUE(model->CompressAndWriteIntoFLASH(bitmap.data(), n, true));
    std::vector<uint8_t> back(n);
    ASSERT_TRUE(model->ReadFromFLAHAndUnCompress(back.data(), n, true));
    EXPECT_EQ(back, bitmap);

    ASSERT_TRUE(model->SetHPCStates(true));
    EXPECT_TRUE(model->bHPC.load());
    EXPECT_TRUE(log.Contains("Load HPC table success\n"));
    for (int p = 0; p < n * 8; ++p)
        ASSERT_EQ(model->pHPCMap[p], (bitmap[p / 8] >> (p % 8)) & 1) << p;
    EXPECT_EQ(model->iHPCNum, hot);

    // An image in the block is no table.
    const auto image = PatternFrame(64);
    ASSERT_TRUE(model->CompressAndWriteIntoFLASH(image.data(), 64, false));
    EXPECT_FALSE(model->SetHPCStates(true));
    EXPECT_FALSE(model->bHPC.load());
    EXPECT_TRUE(log.Contains("Read SPI Flash get a HPC fail \n"));
    EXPECT_TRUE(log.Contains("Load HPC table error\n"));
}

TEST_F(FlashStore, VerifyFaultsAreRetriedThreeTimes) {
    struct Case {
        int length;
        int faults;
        bool ok;
        const char* message;
    };
    const Case cases[] = {
        {5000, 1, true, "fail 0 try again :1\n"},
        {5000, 3, false, "fail 0 try again :3\n"},
        {100, 2, true, "last fail 0 try again :2\n"},
        {100, 3, false, "last fail 0 try again :3\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.length << " bytes, " << c.faults << " faults");
        const auto image = PatternFrame(static_cast<size_t>(c.length), 11);
        log.Clear();
        cam.ClearRequests();
        cam.FailFlashWrites(c.faults);
        EXPECT_EQ(model->CompressAndWriteIntoFLASH(image.data(), c.length, false), c.ok);
        EXPECT_TRUE(log.Contains(c.message)) << log.Text();
        EXPECT_EQ(FlashRequests().back().value, 1) << "flash mode 1 at the end";
        cam.ClearFaults();
        if (c.ok) {
            std::vector<uint8_t> back(static_cast<size_t>(c.length));
            EXPECT_TRUE(model->ReadFromFLAHAndUnCompress(back.data(), c.length, false));
            EXPECT_EQ(back, image);
        }
    }
}

TEST_F(FlashStore, RefusalsWriteNothing) {
    std::vector<uint8_t> big(200000, 1), dense(4096, 0xFF);
    // A block too long for its place (an image of 200000 bytes; a table whose coding is longer
    // than the bitmap) is refused, but like every flash job it still switches the flash mode.
    for (bool table : {false, true}) {
        cam.ClearRequests();
        EXPECT_FALSE(model->CompressAndWriteIntoFLASH(table ? dense.data() : big.data(),
                                                      table ? 4096 : 200000, table));
        const auto reqs = FlashRequests();
        ASSERT_EQ(reqs.size(), 2u) << table;
        EXPECT_EQ(reqs[0].request, 0xBE);
        EXPECT_EQ(reqs[0].value, 0);
        EXPECT_EQ(reqs[1].request, 0xBE);
        EXPECT_EQ(reqs[1].value, 1);
    }
    EXPECT_TRUE(log.Contains("SaveHPC: Compressed length too big\n"));
    // Bad arguments reach no flash request at all.
    cam.ClearRequests();
    EXPECT_FALSE(model->CompressAndWriteIntoFLASH(big.data(), -1, false));
    EXPECT_FALSE(model->CompressAndWriteIntoFLASH(nullptr, 10, false));
    EXPECT_FALSE(model->ReadFromFLAHAndUnCompress(big.data(), -1, false));
    EXPECT_FALSE(model->ReadFromFLAHAndUnCompress(nullptr, 10, false));
    EXPECT_TRUE(FlashRequests().empty());
}

TEST_F(FlashStore, FailedEraseEndsTheJob) {
    const auto image = PatternFrame(100);
    cam.RefuseControl(1, 0xC4);
    EXPECT_FALSE(model->CompressAndWriteIntoFLASH(image.data(), 100, false));
    EXPECT_TRUE(log.Contains("Erase SPI FLASH sector 4 failed :\n"));
    const auto reqs = FlashRequests();
    EXPECT_EQ(reqs.back().request, 0xBE);
    EXPECT_EQ(reqs.back().value, 1);
    for (auto& r : reqs)
        EXPECT_NE(r.request, 0xC2) << "nothing written after a failed erase";
}

TEST_F(FlashStore, BadBlocksAreRefused) {
    // The bitmap of the 256 x 128 sensor is 4096 bytes: 16 separators and then offset 0x12 of
    // run 16 point past it.
    std::vector<uint8_t> pastBitmap = {'K', 'Y', 'R', 'D', 0, 0, 0, 0};
    for (int s = 0; s < 16; ++s)
        pastBitmap.insert(pastBitmap.end(), {0, 0});
    pastBitmap.insert(pastBitmap.end(), {0x21, 0x01});
    pastBitmap[7] = static_cast<uint8_t>(pastBitmap.size());
    struct Case {
        const char* name;
        std::vector<uint8_t> block;
        bool table;
        const char* message;
    };
    const Case cases[] = {
        {"image wanted, table found",
         {'K', 'Y', 'R', 'D', 0, 0, 0, 10, 0, 0},
         false,
         "Read SPI Flash get a image fail \n"},
        {"erased flash", {0xFF, 0xFF, 0xFF, 0xFF}, true, "Read SPI Flash get a HPC fail \n"},
        {"total too long",
         {'K', 'Y', 'R', 'G', 0, 3, 0, 1},
         false,
         "LoadHPCTable: HPC data length too big\n"},
        {"negative total",
         {'K', 'Y', 'R', 'D', 0x80, 0, 0, 0},
         true,
         "LoadHPCTable: HPC data length too big\n"},
        {"pair past the bitmap", pastBitmap, true, "Uncompress over flow,block4096,x2,y1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> page(2048, 0xFF);
        std::copy(c.block.begin(), c.block.end(), page.begin());
        PutBlock(page);
        log.Clear();
        std::vector<uint8_t> dest(4096, 0xEE);
        EXPECT_FALSE(model->ReadFromFLAHAndUnCompress(dest.data(), 4096, c.table));
        EXPECT_TRUE(log.Contains(c.message)) << log.Text();
        EXPECT_EQ(dest, std::vector<uint8_t>(4096, 0xEE));
    }
}

// Random block contents behind valid and invalid headers; every destination is a heap buffer of
// exactly the length asked for, so AddressSanitizer sees any stray write.
TEST_F(FlashStore, WhateverTheFlashHoldsReadsStayInBounds) {
    std::mt19937 rng(2024);
    g_bDebugPrint.store(false);  // keep the run quiet
    for (int i = 0; i < 150; ++i) {
        const bool table = rng() % 2;
        const int total =
            (rng() % 5 == 0) ? static_cast<int>(rng()) : static_cast<int>(rng() % 9000);
        std::vector<uint8_t> content(10240);
        for (auto& b : content)
            b = (rng() % 3 == 0) ? 0 : static_cast<uint8_t>(rng());
        std::memcpy(content.data(), table ? "KYRD" : "KYRG", 4);
        for (int k = 0; k < 4; ++k)
            content[4 + k] = static_cast<uint8_t>(uint32_t(total) >> (24 - 8 * k));
        PutBlock(content);
        const int length = table ? 4096 : static_cast<int>(rng() % 12000);
        auto dest = std::make_unique<uint8_t[]>(static_cast<size_t>(length));
        model->ReadFromFLAHAndUnCompress(dest.get(), length, table);
    }
}

// Flash jobs of two call groups at once (the ID page beside the block, as the set-up reads the
// block while the caller reads the ID): each job keeps the flash to itself, so neither one's end
// switches the flash away under the other.
using FlashStoreConcurrency = FlashStore;
TEST_F(FlashStoreConcurrency, JobsOfTwoThreadsDoNotInterleave) {
    g_bDebugPrint.store(false);
    const auto image = PatternFrame(600);
    ASSERT_TRUE(model->CompressAndWriteIntoFLASH(image.data(), 600, false));
    uint8_t id[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_TRUE(model->SetID(id));
    std::atomic<int> blockFails{0};
    std::thread reader([&] {
        std::vector<uint8_t> back(600);
        for (int i = 0; i < 150; ++i)
            blockFails += !model->ReadFromFLAHAndUnCompress(back.data(), 600, false) || back != image;
    });
    int idFails = 0;
    for (int i = 0; i < 150; ++i) {
        uint8_t got[8] = {};
        idFails += !model->GetID(got) || std::memcmp(got, id, 8) != 0;
    }
    reader.join();
    EXPECT_EQ(blockFails.load(), 0);
    EXPECT_EQ(idFails, 0);
}

}  // namespace
