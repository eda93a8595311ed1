// Test kit of the USB 2.0 lines (Hirn, Dulk, Nisp, Gorb): their request log (16-bit sensor
// writes, plain requests), their camera objects, and how their images show the emulated scene.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "camera/models/f/Usb2Frame.h"
#include "line_kit.h"

namespace usb2test {

// A sensor register write (0xA6 16-bit, 0xB6 8-bit) or a plain request (no data), in log order.
struct Req {
    uint8_t request;
    uint16_t reg;    // sensor writes: the register
    uint16_t value;  // sensor writes: the value
    uint64_t tickUs;
};

// The sensor writes and plain requests of a log (reads and data transfers left out).
inline std::vector<Req> Reqs(const std::vector<emu::LoggedRequest>& log) {
    std::vector<Req> out;
    for (const emu::LoggedRequest& r : log) {
        if (r.dir != plat::usb::Direction::Out || !r.data.empty())
            continue;
        out.push_back({r.request, r.value, r.index, r.tickUs});
    }
    return out;
}

inline bool IsSensorWrite(const Req& r) {
    return r.request == 0xA6 || r.request == 0xB6;
}

// The values written to a sensor register, in order.
inline std::vector<uint16_t> ValuesOf(const std::vector<Req>& reqs, uint16_t reg) {
    std::vector<uint16_t> out;
    for (const Req& r : reqs) {
        if (IsSensorWrite(r) && r.reg == reg)
            out.push_back(r.value);
    }
    return out;
}

// The last value written to a sensor register, -1 when none was.
inline int Last(const std::vector<Req>& reqs, uint16_t reg) {
    const std::vector<uint16_t> v = ValuesOf(reqs, reg);
    return v.empty() ? -1 : v.back();
}

// The sensor writes as (register, value) pairs, in order.
inline std::vector<std::pair<uint16_t, uint16_t>> SensorWrites(const std::vector<Req>& reqs) {
    std::vector<std::pair<uint16_t, uint16_t>> out;
    for (const Req& r : reqs) {
        if (IsSensorWrite(r))
            out.push_back({r.reg, r.value});
    }
    return out;
}

// How often a plain request was made.
inline int Count(const std::vector<Req>& reqs, uint8_t request) {
    int n = 0;
    for (const Req& r : reqs)
        n += r.request == request ? 1 : 0;
    return n;
}

// How the lines' image roads show a window of `width` x `bin` sensor columns: the header painted
// over from four sensor rows on (Hirn, Dulk; the mono 16-bit sample its top 10 bits), eight bytes
// from one row on (Nisp) or from two (Gorb, whose 16-bit sample is its top 12 bits).
inline linekit::ImageLook HirnLook(int width, int bin, bool mono16 = false) {
    linekit::ImageLook l;
    l.headFromBytes = 4 * width * bin;
    l.tail = false;
    if (mono16)
        l.values = linekit::ImageLook::Values::Shift6;
    return l;
}
inline linekit::ImageLook NispLook() {
    linekit::ImageLook l;
    l.headBytes = 8;
    l.tail = false;
    return l;
}
inline linekit::ImageLook GorbLook() {
    linekit::ImageLook l;
    l.headBytes = 8;
    l.tail = false;
    l.values = linekit::ImageLook::Values::High12;
    return l;
}

class Usb2Test : public linekit::LineTest {
protected:
    static kyr::usb2::Usb2Frame* Frame(int id) {
        return dynamic_cast<kyr::usb2::Usb2Frame*>(Obj(id));
    }
    template <class Line>
    static Line* As(int id) {
        return dynamic_cast<Line*>(Obj(id));
    }
    std::vector<Req> Log() const { return Reqs(cam.Requests()); }
};

}  // namespace usb2test
