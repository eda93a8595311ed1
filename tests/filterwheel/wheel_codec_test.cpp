// The wheel's report codec, byte by byte, against a scripted HID wheel: position and slot-count
// decoding, re-moves, split moves, error state, HID failures, report lengths, and the interface's
// ID and pointer checks.
#include <gtest/gtest.h>

#include <cstring>

#include "PLQFilterWheel.h"
#include "fake_wheel.h"
#include "support/fixtures.h"

namespace {

using fakewheel::Bytes;
using fakewheel::FakeWheel;

// Runs the PLQ calls against a scripted wheel: a test sets the status bytes the wheel will answer
// with, makes a call, then compares the returned value and the exact reports the wheel received.
// The normal order is OpenWheel, then SlotNum if the test will move the wheel, then SetStatus or
// AtRest, then ClearSent so that only the reports of the call under test remain. The USB and HID
// backends are process-wide, so SetUp installs them over one shared bus and TearDown removes them
// again.
class WheelCodec : public ::testing::Test {
protected:
    void SetUp() override {
        bus_ = std::make_shared<fakewheel::Bus>();
        plat::usb::SetBackend(bus_);
        // HidSide is given the bus as a plain pointer and does not share its ownership, so bus_
        // has to stay alive for as long as this backend is installed.
        plat::hid::SetBackend(std::make_shared<fakewheel::Bus::HidSide>(bus_.get()));
    }
    void TearDown() override {
        // An empty bus: discovery closes every wheel and frees every ID for the next test.
        plat::usb::SetBackend(nullptr);
        plat::hid::SetBackend(nullptr);
        // This call is also the cleanup: it runs the discovery that closes the wheels and frees
        // their IDs, so it has to come after both backends are removed.
        EXPECT_EQ(PLQGetNum(), 0);
    }

    // Plugs a wheel and discovers it; the wheel is not opened.
    std::shared_ptr<FakeWheel> Plug(const std::string& path, uint8_t infoByte4 = 0) {
        auto w = bus_->Plug(path);
        // Set before the wheel is opened, because opening is when the wheel's info is asked for
        // and the number of sections is learned.
        w->infoByte4 = infoByte4;
        // Position bytes count from 1, so this is slot 0 of a 5-slot wheel.
        w->AtRest(1, 5);
        return w;
    }
    // Runs discovery; the ID of the wheel at path (-1 when it has none).
    int Discover(const std::string& path) {
        // Called for its side effect: without a fresh discovery the newly plugged path would have
        // no ID yet.
        PLQGetNum();
        int id = -1;
        // A path that is not listed gives index -1, which PLQGetID refuses without touching id, so
        // the result stays -1.
        PLQGetID(IndexOf(path), &id);
        return id;
    }
    // The index is the place in the whole HID list, with no filter on maker or product. It matches
    // the index PLQGetID expects only while the listed devices are all our wheels, which is why
    // OnlyOurWheelsAreFound uses index 0 directly.
    int IndexOf(const std::string& path) {
        auto list = bus_->List(plat::hid::InterfaceClass());
        for (size_t i = 0; i < list.size(); ++i) {
            if (list[i].path == path) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }
    // Plugs, discovers and opens one wheel; its slot count is read when slots > 0.
    int OpenWheel(std::shared_ptr<FakeWheel>& w, uint8_t infoByte4 = 0) {
        // The serial number gives each wheel a path of its own, so a wheel opened in one round of
        // a loop is not confused with those of earlier rounds, which stay plugged after PLQClose.
        w = Plug("hid#wheel-" + std::to_string(++serial_), infoByte4);
        const int id = Discover(w->path);
        EXPECT_GE(id, 0);
        EXPECT_EQ(PLQOpen(id), PLQ_SUCCESS);
        return id;
    }
    // Besides returning the count, this makes the library learn it. OpenWheel leaves it unread,
    // and until it is known PLQSetPosition refuses every slot, so tests that move a wheel call
    // this first.
    int SlotNum(int id) {
        PLQ_INFO info{};
        EXPECT_EQ(PLQGetProperty(id, &info), PLQ_SUCCESS);
        return info.SlotNum;
    }

    kyrtest::ScopedTimeScale scale_{200};
    std::shared_ptr<fakewheel::Bus> bus_;
    int serial_ = 0;
};

// Six bytes reach up to and including the slot byte of a move; what follows is left out of the
// comparison. The minimum keeps the range valid for a shorter report.
Bytes Head(const Bytes& report, size_t n = 6) {
    return Bytes(report.begin(), report.begin() + static_cast<long>(std::min(n, report.size())));
}

// ---------------------------------------------------------------------------------------------

struct DecodeCase {
    const char* what;
    uint8_t infoByte4;  // 0xF0 bits: two sections
    uint8_t state, error;
    // The wheel sends its position three times, each copy being slot + 1. The copies have to agree
    // for a reading to count, so {3, 3, 3} is slot 2 and {3, 4, 3} is no position.
    std::array<uint8_t, 3> pos1;
    uint8_t slots1;
    // Section 2 continues the numbering after section 1, and both share the home slot. With 5
    // slots in section 1 and section 2 on byte 3, the position is 5 + 3 - 2 = 6.
    std::array<uint8_t, 3> pos2;
    uint8_t slots2;
    int position;
    PLQ_ERROR_CODE status;
};

// Each row opens a new wheel, since the section bits are read on opening. A position of -1
// together with PLQ_SUCCESS means "no valid position now", which covers turning, not ready and
// disagreeing copies alike; only state 6 turns into an error status.
TEST_F(WheelCodec, DecodesStatusReplies) {
    const DecodeCase cases[] = {
        {"one section at rest", 0x00, 1, 0, {3, 3, 3}, 5, {}, 0, 2, PLQ_SUCCESS},
        {"one section on slot 1", 0x00, 1, 0, {1, 1, 1}, 5, {}, 0, 0, PLQ_SUCCESS},
        {"low nibble is not two sections", 0x0F, 1, 0, {4, 4, 4}, 5, {1, 1, 1}, 4, 3, PLQ_SUCCESS},
        {"copies disagree", 0x00, 1, 0, {3, 4, 3}, 5, {}, 0, -1, PLQ_SUCCESS},
        {"not ready", 0x00, 0, 0, {3, 3, 3}, 5, {}, 0, -1, PLQ_SUCCESS},
        {"turning", 0x00, 2, 0, {3, 3, 3}, 5, {}, 0, -1, PLQ_SUCCESS},
        {"turning, other state value", 0x00, 0x37, 0, {3, 3, 3}, 5, {}, 0, -1, PLQ_SUCCESS},
        {"error state", 0x00, 6, 9, {3, 3, 3}, 5, {}, 0, -1, PLQ_ERROR_ERROR_STATE},
        {"two sections, section 1 moved", 0x10, 1, 0, {3, 3, 3}, 5, {1, 1, 1}, 4, 2, PLQ_SUCCESS},
        {"two sections, both home", 0x80, 1, 0, {1, 1, 1}, 5, {1, 1, 1}, 4, 0, PLQ_SUCCESS},
        {"two sections, section 2 moved", 0x20, 1, 0, {1, 1, 1}, 5, {3, 3, 3}, 4, 6, PLQ_SUCCESS},
        {"two sections, both off home", 0x20, 1, 0, {2, 2, 2}, 5, {2, 2, 2}, 4, 0, PLQ_SUCCESS},
        {"two sections, section 2 copies disagree", 0x20, 1, 0, {1, 1, 1}, 5, {3, 2, 3}, 4, -1,
         PLQ_SUCCESS},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::shared_ptr<FakeWheel> w;
        const int id = OpenWheel(w, c.infoByte4);
        w->SetStatus(c.state, c.error, c.pos1, c.slots1, c.pos2, c.slots2);
        w->ClearSent();
        // A value no wheel would report, so the check below shows that -1 is really written, even
        // when the call returns the error state.
        int position = 1234;
        EXPECT_EQ(PLQGetPosition(id, &position), c.status);
        EXPECT_EQ(position, c.position);
        // No move was ever asked for: a wrong reading has no target to go back to.
        EXPECT_TRUE(w->Moves().empty());
        int code = -1;
        EXPECT_EQ(PLQGetHWErrorCode(id, &code), PLQ_SUCCESS);
        EXPECT_EQ(code, c.state == 6 ? c.error : 0);
        EXPECT_EQ(PLQClose(id), PLQ_SUCCESS);
    }
}

// Two sections share their home slot, so the total is one less than the sum: 5 + 4 - 1 = 8. A
// wheel that is not ready gives PLQ_ERROR_MOVING and a count of 0, yet ID and Name are still
// filled in.
TEST_F(WheelCodec, SlotCountOfOneAndTwoSections) {
    struct Case {
        uint8_t infoByte4, state, slots1, slots2;
        PLQ_ERROR_CODE status;
        int slotNum;
    } const cases[] = {
        {0x00, 1, 5, 0, PLQ_SUCCESS, 5},
        {0x00, 3, 8, 0, PLQ_SUCCESS, 8},  // turning still reports the count
        {0x40, 1, 5, 4, PLQ_SUCCESS, 8},
        {0x00, 0, 5, 0, PLQ_ERROR_MOVING, 0},  // not ready: no count
    };
    for (const Case& c : cases) {
        std::shared_ptr<FakeWheel> w;
        const int id = OpenWheel(w, c.infoByte4);
        w->SetStatus(c.state, 0, {1, 1, 1}, c.slots1, {1, 1, 1}, c.slots2);
        PLQ_INFO info{};
        EXPECT_EQ(PLQGetProperty(id, &info), c.status);
        EXPECT_EQ(info.ID, id);
        EXPECT_STREQ(info.Name, "PLQ");
        EXPECT_EQ(info.SlotNum, c.slotNum);
        EXPECT_EQ(PLQClose(id), PLQ_SUCCESS);
    }
}

TEST_F(WheelCodec, GoldenOutputReports) {
    std::shared_ptr<FakeWheel> w;
    const int id = OpenWheel(w);
    // Opening asks for the wheel's info.
    ASSERT_EQ(w->Sent().size(), 1u);
    // Bytes 3 and 4 select the request: 2, 4 asks for the info and 2, 1 for the status, while 1 in
    // byte 3 starts a command such as a move or a calibration.
    EXPECT_EQ(w->Sent()[0], (Bytes{3, 0x7E, 0x5A, 2, 4, 0, 0, 0}));
    w->ClearSent();

    w->AtRest(1, 5);
    ASSERT_EQ(SlotNum(id), 5);
    EXPECT_EQ(w->Sent(), (std::vector<Bytes>{{3, 0x7E, 0x5A, 2, 1, 0, 0, 0}}));
    w->ClearSent();

    // A move to the last slot carries slot count as its argument; slot count itself is refused.
    EXPECT_EQ(PLQSetPosition(id, 5), PLQ_ERROR_INVALID_VALUE);
    // Not even a status query goes out: the range check comes before any traffic.
    EXPECT_TRUE(w->Sent().empty());
    EXPECT_EQ(PLQSetPosition(id, 4), PLQ_SUCCESS);
    // A move is two reports: the status query that confirms the wheel is at rest, then the move
    // itself at index 1. Slot 4 travels as 5.
    ASSERT_EQ(w->Sent().size(), 2u);
    EXPECT_EQ(w->Sent()[1], (Bytes{3, 0x7E, 0x5A, 1, 2, 5, 0, 0}));
    w->ClearSent();

    EXPECT_EQ(PLQSetDirection(id, true), PLQ_SUCCESS);
    EXPECT_TRUE(w->Sent().empty());  // the flag is ours, not the wheel's
    EXPECT_EQ(PLQSetPosition(id, 2), PLQ_SUCCESS);
    // With the one-way flag set, byte 4 changes from 2 to 3; slot 2 travels as 3 as before.
    EXPECT_EQ(Head(w->Sent().back()), (Bytes{3, 0x7E, 0x5A, 1, 3, 3}));
    w->ClearSent();

    EXPECT_EQ(PLQCalibrate(id), PLQ_SUCCESS);
    ASSERT_EQ(w->Sent().size(), 1u);
    // Only the first five bytes are compared, so the test makes no demand on what follows the
    // calibrate command.
    EXPECT_EQ(Head(w->Sent()[0], 5), (Bytes{3, 0x7E, 0x5A, 1, 1}));
    w->ClearSent();

    // The error state is acknowledged right after the status reply that shows it.
    w->SetStatus(6, 0x21, {1, 1, 1}, 5);
    int position = 0;
    EXPECT_EQ(PLQGetPosition(id, &position), PLQ_ERROR_ERROR_STATE);
    // The whole list is compared, so the order is fixed too: first the query, then the
    // acknowledgement, and no third report.
    EXPECT_EQ(w->Sent(), (std::vector<Bytes>{{3, 0x7E, 0x5A, 2, 1, 0, 0, 0},
                                             {3, 0x7E, 0x5A, 1, 15, 0, 0, 0}}));
}

// Even slot 0, which a wheel with any slots has, is refused while the count is unknown, and
// nothing is sent.
TEST_F(WheelCodec, MoveBeforeSlotCountIsRefused) {
    std::shared_ptr<FakeWheel> w;
    const int id = OpenWheel(w);
    w->ClearSent();
    EXPECT_EQ(PLQSetPosition(id, 0), PLQ_ERROR_INVALID_VALUE);
    EXPECT_EQ(PLQSetPosition(id, -1), PLQ_ERROR_INVALID_VALUE);
    EXPECT_TRUE(w->Sent().empty());
}

// A two-section wheel may report up to 509 slots, but a move names its slot in one byte (slot + 1):
// a slot past 254 cannot be sent and is refused, not sent as another slot.
TEST_F(WheelCodec, SlotTheMoveCannotNameIsRefused) {
    std::shared_ptr<FakeWheel> w;
    const int id = OpenWheel(w, 0x10);
    // 255 + 255 - 1 = 509 slots, so the slots below pass the range check against the count and
    // only the one-byte limit can refuse them.
    w->AtRest(1, 255, 1, 255);
    ASSERT_EQ(SlotNum(id), 509);
    w->ClearSent();
    // Cut to one byte, slot 340 would go out as 341 - 256 = 85 and turn the wheel to slot 84; slot
    // 255 would go out as 0.
    for (const int slot : {255, 340, 508})
        EXPECT_EQ(PLQSetPosition(id, slot), PLQ_ERROR_INVALID_VALUE) << slot;
    EXPECT_TRUE(w->Moves().empty());
    EXPECT_EQ(PLQSetPosition(id, 254), PLQ_SUCCESS);
    ASSERT_EQ(w->Moves().size(), 1u);
    EXPECT_EQ(w->Moves()[0][5], 255);
}

// The state comes from the status query that the move sends first, so Moves is checked here rather
// than Sent, which would hold those queries.
TEST_F(WheelCodec, MovesRefusedUnlessAtRest) {
    std::shared_ptr<FakeWheel> w;
    const int id = OpenWheel(w);
    ASSERT_EQ(SlotNum(id), 5);
    w->SetStatus(2, 0, {1, 1, 1}, 5);
    EXPECT_EQ(PLQSetPosition(id, 3), PLQ_ERROR_MOVING);
    w->SetStatus(6, 4, {1, 1, 1}, 5);
    EXPECT_EQ(PLQSetPosition(id, 3), PLQ_ERROR_ERROR_STATE);
    EXPECT_TRUE(w->Moves().empty());
}

TEST_F(WheelCodec, ErrorCodeSetAndCleared) {
    std::shared_ptr<FakeWheel> w;
    const int id = OpenWheel(w);
    int code = -1;
    EXPECT_EQ(PLQGetHWErrorCode(id, &code), PLQ_SUCCESS);
    EXPECT_EQ(code, 0);

    // The error byte of the reply is kept for PLQGetHWErrorCode. The next reply in another state
    // resets it to 0, as the second half of the test shows.
    w->SetStatus(6, 42, {2, 2, 2}, 5);
    int position = 0;
    EXPECT_EQ(PLQGetPosition(id, &position), PLQ_ERROR_ERROR_STATE);
    EXPECT_EQ(position, -1);
    EXPECT_EQ(PLQGetHWErrorCode(id, &code), PLQ_SUCCESS);
    EXPECT_EQ(code, 42);

    w->AtRest(2, 5);
    EXPECT_EQ(PLQGetPosition(id, &position), PLQ_SUCCESS);
    EXPECT_EQ(position, 1);
    EXPECT_EQ(PLQGetHWErrorCode(id, &code), PLQ_SUCCESS);
    EXPECT_EQ(code, 0);
}

// Three wrong readings in a row each send the target again and return -1, so a caller that polls
// sees a wheel still on its way. The fourth stops trying and returns the error state with the slot
// of the middle copy, 4 - 1 = 3. That also resets the count, so the fifth reading sends a move
// again.
TEST_F(WheelCodec, WrongPositionIsMovedAgainThreeTimes) {
    std::shared_ptr<FakeWheel> w;
    const int id = OpenWheel(w);
    ASSERT_EQ(SlotNum(id), 5);
    ASSERT_EQ(PLQSetPosition(id, 2), PLQ_SUCCESS);
    // The wheel stops on slot 4 (byte 5) instead, with its middle copy on 4 (byte 4).
    w->SetStatus(1, 0, {5, 4, 5}, 5);
    w->ClearSent();

    struct Step {
        int position;
        PLQ_ERROR_CODE status;
        size_t moves;  // re-moves sent by this reading
    } const steps[] = {
        {-1, PLQ_SUCCESS, 1}, {-1, PLQ_SUCCESS, 1}, {-1, PLQ_SUCCESS, 1},
        {3, PLQ_ERROR_ERROR_STATE, 0},  // given up: reported from the middle copy
        {-1, PLQ_SUCCESS, 1},           // the next reading counts again
    };
    for (const Step& s : steps) {
        int position = 99;
        EXPECT_EQ(PLQGetPosition(id, &position), s.status);
        EXPECT_EQ(position, s.position);
        const auto moves = w->Moves();
        ASSERT_EQ(moves.size(), s.moves);
        for (const Bytes& m : moves) {
            EXPECT_EQ(Head(m), (Bytes{3, 0x7E, 0x5A, 1, 2, 3}));  // back to slot 2
        }
        w->ClearSent();
    }
    // Once the wheel rests on the target, byte 3 for slot 2, the reading succeeds and no further
    // move is sent.
    w->AtRest(3, 5);
    int position = 99;
    EXPECT_EQ(PLQGetPosition(id, &position), PLQ_SUCCESS);
    EXPECT_EQ(position, 2);
    EXPECT_TRUE(w->Moves().empty());
}

// The give-up position uses the middle copy here as well, but has to go through the two-section
// sum: byte 2 of section 2 gives 5 + 2 - 2 = 5. The raw middle byte of section 1 would be 1.
TEST_F(WheelCodec, TwoSectionWheelGivesUpWithDecodedPosition) {
    std::shared_ptr<FakeWheel> w;
    const int id = OpenWheel(w, 0x10);
    w->AtRest(1, 5, 1, 4);
    ASSERT_EQ(SlotNum(id), 8);
    ASSERT_EQ(PLQSetPosition(id, 7), PLQ_SUCCESS);
    // Section 2 stops with disagreeing copies 3, 2, 3: positions 6 (last copy) and 5 (middle).
    w->SetStatus(1, 0, {1, 1, 1}, 5, {3, 2, 3}, 4);
    int position = 0;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(PLQGetPosition(id, &position), PLQ_SUCCESS);
        EXPECT_EQ(position, -1);
    }
    EXPECT_EQ(PLQGetPosition(id, &position), PLQ_ERROR_ERROR_STATE);
    EXPECT_EQ(position, 5);  // a position, never the raw section-1 byte
}

struct SplitCase {
    const char* what;
    uint8_t infoByte4;
    uint8_t slots1, slots2;
    bool oneWay;
    int rest;   // slot the wheel rests on when the move is asked for; -1: its copies disagree
    bool read;  // that position was read (PLQGetPosition) before the move
    int target;
    // Equal to target when the move goes out in one piece; otherwise the slot where the wheel
    // stops half-way.
    int firstLeg;  // -1: refused with status 6, nothing sent
};

// A one-way move of 6 or 7 slots goes in two legs. On 8 slots, 1 to 0 is (0 - 1 + 8) % 8 = 7
// forward: 4 slots to slot 5, then 3 more to slot 0. From 2 to 0 it is 6, split 3 and 3, again by
// way of slot 5. Five forward goes directly, as do moves with both directions allowed and moves on
// the two-section wheel.
TEST_F(WheelCodec, SplitsLongOneWayMoves) {
    const SplitCase cases[] = {
        {"8 slots, 7 forward", 0x00, 8, 0, true, 1, true, 0, 5},
        {"8 slots, 6 forward", 0x00, 8, 0, true, 2, true, 0, 5},
        {"8 slots, 5 forward", 0x00, 8, 0, true, 1, true, 6, 6},
        {"7 slots, 6 forward", 0x00, 7, 0, true, 0, true, 6, 3},
        {"both ways", 0x00, 8, 0, false, 1, true, 0, 0},
        {"two sections", 0x10, 5, 4, true, 1, true, 0, 0},
        // Nothing read since opening: the status reply the move itself reads gives the start.
        {"start from the move's own status reply", 0x00, 8, 0, true, 2, false, 0, 5},
        {"no consistent start: refused", 0x00, 8, 0, true, -1, false, 0, -1},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::shared_ptr<FakeWheel> w;
        const int id = OpenWheel(w, c.infoByte4);
        w->AtRest(1, c.slots1, 1, c.slots2);
        // Has to come before the move, which needs the slot count both to check the target and to
        // work out the forward distance.
        ASSERT_GT(SlotNum(id), 0);
        ASSERT_EQ(PLQSetDirection(id, c.oneWay), PLQ_SUCCESS);
        if (c.rest >= 0) {
            w->AtRest(static_cast<uint8_t>(c.rest + 1), c.slots1, 1, c.slots2);
        } else {
            // Disagreeing copies leave no starting slot, so the distance cannot be worked out and
            // the move is refused rather than sent whole.
            w->SetStatus(1, 0, {3, 2, 3}, c.slots1);
        }
        if (c.read) {
            int position = -1;
            ASSERT_EQ(PLQGetPosition(id, &position), PLQ_SUCCESS);
            ASSERT_EQ(position, c.rest);
        }
        if (c.firstLeg < 0) {
            w->ClearSent();
            EXPECT_EQ(PLQSetPosition(id, c.target), PLQ_ERROR_ERROR_STATE);
            EXPECT_TRUE(w->Moves().empty());
            EXPECT_EQ(PLQClose(id), PLQ_SUCCESS);
            continue;
        }
        w->ClearSent();
        ASSERT_EQ(PLQSetPosition(id, c.target), PLQ_SUCCESS);
        auto moves = w->Moves();
        ASSERT_EQ(moves.size(), 1u);
        const uint8_t code = c.oneWay ? 3 : 2;
        EXPECT_EQ(Head(moves[0]), (Bytes{3, 0x7E, 0x5A, 1, code, static_cast<uint8_t>(c.firstLeg + 1)}));
        if (c.firstLeg == c.target) {
            EXPECT_EQ(PLQClose(id), PLQ_SUCCESS);
            continue;
        }
        // At rest on the intermediate slot: the next reading sends the second leg.
        w->ClearSent();
        // The second leg is not sent on its own: it takes a position reading that finds the wheel
        // at rest on the intermediate slot. A caller that stops polling leaves the wheel there.
        w->AtRest(static_cast<uint8_t>(c.firstLeg + 1), c.slots1);
        int position = 0;
        EXPECT_EQ(PLQGetPosition(id, &position), PLQ_SUCCESS);
        // The wheel is at rest with agreeing copies, yet the intermediate slot is not reported, so
        // a caller waiting for a position does not take it for the target.
        EXPECT_EQ(position, -1);
        moves = w->Moves();
        ASSERT_EQ(moves.size(), 1u);
        EXPECT_EQ(Head(moves[0]), (Bytes{3, 0x7E, 0x5A, 1, 3, static_cast<uint8_t>(c.target + 1)}));
        w->AtRest(static_cast<uint8_t>(c.target + 1), c.slots1);
        EXPECT_EQ(PLQGetPosition(id, &position), PLQ_SUCCESS);
        EXPECT_EQ(position, c.target);
        EXPECT_EQ(PLQClose(id), PLQ_SUCCESS);
    }
}

// The set side sends a report and the get side fetches the reply. PLQGetPosition and
// PLQSetPosition need both, the latter for its status check, so either failure reaches the caller.
TEST_F(WheelCodec, HidFailures) {
    struct Case {
        plat::hid::Error set, get;
        PLQ_ERROR_CODE status;
    } const cases[] = {
        {plat::hid::Error::Failed, plat::hid::Error::None, PLQ_ERROR_GENERAL},
        {plat::hid::Error::Removed, plat::hid::Error::None, PLQ_ERROR_REMOVED},
        {plat::hid::Error::None, plat::hid::Error::Failed, PLQ_ERROR_GENERAL},
        {plat::hid::Error::None, plat::hid::Error::Removed, PLQ_ERROR_REMOVED},
    };
    for (const Case& c : cases) {
        std::shared_ptr<FakeWheel> w;
        const int id = OpenWheel(w);
        w->AtRest(3, 5);
        ASSERT_EQ(SlotNum(id), 5);
        w->setFails = c.set;
        w->getFails = c.get;
        int position = 77;
        EXPECT_EQ(PLQGetPosition(id, &position), c.status);
        EXPECT_EQ(position, 77);  // not written
        EXPECT_EQ(PLQSetPosition(id, 1), c.status);
        // Calibration only sends and reads no reply, so a failing get side does not affect it.
        EXPECT_EQ(PLQCalibrate(id), c.set == plat::hid::Error::None ? PLQ_SUCCESS : c.status);
        EXPECT_EQ(PLQClose(id), PLQ_SUCCESS);
    }
}

// Accepted lengths run from 14 to 128 for input and from 6 to 128 for output, both ends included.
// The wheel still gets an ID when its lengths are wrong; the refusal comes at PLQOpen, and the ID
// then behaves as closed.
TEST_F(WheelCodec, ReportLengthsOutsideTheBuffersRefuseTheWheel) {
    struct Case {
        uint16_t in, out;
        bool opens;
    } const cases[] = {
        {14, 6, true},    {128, 128, true}, {13, 8, false}, {16, 5, false},
        {129, 8, false},  {16, 129, false}, {0, 0, false},  {1024, 8, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.in << "/" << c.out);
        auto w = Plug("hid#len-" + std::to_string(++serial_));
        w->inputLength = c.in;
        w->outputLength = c.out;
        const int id = Discover(w->path);
        ASSERT_GE(id, 0);
        EXPECT_EQ(PLQOpen(id), c.opens ? PLQ_SUCCESS : PLQ_ERROR_REMOVED);
        int position = 0;
        EXPECT_EQ(PLQGetPosition(id, &position), c.opens ? PLQ_SUCCESS : PLQ_ERROR_CLOSED);
        EXPECT_EQ(PLQClose(id), PLQ_SUCCESS);
        bus_->Unplug(w);
    }
}

TEST_F(WheelCodec, OnlyOurWheelsAreFound) {
    auto other = Plug("hid#other-maker");
    other->vid = 0x1234;
    auto camera = Plug("hid#our-other-product");
    camera->pid = 0x7101;
    auto second = Plug("hid#second-pid");
    second->pid = plat::identity::kWheelPids[1];
    EXPECT_EQ(PLQGetNum(), 1);
    int id = -1;
    // The two foreign devices were plugged first but do not count, so the one remaining wheel is
    // at index 0.
    EXPECT_EQ(PLQGetID(0, &id), PLQ_SUCCESS);
    EXPECT_EQ(PLQOpen(id), PLQ_SUCCESS);
}

TEST_F(WheelCodec, IdAndPointerChecks) {
    std::shared_ptr<FakeWheel> w;
    const int open = OpenWheel(w);
    auto closedWheel = Plug("hid#closed");
    const int closed = Discover(closedWheel->path);
    ASSERT_GE(closed, 0);
    int never = 0;
    // Two IDs are taken, so this stops at 2 at the latest and gives an ID that is in range but
    // belongs to no wheel.
    while (never == open || never == closed) {
        ++never;
    }

    int value = 0;
    bool flag = false;
    PLQ_INFO info{};
    for (int bad : {-1, 128, never}) {
        SCOPED_TRACE(bad);
        // An ID without a wheel is reported before anything else, and differently from a known
        // wheel that is not open, which gives PLQ_ERROR_CLOSED below.
        EXPECT_EQ(PLQOpen(bad), PLQ_ERROR_INVALID_ID);
        EXPECT_EQ(PLQClose(bad), PLQ_ERROR_INVALID_ID);
        EXPECT_EQ(PLQGetProperty(bad, &info), PLQ_ERROR_INVALID_ID);
        EXPECT_EQ(PLQGetPosition(bad, &value), PLQ_ERROR_INVALID_ID);
        EXPECT_EQ(PLQSetPosition(bad, 0), PLQ_ERROR_INVALID_ID);
        EXPECT_EQ(PLQSetDirection(bad, true), PLQ_ERROR_INVALID_ID);
        EXPECT_EQ(PLQGetDirection(bad, &flag), PLQ_ERROR_INVALID_ID);
        EXPECT_EQ(PLQCalibrate(bad), PLQ_ERROR_INVALID_ID);
        EXPECT_EQ(PLQGetHWErrorCode(bad, &value), PLQ_ERROR_INVALID_ID);
    }

    // Enumerated but not open.
    EXPECT_EQ(PLQGetPosition(closed, &value), PLQ_ERROR_CLOSED);
    EXPECT_EQ(PLQSetPosition(closed, 0), PLQ_ERROR_CLOSED);
    EXPECT_EQ(PLQSetDirection(closed, true), PLQ_ERROR_CLOSED);
    EXPECT_EQ(PLQGetDirection(closed, &flag), PLQ_ERROR_CLOSED);
    EXPECT_EQ(PLQCalibrate(closed), PLQ_ERROR_CLOSED);
    EXPECT_EQ(PLQGetHWErrorCode(closed, &value), PLQ_ERROR_CLOSED);
    // Filled with a pattern so the checks show that ID, Name and a zero SlotNum are written even
    // though the call returns PLQ_ERROR_CLOSED.
    std::memset(&info, 0x55, sizeof info);
    EXPECT_EQ(PLQGetProperty(closed, &info), PLQ_ERROR_CLOSED);
    EXPECT_EQ(info.ID, closed);
    EXPECT_STREQ(info.Name, "PLQ");
    EXPECT_EQ(info.SlotNum, 0);
    EXPECT_EQ(PLQClose(closed), PLQ_SUCCESS);

    // Null out-pointers.
    EXPECT_EQ(PLQGetID(0, nullptr), PLQ_ERROR_GENERAL);
    EXPECT_EQ(PLQGetProperty(open, nullptr), PLQ_ERROR_GENERAL);
    EXPECT_EQ(PLQGetPosition(open, nullptr), PLQ_ERROR_GENERAL);
    EXPECT_EQ(PLQGetDirection(open, nullptr), PLQ_ERROR_GENERAL);
    // Unlike the other getters, this one accepts a null pointer, and PLQGetProductIDs then just
    // returns the number of IDs, which lets a caller size its array.
    EXPECT_EQ(PLQGetHWErrorCode(open, nullptr), PLQ_SUCCESS);
    EXPECT_EQ(PLQGetProductIDs(nullptr), 2);

    // Index checks.
    const int count = 2;
    int id = 1234;
    EXPECT_EQ(PLQGetID(count, &id), PLQ_ERROR_INVALID_INDEX);
    EXPECT_EQ(PLQGetID(-1, &id), PLQ_ERROR_INVALID_INDEX);
    EXPECT_EQ(id, 1234);

    // Reopening keeps the open wheel; direction round trip.
    w->ClearSent();
    EXPECT_EQ(PLQOpen(open), PLQ_SUCCESS);
    // A real opening would have sent the info query; an empty log shows the second PLQOpen left
    // the open wheel as it was.
    EXPECT_TRUE(w->Sent().empty());
    EXPECT_EQ(PLQGetDirection(open, &flag), PLQ_SUCCESS);
    EXPECT_FALSE(flag);
    EXPECT_EQ(PLQSetDirection(open, true), PLQ_SUCCESS);
    EXPECT_EQ(PLQGetDirection(open, &flag), PLQ_SUCCESS);
    EXPECT_TRUE(flag);

    int pids[2] = {};
    EXPECT_EQ(PLQGetProductIDs(pids), 2);
    EXPECT_EQ(pids[0], plat::identity::kWheelPids[0]);
    EXPECT_EQ(pids[1], plat::identity::kWheelPids[1]);
    EXPECT_STREQ(PLQGetSDKVersion(), "1, 5, 0615");
}

TEST_F(WheelCodec, DiscoveryClosesAWheelThatReportsRemoval) {
    std::shared_ptr<FakeWheel> w;
    const int id = OpenWheel(w);
    // Still listed, but its reports fail as unplugged.
    w->setFails = plat::hid::Error::Removed;
    EXPECT_EQ(PLQGetNum(), 1);
    int position = 0;
    // Had discovery left the wheel open, this would be PLQ_ERROR_REMOVED, as in HidFailures.
    // PLQ_ERROR_CLOSED shows that PLQGetNum itself tried the wheel and closed it.
    EXPECT_EQ(PLQGetPosition(id, &position), PLQ_ERROR_CLOSED);  // closed, ID kept
    // Cleared before reopening, because opening sends the info query and needs working reports.
    w->setFails = plat::hid::Error::None;
    EXPECT_EQ(PLQOpen(id), PLQ_SUCCESS);
}

}  // namespace
