// Dark-frame subtraction and hot-pixel repair of CCameraBase.
//
// Both corrections keep a full-sensor map and derive from it a map of the current region of
// interest (ROI), rebuilt by the model's SetResolution / SetStartPos through AdjustDarkBuff and
// AdjustHPCTable; the GetImage bodies apply them to the work frame (SubtractDark, ApplyHPC).
//
// ROI geometry. Without hardware binning the ROI maps have the unbinned ROI size (bin x width by
// bin x height). With hardware binning active they have the size of the binned frame (width x
// height, doubled both ways at bin 4, where the sensor bins 2 x 2 and software the rest), and an
// unbinned ROI pixel (x, y) lands at
//     x' = (x & 1) + 2 * ((x + dx) / 2b),   y' = (y & 1) + 2 * ((y + dy) / 2b)
// which keeps its place in the 2 x 2 colour cell; b is the hardware factor (2 at bin 4) and dx, dy
// come from the model's BinOffsetTable for the bin and the pixel's parity.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "camera/core/object/CameraBase.h"
#include "camera/core/pixels/DarkBmp.h"
#include "camera/core/transport/FlashBlock.h"
#include "camera/core/Logger.h"
#include "platform/os/file.h"

namespace {

constexpr int kDeadDarkMargin = 30;    // a dark byte this far above the average is repaired
constexpr int kMaxHotPixels = 100000;  // list length limit of one ROI
constexpr int kRepairThreshold16 = 40;
constexpr int kRepairThreshold8 = 20;
constexpr signed char kNoOffset = 0x7F;  // BinOffsetTable: no offset / end of the entries
constexpr uint64_t kDarkAutoExpMinUs = 500000;

// The geometry the ROI maps are built for, read once from the camera's atomics.
struct RoiGeometry {
    int bin = 1;       // iBin
    int hwFactor = 1;  // b: the factor of the sensor-side binning
    bool hw = false;   // hardware binning active
    int unbW = 0;      // unbinned ROI size
    int unbH = 0;
    int mapW = 0;  // ROI map size
    int mapH = 0;
    int startX = 0;
    int startY = 0;
    int maxW = 0;
    int maxH = 0;
    bool valid = false;  // sizes positive and the map fits a full-sensor buffer
};

RoiGeometry CurrentGeometry(CCameraBase& cam) {
    RoiGeometry g;
    g.bin = cam.iBin.load();
    const int w = cam.iWidth.load();
    const int h = cam.iHeight.load();
    g.startX = cam.iStartX.load();
    g.startY = cam.iStartY.load();
    g.maxW = cam.iMaxWidth.load();
    g.maxH = cam.iMaxHeight.load();
    g.hw = cam.IsHardwareBinActive();
    g.hwFactor = (cam.bHardwareBin.load() && g.bin == 4) ? 2 : g.bin;
    if (g.bin < 1 || g.hwFactor < 1 || w <= 0 || h <= 0 || g.maxW <= 0 || g.maxH <= 0 ||
        g.startX < 0 || g.startY < 0) {
        return g;
    }
    const int64_t unbW = int64_t{g.bin} * w;
    const int64_t unbH = int64_t{g.bin} * h;
    int64_t mapW = unbW, mapH = unbH;
    if (g.hw) {
        mapW = g.bin == 4 ? 2 * int64_t{w} : w;
        mapH = g.bin == 4 ? 2 * int64_t{h} : h;
    }
    const int64_t full = int64_t{g.maxW} * g.maxH;
    if (unbW * unbH > full || mapW * mapH > full)
        return g;
    g.unbW = static_cast<int>(unbW);
    g.unbH = static_cast<int>(unbH);
    g.mapW = static_cast<int>(mapW);
    g.mapH = static_cast<int>(mapH);
    g.valid = true;
    return g;
}

// The offsets of one parity (0 even, 1 odd) of one axis (0 x, 1 y) for a bin: the first entry
// always counts (0x7F meaning no offset), later ones until the first 0x7F.
std::vector<int> BinOffsets(const signed char* table, int bin, int axis, int parity) {
    std::vector<int> out;
    if (bin < 0 || bin > 4) {
        out.push_back(0);
        return out;
    }
    const signed char* row = table + bin * 16;
    for (int k = parity; k < 8; k += 2) {
        const signed char v = row[2 * k + axis];
        if (v == kNoOffset) {
            if (k == parity)
                out.push_back(0);
            else
                break;
        } else {
            out.push_back(v);
        }
    }
    return out;
}

// Binned position of unbinned coordinate c with offset d (see the file comment).
inline int MapBinned(int c, int d, int b) {
    return (c & 1) + 2 * ((c + d) / (2 * b));
}

// Index into the full-sensor map of unbinned ROI pixel (x, y), or -1 past the full frame.
inline int64_t FullIndex(const RoiGeometry& g, int x, int y) {
    const int64_t s = int64_t{g.startY + y} * g.maxW + g.startX + x;
    return s < int64_t{g.maxW} * g.maxH ? s : -1;
}

// Dark subtraction on n bytes: p = max(p - d, 0), then p = min(p + avg, 255) (saturating byte
// arithmetic). Written in blocks of a fixed count so the compiler turns each block into vector
// code.
void SubtractDarkBytes(uint8_t* __restrict p, const uint8_t* __restrict d, size_t n, int avg) {
    const uint8_t a = static_cast<uint8_t>(std::clamp(avg, 0, 255));
    auto one = [a](uint8_t v, uint8_t dv) -> uint8_t {
        const uint8_t s = v > dv ? static_cast<uint8_t>(v - dv) : 0;
        const uint8_t t = static_cast<uint8_t>(s + a);
        return t < s ? 255 : t;
    };
    constexpr size_t kBlock = 32;
    size_t i = 0;
    for (; i + kBlock <= n; i += kBlock) {
        uint8_t* __restrict pb = p + i;
        const uint8_t* __restrict db = d + i;
        for (size_t k = 0; k < kBlock; ++k)
            pb[k] = one(pb[k], db[k]);
    }
    for (; i < n; ++i)
        p[i] = one(p[i], d[i]);
}

template <typename T>
bool RepairPixel(T* f, int x, int y, int index, int threshold, int s, int W, int H,
                 const uint8_t* map) {
    if (map == nullptr || index < 0 || index >= W * H)
        return false;
    const int v = f[index];
    const int nx[4] = {x - s, x + s, x, x};
    const int ny[4] = {y, y, y - s, y + s};
    int sum = 0, count = 0;
    for (int k = 0; k < 4; ++k) {
        if (nx[k] < 0 || nx[k] >= W || ny[k] < 0 || ny[k] >= H)
            continue;
        const int ni = ny[k] * W + nx[k];
        if (map[ni] != 0)
            continue;
        const int n = f[ni];
        if (n >= v || v - n <= threshold || n > 7 * v / 10)
            return false;  // not hot
        sum += n;
        ++count;
    }
    if (count > 0)
        f[index] = static_cast<T>(sum / count);
    else if (index > 0)
        f[index] = f[index - 1];
    return true;
}

// Nearest unmarked line at r - s, r - 2s, ... (dir -1) or r + s, ... (dir +1) inside [0, n).
int NearestGoodLine(const int* marks, int r, int s, int n, int dir) {
    for (int c = r + dir * s; c >= 0 && c < n; c += dir * s) {
        if (marks[c] == 0)
            return c;
    }
    return -1;
}

template <typename T>
void RebuildLines(T* f, int W, int H, int s, const int* badRows, const int* badCols) {
    if (badRows != nullptr) {
        for (int r = 0; r < H; ++r) {
            if (badRows[r] == 0)
                continue;
            const int a = NearestGoodLine(badRows, r, s, H, -1);
            const int b = NearestGoodLine(badRows, r, s, H, +1);
            T* row = f + int64_t{r} * W;
            if (a >= 0 && b >= 0) {
                const T* ra = f + int64_t{a} * W;
                const T* rb = f + int64_t{b} * W;
                for (int x = 0; x < W; ++x)
                    row[x] = static_cast<T>((ra[x] + rb[x]) / 2);
            } else if (a >= 0 || b >= 0) {
                std::memcpy(row, f + int64_t{a >= 0 ? a : b} * W, sizeof(T) * W);
            }
        }
    }
    if (badCols != nullptr) {
        for (int c = 0; c < W; ++c) {
            if (badCols[c] == 0)
                continue;
            const int a = NearestGoodLine(badCols, c, s, W, -1);
            const int b = NearestGoodLine(badCols, c, s, W, +1);
            if (a < 0 && b < 0)
                continue;
            for (int y = 0; y < H; ++y) {
                T* row = f + int64_t{y} * W;
                if (a >= 0 && b >= 0)
                    row[c] = static_cast<T>((row[a] + row[b]) / 2);
                else
                    row[c] = row[a >= 0 ? a : b];
            }
        }
    }
}

template <typename T>
void RepairDeadDark(T* f, int W, int H, int s, const int* list, int count) {
    const int64_t n = int64_t{W} * H;
    for (int k = 0; k < count; ++k) {
        const int i = list[k];
        if (i < 0 || i >= n)
            continue;
        const int x = i % W, y = i / W;
        if (x < s || y < s) {
            if (i + s < n)
                f[i] = f[i + s];
        } else if (x < W - s && y < H - s) {
            f[i] = static_cast<T>((f[i - s] + f[i + s]) / 2);
        } else {
            f[i] = f[i - s];
        }
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Dark frame

int CCameraBase::LoadBMPFromFile(const char* path) {
    static const char* const kFunc = "CCameraBase::LoadBMPFromFile";
    // The path is the caller's to choose (that is what the call is for); it is only opened for
    // reading, and only when it names a regular file: the open never blocks (a FIFO would wait
    // for a writer inside the caller's export, or inside the camera's construction).
    const std::string file = path != nullptr ? path : "";
    const int fd = file.empty() ? -1 : plat::OpenRegularFile(file);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(fd < 0 ? nullptr : fdopen(fd, "rb"),
                                                      &std::fclose);
    if (!f && fd >= 0) {
        close(fd);
    }
    if (!f) {
        SetDarkSubtract(false);
        DebugPrintf(kFunc, "Open file %s failed!\n", file.c_str());
        return 6;
    }
    // The library's messages go to its log only: a host's standard output is its own.
    DebugPrintf(kFunc, "bmpheader size=%d\n", kyr::bmp::kFileHeaderBytes);
    std::vector<uint8_t> pixels;
    const int maxW = iMaxWidth.load(), maxH = iMaxHeight.load();
    const kyr::bmp::ReadResult r = kyr::bmp::ReadDarkFrame(f.get(), maxW, maxH, &pixels);
    using kyr::bmp::Fault;
    if (r.fault != Fault::HeaderShort && r.fault != Fault::NotBmp) {
        DebugPrintf(kFunc, "bmpinfo size=%d\n", kyr::bmp::kInfoHeaderBytes);
    }
    switch (r.fault) {
        case Fault::None:
            break;
        case Fault::HeaderShort:
            DebugPrintf(kFunc, "Read bmp header failed!\n");
            return 0;
        case Fault::NotBmp:
            DebugPrintf(kFunc, "bmp header err\n");
            return 0;
        case Fault::InfoShort:
            DebugPrintf(kFunc, "Read bmp infomation failed!\n");
            return 0;
        case Fault::Width:
            DebugPrintf(kFunc, "bmp width err: iMaxWidth=%d Wbmp=%d\n", maxW, r.fileWidth);
            return 7;
        case Fault::Height:
            DebugPrintf(kFunc, "bmp height err\n");
            return 7;
        case Fault::BitCount:
            DebugPrintf(kFunc, "bmp biBitCount err\n");
            return 0;
        case Fault::Layout:
            DebugPrintf(kFunc, "bmp format err\n");
            return 0;
        case Fault::DataShort:
            DebugPrintf(kFunc, "Read bmp data failed!\n");
            return 0;
    }
    f.reset();
    {
        plat::LockGuard roi(csDarkROI);
        plat::LockGuard full(csDarkFull);
        const size_t n = static_cast<size_t>(maxW) * static_cast<size_t>(maxH);
        if (!pDarkFull)
            pDarkFull = std::make_unique<uint8_t[]>(n);
        if (!pDarkROI)
            pDarkROI = std::make_unique<uint8_t[]>(n);
        std::memcpy(pDarkFull.get(), pixels.data(), n);
    }
    AdjustDarkBuff();
    bCutDark = true;
    // Always terminated: at most 255 bytes of the path are kept.
    {
        plat::LockGuard g(csBMPPath);
        const size_t keep = std::min(file.size(), sizeof szBMPPath - 1);
        std::memcpy(szBMPPath, file.data(), keep);
        szBMPPath[keep] = '\0';
    }
    DebugPrintf(kFunc, "Open file %s --> succeed!\n", file.c_str());
    return 1;
}

void CCameraBase::SetDarkSubtract(bool on) {
    bCutDark = on;
    if (!on) {
        plat::LockGuard roi(csDarkROI);
        plat::LockGuard full(csDarkFull);
        pDarkFull.reset();
        pDarkROI.reset();
    }
}

void CCameraBase::AdjustDarkBuff() {
    static const char* const kFunc = "CCameraBase::AdjustDarkBuff";
    plat::LockGuard roi(csDarkROI);
    int64_t sum = 0, count = 0;
    {
        plat::LockGuard full(csDarkFull);
        if (!pDarkFull || !pDarkROI)
            return;
        const RoiGeometry g = CurrentGeometry(*this);
        if (!g.valid)
            return;
        iDarkROIWidth = g.mapW;
        iDarkROIHeight = g.mapH;
        uint8_t* dst = pDarkROI.get();
        const uint8_t* src = pDarkFull.get();
        const int64_t fullBytes = int64_t{g.maxW} * g.maxH;
        if (!g.hw) {
            for (int y = 0; y < g.unbH; ++y) {
                const int64_t s = FullIndex(g, 0, y);
                uint8_t* row = dst + int64_t{y} * g.mapW;
                if (s < 0) {
                    std::memset(row, 0, static_cast<size_t>(g.mapW));
                    continue;
                }
                const int64_t n = std::min<int64_t>(g.unbW, fullBytes - s);
                std::memcpy(row, src + s, static_cast<size_t>(n));
                if (n < g.unbW)
                    std::memset(row + n, 0, static_cast<size_t>(g.unbW - n));
            }
        } else {
            std::memset(dst, 0, static_cast<size_t>(g.mapW) * g.mapH);
            const int b = g.hwFactor;
            const int dx[2] = {BinOffsets(BinOffsetTable, g.bin, 0, 0)[0],
                               BinOffsets(BinOffsetTable, g.bin, 0, 1)[0]};
            const int dy[2] = {BinOffsets(BinOffsetTable, g.bin, 1, 0)[0],
                               BinOffsets(BinOffsetTable, g.bin, 1, 1)[0]};
            std::vector<int> xMap(static_cast<size_t>(g.unbW));
            for (int x = 0; x < g.unbW; ++x)
                xMap[x] = MapBinned(x, dx[x & 1], b);
            for (int y = 0; y < g.unbH; ++y) {
                const int yb = MapBinned(y, dy[y & 1], b);
                if (yb < 0 || yb >= g.mapH)
                    continue;
                uint8_t* row = dst + int64_t{yb} * g.mapW;
                for (int x = 0; x < g.unbW; ++x) {
                    const int xb = xMap[x];
                    if (xb < 0 || xb >= g.mapW)
                        continue;
                    const int64_t s = FullIndex(g, x, y);
                    if (s < 0)
                        continue;
                    int v = src[s];
                    if (!bHWBinSum)
                        v = v / b / b;
                    row[xb] = static_cast<uint8_t>(std::min(255, row[xb] + v));
                }
            }
        }
        count = int64_t{g.mapW} * g.mapH;
        for (int64_t i = 0; i < count; ++i)
            sum += dst[i];
    }
    iDarkAvg = count > 0 ? static_cast<int>(sum / count) : 0;
    DebugPrintf(kFunc, "avarage:%d\n", iDarkAvg);

    std::vector<int> dead;
    const uint8_t* d = pDarkROI.get();
    for (int64_t i = 0; i < count; ++i) {
        if (d[i] > iDarkAvg && d[i] - iDarkAvg > kDeadDarkMargin)
            dead.push_back(static_cast<int>(i));
    }
    std::unique_ptr<int[]> list;
    if (!dead.empty()) {
        list = std::make_unique<int[]>(dead.size());
        std::copy(dead.begin(), dead.end(), list.get());
    }
    {
        plat::LockGuard l(csDarkList);
        pDarkDeadList = std::move(list);
        iDarkDeadNum = static_cast<int>(dead.size());
    }
    DebugPrintf(kFunc, "Dead pixel:%d\n", static_cast<int>(dead.size()));
}

void CCameraBase::SubtractDark() {
    if (!bCutDark.load())
        return;
    if (bAutoExp.load() && lExposure.load() < kDarkAutoExpMinUs)
        return;
    plat::LockGuard roi(csDarkROI);
    if (!pDarkROI || !pOutFrame)
        return;
    const size_t n = static_cast<size_t>(iDarkROIWidth) * static_cast<size_t>(iDarkROIHeight);
    if (n > iFrameBufBytes)
        return;
    SubtractDarkBytes(pOutFrame.get(), pDarkROI.get(), n, iDarkAvg);
}

// ---------------------------------------------------------------------------------------------
// Hot pixels

bool CCameraBase::AllocateHPCMaps() {
    plat::LockGuard l(csHPCMap);
    if (pHPCMap)
        return true;
    const int64_t pixels = int64_t{iMaxWidth.load()} * iMaxHeight.load();
    if (pixels <= 0)
        return false;
    auto full = MakeFrameBytes(static_cast<size_t>(pixels));
    auto roi = MakeFrameBytes(1);
    plat::LockGuard list(csHPCList);
    pHPCMap = std::move(full);
    pHPCMapROI = std::move(roi);
    bHPCDirty = true;
    return true;
}

bool CCameraBase::LoadHPCTable() {
    if (!bBuffersReady.load())  // before the first InitCamera
        return false;
    const int maxW = iMaxWidth.load(), maxH = iMaxHeight.load();
    const int64_t pixels = int64_t{maxW} * maxH;
    if (pixels <= 0)
        return false;
    const int n = static_cast<int>(pixels / 8);
    std::vector<uint8_t> bitmap(static_cast<size_t>(n));
    // The maps, a byte per sensor pixel, are made only for a table that is there.
    if (!ReadFromFLAHAndUnCompress(bitmap.data(), n, true) || !AllocateHPCMaps())
        return false;
    {
        plat::LockGuard l(csHPCMap);
        uint8_t* map = pHPCMap.get();
        std::memset(map, 0, static_cast<size_t>(pixels));
        for (int i = 0; i < n; ++i) {
            const uint8_t v = bitmap[i];
            if (v == 0)
                continue;
            for (int j = 0; j < 8; ++j)
                map[8 * int64_t{i} + j] = (v >> j) & 1;
        }
        bHPCDirty = true;
        AdjustHPCTable();
    }
    return true;
}

bool CCameraBase::SetHPCStates(bool on) {
    bHPC = on;
    if (!on)
        return true;
    if (!LoadHPCTable()) {
        DebugPrintf("CCameraBase::SetHPCStates", "Load HPC table error\n");
        bHPC = false;
        return false;
    }
    DebugPrintf("CCameraBase::SetHPCStates", "Load HPC table success\n");
    return true;
}

void CCameraBase::AdjustHPCTable() {
    static const char* const kFunc = "CCameraBase::AdjustHPCTable";
    plat::LockGuard mapLock(csHPCMap);
    if (!pHPCMap || !pHPCMapROI)
        return;
    const RoiGeometry g = CurrentGeometry(*this);
    if (!g.valid)
        return;
    if (!bHPCDirty && g.bin == iHPCLastBin && g.hw == bHPCLastHWBin &&
        iWidth.load() == iHPCLastWidth && iHeight.load() == iHPCLastHeight &&
        g.startX == iHPCLastStartX && g.startY == iHPCLastStartY) {
        DebugPrintf(kFunc, "not changed, return\n");
        return;
    }
    DebugPrintf(kFunc, "AdjustHPCTable >\n");
    const int W = g.mapW, H = g.mapH;
    const size_t fullBytes = static_cast<size_t>(g.maxW) * static_cast<size_t>(g.maxH);
    // Built aside and swapped in under csHPCList: GetImage never sees a half-built table.
    auto roiMap = MakeFrameBytes(static_cast<size_t>(W) * static_cast<size_t>(H));  // zeroed
    DebugPrintf(kFunc, "AdjustHPCTable 915\n");
    const uint8_t* full = pHPCMap.get();
    uint8_t* map = roiMap.get();
    if (g.hw) {
        const int b = g.hwFactor;
        const std::vector<int> xo[2] = {BinOffsets(BinOffsetTable, g.bin, 0, 0),
                                        BinOffsets(BinOffsetTable, g.bin, 0, 1)};
        const std::vector<int> yo[2] = {BinOffsets(BinOffsetTable, g.bin, 1, 0),
                                        BinOffsets(BinOffsetTable, g.bin, 1, 1)};
        for (int y = 0; y < g.unbH; ++y) {
            for (int x = 0; x < g.unbW; ++x) {
                const int64_t s = FullIndex(g, x, y);
                if (s < 0 || full[s] == 0)
                    continue;
                for (int dx : xo[x & 1]) {
                    const int xb = MapBinned(x, dx, b);
                    if (xb < 0 || xb >= W)
                        continue;
                    for (int dy : yo[y & 1]) {
                        const int yb = MapBinned(y, dy, b);
                        if (yb < 0 || yb >= H)
                            continue;
                        map[int64_t{yb} * W + xb] = full[s];
                    }
                }
            }
        }
    } else {
        for (int y = 0; y < g.unbH; ++y) {
            const int64_t s = FullIndex(g, 0, y);
            if (s < 0)
                continue;
            const int64_t n = std::min<int64_t>(g.unbW, static_cast<int64_t>(fullBytes) - s);
            std::memcpy(map + int64_t{y} * W, full + s, static_cast<size_t>(n));
        }
    }
    DebugPrintf(kFunc, "AdjustHPCTable 953\n");

    // Lines that are mostly hot are rebuilt whole from their neighbours instead.
    std::unique_ptr<int[]> badRows, badCols;
    for (int y = 0; y < H; ++y) {
        uint8_t* row = map + int64_t{y} * W;
        int hot = 0;
        for (int x = 0; x < W; ++x)
            hot += row[x] != 0;
        if (hot >= W / 2) {
            if (!badRows)
                badRows = std::make_unique<int[]>(static_cast<size_t>(H));
            badRows[y] = 1;
            std::memset(row, 0, static_cast<size_t>(W));
        }
    }
    DebugPrintf(kFunc, "AdjustHPCTable 990\n");
    {
        std::vector<int> colHot(static_cast<size_t>(W), 0);
        for (int y = 0; y < H; ++y) {
            const uint8_t* row = map + int64_t{y} * W;
            for (int x = 0; x < W; ++x)
                colHot[x] += row[x] != 0;
        }
        for (int x = 0; x < W; ++x) {
            if (colHot[x] < H / 2)
                continue;
            if (!badCols)
                badCols = std::make_unique<int[]>(static_cast<size_t>(W));
            badCols[x] = 1;
            for (int y = 0; y < H; ++y)
                map[int64_t{y} * W + x] = 0;
        }
    }
    DebugPrintf(kFunc, "AdjustHPCTable 1013\n");

    std::vector<int> hot;
    const int64_t n = int64_t{W} * H;
    for (int64_t i = 0; i < n; ++i) {
        if (map[i] == 0)
            continue;
        if (static_cast<int>(hot.size()) >= kMaxHotPixels) {
            DebugPrintf(kFunc, "HPC number over %d, quit!\n", kMaxHotPixels);
            break;
        }
        hot.push_back(static_cast<int>(i));
    }
    // The list exists once a table has been built, also when it is empty: the bad lines are
    // rebuilt whenever it exists.
    auto list = std::make_unique<int[]>(std::max<size_t>(hot.size(), 1));
    std::copy(hot.begin(), hot.end(), list.get());
    {
        plat::LockGuard l(csHPCList);
        pHPCMapROI.swap(roiMap);
        pBadRows = std::move(badRows);
        pBadColumns = std::move(badCols);
        pHPCList = std::move(list);
        iHPCNum = static_cast<int>(hot.size());
        iHPCROIWidth = W;
        iHPCROIHeight = H;
    }
    DebugPrintf(kFunc, "HPC Dead pixel:%d\n", static_cast<int>(hot.size()));
    iHPCLastBin = g.bin;
    bHPCLastHWBin = g.hw;
    iHPCLastWidth = iWidth.load();
    iHPCLastHeight = iHeight.load();
    iHPCLastStartX = g.startX;
    iHPCLastStartY = g.startY;
    bHPCDirty = false;
}

void CCameraBase::ApplyHPC() {
    ApplyHPC(b16Bit.load());
}

void CCameraBase::ApplyHPC(bool b16) {
    if (!pOutFrame)
        return;
    const int s = CapFlags[CAP_COLOR] ? 2 : 1;
    const size_t bpp = b16 ? 2 : 1;
    if (bHPC.load()) {
        plat::LockGuard l(csHPCList);
        const int W = iHPCROIWidth, H = iHPCROIHeight;
        if (pHPCList && W > 0 && H > 0 &&
            static_cast<size_t>(W) * static_cast<size_t>(H) * bpp <= iFrameBufBytes) {
            const int* list = pHPCList.get();
            uint8_t* f8 = pOutFrame.get();
            uint16_t* f16 = reinterpret_cast<uint16_t*>(pOutFrame.get());
            const uint16_t mask = iBitDepth == 14 ? 0xFFFC : 0xFFF0;
            for (int k = 0; k < iHPCNum; ++k) {
                const int i = list[k];
                const int x = i % W, y = i / W;
                if (x < s || y < s) {
                    if (i + s >= W * H)
                        continue;
                    if (b16)
                        f16[i] = f16[i + s];
                    else
                        f8[i] = f8[i + s];
                } else if (x >= W - s || y >= H - s) {
                    if (b16)
                        f16[i] = f16[i - s];
                    else
                        f8[i] = f8[i - s];
                } else if (b16) {
                    if (RepairHotPixel16(f16, x, y, i) && iBitDepth != 16)
                        f16[i] &= mask;
                } else {
                    RepairHotPixel8(f8, x, y, i);
                }
            }
            if (b16)
                RebuildLines(f16, W, H, s, pBadRows.get(), pBadColumns.get());
            else
                RebuildLines(f8, W, H, s, pBadRows.get(), pBadColumns.get());
        }
    }
    if (bCutDark.load()) {
        plat::LockGuard roi(csDarkROI);
        plat::LockGuard l(csDarkList);
        const int W = iDarkROIWidth, H = iDarkROIHeight;
        if (pDarkDeadList && W > 0 && H > 0 &&
            static_cast<size_t>(W) * static_cast<size_t>(H) * bpp <= iFrameBufBytes) {
            if (b16) {
                RepairDeadDark(reinterpret_cast<uint16_t*>(pOutFrame.get()), W, H, s,
                               pDarkDeadList.get(), iDarkDeadNum);
            } else {
                RepairDeadDark(pOutFrame.get(), W, H, s, pDarkDeadList.get(), iDarkDeadNum);
            }
        }
    }
}

bool CCameraBase::RepairHotPixel(int x, int y, int index) {
    if (!pOutFrame)
        return false;
    if (b16Bit.load()) {
        return RepairHotPixel16(reinterpret_cast<uint16_t*>(pOutFrame.get()), x, y, index);
    }
    return RepairHotPixel8(pOutFrame.get(), x, y, index);
}

bool CCameraBase::RepairHotPixel16(uint16_t* frame, int x, int y, int index) {
    plat::LockGuard l(csHPCList);
    const int s = CapFlags[CAP_COLOR] ? 2 : 1;
    return RepairPixel(frame, x, y, index, kRepairThreshold16, s, iHPCROIWidth, iHPCROIHeight,
                       pHPCMapROI.get());
}

bool CCameraBase::RepairHotPixel8(uint8_t* frame, int x, int y, int index) {
    plat::LockGuard l(csHPCList);
    const int s = CapFlags[CAP_COLOR] ? 2 : 1;
    return RepairPixel(frame, x, y, index, kRepairThreshold8, s, iHPCROIWidth, iHPCROIHeight,
                       pHPCMapROI.get());
}
