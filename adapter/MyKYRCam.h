// The host's camera device "MM_KYRCam". It reaches the camera only through the exported KYR
// functions, by the camera ID of the camera the user selected.
//
// Threads: the host calls operations and property handlers from its threads; during a sequence
// the SequenceThread runs the frame loop beside them. imageLock guards the image buffers, the
// region and last-image values, the camera description and every change of the image format
// (whose values are also atomics, so the plain getters need no lock). Each operation that would
// change the format or free the buffers checks "no sequence running" and acts under that lock,
// and a sequence is started under it, so neither can slip in between. While a sequence runs its
// thread owns seqBuf alone; the image it ends on becomes the host's image when it stops.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <mutex>
#include <string>
#include <vector>

#include "KYRCamera.h"
#include "host/CameraBase.h"
#include "host/ThreadBase.h"

inline constexpr const char* kKYRCamDeviceName = "MM_KYRCam";
inline constexpr const char* kKYRCamDeviceDescription = "Oxlen KYR camera";

class CMyKYRCam : public mmhost::CCameraBase<CMyKYRCam> {
public:
    // Runs the sequence of its camera device until it is asked to stop. A part of the device
    // (nested, so it reaches the device's sequence body without a friend between two classes).
    class SequenceThread : public mmhost::ThreadBase {
    public:
        explicit SequenceThread(CMyKYRCam* cam) : pCam(cam) {}
        ~SequenceThread() override;

        CMyKYRCam* const pCam;
        std::atomic<bool> bStopSeq{true};  // stop request; true while no sequence runs

    protected:
        int Body() override;
    };

    static constexpr int kMaxCams = 32;       // room of the camera-name list
    static constexpr int kCamNameLen = 32;    // room of one listed name, terminator included
    static constexpr int kMaxCtrls = 64;      // more controls than any camera has
    // Wait for one video frame when the exposure is below 1 ms (2 x exposure otherwise); a frame
    // that arrives earlier ends the wait at once.
    static constexpr int kSubMsFrameWaitMs = 100;
    // Pause after a frame step that failed without waiting (camera gone, buffer refused).
    static constexpr int kFailedStepPauseMs = 10;
    static constexpr int kSnapMinTimeoutMs = 10000;

    CMyKYRCam();
    ~CMyKYRCam() override;

    // Device
    int Initialize() override;
    int Shutdown() override;
    void GetName(char* name) const override;

    // Camera
    int SnapImage() override;
    const unsigned char* GetImageBuffer() override;
    int64_t GetImageBufferSize() const override;
    unsigned GetImageWidth() const override { return Unsigned(iImgWidth.load()); }
    unsigned GetImageHeight() const override { return Unsigned(iImgHeight.load()); }
    unsigned GetImageBytesPerPixel() const override { return Unsigned(iBytesPerPixel.load()); }
    unsigned GetBitDepth() const override;
    unsigned GetNumberOfComponents() const override { return Unsigned(iNumComponents.load()); }
    int GetComponentName(unsigned channel, char* name) override;
    int GetBinning() const override { return iImgBin.load(); }
    int SetBinning(int bin) override;
    int SetExposure(double ms) override;
    double GetExposure() const override;
    int SetROI(unsigned x, unsigned y, unsigned width, unsigned height) override;
    int GetROI(unsigned& x, unsigned& y, unsigned& width, unsigned& height) override;
    int ClearROI() override;
    int PrepareSequenceAcqusition() override;
    int StartSequenceAcquisition(long numImages, double intervalMs, bool stopOnOverflow) override;
    int StopSequenceAcquisition() override;
    bool IsCapturing() override;
    int IsExposureSequenceable(bool& sequenceable) const override;

    // Property handlers
    int OnSelectedDevice(mmhost::Property& prop, mmhost::ActionType action);
    int OnBinning(mmhost::Property& prop, mmhost::ActionType action);
    int OnPixelType(mmhost::Property& prop, mmhost::ActionType action);
    int OnTemperature(mmhost::Property& prop, mmhost::ActionType action);
    int OnFlip(mmhost::Property& prop, mmhost::ActionType action);

private:
    // Zeroed bytes from calloc: a buffer of a large image comes from the kernel's zero pages,
    // so the image that fills it writes its pages once, not twice.
    class ZeroedBytes {
    public:
        void Assign(size_t n) {
            p_.reset(n > 0 ? static_cast<unsigned char*>(std::calloc(n, 1)) : nullptr);
            if (n > 0 && !p_) throw std::bad_alloc();
            n_ = n;
        }
        unsigned char* data() const { return p_.get(); }
        size_t size() const { return n_; }
        bool empty() const { return n_ == 0; }

    private:
        struct Free {
            void operator()(unsigned char* p) const noexcept { std::free(p); }
        };
        std::unique_ptr<unsigned char[], Free> p_;
        size_t n_ = 0;
    };

    // The last received image and its host-format copy. Each set of buffers carries the format
    // it was allocated for, so conversions and insertions never leave them.
    struct ImageBuffers {
        ZeroedBytes raw;  // pImgBuf: the frame as the library gives it
        ZeroedBytes rgb;  // pRGB32Buf or pRGB64Buf: widened colour pixels
        int32_t width = 0, height = 0, bytesPerPixel = 1;
        KYR_IMG_TYPE type = KYR_IMG_RAW8;
        bool raw12 = false, rgb48 = false;

        // The pixels in the host's format; null when there is no image.
        const unsigned char* HostPixels() const {
            const ZeroedBytes& v = type == KYR_IMG_RGB24 ? rgb : raw;
            return v.empty() ? nullptr : v.data();
        }
    };

    static unsigned Unsigned(int32_t v) { return v > 0 ? static_cast<unsigned>(v) : 0u; }
    int Id() const { return iCamId.load(); }
    // Under imageLock: a sequence is running or still winding down.
    bool SequenceRunning() const;

    // Handlers built from a control type.
    mmhost::ActionHandler ControlValueHandler(KYR_CONTROL_TYPE type);
    mmhost::ActionHandler AutoHandler(KYR_CONTROL_TYPE type, std::vector<std::string> dependents,
                                      bool toggleOnWrite);
    mmhost::ActionHandler SwitchHandler(KYR_CONTROL_TYPE type, bool positiveOnly);
    mmhost::ActionHandler TargetTempHandler();
    mmhost::ActionHandler ReadOnlyValueHandler(KYR_CONTROL_TYPE type);

    const KYR_CONTROL_CAPS* FindCaps(KYR_CONTROL_TYPE type) const;
    void CreateControlLimits(const char* name, KYR_CONTROL_TYPE type);
    int CreateProperties();

    void ReadFormat();           // KYRGetROIFormat into the image format
    void UpdatePixelFormat();    // bytes per pixel and components from the pixel type
    void RefreshLastImage();     // flip, format and start position after an image
    // Under imageLock: (re)allocates b when missing or made for another format.
    void AllocateBuffers(ImageBuffers& b);
    void FreeBuffers();                            // under imageLock, no sequence running
    static void ConvertReceived(ImageBuffers& b);  // once per frame: RAW12 shift, colour widening
    int32_t FrameWaitMs() const;
    int SequenceBody();          // body of the SequenceThread
    int FrameStep(bool& received);
    // Puts the sequence's current image with its metadata into the host's buffer.
    int InsertImage();

    std::atomic<int32_t> iExpMs{0};
    std::atomic<int32_t> iCamStatus{0};  // 0 closed, 1 idle, 2 sequence running, 3 snap running
    char szCamNames[kMaxCams][kCamNameLen] = {};
    std::atomic<bool> bInitialized{false};
    int32_t iNumCams = 0;   // connected cameras seen by the constructor
    int32_t iNumListed = 0; // entries of szCamNames filled (bounded by kMaxCams)
    mutable std::recursive_mutex imageLock;
    std::mutex seqLock;   // serialises starting and stopping a sequence (taken before imageLock)
    ImageBuffers buf;     // the host's image (GetImageBuffer); imageLock
    ImageBuffers seqBuf;  // the running sequence's frame; its thread's alone while it runs
    std::atomic<int64_t> iImgBufSize{0};
    std::atomic<int32_t> iBytesPerPixel{1};
    std::atomic<int32_t> iNumComponents{1};
    std::atomic<int32_t> iImgWidth{0}, iImgHeight{0}, iImgBin{1};
    int32_t iRoiWidth = 0, iRoiHeight = 0, iRoiBin = 1, iRoiX = 0, iRoiY = 0;  // imageLock
    std::atomic<KYR_IMG_TYPE> iPixType{KYR_IMG_RAW8};
    std::unique_ptr<SequenceThread> pSeqThread;
    std::vector<KYR_CONTROL_CAPS> pCtrlCaps;  // controls of the open camera; only valid records
    KYR_CAMERA_INFO CamInfo{};                // imageLock
    std::atomic<int> iCamId{-1};  // CamInfo.CameraID, read by every thread
    int32_t iNumCtrls = 0;
    // The last image's flip, start and format, read back after it arrived; imageLock.
    int32_t iLastFlip = 0, iLastX = 0, iLastY = 0, iLastBin = 1, iLastWidth = 0, iLastHeight = 0;
    char szSelectedCam[64] = {};  // imageLock
    std::atomic<bool> bRAW12{false}, bRGB48{false};
};
