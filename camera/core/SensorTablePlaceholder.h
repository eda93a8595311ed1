// Sensor tables of which only some entries are known: the known entries are set by hand and every
// other slot becomes a write of 0 to a register of its own, so the table has its real length and
// its writes reach the sensor in the real order. Such tables carry real values only where they
// were known; a camera on real hardware needs the full tables.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "camera/core/CameraBase.h"

namespace kyr {

// Fills every slot of `table` that is still empty (register 0) with a write of 0 to the next
// register, counting from `reg` in steps of `step`, that the table does not hold yet and `avoid`
// does not name. Slots are filled in index order, so the filled registers ascend with the index.
template <std::size_t N>
constexpr void FillPlaceholderRegs(std::array<SensorRegEntry, N>& table, uint16_t reg,
                                   uint16_t step, std::initializer_list<uint16_t> avoid = {}) {
    const auto taken = [&](uint16_t r) {
        for (const SensorRegEntry& e : table) {
            if (e.reg == r) {
                return true;
            }
        }
        for (uint16_t a : avoid) {
            if (a == r) {
                return true;
            }
        }
        return false;
    };
    for (SensorRegEntry& e : table) {
        if (e.reg != 0) {
            continue;
        }
        while (taken(reg)) {
            reg = static_cast<uint16_t>(reg + step);
        }
        e = {reg, 0};
        reg = static_cast<uint16_t>(reg + step);
    }
}

}  // namespace kyr
