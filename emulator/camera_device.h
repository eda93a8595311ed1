// One emulated camera: the USB controller (vendor requests, RAM, CPU hold, boot EEPROM, SPI
// flash), the FPGA register file, the sensor register file and the frame engine that streams
// frames to the bulk-in endpoint.
//
// All state is guarded by one lock (m_). The frame engine runs on a thread of its own from power-on
// (plug) to power-off (unplug or the bus going), and writes frames straight into the queued reads.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "emulator/device.h"
#include "emulator/emulator.h"
#include "emulator/frame_format.h"
#include "emulator/memories.h"
#include "emulator/profiles.h"

namespace emu::detail {

class CameraDevice final : public EmuDevice {
public:
    CameraDevice(const Profile& profile, const CameraOptions& options);
    ~CameraDevice() override;

    const Profile& Prof() const { return prof_; }

    // --- USB side ---
    bool Control(plat::usb::Direction dir, uint8_t request, uint16_t value, uint16_t index,
                 uint8_t* data, uint32_t* len) override;
    uint32_t BulkMaxPacket() const override;
    void SubmitBulkIn(uint64_t link, std::shared_ptr<plat::usb::BulkRequest> req) override;
    void AbortBulkIn(uint64_t link) override;
    bool ResetBulkIn() override;
    bool ResetDevice() override;
    bool CyclePort() override;
    plat::usb::Speed LinkSpeed() const override;

    // --- test side (emu::Camera forwards here) ---
    std::vector<LoggedRequest> Requests() const;
    void ClearRequests();
    uint8_t FpgaReg(int reg) const;
    void PokeFpgaReg(int reg, uint8_t value);
    uint16_t SensorReg(uint16_t reg) const;
    void PokeSensorReg(uint16_t reg, uint16_t value);
    bool Streaming() const;
    bool Running() const;
    uint32_t FramesProduced() const;
    uint32_t FramesDelivered() const;
    uint32_t NextFrameNumber() const;
    std::vector<TakenFrame> RecentFrames() const;
    Geometry CurrentGeometry() const;
    uint64_t FramePeriodUs() const;
    uint64_t ExposureUs() const;
    double Brightness() const;
    void SetLight(double light);
    void SetTriggerInput(bool high);
    bool TriggerInput() const;
    bool GuideLine(int line) const;
    bool LongExpLine() const;
    int CoolerDrive() const;
    float Temperature() const;
    void SetAmbient(float celsius);
    void SetSensorThermometer(uint16_t raw);
    std::vector<uint8_t> ReadFlash(uint32_t address, uint32_t length) const;
    void PokeFlash(uint32_t address, const std::vector<uint8_t>& bytes);
    std::vector<uint8_t> Eeprom() const;
    void PokeEeprom(const std::vector<uint8_t>& image);
    std::optional<uint8_t> RunningFirmware() const;
    bool LoaderRunning() const;
    bool CpuHeld() const;
    void SetSerial(const std::array<uint8_t, 8>& serial);
    void SetUsb2Host(bool usb2);

    void UnplugMidFrame();
    void Stall(bool on);
    void ShortFrames(int count);
    void CorruptFrames(Corruption what, int count);
    void DropFrames(int count);
    void UnplugAfterRequests(uint8_t request, int count);
    void SetDdrNeverReady(bool on);
    void EcSyncMissStarts(int starts);
    void SetBlackLevelResult(int8_t ee, int8_t oo, int8_t eo, int8_t oe);
    void KeepSensorCommandBusy(int reads);
    void FailStartups(int attempts);
    void RefuseControl(int count, int request);
    void FailFlashWrites(int count);
    void FailEepromWrites(int count);
    void SetFirmwareAnswer(FirmwareAnswer how);
    void ClearFaults();

protected:
    void PowerOn() override;
    void PowerOff() override;

private:
    struct Req {
        plat::usb::Direction dir;
        uint16_t value;
        uint16_t index;
        uint8_t* data;
        uint32_t len;    // bytes offered (out) or room (in)
        uint32_t moved;  // bytes answered (in)
    };
    using Handler = bool (CameraDevice::*)(Req&);
    struct RequestEntry {
        uint8_t code;
        plat::usb::Direction dir;
        Handler handler;
    };
    static const RequestEntry kRequests[];

    // Request handlers (m_ held).
    bool RamWrite(Req& r);
    bool ClockSelect24(Req& r);
    bool ClockSelect48(Req& r);
    bool SensorWrite16(Req& r);
    bool SensorRead16(Req& r);
    bool StreamStartOrEepromWrite(Req& r);
    bool EepromRead(Req& r);
    bool StreamStop(Req& r);
    bool Output8(Req& r);
    bool Output16(Req& r);
    bool FirmwareVersion(Req& r);
    bool LongExpOn(Req& r);
    bool LongExpOff(Req& r);
    bool GuideOn(Req& r);
    bool GuideOff(Req& r);
    bool CoolerLevel(Req& r);
    bool TemperatureRead(Req& r);
    bool HostFlag(Req& r);
    bool FrameUnits(Req& r);
    bool SensorWrite8(Req& r);
    bool SensorRead8(Req& r);
    bool FpgaRead(Req& r);
    bool FpgaWrite(Req& r);
    bool FlashMode(Req& r);
    bool FlashProgram(Req& r);
    bool FlashRead(Req& r);
    bool FlashErase(Req& r);
    bool FlashEraseStatus(Req& r);
    bool ThermistorRead(Req& r);
    bool SerialRead(Req& r);
    bool Answer(Req& r, const uint8_t* bytes, uint32_t n);

    // Controller state (m_ held).
    void ResetPowerOnLocked();
    void BootFromEepromLocked();
    void RunFromRamLocked();
    bool ControllerAnswers(uint8_t request) const;
    // Sensor behaviours of their own: what a write starts, what a read answers (m_ held).
    void SensorWrittenLocked(uint16_t reg);
    // FPGA register 34 written on an FPGA with the start-up handshake.
    void StartupStepLocked(uint8_t value);
    uint16_t SensorReadLocked(uint16_t reg);

    // FPGA (m_ held).
    uint8_t FpgaReadLocked(int reg) const;
    void FpgaWriteLocked(int reg, uint8_t value);
    void FpgaApplyLocked(int reg, uint8_t value);
    bool DdrInUseLocked() const;
    // The row of the running firmware's generation.
    const LineRow& RowLocked() const;
    bool EventBitLocked() const;  // FPGA register 0 asks for long-exposure or trigger mode

    // Temperature (m_ held).
    void UpdateTemperatureLocked() const;

    // Frame engine (frame_engine.cpp).
    void EngineMain();
    void StopEngine();
    RegView ViewLocked() const;
    Geometry GeometryLocked() const;
    Timing TimingLocked(const Geometry& g) const;
    // The factor the scene's light, the exposure and the analogue gain give a frame (quantised
    // as the pattern takes it): one the registers time now, or one integrated for exposureUs.
    double BrightnessLocked(const Geometry& g) const;
    double BrightnessOfLocked(uint64_t exposureUs) const;
    bool FreeRunningLocked() const;
    bool EventModeLocked() const;
    bool OutputEnabledLocked() const;
    void TriggerEdgeLocked(bool rising, bool fromSoftware);
    // A frame due at dueUs that the sensor integrated for exposureUs.
    void ScheduleFrameLocked(uint64_t dueUs, uint64_t exposureUs);
    void ProduceFrameLocked(uint64_t exposureUs);
    void PumpLocked();
    void FailPendingLocked(uint32_t error);
    void FailLinkLocked(uint64_t link, uint32_t error);
    void UnplugSelfLocked();

    const Profile& prof_;
    mutable std::mutex m_;
    std::condition_variable cv_;

    // Options and analogue state.
    bool usb2Host_;
    double light_;  // the scene's light (CameraOptions::light)
    std::optional<uint8_t> optFirmware_;
    std::array<uint8_t, 8> serial_{};
    float ambient_ = 25.0f;
    uint16_t sensorThermoRaw_ = 0;  // what the sensor's thermometer reads (LineRow::thermometer)
    mutable float temp_ = 25.0f;
    mutable uint64_t tempUs_ = 0;
    float coolerPower_ = 0.0f;  // 0 .. 1
    int coolerDrive_ = 255;

    // Controller.
    bool streaming_ = false;
    bool longExpLine_ = false;
    uint8_t clockMHz_ = 48;
    bool out16_ = false;
    uint32_t frameUnits_ = 0;
    std::array<bool, 4> guide_{};
    std::vector<uint8_t> ram_;
    bool cpuHeld_ = false;
    enum class Code : uint8_t { None, App, Loader } code_ = Code::App;
    uint8_t appVersion_ = 0;
    std::array<uint8_t, 8> serialAnswer_{};

    // Memories.
    SpiFlash flash_;
    bool flashAccess_ = false;  // mode 0 sent, mode 1 not yet
    std::vector<uint8_t> eeprom_;

    // Registers.
    std::array<uint8_t, 256> fpga_{};
    std::array<uint8_t, 256> staged_{};
    std::array<bool, 256> stagedSet_{};
    bool latched_ = false;
    std::vector<uint16_t> sensor_;
    // Origin writes waiting for the release of the group hold (LineRow::sensorHold), in order.
    std::vector<std::pair<uint16_t, uint16_t>> sensorHeld_;
    bool sensorHolding_ = false;
    // A sensor register written by the host: applied now, or kept for the hold's release.
    void SensorWriteLocked(uint16_t reg, uint16_t value);
    // Whether reg holds part of the window origin (a mode's sensor origin field).
    bool OriginRegLocked(uint16_t reg) const;

    // Frame engine.
    std::thread engine_;
    bool stop_ = false;
    bool ddrReady_ = true;
    bool ecLocked_ = true;  // the FPGA caught the sensor's exposure clock at its last start
    // Start-up handshake (kStartupHandshake): how far register 34's sequence has come (0: reset,
    // 1: sensor reset released, 2: the sensor was programmed, 3 and 4: the next two values), and
    // whether it came up (status register 35 bit 4).
    int startupStep_ = 0;
    bool startupUp_ = false;
    bool trigIn_ = false;  // the wire
    // An exposure held open by a trigger level, the FPGA's long-exposure gate (register 11) or
    // the controller's long-exposure line, and when it began (scaled us): the frame that follows
    // its end is integrated for as long as it was held.
    bool familyBExposing_ = false;
    bool longExpExposing_ = false;
    bool usb2Exposing_ = false;
    uint64_t levelSinceUs_ = 0;
    uint64_t gateSinceUs_ = 0;
    uint64_t usb2SinceUs_ = 0;
    bool wasRunning_ = false;
    uint64_t nextFreeUs_ = 0;
    struct Due {
        uint64_t atUs;
        uint64_t exposureUs;
    };
    std::deque<Due> due_;  // event-driven frames, by time
    uint32_t frameNo_ = 0;
    uint32_t produced_ = 0;
    uint32_t delivered_ = 0;
    std::deque<TakenFrame> taken_;  // the last frames taken, for a test's diagnosis
    std::optional<FrameSpec> held_;   // last frame in the DDR buffer
    std::deque<FrameSpec> outgoing_;  // frames on their way to the host
    struct Pending {
        uint64_t link;
        std::shared_ptr<plat::usb::BulkRequest> req;
        uint32_t filled;
    };
    std::deque<Pending> pending_;
    bool stalled_ = false;
    std::vector<uint8_t> scratch_;

    // Faults.
    bool faultUnplugMidFrame_ = false;
    bool faultStall_ = false;
    int faultShort_ = 0;
    int faultCorrupt_[3] = {0, 0, 0};
    int faultDrop_ = 0;
    int faultUnplugRequest_ = -1;  // the request after whose count-th answer the camera leaves
    int faultUnplugAfter_ = 0;
    bool faultDdrNeverReady_ = false;
    int faultEcMiss_ = 0;    // FPGA starts that miss the long-exposure sync (< 0: every one)
    int faultStartups_ = 0;  // start-up handshakes that fail (< 0: every one)
    std::array<int8_t, 4> blackLevel_{};  // the calibration's result (0x60, 0x61, 0x63, 0x64)
    int commandBusyReads_ = 0;            // reads of the command register still busy (< 0: all)
    uint16_t commandRunning_ = 0;         // the last host command
    int faultRefuse_ = 0;
    int faultRefuseRequest_ = -1;
    int faultFlashWrites_ = 0;
    int faultEepromWrites_ = 0;
    FirmwareAnswer faultFirmware_ = FirmwareAnswer::Normal;

    // Request log.
    std::deque<LoggedRequest> log_;
};

}  // namespace emu::detail
