// Image processing of one camera: colour interpolation of the 2x2 Bayer mosaic into BGR24 or Y8
// (with the mosaic permuted as the frame's flips left it), software binning (whole blocks or
// keeping the mosaic), flips, look-up tables and the colour statistics of automatic white balance.
//
// Buffers are byte buffers; 16-bit pixels are little-endian words at 2-byte aligned addresses.
// Every routine is told how many bytes its buffers hold and refuses (returns false, writes
// nothing) when the image it is asked for does not fit: nothing is ever written past a buffer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "camera/core/pixels/SamplePacking.h"

// Colour codes of a 2x2 cell, read (x0,y0), (x1,y0), (x0,y1), (x1,y1).
// pCodes: 0 blue, 1 green, 2 red. pCodesSwapped: 0 red, 1 green, 2 blue.
using BayerCodes = std::array<int, 4>;

// Luminance (BT.601 Y without offset): Y = (T0.257[r] + T0.504[g] + T0.098[b]) >> 16 with
// T_c[v] = trunc(v * c * 65536). Eight tables in the order 0.257, 0.504, 0.098, 0.148, 0.291,
// 0.439, 0.368, 0.071 (the last five are the chroma coefficients). Constant, shared by all cameras.
using YUVTables = std::array<std::array<int32_t, 256>, 8>;
extern const YUVTables g_YUVTable;

class ImgProc {
public:
    enum Kind { kY8 = 0, kBGR24 = 1 };

    struct Site {
        int x = 0;
        int y = 0;
    };

    ImgProc();
    ImgProc(const ImgProc&) = delete;
    ImgProc& operator=(const ImgProc&) = delete;

    // Gain tables to identity, white balance off.
    void InitTables();
    // Gains in units of 1/50 (50 = unity): entry v = min(v * gain / 50, 255). Both 50: off.
    void SetWBGain(int red, int blue);
    // Pattern 0 RG/GB, 1 BG/GR, 2 GR/BG, 3 GB/RG; other values keep the codes. Recomputes the
    // sites for the unflipped frame.
    void SetBayerPattern(int pattern);
    // Recomputes the sites for a frame flipped vertically (rows exchanged) and/or horizontally.
    void AdjustPatternForFlip(bool flipV, bool flipH);

    // Interpolates the width x height 8-bit mosaic src into dst: kind kY8 one luminance byte per
    // pixel, kind kBGR24 blue, green, red bytes. The mosaic is taken as flipV/flipH left it.
    // False (nothing written) for a null buffer, a bad kind or size, or buffers too small.
    bool Debayer(const uint8_t* src, size_t srcBytes, uint8_t* dst, size_t dstBytes, int width,
                 int height, int kind, bool flipV, bool flipH);

    // In place: the (bin*width) x (bin*height) frame at the start of buf becomes width x height.
    // SoftBin combines whole bin x bin blocks, SoftBinBayer keeps the mosaic. False (nothing
    // done) for a null buffer, bin < 2, a bad size or a buffer too small.
    static bool SoftBin(uint8_t* buf, size_t bufBytes, int width, int height, int bin, bool b16);
    static bool SoftBinBayer(uint8_t* buf, size_t bufBytes, int width, int height, int bin,
                             bool b16);
    // In place flip of width x height pixels; both flips turn the image half round.
    static bool Flip(uint8_t* buf, size_t bufBytes, int width, int height, bool b16, bool flipV,
                     bool flipH);
    // Each of the width x height values v becomes lut[v] (256 or 65536 entries).
    static bool ApplyLUT8(uint8_t* buf, size_t bufBytes, const uint8_t* lut, int width, int height);
    static bool ApplyLUT16(uint8_t* buf, size_t bufBytes, const uint16_t* lut, int width,
                           int height);

    // Colour statistics of the window (x0, y0, winWidth x winHeight) of a frame of `stride` x
    // `frameHeight` pixels (1 or 2 bytes by b16, 16-bit samples packed as `packing` says): 10 x 10
    // groups of 2x2 pixels; mean and ten times the mean absolute deviation per colour (of the
    // samples' high 8 bits), in the order red, green, blue. Samples one pixel past the frame's
    // right or bottom edge are left out. False (outputs zero) for a null pointer or a window whose
    // groups would start outside the frame.
    bool GetWBStat(const uint8_t* data, int x0, int y0, int winWidth, int winHeight, int stride,
                   int frameHeight, uint32_t deviation[3], int mean[3], bool b16,
                   kyr::Packing16 packing = kyr::Packing16::AsSent) const;

    // State, for the callers and tests.
    int Pattern() const { return Read(iPattern); }
    bool WBOn() const { return Read(bWBOn); }
    BayerCodes Codes() const { return Read(pCodes); }
    BayerCodes CodesSwapped() const { return Read(pCodesSwapped); }
    // Sites of the last SetBayerPattern / AdjustPatternForFlip.
    Site SiteGr() const { return Read(sites_.gr); }
    Site SiteGb() const { return Read(sites_.gb); }
    Site SiteB() const { return Read(sites_.b); }
    Site SiteR() const { return Read(sites_.r); }
    // Copies of the gain tables (256 entries each).
    std::array<uint8_t, 256> WBTableB() const { return Read(wbTableB); }
    std::array<uint8_t, 256> WBTableR() const { return Read(wbTableR); }

private:
    struct Sites {
        Site gr, gb, b, r;
    };
    // The sites of a cell whose colours are codes, as the flips leave them.
    static Sites SitesOf(const BayerCodes& codes, bool flipV, bool flipH);
    // A copy of a member, taken under lock_.
    template <typename T>
    T Read(const T& member) const {
        std::lock_guard<std::mutex> lk(lock_);
        return member;
    }

    // All state is set while frames may be converted on other threads (the pattern by a camera's
    // initialisation, the gains by the automatic white balance): lock_ guards it, and every
    // conversion or measurement works on a copy taken at its start, so a frame in progress keeps
    // one consistent set of settings and the setters never wait for a frame.
    mutable std::mutex lock_;
    BayerCodes pCodesSwapped{0, 1, 1, 2};
    BayerCodes pCodes{2, 1, 1, 0};
    Sites sites_;
    int iPattern = 0;
    bool bWBOn = false;
    std::array<uint8_t, 256> wbTableB{};
    std::array<uint8_t, 256> wbTableR{};
};

// In-place binning routines (see ImgProc::SoftBin). The 8-bit forms add the block up and
// saturate at 255; the 16-bit forms average (sum / bin^2, at most 65535).
bool SoftBin8(uint8_t* buf, size_t bufBytes, int width, int height, int bin);
bool SoftBin16(uint8_t* buf, size_t bufBytes, int width, int height, int bin);
bool SoftBinBayer8(uint8_t* buf, size_t bufBytes, int width, int height, int bin);
bool SoftBinBayer16(uint8_t* buf, size_t bufBytes, int width, int height, int bin);

// In-place flips: flipV reverses the order of the rows, flipH each row; both reverse the buffer.
bool Flip8(uint8_t* buf, size_t bufBytes, int width, int height, bool flipV, bool flipH);
bool Flip16(uint8_t* buf, size_t bufBytes, int width, int height, bool flipV, bool flipH);
