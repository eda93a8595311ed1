// CCameraFX3: the USB transport of one camera.
//
// Owns the camera's USB device object and carries every vendor control request sent to the
// camera's USB controller, through which its firmware reaches the image sensor, the FPGA, the
// SPI flash, the temperature sensors, the cooler, the guide port and the streaming engine.
// Every request follows one pattern: enter csUSB; refuse (false) without touching the device
// while bOpen is clear; run the transfer with a 500 ms time-out; leave csUSB.
//
// FPGA registers are 8-bit, written with REQ_WRITE_FPGA and read with REQ_READ_FPGA. Multi-byte
// values go low byte first between latch writes of register 1 (1 before, 0 after). Registers 0,
// 10, 11, 24, 25, 39, 40 and 41 have shadows here; bit changes read the register into its shadow,
// change the bits and write the shadow back (SetFPGARegBits does that as one step).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/os/sync.h"
#include "platform/usb/usb.h"

// Vendor request codes of the camera's USB controller.
enum : uint8_t {
    REQ_WRITE_RAM = 0xA0,        // out, value RAM address: controller RAM; 0xE600 = CPU control
    REQ_CLK_24M = 0xA3,          // sensor clock 24 MHz (USB 2.0 models)
    REQ_CLK_48M = 0xA4,          // sensor clock 48 MHz (USB 2.0 models)
    REQ_WRITE_REG16 = 0xA6,      // value register, index 16-bit value
    REQ_READ_REG16 = 0xA7,       // in, 2 bytes, high byte first
    REQ_START_STREAM = 0xA9,     // start streaming (with the loader firmware: EEPROM block access)
    REQ_EEPROM = 0xA9,           // loader firmware: out/in one boot-EEPROM block at byte offset
    REQ_STOP_STREAM = 0xAA,
    REQ_OUTPUT_8BIT = 0xAB,      // USB 2.0 models
    REQ_OUTPUT_16BIT = 0xAC,     // USB 2.0 models
    REQ_GET_FW_VERSION = 0xAD,   // in, 2 bytes: 'V', version
    REQ_LONG_EXP_ON = 0xAE,
    REQ_LONG_EXP_OFF = 0xAF,
    REQ_GUIDE_ON = 0xB0,         // value guide line 0 to 3
    REQ_GUIDE_OFF = 0xB1,
    REQ_SET_COOLER = 0xB2,       // value cooler drive level
    REQ_GET_TEMP = 0xB3,         // in, 2 bytes
    REQ_IS_USB3_HOST = 0xB4,     // in, 1 byte: 1 on a USB 3.0 host
    REQ_IMAGE_SIZE = 0xB5,       // value n >> 16, index n & 0xFFFF (n in units of 49152 bytes)
    REQ_WRITE_REG8 = 0xB6,       // value register, index value & 0xFF
    REQ_READ_REG8 = 0xB7,        // in, 1 byte
    REQ_READ_FPGA = 0xBC,        // in, value register, 1 byte
    REQ_WRITE_FPGA = 0xBD,       // value register, index value
    REQ_SPI_MODE = 0xBE,         // value 0 before, 1 after each flash job
    REQ_SPI_WRITE = 0xC2,        // out, index address >> 8, up to 2048 bytes
    REQ_SPI_READ = 0xC3,         // in, index address >> 8, up to 2048 bytes
    REQ_SPI_ERASE = 0xC4,        // out value 1: erase sector (index); in value 0: status, 0 = done
    REQ_GET_THERMISTOR = 0xC7,   // in, 2 bytes
    REQ_GET_SERIAL = 0xC8,       // in, 8 bytes
};

class CCameraFX3 {
public:
    // Counts the requests to one camera that fail or are refused on the calling thread while it
    // lives (what other threads send to the camera meanwhile does not count).
    class FailedRequestCount {
    public:
        explicit FailedRequestCount(const CCameraFX3& cam);
        ~FailedRequestCount();
        FailedRequestCount(const FailedRequestCount&) = delete;
        FailedRequestCount& operator=(const FailedRequestCount&) = delete;
        uint32_t Count() const { return count_; }

    private:
        friend class CCameraFX3;
        const CCameraFX3& cam_;
        uint32_t count_ = 0;
        FailedRequestCount* outer_;
    };

    // Time-out of every control request, ms.
    static constexpr uint32_t kRequestTimeoutMs = 500;

    CCameraFX3();
    ~CCameraFX3();
    CCameraFX3(const CCameraFX3&) = delete;
    CCameraFX3& operator=(const CCameraFX3&) = delete;

    // --- the request pattern ---
    // One vendor request: csUSB, open check, 500 ms time-out. data may be null when len is 0.
    // *actual (when given) receives the bytes moved.
    bool VendorRequest(plat::usb::Direction dir, uint8_t code, uint16_t value, uint16_t index,
                       void* data, uint32_t len, uint32_t* actual = nullptr);

    // --- basic requests ---
    bool SendCommand(uint8_t code);
    bool WriteSensorReg(uint16_t reg, uint8_t value);
    bool WriteSensorReg16(uint16_t reg, uint16_t value);
    bool ReadSensorReg16(uint16_t reg, uint16_t* value);
    bool ReadSensorReg(uint16_t reg, uint8_t* value);
    bool WriteSensorRegBits(uint16_t reg, uint8_t lowBit, uint8_t highBit, uint16_t bits);
    bool WriteFPGAReg(uint16_t reg, uint16_t value);
    bool ReadFPGAReg(uint16_t reg, uint8_t* value);
    bool GetFirmwareVer(uint8_t* version);
    bool IsUSB3Host();
    bool ResetEndPoint();
    bool ResetDevice();
    // Ends every pending bulk-in read at once (capture stop); false when not open.
    bool AbortEndPoint();

    // --- FPGA register groups (latch, bytes low first, latch); the last data byte's result ---
    bool SetFPGABandWidth(float percent);
    bool SetFPGAHStart(uint32_t start);
    bool SetFPGAWidth(uint32_t width);
    bool SetFPGAVStart(uint32_t start);
    bool SetFPGAHeight(uint32_t height);
    bool SetFPGAGain(uint32_t red, uint32_t green1, uint32_t green2, uint32_t blue);
    bool SetFPGAVMAX(uint64_t vmax);           // at most 0xFFFFFF
    bool SetFPGAPkg(uint32_t pkg);
    bool SetFPGAExp(uint64_t us);              // 32 to 2 000 000 000
    bool SetTrigOutADelay(uint64_t delay);     // at most 2 000 000 000
    bool SetTrigOutADuration(uint64_t duration);
    bool SetTrigOutBDelay(uint64_t delay);
    bool SetTrigOutBDuration(uint64_t duration);
    bool SetFPGAFrameSize(uint64_t words);     // at most 0xFFFFFFFE

    // --- other FPGA operations ---
    // Register 11 bit 0 through its shadow (no latch).
    bool SetSoftTrigger(bool on);
    // Reads the version block (registers 28 to 33).
    bool GetFPGAVer(uint16_t* version, uint8_t digits[4]);
    // Frame-buffer memory check: up to 5 tries of register 35 bit 0, resetting with 24 = 0x80.
    bool FPGADDRTest();
    // Read-modify-write of a shadowed register (0, 10, 11, 24, 25, 39, 40, 41) as one step:
    // read into the shadow (unless readFirst is false), clear clearMask, set setMask, write the
    // shadow back. Other threads' changes of the same register do not interleave. Returns the
    // write's success; false for a register without shadow.
    bool SetFPGARegBits(uint16_t reg, uint8_t clearMask, uint8_t setMask, bool readFirst = true);
    // The shadow of a register, or null when it has none.
    uint8_t* Shadow(uint16_t reg);

    // --- SPI flash ---
    bool SetSPIFlashMode(uint8_t mode);
    // One flash job: the controller's flash mode 0 for the life of the object and mode 1 at its
    // end, with csFlash held throughout, so that another call group's job (a table loaded beside
    // the ID page read, or the block read by the set-up) never switches the flash away mid-job.
    class FlashSession {
    public:
        explicit FlashSession(CCameraFX3& fx3) : fx3_(fx3), lock_(fx3.csFlash) { fx3_.SetSPIFlashMode(0); }
        ~FlashSession() { fx3_.SetSPIFlashMode(1); }
        FlashSession(const FlashSession&) = delete;
        FlashSession& operator=(const FlashSession&) = delete;

    private:
        CCameraFX3& fx3_;
        plat::LockGuard lock_;
    };
    // 0 erased, 1 failed. The status poll gives up after a few seconds.
    int EraseSPISector(int sector);
    bool WriteSPIFlash(const uint8_t* data, int length, int address);
    bool ReadSPIFlash(uint8_t* data, int length, int address);

    // --- USB-controller firmware (EZ-USB C2 boot images) ---
    bool LoadFirmwareToRAM(const uint8_t* image, int length);
    bool UpdateFirmware(const uint8_t* image, int length);

    // Register shadows (guarded by csUSB).
    uint8_t FPGAReg0 = 0;
    uint8_t FPGAReg10 = 0;
    uint8_t FPGAReg11 = 0;
    uint8_t FPGAReg25 = 0;
    uint8_t FPGAReg24 = 0;
    uint8_t FPGAReg40 = 0;
    uint8_t FPGAReg41 = 0;
    uint8_t FPGAReg39 = 0;
    // The device is open; set and cleared by the camera's open and close under csUSB.
    std::atomic<bool> bOpen{false};
    // Driver-interface class id of the device object; default: the tenth class id of discovery.
    plat::usb::Guid DriverGUID;
    // The device object; replaced only under csUSB.
    std::unique_ptr<plat::usb::Device> pUSBDevice;
    // Serialises every request of this camera.
    plat::RecursiveLock csUSB;
    // Serialises the flash jobs of this camera (FlashSession); taken before csUSB, never after.
    plat::RecursiveLock csFlash;
    std::atomic<uint8_t> FirmwareVer{0};
    // The device is not there to answer: not open, or its link is gone (unplugged).
    bool DeviceGone();
    uint16_t FPGAVer = 0;
    uint8_t FPGASubVer[4] = {};

protected:
    // A failed request, to the counts of the calling thread that watch this camera.
    void CountFailedRequest() const;
    // Latch, bytes of value low byte first at reg, latch; the last data byte's result.
    bool WriteFPGAGroup(uint16_t reg, uint32_t value, int bytes);
};
