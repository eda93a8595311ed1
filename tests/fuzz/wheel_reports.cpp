// The filter wheel on HID replies of any bytes: a wheel whose report lengths, info and status
// replies and failures come from the input, driven through its calls in an order the input
// chooses. Every output report fits the wheel's report length, and every move goes to the slot
// asked for (or, for a one-way wheel's long move, a slot of the wheel).
#include <memory>
#include <string>
#include <vector>

#include "filterwheel/FilterWheel.h"
#include "fuzz_target.h"
#include "platform/hid/hid.h"
#include "platform/identity/products.h"
#include "platform/os/clock.h"

namespace {

namespace hid = plat::hid;

constexpr char kPath[] = "fuzz-wheel";

struct State {
    kyrfuzz::Input* in = nullptr;
    uint16_t inputLength = 0;
    uint16_t outputLength = 0;
    std::vector<uint8_t> lastMove;  // the last move report sent
};

State g;

// A reply byte: mostly small values (states, positions, slot counts), sometimes any byte.
uint8_t ReplyByte(kyrfuzz::Input& in) {
    const uint8_t b = in.Byte();
    return b >= 0xF0 ? in.Byte() : static_cast<uint8_t>(b % 12);
}

hid::Error Fault(kyrfuzz::Input& in) {
    const uint8_t b = in.Byte();
    return b == 0xFF ? hid::Error::Removed : b == 0xFE ? hid::Error::Failed : hid::Error::None;
}

class FuzzLink final : public hid::Link {
public:
    uint16_t VendorId() const override { return plat::identity::kVendorId; }
    uint16_t ProductId() const override { return plat::identity::kWheelPids[0]; }
    uint16_t InputReportLength() const override { return g.inputLength; }
    uint16_t OutputReportLength() const override { return g.outputLength; }
    hid::Error SetOutputReport(const uint8_t* buf, uint32_t len) override {
        FUZZ_CHECK(buf != nullptr && len >= 6 && len <= g.outputLength);
        if (buf[3] == 1 && (buf[4] == 2 || buf[4] == 3))
            g.lastMove.assign(buf, buf + len);
        return Fault(*g.in);
    }
    hid::Error GetInputReport(uint8_t* buf, uint32_t len) override {
        FUZZ_CHECK(buf != nullptr && len >= 14 && len <= g.inputLength);
        if (const hid::Error e = Fault(*g.in); e != hid::Error::None)
            return e;
        for (uint32_t i = 1; i < len; ++i)
            buf[i] = ReplyByte(*g.in);
        return hid::Error::None;
    }
};

class FuzzBackend final : public hid::Backend {
public:
    std::unique_ptr<hid::Link> Open(const std::string& path) override {
        return path == kPath ? std::make_unique<FuzzLink>() : nullptr;
    }
};

}  // namespace

KYR_FUZZ_TARGET(wheel_reports) {
    static const bool once = [] {
        hid::SetBackend(std::make_shared<FuzzBackend>());
        plat::SetTimeScale(1e9);  // the wheel's pauses after each command take no time
        return true;
    }();
    (void)once;
    kyrfuzz::Input in(data, size);
    g = State{};
    g.in = &in;
    // Report lengths: mostly ones a wheel may have, sometimes any.
    const uint8_t lengths = in.Byte();
    g.inputLength = (lengths & 1) != 0 ? in.U16() : static_cast<uint16_t>(14 + in.Byte() % 115);
    g.outputLength = (lengths & 2) != 0 ? in.U16() : static_cast<uint16_t>(6 + in.Byte() % 123);

    CFilterWheel wheel;
    if (!wheel.Open(kPath)) {
        FUZZ_CHECK(g.inputLength < 14 || g.inputLength > CFilterWheel::kReportSize ||
                   g.outputLength < 6 || g.outputLength > CFilterWheel::kReportSize);
        return 0;
    }
    int slots = -1;  // the count GetSlotNum gave last
    int ops = 0;
    while (in.Left() > 0 && ++ops < 100) {
        const uint8_t op = in.Byte();
        switch (op % 6) {
            case 0:
                if (wheel.GetSlotNum(&slots) != PLQ_SUCCESS)
                    slots = -1;
                break;
            case 1: {
                int position = -2;
                wheel.GetPosition(&position);
                break;
            }
            case 2: {
                const int slot = static_cast<int>(in.Byte()) * ((op & 0x80) != 0 ? 3 : 1) - 8;
                g.lastMove.clear();
                const PLQ_ERROR_CODE r = wheel.SetPosition(slot, true);
                if (r != PLQ_SUCCESS)
                    break;
                FUZZ_CHECK(slot >= 0 && (slots < 0 || slot < slots));
                FUZZ_CHECK(g.lastMove.size() >= 6);
                // The move names a slot of the wheel on the wire (from 1): the one asked for,
                // or on a one-way wheel's long move the half-way slot.
                const int wire = g.lastMove[5];
                if (!wheel.Direction())
                    FUZZ_CHECK(wire == slot + 1);
                else
                    FUZZ_CHECK(wire >= 1 && (slots < 0 || wire <= slots));
                break;
            }
            case 3:
                wheel.Calibrate();
                break;
            case 4:
                wheel.GetStatus();
                break;
            case 5:
                wheel.SetDirection((op & 0x80) != 0);
                break;
        }
    }
    return 0;
}
