// Image processing: tables, Bayer sites, the interpolation driver and the white-balance
// statistics. The hot row loops live in ImgProcDebayer.cpp, binning in ImgProcBin.cpp, flips and
// look-up tables in ImgProcFlipLut.cpp.
#include "camera/core/pixels/ImgProc.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "camera/core/pixels/ImgProcKernels.h"

namespace {

constexpr double kYUVCoef[8] = {0.257, 0.504, 0.098, 0.148, 0.291, 0.439, 0.368, 0.071};

constexpr YUVTables MakeYUVTables() {
    YUVTables t{};
    for (int k = 0; k < 8; ++k) {
        for (int v = 0; v < 256; ++v) {
            t[k][v] = static_cast<int32_t>(v * kYUVCoef[k] * 65536);
        }
    }
    return t;
}

constexpr YUVTables kYUV = MakeYUVTables();

constexpr bool LumaSplitMatchesTables() {
    using namespace imgproc_detail;
    for (uint32_t v = 0; v < 256; ++v) {
        if (static_cast<uint32_t>(kYUV[0][v]) != v * kYIntR + ((v * kYFracR) >> 16)) return false;
        if (static_cast<uint32_t>(kYUV[1][v]) != v * kYIntG + ((v * kYFracG) >> 16)) return false;
        if (static_cast<uint32_t>(kYUV[2][v]) != v * kYIntB + ((v * kYFracB) >> 16)) return false;
    }
    return true;
}
static_assert(LumaSplitMatchesTables(), "luminance arithmetic must equal the tables");
static_assert((kYUV[0][255] + kYUV[1][255] + kYUV[2][255]) >> 16 == 219, "white is 219");

// Cell codes per pattern (blue 0, green 1, red 2) and with red and blue swapped.
constexpr BayerCodes kPatternCodes[4] = {{2, 1, 1, 0}, {0, 1, 1, 2}, {1, 2, 0, 1}, {1, 0, 2, 1}};
constexpr BayerCodes kPatternCodesSwapped[4] = {
    {0, 1, 1, 2}, {2, 1, 1, 0}, {1, 0, 2, 1}, {1, 2, 0, 1}};

inline uint8_t LumaFromTables(int b, int g, int r) {
    return static_cast<uint8_t>((kYUV[0][r] + kYUV[1][g] + kYUV[2][b]) >> 16);
}

}  // namespace

const YUVTables g_YUVTable = kYUV;

ImgProc::ImgProc() {
    InitTables();
}

void ImgProc::InitTables() {
    std::lock_guard<std::mutex> lk(lock_);
    for (int v = 0; v < 256; ++v) {
        wbTableB[v] = static_cast<uint8_t>(v);
        wbTableR[v] = static_cast<uint8_t>(v);
    }
    bWBOn = false;
}

void ImgProc::SetWBGain(int red, int blue) {
    std::array<uint8_t, 256> tb{}, tr{};
    for (int v = 0; v < 256; ++v) {
        // Negative gains would wrap; a gain below zero means no colour at all.
        const int64_t r = std::max<int64_t>(0, static_cast<int64_t>(v) * red / 50);
        const int64_t b = std::max<int64_t>(0, static_cast<int64_t>(v) * blue / 50);
        tr[v] = static_cast<uint8_t>(std::min<int64_t>(r, 255));
        tb[v] = static_cast<uint8_t>(std::min<int64_t>(b, 255));
    }
    std::lock_guard<std::mutex> lk(lock_);
    wbTableR = tr;
    wbTableB = tb;
    bWBOn = !(red == 50 && blue == 50);
}

ImgProc::Sites ImgProc::SitesOf(const BayerCodes& codes, bool flipV, bool flipH) {
    BayerCodes c = codes;
    if (flipV && flipH) {
        c = {codes[3], codes[2], codes[1], codes[0]};
    } else if (flipV) {
        c = {codes[2], codes[3], codes[0], codes[1]};
    } else if (flipH) {
        c = {codes[1], codes[0], codes[3], codes[2]};
    }
    Sites out;
    for (int k = 0; k < 4; ++k) {
        const Site s{k % 2, k / 2};
        switch (c[k]) {
            case 0:
                out.b = s;
                break;
            case 2:
                out.r = s;
                break;
            case 1: {
                const int other = c[(k / 2) * 2 + (1 - k % 2)];
                if (other == 2) {
                    out.gr = s;
                } else {
                    out.gb = s;
                }
                break;
            }
            default:
                break;
        }
    }
    return out;
}

void ImgProc::SetBayerPattern(int pattern) {
    std::lock_guard<std::mutex> lk(lock_);
    iPattern = pattern;
    if (pattern >= 0 && pattern < 4) {
        pCodes = kPatternCodes[pattern];
        pCodesSwapped = kPatternCodesSwapped[pattern];
    }
    // Always recomputed: a new pattern must never keep the sites of the previous one.
    sites_ = SitesOf(pCodes, false, false);
}

void ImgProc::AdjustPatternForFlip(bool flipV, bool flipH) {
    std::lock_guard<std::mutex> lk(lock_);
    sites_ = SitesOf(pCodes, flipV, flipH);
}

bool ImgProc::Debayer(const uint8_t* src, size_t srcBytes, uint8_t* dst, size_t dstBytes,
                      int width, int height, int kind, bool flipV, bool flipH) {
    if (src == nullptr || dst == nullptr || (kind != kY8 && kind != kBGR24)) return false;
    if (width < 2 || height < 2) return false;
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    const size_t bpp = kind == kBGR24 ? 3 : 1;
    if (srcBytes < pixels || dstBytes / bpp < pixels) return false;

    // One consistent set of settings for the whole frame: the sites as the flips left them and a
    // copy of the gain tables, so that the pattern or the gains may change meanwhile.
    Sites sites;
    std::array<uint8_t, 256> wbB, wbR;
    bool wbOn;
    {
        std::lock_guard<std::mutex> lk(lock_);
        sites = SitesOf(pCodes, flipV, flipH);
        wbB = wbTableB;
        wbR = wbTableR;
        wbOn = bWBOn;
    }
    const Site ptGr = sites.gr, ptGb = sites.gb, ptB = sites.b, ptR = sites.r;
    const int offGr = width * ptGr.y + ptGr.x, offGb = width * ptGb.y + ptGb.x;
    const int offB = width * ptB.y + ptB.x, offR = width * ptR.y + ptR.x;

    // The codes of the cell as the flips left it, for the row loops.
    BayerCodes cell{};
    cell[ptGr.y * 2 + ptGr.x] = 1;
    cell[ptGb.y * 2 + ptGb.x] = 1;
    cell[ptB.y * 2 + ptB.x] = 0;
    cell[ptR.y * 2 + ptR.x] = 2;
    int colourPhase[2];
    bool blueRow[2];
    for (int y = 0; y < 2; ++y) {
        colourPhase[y] = cell[y * 2] != 1 ? 0 : 1;
        blueRow[y] = cell[y * 2 + colourPhase[y]] == 0;
    }

    const int we = width & ~1;
    const int he = height & ~1;
    const size_t rowBytes = static_cast<size_t>(width) * bpp;

    // Border cells: green of the green sites is their own sample, green of the blue and red
    // sites the mean of the two greens; all four pixels take the cell's blue and red samples
    // through the gain tables.
    auto borderCell = [&](int j, int i) {
        const uint8_t* c = src + static_cast<size_t>(i) * width + j;
        const int gr = c[offGr];
        const int gb = c[offGb];
        const int b = wbB[c[offB]];
        const int r = wbR[c[offR]];
        const int gmid = (gr + gb) / 2;
        const Site sites[4] = {ptGr, ptGb, ptB, ptR};
        const int greens[4] = {gr, gb, gmid, gmid};
        for (int k = 0; k < 4; ++k) {
            const size_t p =
                static_cast<size_t>(i + sites[k].y) * width + static_cast<size_t>(j + sites[k].x);
            if (kind == kBGR24) {
                uint8_t* o = dst + p * 3;
                o[0] = static_cast<uint8_t>(b);
                o[1] = static_cast<uint8_t>(greens[k]);
                o[2] = static_cast<uint8_t>(r);
            } else {
                dst[p] = LumaFromTables(b, greens[k], r);
            }
        }
    };

    const int xEnd = (width % 2 == 0) ? width - 2 : width - 1;  // interior pixels [2, xEnd)
    const uint8_t* tabB = wbOn ? wbB.data() : nullptr;
    const uint8_t* tabR = wbOn ? wbR.data() : nullptr;
    for (int i = 0; i < he; i += 2) {
        if (i == 0 || i == height - 2) {
            for (int j = 0; j < we; j += 2) borderCell(j, i);
            continue;
        }
        borderCell(0, i);
        if (width % 2 == 0 && width - 2 > 0) borderCell(width - 2, i);
        if (xEnd > 2) {
            for (int y = 0; y < 2; ++y) {
                const int row = i + y;
                const uint8_t* cur = src + static_cast<size_t>(row) * width;
                imgproc_detail::InterpolateRow(cur - width, cur, cur + width, 2, xEnd - 2,
                                               colourPhase[y], blueRow[y], tabB, tabR, kind,
                                               dst + static_cast<size_t>(row) * rowBytes + 2 * bpp);
            }
        }
    }
    if (height % 2 != 0) {
        std::memcpy(dst + static_cast<size_t>(height - 1) * rowBytes,
                    dst + static_cast<size_t>(height - 2) * rowBytes, rowBytes);
    }
    return true;
}

bool ImgProc::SoftBin(uint8_t* buf, size_t bufBytes, int width, int height, int bin, bool b16) {
    if (buf == nullptr || bin < 2) return false;
    return b16 ? SoftBin16(buf, bufBytes, width, height, bin)
               : SoftBin8(buf, bufBytes, width, height, bin);
}

bool ImgProc::SoftBinBayer(uint8_t* buf, size_t bufBytes, int width, int height, int bin,
                           bool b16) {
    if (buf == nullptr || bin < 2) return false;
    return b16 ? SoftBinBayer16(buf, bufBytes, width, height, bin)
               : SoftBinBayer8(buf, bufBytes, width, height, bin);
}

bool ImgProc::Flip(uint8_t* buf, size_t bufBytes, int width, int height, bool b16, bool flipV,
                   bool flipH) {
    if (buf == nullptr) return false;
    return b16 ? Flip16(buf, bufBytes, width, height, flipV, flipH)
               : Flip8(buf, bufBytes, width, height, flipV, flipH);
}

bool ImgProc::GetWBStat(const uint8_t* data, int x0, int y0, int winWidth, int winHeight,
                        int stride, int frameHeight, uint32_t deviation[3], int mean[3],
                        bool b16, kyr::Packing16 packing) const {
    if (deviation == nullptr || mean == nullptr) return false;
    for (int c = 0; c < 3; ++c) {
        deviation[c] = 0;
        mean[c] = 0;
    }
    if (data == nullptr || x0 < 0 || y0 < 0 || winWidth < 0 || winHeight < 0 || stride < 2 ||
        frameHeight < 2) {
        return false;
    }
    const float stepY = static_cast<float>(winHeight) / 10.0f;
    const float stepX = static_cast<float>(winWidth) / 10.0f;
    int rows[10], cols[10];
    for (int g = 0; g < 10; ++g) {
        rows[g] = y0 + static_cast<int>(static_cast<float>(g) * stepY);
        cols[g] = x0 + static_cast<int>(static_cast<float>(g) * stepX);
    }
    // The group positions grow with g: the last group must start inside the frame. Its second
    // row or column may lie one pixel past the edge (regions of 1 to 10 pixels at the frame's
    // right or bottom end): those samples are left out.
    if (rows[9] >= frameHeight || cols[9] >= stride) {
        return false;
    }
    auto inside = [&](int row, int col) { return row < frameHeight && col < stride; };

    // Sample value (full width) and its class (0 red, 1 green, 2 blue) of pixel (row, col).
    auto sample = [&](int row, int col) -> uint32_t {
        const size_t idx = static_cast<size_t>(row) * static_cast<size_t>(stride) +
                           static_cast<size_t>(col);
        if (!b16) return data[idx];
        return kyr::Sample16(data + idx * 2, packing);
    };
    const BayerCodes codes = CodesSwapped();  // one pattern for the whole measurement
    auto cls = [&](int row, int col) { return codes[(row % 2) * 2 + (col % 2)]; };

    // Every sample of the 10 x 10 groups of 2 x 2 pixels inside the frame, with its class.
    auto eachSample = [&](auto&& take) {
        for (int gy = 0; gy < 10; ++gy) {
            for (int gx = 0; gx < 10; ++gx) {
                for (int k = 0; k < 4; ++k) {
                    const int row = rows[gy] + k / 2, col = cols[gx] + k % 2;
                    if (inside(row, col))
                        take(cls(row, col), sample(row, col));
                }
            }
        }
    };

    uint32_t sum[3] = {0, 0, 0}, count[3] = {0, 0, 0};
    eachSample([&](int c, uint32_t v) {
        sum[c] += v;
        ++count[c];
    });
    uint32_t avg[3];
    for (int c = 0; c < 3; ++c) {
        if (b16) sum[c] >>= 8;
        avg[c] = sum[c] / (count[c] + 1);
        mean[c] = static_cast<int>(std::min<uint32_t>(avg[c], 255));
    }
    uint32_t dsum[3] = {0, 0, 0}, dcount[3] = {0, 0, 0};
    eachSample([&](int c, uint32_t sampled) {
        const uint32_t v = b16 ? (sampled >> 8) : sampled;
        const int64_t d = static_cast<int64_t>(v) - static_cast<int64_t>(avg[c]);
        dsum[c] += static_cast<uint32_t>(d < 0 ? -d : d);
        ++dcount[c];
    });
    for (int c = 0; c < 3; ++c) deviation[c] = dsum[c] * 10 / (dcount[c] + 1);
    return true;
}
