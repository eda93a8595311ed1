// The timing chain of the FPGA lines as pure functions of the line's constants.
//
// Every FPGA line derives its timing the same way, only its constants differ:
//
//   bandwidth --LinkFps/BandwidthPkg--> line length (usPkg) --FrameTimeUs--> frame time
//             --MaxRateDdr/MaxRateByFrameTime--> fMaxFPS, fMaxDataRate
//   exposure  --ExposureToLines--> frame length VMAX, exposure start line, exposure lines
//
// The arithmetic is single precision in the order the cameras' timing is specified in, so that a
// line reproduces its worked numbers exactly: a product of integers is formed as an integer and
// converted once; a quotient chain is evaluated left to right. A line whose figures are formed
// differently composes its own from LineUs and these pieces rather than bending them.
//
// What a line supplies: the lines a frame lasts beyond its rows (frameLines = rows + blanking),
// its clock (kHz) and shortest line, its USB figures (1000 bytes/s at 100 % on each host) and its
// ExposureRule (margins, offset, limits).
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

namespace kyr::timing {

// USB data rate of a USB 2.0 host at 100 % bandwidth, 1000 bytes/s (most lines' figure).
inline constexpr int kUsb2Figure = 43272;
// The FPGA's output limit of the DDR lines, the same unit (400 MB/s).
inline constexpr float kFpgaOutputFigure = 400000.0f;
// The longest line length the FPGA's 16-bit register holds.
inline constexpr int kMaxPkg = 0xFFFF;

// The frame the camera sends: rows and columns read out and bytes per pixel.
struct FrameShape {
    int rows = 0;
    int cols = 0;
    int bytesPerPixel = 1;
};

// One line of the sensor, us: pkg clock periods at clk kHz (a clock below 1 counts as 1).
inline float LineUs(int pkg, int clk) {
    return static_cast<float>(pkg) * 1000.0f / static_cast<float>(std::max(clk, 1));
}

// Frames per second the link carries at perc percent of usbFigure (1000 bytes/s at 100 %).
inline float LinkFps(int perc, int usbFigure, const FrameShape& f) {
    const float rate = static_cast<float>(static_cast<int64_t>(perc) * usbFigure * 10);
    return rate / static_cast<float>(f.bytesPerPixel) / static_cast<float>(f.rows) /
           static_cast<float>(f.cols);
}

// The line length that makes one frame of frameLines lines last as long as its transfer at fps:
// the frame period spread over the lines, in clock periods (times factor for a line register
// that counts other units), truncated, raised to minPkg and limited to maxPkg.
inline int PkgForFps(float fps, int frameLines, int clk, int minPkg, int maxPkg = kMaxPkg,
                     float factor = 1.0f) {
    const float p = 1000000.0f / fps / static_cast<float>(frameLines) * factor *
                    static_cast<float>(clk) / 1000.0f;
    // Written so that an infinite or undefined quotient (no frame) lands on the limit.
    const int pkg = p < static_cast<float>(maxPkg) ? static_cast<int>(p) : maxPkg;
    return std::clamp(pkg, std::min(minPkg, maxPkg), maxPkg);
}

// The two steps in one: the line length the bandwidth allows.
inline int BandwidthPkg(int perc, int usbFigure, const FrameShape& f, int frameLines, int clk,
                        int minPkg, int maxPkg = kMaxPkg, float factor = 1.0f) {
    return PkgForFps(LinkFps(perc, usbFigure, f), frameLines, clk, minPkg, maxPkg, factor);
}

// The FPGA output share of a DDR line, percent of its 400 MB/s: perc percent of hostFigure.
inline float FpgaOutputPercent(int perc, int hostFigure) {
    return static_cast<float>(perc) * static_cast<float>(hostFigure) / kFpgaOutputFigure;
}

// Frame time, us: lines lines of pkg periods at clk kHz, plus plusUs, truncated (0 when it is
// not a number; at most INT32_MAX).
inline int FrameTimeUs(int pkg, int clk, int lines, float plusUs = 0.0f) {
    const float t = LineUs(pkg, clk) * static_cast<float>(lines) + plusUs;
    if (!(t > 0.0f)) {
        return 0;
    }
    return t < 2147483520.0f ? static_cast<int>(t) : std::numeric_limits<int>::max();
}

// Bytes per us at perc percent of hostFigure.
inline float LinkBytesPerUs(int perc, int hostFigure) {
    return static_cast<float>(perc) * static_cast<float>(hostFigure) * 10.0f / 1000.0f / 1000.0f;
}

// Time the FPGA needs to send one frame from its DDR buffer at perc percent of hostFigure, us.
inline int XferTimeUs(int perc, int hostFigure, const FrameShape& f) {
    const float perUs = LinkBytesPerUs(perc, hostFigure);
    const float bytes = static_cast<float>(f.bytesPerPixel) * static_cast<float>(f.cols) *
                        static_cast<float>(f.rows);
    return perUs > 0.0f ? static_cast<int>(bytes / perUs) : 0;
}

// Highest frame rate and data rate (MB/s) of a frame.
struct MaxRate {
    float fps = 0.0f;
    float dataRate = 0.0f;
};

// DDR lines: the smaller of what the link carries at perc percent of hostFigure and what the
// sensor reads at pkg periods over frameLines lines.
inline MaxRate MaxRateDdr(int perc, int hostFigure, const FrameShape& f, int clk, int pkg,
                          int frameLines) {
    const float link = LinkBytesPerUs(perc, hostFigure);
    const float bpp = static_cast<float>(f.bytesPerPixel);
    const float rows = static_cast<float>(f.rows), cols = static_cast<float>(f.cols);
    const float fpsLink = link * 1000000.0f / bpp / rows / cols;
    const float fpsSensor = static_cast<float>(clk) * 1000.0f /
                            (static_cast<float>(std::max(pkg, 1)) * static_cast<float>(frameLines));
    return {std::min(fpsLink, fpsSensor),
            std::min(link, bpp * cols * rows * fpsSensor / 1000.0f / 1000.0f)};
}

// Lines without a frame buffer: one frame per frame time (nothing while it is 0); the data rate
// counts dataBytesPerPixel bytes per pixel.
inline MaxRate MaxRateByFrameTime(int frameUs, const FrameShape& f, int dataBytesPerPixel) {
    MaxRate r;
    r.fps = frameUs > 0 ? 1000000.0f / static_cast<float>(frameUs) : 0.0f;
    r.dataRate = static_cast<float>(f.cols) * static_cast<float>(dataBytesPerPixel) *
                 static_cast<float>(f.rows) * r.fps / 1000.0f / 1000.0f;
    return r;
}

// How a line turns an exposure into the frame length VMAX and the line the exposure starts at.
// With n = (exposure - offsetUs) / line, truncated:
//   exposure longer than the frame: VMAX = n + longExtra, start = longStart;
//   otherwise: VMAX = the frame's lines, start = VMAX - n - shortExtra held within
//              startMin .. VMAX - startFromEnd;
// then VMAX at most vmaxMax, and the exposure lines VMAX - start - expLinesLess.
struct ExposureRule {
    float offsetUs = 0.0f;
    int64_t longExtra = 1;
    int64_t longStart = 1;
    int64_t shortExtra = 1;
    int64_t startMin = 1;
    int64_t startFromEnd = 2;
    int64_t expLinesLess = 2;
    int64_t vmaxMax = 0xFFFFFF;
};

// The rule of the sensors that count an exposure from the start line SHS1 to the end of a frame of
// VMAX lines (20 bits), with n = (exposure - offsetUs) / line: longer than the frame, VMAX = n + 1
// and SHS1 = 0; within it, SHS1 = VMAX - n, at most VMAX - 1; the exposure lasts VMAX - SHS1 - 1
// lines.
constexpr ExposureRule Shs1Rule(float offsetUs) {
    return {.offsetUs = offsetUs,
            .longExtra = 1,
            .longStart = 0,
            .shortExtra = 0,
            .startMin = 0,
            .startFromEnd = 1,
            .expLinesLess = 1,
            .vmaxMax = 0xFFFFF};
}
// The same for the sensors that keep `lines` lines ahead of a long exposure's start: longer than
// the frame, VMAX = n + lines and SHS1 = lines.
constexpr ExposureRule Shs1Rule(float offsetUs, int64_t lines) {
    ExposureRule r = Shs1Rule(offsetUs);
    r.longExtra = lines;
    r.longStart = lines;
    return r;
}

struct ExposureLines {
    int64_t vmax = 0;
    int64_t start = 0;
    int64_t expLines = 0;
    bool longerThanFrame = false;
};

inline ExposureLines ExposureToLines(uint64_t us, float lineUs, int64_t frameUs, int64_t frameVmax,
                                     const ExposureRule& r) {
    ExposureLines e;
    const float q = (static_cast<float>(us) - r.offsetUs) / lineUs;
    const int64_t n =
        q < 9.0e18f ? static_cast<int64_t>(q) : std::numeric_limits<int64_t>::max() / 2;
    e.longerThanFrame = frameUs < 0 || us > static_cast<uint64_t>(frameUs);
    if (e.longerThanFrame) {
        e.vmax = n + r.longExtra;
        e.start = r.longStart;
    } else {
        e.vmax = frameVmax;
        e.start = std::clamp(e.vmax - n - r.shortExtra, r.startMin,
                             std::max(e.vmax - r.startFromEnd, r.startMin));
    }
    e.vmax = std::min(e.vmax, r.vmaxMax);
    e.expLines = e.vmax - e.start - r.expLinesLess;
    return e;
}

// Lines short of the frame-length limit at which LongestSpanUs draws its limit: an exposure at
// the limit, put through a line's single-precision arithmetic, then never reaches the limit.
inline constexpr int64_t kSpanMarginLines = 4;

// The longest exposure a sensor frame of the rule's longest frame (vmaxMax lines, longExtra of
// them beyond the exposure) spans at lines of lineUs, us: ExposureToLines gives it a frame length
// below vmaxMax. 0 without a line time.
inline uint64_t LongestSpanUs(float lineUs, const ExposureRule& r) {
    if (!(lineUs > 0.0f)) {
        return 0;
    }
    const int64_t lines = std::max<int64_t>(r.vmaxMax - r.longExtra - kSpanMarginLines, 1);
    const double us = static_cast<double>(lines) * static_cast<double>(lineUs) + r.offsetUs;
    return us > 0.0 ? static_cast<uint64_t>(us) : 0;
}

// The lines of an exposure of us microseconds on a sensor counting clk clocks a microsecond and
// lineClocks clocks a line: (clk x us + plusClocks) / lineClocks in wide arithmetic, never
// wrapping (a product beyond 64 bits gives the largest count, a sum below 0 gives 0); a line of
// fewer than one clock counts as one.
inline uint64_t ClockLines(uint64_t clk, uint64_t us, int64_t plusClocks, uint64_t lineClocks) {
    const unsigned __int128 clocks = static_cast<unsigned __int128>(clk) * us;
    unsigned __int128 sum = clocks;
    if (plusClocks >= 0) {
        sum += static_cast<uint64_t>(plusClocks);
    } else {
        const uint64_t less = static_cast<uint64_t>(-(plusClocks + 1)) + 1;
        sum = clocks > less ? clocks - less : 0;
    }
    const unsigned __int128 lines = sum / std::max<uint64_t>(lineClocks, 1);
    return lines > std::numeric_limits<uint64_t>::max() ? std::numeric_limits<uint64_t>::max()
                                                        : static_cast<uint64_t>(lines);
}

}  // namespace kyr::timing
