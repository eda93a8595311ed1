// The filter-wheel interface end to end against the emulated wheels: discovery and stable IDs,
// moves, split moves, calibration, error state, re-moves, unplugging, and a close racing moves.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>
#include <thread>

#include "PLQFilterWheel.h"
#include "emulator/emulator.h"
#include "platform/hid/hid.h"
#include "platform/identity/products.h"
#include "platform/os/clock.h"
#include "platform/usb/usb.h"
#include "support/fixtures.h"

namespace {

using Bytes = std::vector<uint8_t>;

class WheelEmu : public ::testing::Test {
protected:
    void SetUp() override {
        bus_ = std::make_shared<emu::Bus>();
        emu::Install(bus_);
    }
    void TearDown() override {
        emu::Uninstall();
        EXPECT_EQ(PLQGetNum(), 0);  // closes every wheel and frees every ID
    }

    // The ID of an emulated wheel after the last discovery (-1: none).
    static int IdOf(const emu::Wheel& wheel) {
        PLQGetNum();
        return IdOfNoDiscovery(wheel);
    }
    // The wheel's enumeration index counts only our wheels among the HID interfaces.
    static int IdOfNoDiscovery(const emu::Wheel& wheel) {
        plat::usb::Device list(plat::hid::InterfaceClass());
        const int count = list.DeviceCount();
        for (int i = 0, index = 0; i < count; ++i) {
            if (!list.Open(i) || list.VendorId() != plat::identity::kVendorId ||
                !plat::identity::IsWheelPid(list.ProductId())) {
                continue;
            }
            if (list.Path() == wheel.Path()) {
                int id = -1;
                return PLQGetID(index, &id) == PLQ_SUCCESS ? id : -1;
            }
            ++index;
        }
        return -1;
    }
    // Opens the wheel and reads its slot count.
    static int OpenWheel(const emu::Wheel& wheel) {
        const int id = IdOf(wheel);
        EXPECT_GE(id, 0);
        EXPECT_EQ(PLQOpen(id), PLQ_SUCCESS);
        PLQ_INFO info{};
        EXPECT_EQ(PLQGetProperty(id, &info), PLQ_SUCCESS);
        EXPECT_EQ(info.SlotNum, wheel.SlotCount());
        return id;
    }
    // Polls the position until the wheel is at rest; returns it (or -2 after the time-out).
    static int WaitAtRest(int id, PLQ_ERROR_CODE* last = nullptr) {
        const uint64_t end = plat::GetTickCount64() + 20000;
        while (plat::GetTickCount64() < end) {
            int position = -1;
            const PLQ_ERROR_CODE status = PLQGetPosition(id, &position);
            if (last != nullptr) {
                *last = status;
            }
            if (status != PLQ_SUCCESS || position != -1) {
                return status == PLQ_SUCCESS ? position : -2;
            }
            plat::Sleep(20);
        }
        return -2;
    }
    static std::vector<Bytes> Commands(const emu::Wheel& wheel) {
        std::vector<Bytes> heads;
        for (const Bytes& r : wheel.OutputReports()) {
            heads.emplace_back(r.begin(), r.begin() + std::min<size_t>(6, r.size()));
        }
        return heads;
    }

    kyrtest::ScopedTimeScale scale_{50};
    std::shared_ptr<emu::Bus> bus_;
};

TEST_F(WheelEmu, EightWheelsFoundMovedCalibratedAndWatched) {
    const emu::WheelOptions options[] = {
        {5, 0, 0, 150}, {7, 0, 1, 150}, {8, 0, 0, 100}, {5, 4, 0, 150},
        {5, 0, 1, 150}, {9, 0, 0, 80},  {3, 3, 1, 150}, {6, 0, 0, 150},
    };
    std::vector<emu::Wheel> wheels;
    for (const auto& o : options) {
        wheels.push_back(bus_->PlugWheel(o));
    }
    bus_->PlugOtherHid(0x1234, plat::identity::kWheelPids[0]);  // another maker's
    bus_->PlugOtherHid(plat::identity::kVendorId, 0x7101);      // ours, not a wheel
    ASSERT_EQ(PLQGetNum(), 8);
    for (int i = 0; i < 8; ++i) {
        int id = -1;
        ASSERT_EQ(PLQGetID(i, &id), PLQ_SUCCESS);
        EXPECT_EQ(id, i);  // a fresh table numbers them in enumeration order
    }
    std::vector<int> ids;
    for (const emu::Wheel& w : wheels) {
        ids.push_back(OpenWheel(w));
    }
    // Moves to the last slot of every wheel, all turning at once.
    for (size_t i = 0; i < wheels.size(); ++i) {
        ASSERT_EQ(PLQSetPosition(ids[i], wheels[i].SlotCount() - 1), PLQ_SUCCESS);
    }
    for (size_t i = 0; i < wheels.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(WaitAtRest(ids[i]), wheels[i].SlotCount() - 1);
        EXPECT_EQ(wheels[i].Position(), wheels[i].SlotCount() - 1);
        EXPECT_EQ(wheels[i].MovesReceived(), 1);  // no re-move was needed
    }
    // Calibration turns the wheel home; it keeps its last target, so the next reading drives it
    // back there.
    for (size_t i = 0; i < wheels.size(); ++i) {
        EXPECT_EQ(PLQCalibrate(ids[i]), PLQ_SUCCESS);
        EXPECT_EQ(wheels[i].Calibrations(), 1);
        EXPECT_EQ(WaitAtRest(ids[i]), wheels[i].SlotCount() - 1);
    }
    for (int id : ids) {
        EXPECT_EQ(PLQClose(id), PLQ_SUCCESS);
    }
}

TEST_F(WheelEmu, GoldenReportsInTheWheelsLog) {
    emu::Wheel wheel = bus_->PlugWheel({5, 0, 0, 100});
    const int id = OpenWheel(wheel);
    ASSERT_EQ(PLQSetPosition(id, 3), PLQ_SUCCESS);
    ASSERT_EQ(WaitAtRest(id), 3);
    ASSERT_EQ(PLQSetDirection(id, true), PLQ_SUCCESS);
    ASSERT_EQ(PLQSetPosition(id, 4), PLQ_SUCCESS);
    ASSERT_EQ(WaitAtRest(id), 4);
    ASSERT_EQ(PLQCalibrate(id), PLQ_SUCCESS);

    const std::vector<Bytes> reports = wheel.OutputReports();
    const Bytes status = {3, 0x7E, 0x5A, 2, 1, 0};
    std::set<Bytes> kinds;
    for (const Bytes& r : reports) {
        ASSERT_GE(r.size(), 6u);
        const Bytes head(r.begin(), r.begin() + 6);
        kinds.insert(head);
        if (head == status) {  // the status query clears the whole report
            EXPECT_EQ(std::count(r.begin() + 5, r.end(), 0), static_cast<long>(r.size() - 5));
        }
    }
    EXPECT_EQ(Bytes(reports.front().begin(), reports.front().begin() + 5),
              (Bytes{3, 0x7E, 0x5A, 2, 4}));  // the info query on opening
    EXPECT_TRUE(kinds.count(status));
    EXPECT_TRUE(kinds.count({3, 0x7E, 0x5A, 1, 2, 4}));  // move to slot 3 (both ways)
    EXPECT_TRUE(kinds.count({3, 0x7E, 0x5A, 1, 3, 5}));  // move to slot 4 (one way)
    EXPECT_EQ(Bytes(reports.back().begin(), reports.back().begin() + 5),
              (Bytes{3, 0x7E, 0x5A, 1, 1}));  // calibrate

    // The error state is acknowledged right after the reply that shows it; the code stays
    // readable until a reply in another state.
    wheel.InjectError(0x13);
    const size_t before = wheel.OutputReports().size();
    int position = 0;
    EXPECT_EQ(PLQGetPosition(id, &position), PLQ_ERROR_ERROR_STATE);
    EXPECT_EQ(position, -1);
    const std::vector<Bytes> after = Commands(wheel);
    ASSERT_EQ(after.size(), before + 2);
    EXPECT_EQ(after[before], status);
    EXPECT_EQ(Bytes(after[before + 1].begin(), after[before + 1].begin() + 5),
              (Bytes{3, 0x7E, 0x5A, 1, 15}));
    int code = 0;
    EXPECT_EQ(PLQGetHWErrorCode(id, &code), PLQ_SUCCESS);
    EXPECT_EQ(code, 0x13);
    EXPECT_GE(WaitAtRest(id), 0);
    EXPECT_EQ(PLQGetHWErrorCode(id, &code), PLQ_SUCCESS);
    EXPECT_EQ(code, 0);
}

TEST_F(WheelEmu, SplitMoveOnAOneWayWheel) {
    emu::Wheel wheel = bus_->PlugWheel({8, 0, 0, 100});
    const int id = OpenWheel(wheel);
    ASSERT_EQ(PLQSetPosition(id, 1), PLQ_SUCCESS);
    ASSERT_EQ(WaitAtRest(id), 1);
    ASSERT_EQ(PLQSetDirection(id, true), PLQ_SUCCESS);
    const size_t before = wheel.OutputReports().size();
    ASSERT_EQ(PLQSetPosition(id, 0), PLQ_SUCCESS);  // 7 slots forward: half-way first
    EXPECT_EQ(WaitAtRest(id), 0);
    EXPECT_EQ(wheel.Position(), 0);
    std::vector<Bytes> moves;
    const auto all = Commands(wheel);
    for (size_t i = before; i < all.size(); ++i) {
        if (all[i][3] == 1) {
            moves.push_back(all[i]);
        }
    }
    EXPECT_EQ(moves, (std::vector<Bytes>{{3, 0x7E, 0x5A, 1, 3, 6}, {3, 0x7E, 0x5A, 1, 3, 1}}));
}

TEST_F(WheelEmu, DisagreeingCopiesAreMovedAgain) {
    emu::Wheel wheel = bus_->PlugWheel({6, 0, 0, 100});
    const int id = OpenWheel(wheel);
    ASSERT_EQ(PLQSetPosition(id, 2), PLQ_SUCCESS);
    while (wheel.Turning()) {
        plat::Sleep(10);
    }
    wheel.GlitchPositions(1);
    EXPECT_EQ(WaitAtRest(id), 2);
    EXPECT_EQ(wheel.MovesReceived(), 2);  // the move and one re-move

    // A wheel that never agrees is given up after three re-moves.
    wheel.GlitchPositions(1000);
    int position = 0;
    PLQ_ERROR_CODE status = PLQ_SUCCESS;
    int readings = 0;
    do {
        status = PLQGetPosition(id, &position);
        ++readings;
        plat::Sleep(5);
    } while (status == PLQ_SUCCESS && readings < 1000);
    EXPECT_EQ(status, PLQ_ERROR_ERROR_STATE);
    EXPECT_EQ(wheel.MovesReceived(), 5);
}

TEST_F(WheelEmu, MoveToASlotTheWheelLacksIsRefusedBeforeSending) {
    emu::Wheel wheel = bus_->PlugWheel({5, 0, 0, 100});
    const int id = OpenWheel(wheel);
    EXPECT_EQ(PLQSetPosition(id, 5), PLQ_ERROR_INVALID_VALUE);
    EXPECT_EQ(wheel.MovesReceived(), 0);
    wheel.SetNotReady(true);
    PLQ_INFO info{};
    EXPECT_EQ(PLQGetProperty(id, &info), PLQ_ERROR_MOVING);
    EXPECT_EQ(PLQSetPosition(id, 1), PLQ_ERROR_MOVING);
    int position = 0;
    EXPECT_EQ(PLQGetPosition(id, &position), PLQ_SUCCESS);
    EXPECT_EQ(position, -1);
}

TEST_F(WheelEmu, UnplugReportsRemovedAndDiscoveryFreesTheId) {
    emu::Wheel wheel = bus_->PlugWheel({5, 0, 0, 100});
    const int id = OpenWheel(wheel);
    wheel.Unplug();
    int position = 0;
    EXPECT_EQ(PLQGetPosition(id, &position), PLQ_ERROR_REMOVED);
    EXPECT_EQ(PLQSetPosition(id, 1), PLQ_ERROR_REMOVED);
    EXPECT_EQ(PLQGetNum(), 0);
    EXPECT_EQ(PLQGetPosition(id, &position), PLQ_ERROR_INVALID_ID);
    EXPECT_EQ(PLQClose(id), PLQ_ERROR_INVALID_ID);
    EXPECT_EQ(PLQOpen(id), PLQ_ERROR_INVALID_ID);
}

TEST_F(WheelEmu, IdsStayWithTheirWheels) {
    std::map<char, emu::Wheel> w;
    for (char name : {'A', 'B', 'C', 'D'}) {
        w[name] = bus_->PlugWheel();
        w[name].Unplug();
    }
    struct Step {
        const char* what;
        const char* plug;
        const char* unplug;
        std::map<char, int> ids;  // after the discovery of this step (absent: no ID)
    } const steps[] = {
        {"A and B come", "AB", "", {{'A', 0}, {'B', 1}}},
        {"A leaves as C comes: C never takes A's ID", "C", "A", {{'B', 1}, {'C', 2}}},
        {"D takes the lowest free ID", "D", "", {{'B', 1}, {'C', 2}, {'D', 0}}},
        {"A comes back: a new ID", "A", "", {{'A', 3}, {'B', 1}, {'C', 2}, {'D', 0}}},
        {"all leave", "", "ABCD", {}},
        {"a fresh start", "C", "", {{'C', 0}}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        for (const char* p = s.unplug; *p; ++p) {
            w[*p].Unplug();
        }
        for (const char* p = s.plug; *p; ++p) {
            w[*p].Replug();
        }
        EXPECT_EQ(PLQGetNum(), static_cast<int>(s.ids.size()));
        for (auto& [name, wheel] : w) {
            const auto expected = s.ids.find(name);
            EXPECT_EQ(wheel.Plugged() ? IdOfNoDiscovery(wheel) : -1,
                      expected == s.ids.end() ? -1 : expected->second)
                << name;
        }
    }
}

TEST_F(WheelEmu, AnOpenWheelThatLeftIsClosedByDiscovery) {
    emu::Wheel a = bus_->PlugWheel();
    emu::Wheel b = bus_->PlugWheel();
    const int idA = OpenWheel(a);
    const int idB = OpenWheel(b);
    a.MoveToPort(9);  // same wheel, another port: another path
    EXPECT_EQ(PLQGetNum(), 2);
    int position = 0;
    EXPECT_EQ(PLQGetPosition(idA, &position), PLQ_ERROR_INVALID_ID);
    EXPECT_EQ(PLQGetPosition(idB, &position), PLQ_SUCCESS);  // untouched
    const int newA = IdOfNoDiscovery(a);
    EXPECT_NE(newA, idA);
    EXPECT_EQ(PLQGetPosition(newA, &position), PLQ_ERROR_CLOSED);
}

// A close racing moves and reads on the same wheel: every call either completes on the open
// wheel or finds the ID closed; nothing waits on a freed wheel.
class WheelEmuConcurrency : public WheelEmu {};

TEST_F(WheelEmuConcurrency, CloseRacingMoves) {
    emu::Wheel wheel = bus_->PlugWheel({6, 0, 0, 20});
    const int id = OpenWheel(wheel);
    std::atomic<bool> stop{false};
    std::atomic<int> unexpected{0};
    std::atomic<int> done{0};
    auto caller = [&](int kind) {
        int slot = 0;
        while (!stop.load()) {
            PLQ_ERROR_CODE status = PLQ_SUCCESS;
            int position = 0;
            PLQ_INFO info{};
            bool flag = false;
            switch (kind) {
            case 0:
                status = PLQSetPosition(id, slot++ % 6);
                break;
            case 1:
                status = PLQGetPosition(id, &position);
                break;
            case 2:
                status = PLQGetProperty(id, &info);
                break;
            default:
                status = PLQGetDirection(id, &flag);
                PLQGetHWErrorCode(id, &position);
                break;
            }
            // 3: a move before the slot count was read after a reopen; 5: still turning.
            if (status != PLQ_SUCCESS && status != PLQ_ERROR_CLOSED &&
                status != PLQ_ERROR_MOVING && status != PLQ_ERROR_INVALID_VALUE) {
                ++unexpected;
            }
            ++done;
        }
    };
    std::vector<std::thread> threads;
    for (int kind = 0; kind < 4; ++kind) {
        threads.emplace_back(caller, kind);
    }
    for (int round = 0; round < 15; ++round) {
        plat::Sleep(30);
        EXPECT_EQ(PLQClose(id), PLQ_SUCCESS);
        int position = 0;
        EXPECT_EQ(PLQGetPosition(id, &position), PLQ_ERROR_CLOSED);
        plat::Sleep(10);
        EXPECT_EQ(PLQOpen(id), PLQ_SUCCESS);
    }
    stop = true;
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(unexpected.load(), 0);
    EXPECT_GT(done.load(), 0);
}

}  // namespace
