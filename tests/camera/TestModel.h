// A small model class for testing the camera core before (and apart from) the real models.
//
// It takes its identity from the product table and its sensor size from the emulator's profile,
// records the operations the core calls on it, and runs a capture thread that either waits on its
// run flag or blocks in a bulk read (to show that a stop ends such a wait at once).
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "camera/core/object/CameraBase.h"
#include "emulator/emulator.h"
#include "emulator/profiles.h"
#include "platform/identity/products.h"

class TestModel : public CCameraBase {
public:
    struct Options {
        bool colour = true;
        bool allCaps = true;
        bool blockInBulkRead = false;  // the capture thread waits in a bulk read
    };

    // Number of TestModel objects alive (teardown checks).
    static std::atomic<int>& Alive() {
        static std::atomic<int> n{0};
        return n;
    }

    TestModel(const char* className, const Options& o) : opts(o) {
        ++Alive();
        const plat::identity::CameraProduct* p = plat::identity::CameraByClass(className);
        const emu::detail::Profile* prof = emu::detail::FindProfile(className);
        iPID = p->pid;
        iVID = plat::identity::kVendorId;
        DriverGUID = plat::identity::DriverInterfaceOf(*p);
        pUSBDevice = std::make_unique<plat::usb::Device>(DriverGUID);
        szProductName = "Oxlen KYRTestVyr";
        szShortName = "KYRTestVyr";
        iMaxWidth = prof->info.maxWidth;
        iMaxHeight = prof->info.maxHeight;
        iWidth = iMaxWidth.load();
        iHeight = iMaxHeight.load();
        dPixelSize = 3.75;
        iBitDepth = 12;
        iBayerPattern = KYR_BAYER_GR;
        fElecPerADU = 4.0f;
        bUSB3Camera = true;
        szBins[0] = 1, szBins[1] = 2, szBins[2] = 3, szBins[3] = 4;
        CtrlLimits = {/*gain*/ 100, 400, 0, /*exp*/ 10000, 2000000000, 32, /*gamma*/ 50, 100, 1,
                      /*wb*/ 52, 95, 99, 1, /*offset*/ 10, 60, 0, /*bw*/ 40, 100,
                      /*pattern*/ 20, 0, /*heater*/ 0};
        iGain = CtrlLimits.GainDefault;
        iOffset = CtrlLimits.OffsetDefault;
        iWB_Red = CtrlLimits.WBRDefault;
        iWB_Blue = CtrlLimits.WBBDefault;
        iCMOSClk = 74250;
        iFPSPerc = 80;
        iFPSPercUSB3 = 80;
        lExposure = 10000;
        if (opts.allCaps) {
            for (bool& f : CapFlags) f = true;
        } else {
            CapFlags[CAP_RAW8] = true;
        }
        CapFlags[CAP_COLOR] = opts.colour;
        LoadSetting();
    }
    explicit TestModel(const char* className) : TestModel(className, Options{}) {}
    ~TestModel() override { --Alive(); }

    // ---- recorded operations ----
    std::vector<std::string> Ops() {
        std::lock_guard<std::mutex> g(opsLock);
        return ops;
    }
    size_t Count(const std::string& prefix) {
        std::lock_guard<std::mutex> g(opsLock);
        size_t n = 0;
        for (const std::string& s : ops) n += s.rfind(prefix, 0) == 0;
        return n;
    }
    void Record(std::string s) {
        std::lock_guard<std::mutex> g(opsLock);
        ops.push_back(std::move(s));
    }

    bool InitCamera() override {
        Record("InitCamera");
        if (failInit) return false;
        thrWorking.SetFunc(&TestModel::WorkingFunc);
        thrTrigger.SetFunc(&DoNothingFunc);
        InitBuffers();
        SetGamma(50);
        return true;
    }
    bool SetResolution(int w, int h, int bin, int type) override {
        Record("SetResolution " + std::to_string(w) + "x" + std::to_string(h) + " b" +
               std::to_string(bin) + " t" + std::to_string(type));
        if (rejectResolution || bin < 1 || w <= 0 || h <= 0 || w * bin > iMaxWidth ||
            h * bin > iMaxHeight) {
            return false;
        }
        iWidth = w, iHeight = h, iBin = bin, iImgType = type;
        b16Bit = type == 4;
        return true;
    }
    bool SetStartPos(int x, int y) override {
        Record("SetStartPos " + std::to_string(x) + "," + std::to_string(y));
        if (x < 0 || y < 0) return false;
        iStartX = x, iStartY = y;
        return true;
    }
    bool SetGain(int gain, bool a) override {
        Record("SetGain " + std::to_string(gain) + (a ? " auto" : ""));
        iGain = gain, bAutoGain = a;
        return true;
    }
    void SetWB(int r, int b, bool a) override {
        Record("SetWB " + std::to_string(r) + "," + std::to_string(b) + (a ? " auto" : ""));
        iWB_Red = r, iWB_Blue = b, bAutoWB = a;
    }
    bool SetExp(uint64_t us, bool a) override {
        Record("SetExp " + std::to_string(us) + (a ? " auto" : ""));
        if (failSetExp > 0) {
            --failSetExp;
            return false;
        }
        lExposure = us, bAutoExp = a;
        return true;
    }
    // Writes the current image (a byte pattern) when it fits the caller's buffer.
    bool GetImage(unsigned char* buf, int bytes, int waitMs) override {
        Record("GetImage " + std::to_string(bytes) + " " + std::to_string(waitMs));
        const int64_t need = CurrentImageBytes();
        if (need > bytes) return false;
        for (int64_t i = 0; i < need; ++i) buf[i] = static_cast<unsigned char>(i * 7 + 1);
        return true;
    }
    float GetSensorTempInside() override { return sensorTemp; }

    static void WorkingFunc(std::atomic<bool>* run, void* param) {
        auto* cam = static_cast<TestModel*>(param);
        cam->threadRuns.fetch_add(1);
        if (cam->bSnap) {
            while (cam->holdSnap && *run) {
                plat::Sleep(1);  // an exposure still in progress
            }
            cam->iSnapResult = cam->snapResult.load();
        } else if (cam->opts.blockInBulkRead) {
            plat::usb::BulkInEndpoint* ep = nullptr;
            {
                plat::LockGuard g(cam->csUSB);
                ep = cam->pUSBDevice->BulkIn();
            }
            std::vector<uint8_t> buf(1 << 16);
            plat::Event ev;
            plat::usb::Overlapped ov;
            ov.event = &ev;
            cam->inRead = true;
            while (*run) {
                plat::usb::XferContext ctx = ep->BeginRead(buf.data(), 1 << 16, &ov);
                if (ctx == nullptr) break;
                ep->WaitRead(&ov, plat::kInfinite);  // ends only when the read is aborted
                uint32_t len = 0;
                ep->FinishRead(buf.data(), &len, &ov, ctx);
            }
        } else {
            while (*run) plat::Sleep(1);
        }
        const int r = cam->iSnapResult.load();
        cam->iExpStatus = r == KYR_EXP_WORKING ? KYR_EXP_FAILED : r;
    }

    Options opts;
    std::mutex opsLock;
    std::vector<std::string> ops;
    bool failInit = false;
    bool rejectResolution = false;
    int failSetExp = 0;
    std::atomic<int> snapResult{KYR_EXP_SUCCESS};
    std::atomic<bool> holdSnap{false};  // the single exposure runs until it is stopped
    std::atomic<int> threadRuns{0};
    std::atomic<bool> inRead{false};
    float sensorTemp = 0.0f;
};
