// One bin factor's row of the hardware-bin offsets that CCameraBase::BinOffsetTable holds.
//
// Where the sensor bins in hardware, the dark-frame and hot-pixel maps are cut down to the
// sensor's binned output; the offsets say where a full-resolution column or row lands. Entry 0
// serves even positions, entry 1 odd ones. A model's constructor writes its rows into the table:
// byte 16 x bin + 2k holds the column offset of entry k, byte 16 x bin + 2k + 1 its row offset;
// every other byte keeps 0x7F (no offset).
#pragma once

struct BinOffset {
    signed char column;
    signed char row;
};

struct BinOffsetRow {
    int bin;
    BinOffset even;  // entry 0
    BinOffset odd;   // entry 1
};
