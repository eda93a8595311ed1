// Building sensor tables at compile time: tables known only in part, tables made of parts, and
// families of mode tables that write the same registers in the same order.
//
// A table of which only some entries are known keeps its real length: every unknown entry becomes
// a placeholder, a write of 0 to a register of its own, so the writes reach the sensor in the real
// order and a mode change still shows in the registers. Such tables carry real values only where
// they were known; a camera on real hardware needs the full tables.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

#include "camera/core/object/CameraBase.h"

namespace kyr {

// The registers that the placeholder writes of a table take: from `first` upward in steps of
// `step`, leaving out every register in `avoid` or written by `avoidTable` (those that the line's
// code or its other tables write) and every register that a known entry of the table writes.
struct PlaceholderRegs {
    uint16_t first;
    uint16_t step = 1;
    std::span<const uint16_t> avoid = {};
    std::span<const SensorRegEntry> avoidTable = {};
};

// An entry whose place in a table and whose register and value are known.
struct KnownEntry {
    std::size_t at;  // index in the table, from 0
    SensorRegEntry entry;
};

// A table of N entries: the known entries at their places, and in every other slot, in index
// order, a placeholder write of 0 to the next register that `regs` allows, so the placeholder
// registers ascend with the index. Fails to compile if a known entry has no place in the table or
// if the placeholders would reach the pause register 0xFFFF.
template <std::size_t N>
constexpr std::array<SensorRegEntry, N> PlaceholderTable(PlaceholderRegs regs,
                                                         std::span<const KnownEntry> known = {}) {
    if (regs.step == 0)
        throw "placeholder registers need a step";
    std::array<SensorRegEntry, N> table{};
    std::array<bool, N> isKnown{};
    for (const KnownEntry& k : known) {
        if (k.at >= N || isKnown[k.at])
            throw "a known entry is outside the table or shares its place";
        table[k.at] = k.entry;
        isKnown[k.at] = true;
    }
    const auto taken = [&](uint16_t r) {
        for (uint16_t a : regs.avoid) {
            if (a == r)
                return true;
        }
        for (const SensorRegEntry& e : regs.avoidTable) {
            if (e.reg == r)
                return true;
        }
        for (const KnownEntry& k : known) {
            if (k.entry.reg == r)
                return true;
        }
        return false;
    };
    uint32_t reg = regs.first;
    for (std::size_t i = 0; i < N; ++i) {
        if (isKnown[i])
            continue;
        while (reg < 0xFFFF && taken(static_cast<uint16_t>(reg)))
            reg += regs.step;
        if (reg >= 0xFFFF)
            throw "the placeholders run out of registers";
        table[i] = {static_cast<uint16_t>(reg), 0};
        reg += regs.step;
    }
    return table;
}

namespace detail {

template <class Part>
consteval std::size_t TableLength() {
    if constexpr (std::is_array_v<Part>)
        return std::extent_v<Part>;
    else
        return std::tuple_size_v<Part>;
}

}  // namespace detail

// The parts (arrays or std::arrays of SensorRegEntry) written one after the other as one table.
template <class... Parts>
constexpr auto Join(const Parts&... parts) {
    std::array<SensorRegEntry, (detail::TableLength<Parts>() + ...)> table{};
    std::size_t at = 0;
    const auto append = [&](const auto& part) {
        for (const SensorRegEntry& e : part)
            table[at++] = e;
    };
    (append(parts), ...);
    return table;
}

// One register of a family of mode tables: the register and the value each table of the family
// writes to it. A family is written as one list of rows, so the tables cannot drift apart in
// their registers or their order.
template <std::size_t Tables>
struct ModeRow {
    uint16_t reg;
    std::array<uint16_t, Tables> value;
};

// Table `Column` of a family: one entry per row, in the rows' order.
template <std::size_t Column, std::size_t Tables, std::size_t N>
constexpr std::array<SensorRegEntry, N> ModeTable(const ModeRow<Tables> (&rows)[N]) {
    static_assert(Column < Tables);
    std::array<SensorRegEntry, N> table{};
    for (std::size_t i = 0; i < N; ++i)
        table[i] = {rows[i].reg, rows[i].value[Column]};
    return table;
}

}  // namespace kyr
