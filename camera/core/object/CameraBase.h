// CCameraBase: the part of every camera object that all camera models share.
//
// It holds the state that the exported functions, the capture threads and the correction steps
// read and write, the 24 virtual operations through which the exported functions reach a model
// (in their slot order), the buffers of one camera and the default bodies that a model may leave
// alone. A model class derives from CCameraBase (or CCameraCool / CCameraPython), sets its
// constants in its constructor, implements the seven abstract operations and overrides what its
// hardware needs. It registers itself with the factory by one line in its .cpp:
//
//     KYR_REGISTER_MODEL(CCameraSFluvVyr)     // camera/core/api/ModelFactory.h
//
// Threads. The capture thread (thrWorking, the model's WorkingFunc) and the trigger thread
// (thrTrigger, TriggerFunc) are ThreadCtrl bodies with the camera as parameter; the model's
// InitCamera stores them with SetFunc. A body loops while *run is set, reads frames through
// pUSBDevice->BulkIn() with bounded waits and hands them to pCirBuf. StopCapture clears the run
// flags and aborts the bulk endpoint repeatedly while it waits, so a body blocked in a read
// returns at once; teardown joins every thread, so no camera is freed while one of its threads
// runs.
//
// Members that one thread reads while another writes are atomics (or guarded by the lock named
// beside them). Atomics are not passed through "..." of DebugPrintf: load them (or cast) first.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "KYRCamera.h"
#include "camera/core/transport/CameraFX3.h"
#include "camera/core/pixels/FrameBytes.h"
#include "camera/core/pixels/SamplePacking.h"
#include "camera/core/object/ThreadCtrl.h"
#include "platform/os/sync.h"

class ImgProc;
class CirBuf;

// One entry of a model's sensor register table; register 0xFFFF means a pause of value ms.
struct SensorRegEntry {
    uint16_t reg;
    uint16_t value;
};

// Indices of CCameraBase::CapFlags.
enum CapFlag : int {
    CAP_GAIN = 0,
    CAP_EXPOSURE = 1,
    CAP_GAMMA = 2,
    CAP_OFFSET = 3,
    CAP_BANDWIDTH = 4,
    CAP_WB_R = 5,
    CAP_WB_B = 6,
    CAP_RAW8 = 7,
    CAP_RGB24 = 8,
    CAP_Y8 = 9,
    CAP_RAW16 = 10,
    CAP_AUTO_BANDWIDTH = 11,
    CAP_COLOR = 12,
    CAP_OVERCLK = 13,
    CAP_TEMPERATURE = 14,
    CAP_HARDWARE_BIN = 15,
    CAP_HIGH_SPEED = 16,
    CAP_COOLED = 17,
    CAP_PATTERN_ADJUST = 18,
    CAP_ANTI_DEW_HEATER = 19,
    CAP_RESERVED_20 = 20,
    CAP_GUIDE_PORT = 21,
    CAP_RESERVED_22 = 22,
    CAP_TRIGGER = 23,
    CAP_TRIG_FAMILY_A = 24,
    CAP_TRIG_FAMILY_B = 25,
    CAP_COUNT = 26
};

// Control limits set by the model constants, in their stored order.
struct CtrlLimitTable {
    int GainDefault, GainMax, GainMin;
    int ExpDefault, ExpMax, ExpMin;  // us
    int GammaDefault, GammaMax, GammaMin;
    int WBRDefault, WBBDefault, WBMax, WBMin;
    int OffsetDefault, OffsetMax, OffsetMin;
    int BandwidthMin, BandwidthMax;
    int PatternMax, PatternMin;
    int iHeaterLevel;  // anti-dew heater level
};

// The shared image-output roads (GetImage bodies written once for model classes of several
// lines); they differ in the sensor-side frame size, the software binning and the output stage.
enum class ImageBody {
    Colour,            // colour: hw bin reads W x H, else bW x bH; software bin b when not hw
    Mono,              // monochrome: markers one row away; no demosaic; RGB24 as three equal bytes
    ColourHwBin4x2,    // colour: hw bin 2/3 reads W x H, hw bin 4 reads 2W x 2H and bins 2 in
                       // software
    MonoHwBin4x2,      // monochrome twin of ColourHwBin4x2 (markers one row away)
    ColourNoHwTest,    // colour: software bin b whenever b > 1 (hw flag not tested)
    ColourAlwaysBin,   // colour: always reads bW x bH; bins b (or 2 at hw bin 4) in software
    ColourHwBin2And4,  // colour: hw bin 2 reads W x H, hw bin 4 2W x 2H, any other bin bW x bH;
                       // software bins what the sensor left (2 at hw bin 4, b at the others)
    // ColourHwBin2And4, and its monochrome twin, with row 0 of the frame replaced whole by the
    // next row of its colour (row 1 mono, row 2 colour) before the markers are painted.
    MonoHwBin2And4FirstRow,
    ColourHwBin2And4FirstRow,
    // The USB 2.0 cameras without FPGA: the frame (bW x bH, or W x H under hw bin) begins with the
    // 32-bit header 0xBB00AA11 and has no tail marker; software bin b.
    //   colour: the header painted from 4 x (sensor row) bytes on; 16-bit as sent
    HeaderColour,
    //   mono: the same; 16-bit samples big-endian with 10 bits left-aligned
    HeaderMono10,
    //   mono: the header tested again when the frame is taken (in video below 100 ms the next
    //   frame's header too); 8 bytes painted from one row on; 16-bit samples big-endian
    HeaderMonoChecked,
    //   colour: tested so too; 8 bytes from two rows on; 12-bit samples in two bytes (high 8
    //   bits, then the low 4); no 16-bit gamma
    HeaderColour12Checked,
    ColourHwBin3,  // colour: hw bin 3 reads W x H, any other bin bW x bH binned in software
    // The cameras without FPGA whose frames carry the marker words 0xAA11 (first word) and 0x11AA
    // (last word), no counter: bW x bH, software bin b; the four bytes at each end painted from
    // two rows (colour) or one row (mono) away; 12-bit samples in two bytes (high 8 bits, then
    // the low 4); no 16-bit gamma. Mono: RGB24 as three equal bytes.
    MarkersColour12,
    MarkersMono12,
    // The header road tested as HeaderColour12Checked (8 bytes painted from two rows on in
    // colour, from one row on in mono; 12-bit samples in two bytes), with the 16-bit gamma table.
    // Mono: RGB24 as three equal bytes.
    HeaderColour12,
    HeaderMono12,
};

// How a class that does not list the high-speed control still comes to bHighSpeed: where its
// readout has a high-speed form, the stored "HighSpeed" flag, and in some lines also the control
// itself, reach it. A class that lists the control takes both.
enum class UnlistedHighSpeed : uint8_t {
    None,     // no high-speed readout: a stored flag is dropped, the control refused
    Stored,   // the stored flag is taken; the control is refused
    Control,  // the stored flag is taken, and the control is served although it is not listed
};

// How a line's sensor-side frame follows hardware binning: the factor by which the camera sends
// iWidth x iHeight while bHardwareBin is set (without it the factor is iBin).
enum class HwBinRead : uint8_t {
    Whole,      // the sensor bins at every bin: the window arrives binned (factor 1)
    Bin2And4,   // factor 1 at bin 2, 2 at bin 4 (the sensor bins 2 x 2), else iBin
    Bin23And4,  // factor 1 at bin 2 or 3, 2 at bin 4, else iBin
    Never,      // the sensor never bins: iBin whatever the flag says
    Bin3,       // factor 1 at bin 3 (the sensor bins 3 x 3 only), else iBin
};

// Shared one-line slot bodies.
inline bool AlwaysFalse() {
    return false;
}
inline bool AlwaysTrue() {
    return true;
}
inline void DoNothing() {}
// DoNothing as a thread body: models without a trigger thread store it (ends at once).
void DoNothingFunc(std::atomic<bool>* run, void* param);

class CCameraBase : public CCameraFX3 {
public:
    CCameraBase();
    virtual ~CCameraBase();  // the teardown
    CCameraBase(const CCameraBase&) = delete;
    CCameraBase& operator=(const CCameraBase&) = delete;

    // ---- the 24 virtual operations, in slot order ----
    /* 0 */ virtual bool OpenCamera(int ordinal);
    /* 1 */ virtual bool InitCamera() = 0;
    /* 2 */ virtual void CloseCamera();
    /* 3 */ virtual bool SetResolution(int width, int height, int bin, int imgType) = 0;
    /* 4 */ virtual bool SetStartPos(int x, int y) = 0;  // unbinned sensor pixels
    /* 5 */ virtual bool SetGain(int gain, bool autoGain) = 0;
    /* 6 */ virtual int GetGain(bool* autoGain);
    /* 7 */ virtual bool SetGamma(int gamma);
    /* 8 */ virtual int GetGamma();
    /* 9 */ virtual bool SetOffset(int offset);                   // AlwaysFalse
    /* 10 */ virtual bool SetHighSpeedMode(bool on);              // AlwaysFalse
    /* 11 */ virtual bool SetHardwareBin(bool on);                // AlwaysFalse
    /* 12 */ virtual bool SetDDRBuffer(bool on);                  // AlwaysFalse
    /* 13 */ virtual bool SetFPSPerc(int percent, bool autoFPS);  // AlwaysFalse
    /* 14 */ virtual bool SetOverCLKPerc(int percent);            // AlwaysFalse
    /* 15 */ virtual void SetWB(int red, int blue, bool autoWB) = 0;
    /* 16 */ virtual void SetPatternAdjust(int value);  // DoNothing
    /* 17 */ virtual bool SetExp(uint64_t us, bool autoExp) = 0;
    // 18: delivers the next frame into buf. bytes is the size of the caller's buffer: a body
    // writes at most bytes bytes and fails (false, buf untouched) when the image of the current
    // settings (CurrentImageBytes) does not fit. waitMs: the wait for a frame.
    /* 18 */ virtual bool GetImage(unsigned char* buf, int bytes, int waitMs) = 0;
    /* 19 */ virtual float GetSensorTempInside();  // 0.0
    /* 20 */ virtual bool IsHardwareBinActive();
    /* 21 */ virtual int SetControlValue(int type, int value, bool autoVal);   // KYR_ERROR_CODE
    /* 22 */ virtual int GetControlValue(int type, int* value, int* autoVal);  // KYR_ERROR_CODE
    /* 23 */ virtual float GetTemperature();

    // ---- object, buffers, open and close ----
    // The set-up of KYRInitCamera: slot 1, which succeeds only when the camera also took every
    // request the set-up sent (a camera set up in part is not set up). A failed set-up leaves the
    // camera refusing to capture until a set-up succeeds.
    bool Initialise();
    // Allocates the per-camera buffers for the sensor size; first step of every InitCamera. A
    // second call stops a running capture and frees what the first allocated.
    void InitBuffers();
    // Closes the device and deletes the device object (under csUSB), then opens the camera again
    // (slot 0 with iCamIndex) on the port it was open on, once more after 1000 ms when it is not
    // back yet (ReopenAtPort): never another camera that has taken its place in the list. run
    // (when given) is the calling thread's run flag: the pauses end, and no further open is
    // tried, once it clears.
    bool ReConnectCamera(const std::atomic<bool>* run = nullptr);
    // Opens, on the device object, the ordinal-th (from 1) listed device that carries the
    // camera's identifiers (iVID with iPID, or a product variant of szVariantClass); with a port,
    // or while a reconnection looks for the camera on its port, the one on that port whatever its
    // place in the list. Under csUSB; the port opened is kept (sOpenPort). Returns the product id
    // opened; 0: none, the device object left closed.
    uint16_t OpenListed(int ordinal, const std::string* port = nullptr);
    // Opens the camera again on the port it left (a port cycle, a link lost) once it is back:
    // after pauseMs a new device object for iface and open(attempt) on it, once more after
    // 1000 ms when the camera is not back yet. open finds the device by its port (OpenListed), so
    // a camera that does not come back is a failure, never another device. run (when given) ends
    // a pause early, and the reopen with false, once it clears.
    bool ReopenAtPort(const plat::usb::Guid& iface, uint32_t pauseMs, const std::atomic<bool>* run,
                      const std::function<bool(int attempt)>& open);
    // The capture or trigger thread runs or is asked to run (its last steps after it decided to
    // end included): what a stop waits for and the exposure status reports.
    bool IsCaptureRunning();
    // Whether a capture runs, as the setters that work around it ask: the capture or trigger
    // thread runs and has not decided to end by itself. A thread decides under csTiming
    // (CaptureEnding), so a setter that holds csTiming around the question and its writes never
    // restarts the output of a run whose last steps have stopped it.
    bool IsCaptureLive();
    // Slot 4 as the exported call runs it: SetStartPos, then, when the origin changed while a
    // video or trigger capture runs, the frames of the old window are dropped wherever they are
    // (the ring's, the one being copied, those still on their way: CirBuf::NewOrigin), so that
    // every frame handed out after the return shows the new origin.
    bool MoveStartPos(int x, int y);
    // Called by a capture or trigger body on its own thread once its run ends by itself (before
    // its last steps): under csTiming, its ThreadCtrl marks the end (MarkEnding).
    void CaptureEnding();
    // End step of the capture and trigger threads (ThreadCtrl::EndFunc) when a run ended by
    // itself (an exposure that got its frame or failed, a sync that never came, a reconnection
    // that failed, a frame that cannot be read): the run flags are already clear, so the next
    // start starts (and waits for this step first); a reader still waiting is woken, as no frame
    // comes any more (after a single exposure's success its frame is in the ring and wakes the
    // reader itself), and the ring's feed ends (EndFeed).
    static void CaptureEndedFunc(void* camera);
    // Ends every wait for a frame in progress (KYRGetVideoData, KYRGetDataAfterExp): each returns
    // at once without a frame. With `forever` (the camera is closing, or its device has gone)
    // every later wait ends at once too.
    void WakeReaders(bool forever);
    // No run fills the frame ring any more (it ended by itself, was stopped, or failed to
    // start): a reader without a time-out returns without a frame once the ring is empty, also
    // one that comes later (CirBuf::EndFeed). A start feeds it again; a restart (RestartAround)
    // that resumes the run keeps it fed.
    void EndFeed();
    // Stops every thread of the camera (capture, trigger, automatic exposure) and waits for each
    // without a time limit, aborting the bulk endpoint while it waits. Run before the object is
    // deleted; the teardown runs it again as a last guard.
    void JoinThreads();
    // Bytes of one output image for the current size and internal image type.
    int64_t CurrentImageBytes() const;
    // The settings that lay out the frame the camera sends (size, bin, hardware bin, depth) as
    // one value, never 0. The capture engine hands each frame to the ring with the key of its
    // run; the image road takes only a frame whose key is that of the settings it makes the
    // image by.
    uint64_t FrameLayoutKey() const;
    static uint64_t FrameLayoutKey(int width, int height, int bin, bool hardwareBin, bool sixteen);
    // Slot-12 body of the cooled models with a DDR frame buffer: stores the flag, stops capture,
    // sets FPGA register 10 bit 6 (set = buffer off), re-applies size and start, restarts video.
    // False when the re-apply failed (ReapplyMode).
    bool DDRBufferReapply(bool on);
    // The factor of iWidth and iHeight in the frame the camera sends (see HwBinRead).
    int ReadFactor(HwBinRead rule) const;

    // ---- the restart routine of the setters whose change the capture thread depends on ----
    // (frame size, readout mode, frame buffer). Stops a running capture, runs change under
    // csTiming, and resumes a video or trigger capture that ran; a single exposure under way is
    // not resumed: the stop ends it failed, and neither is a run that had ended by itself (the
    // stop says whether it stopped a live one). StopCapture and StartCapture run outside csTiming
    // (the capture thread's bandwidth step takes it while the stop waits for the thread) and the
    // whole routine under csCapture, so no start or stop of another call group slips in between.
    // Returns change's result and, when a capture was resumed, the resume's. Without a capture it
    // only runs change.
    bool RestartAround(const std::function<bool()>& change);
    // The change of most mode setters, through RestartAround: the setter's mode step (may be
    // empty), then the window re-applied (format through slot 3, which re-centres it, then slot 4
    // at the origin it had), with the offset (slot 9) between them when offsetToo. False when
    // slot 3 refused the window or video was not resumed.
    bool ReapplyMode(const std::function<void()>& modeStep, bool offsetToo = false);
    // The set-up's routine: refused with KYR_ERROR_CAPTURE_RUNNING while a capture is live
    // (video, trigger capture or a single exposure under way: the set-up would end it and reset
    // its window without a word to whoever reads it); otherwise runs steps under csCapture, so
    // that no capture starts from another call group before they are done (a start waits for
    // them). The set-up loads the sensor's modes and window again from the start: a capture
    // running meanwhile would send frames of no window the host set. Returns steps' result.
    int WithoutCapture(const std::function<int()>& steps);

    // ---- transport requests of the camera object ----
    bool StartStreaming();
    bool StopStreaming();
    void SetFlip(bool row, bool column);
    bool BeginLongExp();
    bool EndLongExp();
    bool SendImageSize(int bytes);

    // ---- controls ----
    int BuildControlList();
    // The control is in the list BuildControlList makes of the camera's capabilities.
    bool IsControlListed(int type) const;
    // The control is set and read: listed, or the high-speed control of a class that serves it
    // unlisted (highSpeedUnlisted).
    bool IsControlServed(int type) const;
    bool GetControlCaps(KYR_CONTROL_CAPS* caps, int type);
    // The exposure control's maximum now: the model's limit, or less where lExposureLimit is.
    int ExposureMaxNow() const;
    void SetMonoBin(bool on);
    bool GetMonoBin();

    // ---- camera-info record ----
    void GetCameraProperty(KYR_CAMERA_INFO* info);

    // ---- settings ----
    void InitRegPath();
    void LoadSetting();
    void SaveSetting();

    // ---- capture control ----
    // A start while a run is live does nothing (true); a run that has ended by itself and takes
    // its last steps is waited for first.
    bool StartCapture(bool snap);
    // stoppedLive (when given): whether the stop ended a live run (IsCaptureLive).
    bool StopCapture(bool* stoppedLive = nullptr);
    // The two without the ring's feed (under csCapture): StartCapture and StopCapture end it
    // where no run follows, RestartAround only when it does not resume.
    bool StartRun(bool snap);
    bool StopRun(bool* stoppedLive);

    // ---- automatic exposure, gain and white balance ----
    void AutoExpGain(const uint8_t* frame);
    void AutoWB_RAW(const uint8_t* frame);
    // The same on a frame of `bytes` bytes (a copy): nothing is read beyond it.
    void AutoExpGain(const uint8_t* frame, size_t bytes);
    void AutoWB_RAW(const uint8_t* frame, size_t bytes);
    static void SetGainExpFunc(std::atomic<bool>* run, void* camera);
    // Starts thrSetGainExp with `body` (a line's own automatic-exposure body, or the core's).
    void StartSetGainExpThr(ThreadCtrl::Func body = &CCameraBase::SetGainExpFunc);
    void StopSetGainExpThr();
    // The capture thread offers each complete raw frame here (bytes: its length). While the
    // automatic exposure thread has asked for a frame, one is copied for it; otherwise, or while
    // that thread is measuring the previous copy, this returns at once. The thread thus measures
    // a whole frame of its own, never a buffer that a transfer is filling.
    void OfferAutoFrame(const uint8_t* frame, size_t bytes);

    // ---- dark frame and hot pixels ----
    // 1 loaded; 0 not an acceptable BMP; 6 cannot be opened; 7 size differs from the sensor.
    int LoadBMPFromFile(const char* path);
    void SetDarkSubtract(bool on);
    void AdjustDarkBuff();
    void SubtractDark();
    bool LoadHPCTable();
    // Makes the hot-pixel maps (zeroed) unless they exist; false when the sensor has no size.
    bool AllocateHPCMaps();
    bool SetHPCStates(bool on);
    void AdjustHPCTable();
    void ApplyHPC();
    // The same on a work frame of the given depth (the image road passes the depth it read the
    // frame with, so one frame never sees two settings).
    void ApplyHPC(bool frame16);
    bool RepairHotPixel(int x, int y, int index);
    bool RepairHotPixel16(uint16_t* frame, int x, int y, int index);  // threshold 40
    bool RepairHotPixel8(uint8_t* frame, int x, int y, int index);    // threshold 20

    // ---- flash blocks and ID page ----
    bool CompressAndWriteIntoFLASH(const uint8_t* data, int length, bool table);
    // The coded block (header and payload); *total receives its length.
    std::vector<uint8_t> Compress(const uint8_t* data, int length, int* total, bool table);
    bool ReadFromFLAHAndUnCompress(uint8_t* dest, int length, bool table);
    // Decodes a block; false on a coding error.
    bool Uncompress(const uint8_t* block, int total, bool table, std::vector<uint8_t>* out);
    bool ReadSPI(uint8_t* dest, int length);
    bool WriteSPI(const uint8_t* src, int length);
    bool GetID(uint8_t id[8]);
    bool SetID(const uint8_t id[8]);
    bool GetSerialNumber(uint8_t serial[8]);

    // ---- camera modes, trigger outputs, guide pulses ----
    bool CheckTriggerSupport();
    int SetCameraMode(int mode);  // KYR_ERROR_CODE
    bool ApplyCameraMode(int mode);
    int SetTriggerOutputIOConf(int pin, bool activeHigh, int delay, int duration);  // status
    bool PulseGuideOn(int direction);
    bool PulseGuideOff(int direction);
    // KYR_EXPOSURE_STATUS of the single exposure for KYRGetExpStatus: "working" while its capture
    // runs; a status still "working" once nothing runs any more becomes "failed", so an exposure
    // always ends whatever the mode that served it.
    int ReportExpStatus();

    // ---- temperature sources ----
    float GetDigitalTemp();
    float GetTMP451Temp();
    float GetThermistorTemp8();
    float GetThermistorTemp12();
    float ADC8ToTemp(int adc);
    float ADC12ToTemp(int adc);

    // ---- shared image-output bodies (slot 18 of several lines) ----
    bool GetImageShared(ImageBody body, unsigned char* buf, int bytes, int waitMs);

    // ---- other shared model-method bodies ----
    // Slot 10: stores the flag and, unless at hardware bin 3 or in 16-bit output, stops capture,
    // runs modeStep (the line's readout-mode switch, when given), re-applies size (and the offset
    // with offsetToo) and start, and resumes video (CCameraBase::ReapplyMode).
    bool HighSpeedReapply(bool on, const std::function<void()>& modeStep = {},
                          bool offsetToo = true);
    bool HighSpeedStore(bool on);  // stores bHighSpeed only
    // Slot 11 of the lines whose sensor bins itself at some bins (sensorBins, bit b: bin b; the
    // default is bin 2): at another bin only the flag is stored. At such a bin, switching on needs
    // an even height and a width that is a multiple of 8, and every call a sensor window (size x
    // bin) of even height and a width that is a multiple of 8; then the flag, the line's mode step
    // (when given) and the window are re-applied through ReapplyMode. False: nothing changed, or
    // the re-apply failed (the window refused, or video not resumed).
    bool HardwareBinAligned(bool on, uint32_t sensorBins = 1u << 2,
                            const std::function<void()>& modeStep = {});
    bool DDRBufferStore(bool on);  // stores bDDRBuffer only
    // FPGA registers 12 and 15 only (or the two given), inside the latch; without it (latched
    // false) where register 1 is no latch but a register of its own. The result of the last gain
    // write.
    bool WBRedBlueRegs(int red, int blue, bool autoWB, bool latched = true, uint16_t redReg = 12,
                       uint16_t blueReg = 15);
    bool WBFPGAGain(int red, int blue, bool autoWB);  // SetFPGAGain(r, 128, 128, b)
    // Slot 5 of the sensors with the gain as a 16-bit word in 0x3204/0x3205 (0 to 480), written
    // under the hold 0x3008.
    bool GainWord3204(int gain, bool autoGain);
    // Slot 5 of the sensors with a high-gain stage: 0x3009 bit 4 on above 60 (its other bits
    // kept), the gain word in 0x3014/0x3015 counting from 0, or from 60 above it (0 to 600),
    // written under the hold 0x3001.
    bool GainWord3014(int gain, bool autoGain);
    int CalcFrameSizeBin23();  // hw bin: factor 1 at bin 2 or 3, 2 at bin 4
    int CalcFrameSizeBin2();   // hw bin: factor 1 at bin 2, 2 at bin 4
    // Sensor register 0 by read-modify-write under the transport lock: start bit (bit 2, set
    // only), standby (bit 0), long exposure (bit 1); the other bits kept.
    void SetSensorStartBit();
    void SetSensorStandby(bool standby);
    void SetSensorLongExpBit(bool on);
    void SetSensorReg0Bit(uint8_t bit, bool on);

    // ==== state (construction zeroes iWidth .. iVID, then sets the listed defaults) ====
    char szDevicePath[512] = {};  // filled by KYROpenCamera
    std::atomic<int> iWidth{0}, iMaxWidth{0}, iHeight{0}, iMaxHeight{0};
    std::atomic<int> iBin{1};
    std::atomic<uint64_t> lExposure{0};  // us
    // The longest exposure the camera really takes at its current settings, us, where the sensor
    // (or a counter of the FPGA) times the exposure and cannot time more than this; the model's
    // SetExp keeps it and limits lExposure to it, and the exposure control reports it as its
    // maximum. UINT64_MAX: nothing below the control's maximum.
    std::atomic<uint64_t> lExposureLimit{UINT64_MAX};
    std::atomic<int> iExpLines{0};
    std::atomic<bool> bLongExpMode{false}, bSnap{false}, bLongExpStarted{false},
        bHardwareBin{false};
    std::atomic<int> iGain{0}, iGamma{0}, iOffset{0};
    std::atomic<int> iCamIndex{0};
    // The port (location) of the device the camera was last opened on, and the port a
    // reconnection looks for it on (empty: the open goes by ordinal); guarded by csUSB.
    std::string sOpenPort;
    std::string sReopenPort;
    // A class whose product variants (ids of the variant table naming it) the open accepts
    // besides iPID; null: iPID alone.
    const char* szVariantClass = nullptr;
    // The object is opened only to describe the camera (KYRGetCameraProperty of a closed ID):
    // its open changes nothing on the camera (no controller firmware is loaded).
    bool bOpenToDescribe = false;
    std::atomic<int> iCMOSClk{0};
    std::atomic<bool> b16Bit{false}, bHighSpeed{false}, bRawOutput{false};
    std::atomic<uint16_t> usPkg{0};
    std::atomic<int> iFrameTimeUs{0}, iXferTimeUs{0};
    std::atomic<int> iFPSPerc{0};
    std::atomic<bool> bAutoFPS{false}, bFlipRow{false}, bFlipColumn{false};
    std::atomic<int> iWB_Red{0}, iWB_Blue{0};
    std::atomic<int> iPattern{0};
    std::atomic<bool> bAutoExp{false}, bAutoGain{false}, bAutoWB{false}, bTimeStamp{false};
    std::atomic<int> iStartX{0}, iStartY{0};
    // Black-level calibration (a line whose capture thread freezes the calibrated offsets writes
    // them while a stop saves them).
    std::atomic<bool> bAutoBL{false};
    std::atomic<uint8_t> BLOffsetEE{0}, BLOffsetOO{0}, BLOffsetEO{0}, BLOffsetOE{0};
    std::atomic<int> iImgType{0};
    std::atomic<int> iAutoGainMax{50}, iAutoExpMaxMs{30000}, iDestBrightness{100};
    std::atomic<bool> bUSB3Host{false}, bHPC{false}, bCutDark{false};
    char szBMPPath[256] = {};  // dark-frame path, guarded by csBMPPath
    std::atomic<int> iExpStatus{0}, iSnapResult{0};
    std::atomic<float> fCoolPowerPerc{0.0f};
    std::atomic<bool> bCoolerOn{false};
    std::atomic<float> fTemperature{0.0f};
    std::atomic<int> iTargetTemp{0};
    std::atomic<int> iOverCLKPerc{0};
    std::atomic<float> fMaxDataRate{0.0f}, fMaxFPS{0.0f};
    bool bUSB3Camera = false;
    float fElecPerADU = 0.0f;
    int iGainOffsetInfo[4] = {-1, -1, -1, -1};  // KYRGetGainOffset values 1..4
    bool bHWBinSum = false;  // (stored between the 2nd and 3rd value in the original record)
    // How the camera packs a 16-bit sample: the automatic exposure and white balance measure raw
    // 16-bit frames by it.
    kyr::Packing16 rawPacking16 = kyr::Packing16::AsSent;
    std::atomic<bool> bMonoBin{false}, bDebugPrint{false}, bDDRBuffer{false};
    int iTempSource = 0;
    int iCoolerType = 0;
    bool bFPGAMonoBin = false;
    std::atomic<int> iCameraMode{0};
    std::atomic<bool> bTrigOutAHigh{true}, bTrigOutBHigh{true};
    std::atomic<int> iTrigOutADelay{0}, iTrigOutADuration{0}, iTrigOutBDelay{0},
        iTrigOutBDuration{0};
    int iPID = 0, iVID = 0;
    // ---- end of the zeroed block ----
    const char* szProductName = "";  // "Oxlen KYR" + model + variant
    const char* szShortName = "";    // "KYR" + model + variant (the settings record)
    double dPixelSize = 0.0;         // um
    int iBitDepth = 0;
    int iBayerPattern = 0;
    signed char szBins[16] = {1};  // supported bin factors, ended by 0
    bool CapFlags[CAP_COUNT] = {};
    CtrlLimitTable CtrlLimits = {};

    // Gamma tables, rebuilt by SetGamma under csGamma; GetImage bodies hold csGamma while they
    // apply them.
    uint8_t GammaLUT8[256] = {};
    std::unique_ptr<uint16_t[]> pGammaLUT16;  // 65536 entries, from InitBuffers
    plat::RecursiveLock csGamma;

    // Hot pixels and dark frame (guarded as the correction code says: csDarkROI before
    // csDarkFull; csDarkList inside csDarkROI; csHPCList for the ROI map, bad lines and list).
    int iHPCNum = 0;
    std::unique_ptr<int[]> pHPCList;
    plat::RecursiveLock csDarkList, csHPCList, csDarkFull, csDarkROI;
    // Guards szBMPPath: a dark export stores it while a stop or close saves it.
    plat::RecursiveLock csBMPPath;
    // Guards pHPCMap, bHPCDirty and the remembered geometry: the full map is loaded (group of the
    // flash exports) while the window may change (groups of the size and start exports), and each
    // rebuild of the ROI map runs whole under it. Taken before csHPCList.
    plat::RecursiveLock csHPCMap;
    CallocBytes pHPCMap, pHPCMapROI;  // W x H and ROI bytes, made when a table is loaded
    std::unique_ptr<int[]> pBadRows, pBadColumns;    // one int per ROI row / column, or null
    bool bHPCLastHWBin = false, bHPCDirty = true;
    int iHPCLastBin = 0, iHPCLastWidth = 0, iHPCLastHeight = 0;
    int iHPCLastStartX = -1, iHPCLastStartY = -1;
    std::unique_ptr<uint8_t[]> pDarkFull, pDarkROI;
    int iDarkROIWidth = 0, iDarkROIHeight = 0, iHPCROIWidth = 0, iHPCROIHeight = 0;
    std::atomic<float> fThermistorTemp{0.0f};
    int iDarkAvg = 0, iDarkDeadNum = 0;
    std::unique_ptr<int[]> pDarkDeadList;

    std::atomic<int> iDroppedFrames{0};
    // Work frame and the two capture buffers, iFrameBufBytes (= W x H x 2) bytes each.
    CallocBytes pOutFrame;
    // Serialises the image operations (GetImage bodies), which share the work frame.
    plat::RecursiveLock csImage;
    std::unique_ptr<CirBuf> pCirBuf;
    CallocBytes pUSBBuf[2];
    size_t iFrameBufBytes = 0;
    // Set once InitBuffers has made the buffers; they are never freed or moved afterwards while
    // the object lives (a later InitBuffers reuses them), so readers may use them without a lock.
    std::atomic<bool> bBuffersReady{false};
    // The last Initialise failed: no capture starts.
    std::atomic<bool> bInitFailed{false};
    // WakeReaders(true) was called (also before the frame ring exists).
    std::atomic<bool> bReadersShut{false};
    // The trigger thread takes triggers: its stream runs and its read is queued. A trigger body
    // sets it then; StartCapture returns only once it is set (or the body has ended), so that a
    // soft trigger sent right after the start is served.
    std::atomic<bool> bTriggerReady{false};
    std::atomic<int> iFPSPercUSB3{0};

    // Control list of the last BuildControlList (guarded by csCtrlList).
    int CtrlList[64] = {};
    int iCtrlNum = 0;
    plat::RecursiveLock csCtrlList;

    int iLastWinParams[6] = {-1, -1, -1, -1, -1, -1};
    int iLastExpCtrl = -1;
    bool bLastExpCtrlAuto = false;
    // FPGA register 0 value that runs the FPGA: 0x21 (0x61 when OpenCamera finds a USB 2.0 host).
    std::atomic<uint16_t> usFPGARunValue{0x21};

    // ---- per-class capabilities the core honours (set by the model's constructor before its
    // LoadSetting; both default to what the reference line has) ----
    // The class has a trigger thread. A class whose trigger body does nothing (DoNothingFunc)
    // clears it: CheckTriggerSupport then offers no trigger mode, whatever the FPGA's version
    // says, so SetCameraMode refuses modes 1 to 6.
    bool bTriggerThread = true;
    // Slot 11 can set bHardwareBin. A class whose slot never sets it clears this: LoadSetting then
    // drops a stored "HardwareBin" flag, whose frames would be sized for a binning the sensor never
    // does.
    bool bHardwareBinSlot = true;
    // Where bHighSpeed comes from while the high-speed control is not listed.
    UnlistedHighSpeed highSpeedUnlisted = UnlistedHighSpeed::None;

    // ---- mode values of the readout, one set per camera (two cameras of one class never share
    // them); a line sets them from its mode tables and timing ----
    std::atomic<int> iMinPkg{0};        // shortest line length of the current readout mode
    std::atomic<int> iVBlank{0};        // blanking lines added to the rows read
    std::atomic<int> iFPGAVStart{0};    // FPGA vertical start of the mode
    std::atomic<int> iUSBBandwidth{0};  // USB data rate at 100 % bandwidth, 1000 bytes/s
    // The automatic-bandwidth switch as the capture thread last saw it: a frame lost after it was
    // switched on opens a new window for the bandwidth step. Lines whose flag outlives a run keep
    // it here from the first run on (CaptureTraits::keepAutoFPSAcrossRuns).
    std::atomic<bool> bPrevAutoFPS{false};
    std::atomic<bool> bPrevAutoFPSSeen{false};  // a capture thread of this camera has run

    // Serialises StartCapture and StopCapture (they are reached from several call groups).
    plat::RecursiveLock csCapture;
    // Serialises a model's timing chain (window, clock, line length, frame time, exposure, gain
    // and readout switches) between the exported calls of all groups, the automatic exposure
    // thread and the capture thread's bandwidth step (CaptureEngine), so that no two of them
    // interleave their register groups or read a half-updated set of timing members. Taken
    // inside a call lock, before csUSB; never held while waiting for a thread (StopCapture,
    // InitBuffers, JoinThreads).
    plat::RecursiveLock csTiming;
    ThreadCtrl thrWorking;  // capture thread (the model's WorkingFunc)
    ThreadCtrl thrTrigger;  // trigger thread (the model's TriggerFunc)

    std::string wszRegPath;          // settings record: the model's short name
    signed char BinOffsetTable[80];  // per bin 0..4: 8 (x, y) offsets; 0x7F = none / end
    std::unique_ptr<ImgProc> imgProc;
    int iThermMaxTemp = 0, iThermMinTemp = 0;
    std::atomic<int> iSetGainExpThrUs{0};
    ThreadCtrl thrSetGainExp;  // automatic exposure thread
    // The automatic exposure thread's frame (OfferAutoFrame): asked for, and the copy with its
    // freshness (guarded by csAutoFrame).
    std::atomic<bool> bAutoFrameWanted{false};
    plat::RecursiveLock csAutoFrame;
    std::vector<uint8_t> vAutoFrame;
    bool bAutoFrameFresh = false;
};
