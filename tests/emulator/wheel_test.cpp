// The filter wheel through platform/hid: output report 3 commands, input report 1 replies,
// turning on the scaled clock, sections, errors and removal.
#include <gtest/gtest.h>

#include <array>

#include "platform/identity/products.h"
#include "support/emu_fixture.h"
#include "support/fixtures.h"

namespace {

class EmuWheel : public kyrtest::EmuTest {
protected:
    kyrtest::ScopedTimeScale scale_{20};

    void Open(const emu::Wheel& w) {
        ASSERT_TRUE(hid_.Open(w.Path()));
        uint16_t in = 0, out = 0;
        ASSERT_TRUE(hid_.GetReportLengths(&in, &out));
        in_ = in;
        out_ = out;
    }
    bool Send(uint8_t cls, uint8_t code, uint8_t arg = 0) {
        std::vector<uint8_t> r(out_, 0);
        r[0] = 3;
        r[1] = 0x7E;
        r[2] = 0x5A;
        r[3] = cls;
        r[4] = code;
        r[5] = arg;
        return hid_.SetOutputReport(r.data(), static_cast<uint32_t>(r.size()));
    }
    std::vector<uint8_t> Reply() {
        std::vector<uint8_t> r(in_, 0);
        r[0] = 1;
        if (!hid_.GetInputReport(r.data(), static_cast<uint32_t>(r.size())))
            return {};
        return r;
    }
    std::vector<uint8_t> Status() { return Send(2, 1) ? Reply() : std::vector<uint8_t>{}; }
    // Polls until the wheel is at rest; returns the last status.
    std::vector<uint8_t> WaitRest() {
        for (int i = 0; i < 20000; ++i) {
            std::vector<uint8_t> s = Status();
            if (s.size() > 4 && s[4] != 2)
                return s;
            plat::Sleep(5);
        }
        return {};
    }

    plat::hid::Device hid_;
    uint16_t in_ = 0;
    uint16_t out_ = 0;
};

TEST_F(EmuWheel, MoveReportsTurningThenTheSlot) {
    emu::Wheel w = bus->PlugWheel({8, 0, 1, 100});
    Open(w);
    uint16_t vid = 0, pid = 0;
    ASSERT_TRUE(hid_.GetAttributes(&vid, &pid));
    EXPECT_EQ(vid, plat::identity::kVendorId);
    EXPECT_EQ(pid, plat::identity::kWheelPids[1]);

    std::vector<uint8_t> s = Status();
    ASSERT_GE(s.size(), 14u);
    EXPECT_EQ(s[4], 1);  // at rest
    EXPECT_EQ(s[9], 8);  // slots
    EXPECT_EQ(s[8], 1);  // on slot 1 (0-based 0)

    ASSERT_TRUE(Send(1, 2, 6));  // to slot 6 (0-based 5)
    s = Status();
    EXPECT_NE(s[4], 1);  // turning at once
    EXPECT_NE(s[4], 6);
    EXPECT_EQ(w.Position(), -1);
    s = WaitRest();
    ASSERT_FALSE(s.empty());
    EXPECT_EQ(s[4], 1);
    EXPECT_EQ((std::array<uint8_t, 3>{s[6], s[7], s[8]}), (std::array<uint8_t, 3>{6, 6, 6}));
    EXPECT_EQ(w.Position(), 5);

    // Calibration turns and comes to rest on the first slot.
    ASSERT_TRUE(Send(1, 1));
    EXPECT_TRUE(w.Turning());
    s = WaitRest();
    EXPECT_EQ(s[8], 1);
    EXPECT_EQ(w.Calibrations(), 1);
}

// One way only (command 3) turns forward the whole distance; command 2 takes the short way.
TEST_F(EmuWheel, TurningTimeFollowsDirectionAndDistance) {
    constexpr uint32_t kSlotMs = 1000;
    emu::Wheel w = bus->PlugWheel({8, 0, 0, kSlotMs});
    Open(w);
    ASSERT_TRUE(Send(1, 2, 2));
    WaitRest();
    // From slot 2 to slot 1: one slot back with command 2, seven forward with command 3. After
    // three slots' time the first has arrived and the second is still turning.
    ASSERT_TRUE(Send(1, 2, 1));
    plat::Sleep(3 * kSlotMs);
    EXPECT_FALSE(w.Turning());
    ASSERT_TRUE(Send(1, 2, 2));
    WaitRest();
    ASSERT_TRUE(Send(1, 3, 1));
    plat::Sleep(3 * kSlotMs);
    EXPECT_TRUE(w.Turning());
    EXPECT_EQ(w.LastDirectionCommand(), 3);
}

TEST_F(EmuWheel, TwoSectionsShareOneNumbering) {
    emu::Wheel w = bus->PlugWheel({5, 4, 0, 50});
    Open(w);
    EXPECT_EQ(w.SlotCount(), 8);
    ASSERT_TRUE(Send(2, 4));
    std::vector<uint8_t> info = Reply();
    ASSERT_FALSE(info.empty());
    EXPECT_NE(info[4] & 0xF0, 0);

    ASSERT_TRUE(Send(1, 2, 7));  // position 6: section 2 on its slot 3, section 1 on slot 1
    std::vector<uint8_t> s = WaitRest();
    EXPECT_EQ(s[8], 1);
    EXPECT_EQ(s[12], 3);
    EXPECT_EQ(s[9], 5);
    EXPECT_EQ(s[13], 4);
}

TEST_F(EmuWheel, ErrorsNotReadyGlitchesAndRemoval) {
    emu::Wheel w = bus->PlugWheel({5, 0, 0, 50});
    Open(w);
    // A move to a slot it does not have puts it in the error state until acknowledged.
    ASSERT_TRUE(Send(1, 2, 9));
    std::vector<uint8_t> s = Status();
    EXPECT_EQ(s[4], 6);
    EXPECT_NE(s[5], 0);
    ASSERT_TRUE(Send(1, 2, 3));  // ignored in the error state
    EXPECT_EQ(Status()[4], 6);
    ASSERT_TRUE(Send(1, 15));
    EXPECT_EQ(Status()[4], 1);

    w.InjectError(0x21);
    s = Status();
    EXPECT_EQ(s[4], 6);
    EXPECT_EQ(s[5], 0x21);
    ASSERT_TRUE(Send(1, 15));

    w.SetNotReady(true);
    EXPECT_EQ(Status()[4], 0);
    w.SetNotReady(false);

    w.GlitchPositions(1);
    s = Status();
    EXPECT_NE(s[6], s[8]);
    s = Status();
    EXPECT_EQ(s[6], s[8]);

    w.Unplug();
    EXPECT_FALSE(Send(2, 1));
    EXPECT_EQ(hid_.LastError(), plat::hid::Error::Removed);
    w.Replug();
    EXPECT_FALSE(Send(2, 1));  // an old handle stays dead
    plat::hid::Device again;
    EXPECT_TRUE(again.Open(w.Path()));
}

}  // namespace
