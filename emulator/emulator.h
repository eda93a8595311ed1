// Hardware emulator: an emulated USB bus with cameras and filter wheels behind the platform's USB
// and HID backends.
//
// The emulator models the hardware (USB controller, FPGA, image sensor, SPI flash, boot EEPROM,
// frame engine, filter wheel), never the driver. Tests build a Bus, plug devices into it, install
// it as the process backend (Install) and talk to the devices through platform/usb and
// platform/hid; the handles returned here inspect and steer the hardware from the test's side
// (registers, request log, trigger wire, faults). A program run with KYR_EMULATE gets one bus
// set up from the environment (see kyr_emulator_install_from_env below).
//
// Thread safety: every call of this API may be made from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/hid/hid.h"
#include "platform/usb/usb.h"

// Installs the process's one bus from KYR_EMULATE (see PlugFromList) as the USB and HID backends.
// Entries that are not understood are reported on stderr, once each, with the reason and skipped
// (the others are plugged in); when one names no camera model, the model names follow once.
// Called by the platform layer when KYR_EMULATE is set; a second call does nothing.
extern "C" __attribute__((visibility("default"))) void kyr_emulator_install_from_env(void);

namespace emu {

namespace detail {
class CameraDevice;
class WheelDevice;
class BusCore;
}  // namespace detail

// ---------------------------------------------------------------------------------------------
// Pixel pattern

// The value of the sensor pixel at (column, row) of the full sensor in frame `frame` (the frame
// number, whose low 16 bits are the counter the FPGA models put into the frame). bits 8 gives the
// 8-bit sample, anything else the 16-bit sample; the 8-bit sample is the high byte of the 16-bit
// one. `colour`: a colour sensor (Bayer RG: even row/even column red, even row/odd column and odd
// row/even column green, odd row/odd column blue), else a mono one.
//
// The sensor sees a test scene (in sensor pixels; it repeats beyond these sizes):
//  - eight vertical colour bars 240 columns wide: white, yellow, cyan, green, magenta, red, blue,
//    black (columns 0..1919, then again);
//  - a brightness ramp down the rows: full at row 0, 1/8 at row 1023, full again at row 2047;
//  - a moving bar: in rows 416..479 (of every 2048), the 48 columns from (16 * frame) mod 1920
//    (of every 1920) show the inverted level (255 - level before the ramp). Nothing else depends
//    on the frame number but the hash below.
// A colour sensor gives the bar's red, green or blue level of its Bayer site, a mono sensor the
// bar's grey level (77 R + 150 G + 29 B) / 256; levels run 0..255 and the ramp gain 32..256.
//
// The 16-bit value: bits 15..10 the scene, the top 6 bits of level * gain (of 65536); bits 9..0 a
// hash of column, row and frame, so a window shifted by one pixel, a flipped or binned image or a
// frame from another frame number does not match. The 8-bit value thus carries the scene in its
// top 6 bits and 2 hash bits.
//
// Brightness: the scene is lit. The camera shows it at a brightness factor (Camera::Brightness)
// that the scene's light, the exposure and the analogue gain give; level * gain above is taken
// times that factor (in 1/4096 steps, up to 4096) and held at full scale (65535) before its top
// 6 bits are kept. At factor 1 the chart shows its printed levels.
//
// `bayer`: the colour sensor's mosaic at its pixel (0, 0) as ModelInfo::bayer gives it (0 RG,
// 1 BG, 2 GR, 3 GB); the scene's bars stay where they are.
//
// `response`: how strongly the colour sensor's red, green and blue sites answer the scene's light
// (ModelInfo::response); a site's level is the scene's level of its colour times its channel's
// response.
struct ColourResponse {
    // The level a site of each colour gives a scene level of 255, in 1/256 (256: that level).
    uint16_t red = 256, green = 256, blue = 256;
    bool operator==(const ColourResponse&) const = default;
};
uint16_t PatternPixel(uint32_t frame, uint32_t column, uint32_t row, int bits, bool colour = true,
                      double brightness = 1.0, int bayer = 0, ColourResponse response = {});

// ---------------------------------------------------------------------------------------------
// Firmware of the USB 2.0 controllers that boot from an EEPROM

// The emulated controller tells what runs in its RAM by these tags: firmware carries
// kFirmwareTag followed by its version byte somewhere in the code it loads (that version is what
// request 0xAD answers); the EEPROM loader carries kLoaderTag. RAM holding neither runs nothing
// that answers vendor requests.
inline constexpr char kFirmwareTag[] = "KYRFW";
inline constexpr char kLoaderTag[] = "KYRLDR";

// A made-up boot image in the C2 format (header, records of at most 1023 bytes, closing record
// that releases the CPU) of exactly `length` bytes (at least 23) carrying the firmware tag and
// version.
std::vector<uint8_t> BuildFirmwareImage(uint16_t vid, uint16_t pid, uint8_t version, size_t length);
// Made-up loader code (raw bytes for RAM) of `length` bytes carrying the loader tag.
std::vector<uint8_t> BuildLoaderImage(size_t length);

// ---------------------------------------------------------------------------------------------
// Request log

struct LoggedRequest {
    plat::usb::Direction dir;
    uint8_t request;
    uint16_t value;
    uint16_t index;
    std::vector<uint8_t> data;  // out: the bytes sent; in: the bytes answered
    bool ok;                    // the device accepted the request
    uint64_t tickUs = 0;        // when it was served, on the (scaled) tick count
};

// ---------------------------------------------------------------------------------------------
// Cameras

enum class MarkerStyle : uint8_t {
    Fpga,      // head 0x5A7E, counter, ..., counter, tail 0x3CF0
    HeadTail,  // head 0xAA11, tail 0x11AA, no counter
    Header32,  // the 32-bit header 0xBB00AA11 over the first four bytes
};

// How a camera puts a 16-bit pixel (the PatternPixel value v) on the wire.
enum class Packing : uint8_t {
    LittleEndian,  // low byte first
    BigEndian,     // high byte first
    Split12,       // the top 12 bits: their high 8 bits, then their low 4 (in the low nibble)
};

// What the emulator knows of a model (its profile).
struct ModelInfo {
    std::string className;  // "CCameraSFluvVyr_Pro"
    uint16_t pid = 0;
    int maxWidth = 0;
    int maxHeight = 0;
    bool colour = false;
    bool fpga = false;
    bool ddr = false;         // FPGA frame buffer
    bool usb3Camera = false;  // false: a USB 2.0 camera
    bool sensorReg16 = false;
    bool bootEeprom = false;  // a controller that boots from an EEPROM and takes the loader
    bool cooled = false;
    MarkerStyle markers = MarkerStyle::Fpga;
    uint8_t firmwareVersion = 0;              // of the firmware the camera comes with
    Packing packing = Packing::LittleEndian;  // of 16-bit pixels
    int bayer = 0;  // a colour sensor's mosaic at pixel (0, 0): 0 RG, 1 BG, 2 GR, 3 GB
    // A colour sensor's response to the scene's colours: the one that the model's default white
    // balance makes neutral, as a real camera's defaults aim to (a neutral sensor where the
    // camera balances white in gains of the sensor or FPGA, which the emulation does not apply).
    ColourResponse response;
    // The scene's light a camera of a KYR_EMULATE list gets unless it names one: at the model's
    // default exposure and gain its first picture shows the chart at its printed levels (light =
    // 1 / (default exposure in seconds x the gain factor of the default gain)).
    double defaultLight = 10;
};

struct CameraOptions {
    bool usb2Host = false;                   // plugged into a USB 2.0 host port
    std::optional<uint8_t> firmwareVersion;  // of the firmware the camera comes with
    std::optional<std::array<uint8_t, 8>> serial;
    // The scene's light: a frame shows the scene at brightness light * exposure (in seconds) *
    // analogue gain (as a factor; 1 where the model's gain is not decoded). 0: no light model, the
    // chart shows its printed levels whatever the exposure and gain (factor 1).
    double light = 0;
};

// How the firmware answers the version request (0xAD).
enum class FirmwareAnswer : uint8_t {
    Normal,  // 'V' and the version of the running firmware
    Fail,    // the request fails
    NoV,     // two bytes whose first is not 'V'
};

enum class Corruption : uint8_t { Head, Tail, Counter };

// A frame as the sensor took it: its number and the window its registers gave (as sent: pixels
// per row and rows, bytes per pixel, the origin on the sensor and the sensor's own bin), whether
// it has been sent to the host whole, and how long the sensor integrated it (scaled
// microseconds: the exposure its registers time, or the time a long-exposure gate or a trigger
// level held it exposing).
struct TakenFrame {
    uint32_t frameNo = 0;
    int width = 0, height = 0, bpp = 1;
    int64_t x0 = 0, y0 = 0;
    int bin = 1;
    bool delivered = false;
    uint64_t exposureUs = 0;
};

// Handle of one plugged camera. Copies refer to the same camera; the camera stays on the bus
// until Unplug (or until the bus goes), whatever happens to its handles.
class Camera {
public:
    Camera() = default;
    explicit Camera(std::shared_ptr<detail::CameraDevice> d) : d_(std::move(d)) {}
    bool Valid() const { return d_ != nullptr; }
    const ModelInfo& Model() const;

    // Bus.
    void Unplug();
    void Replug();              // plugged again at the same port (same path)
    void MoveToPort(int port);  // plugged again at another port: a new path
    bool Plugged() const;
    std::string Path() const;
    std::string Location() const;
    int Port() const;
    void SetUsb2Host(bool usb2);  // takes effect at the next plug
    // After a port cycle the camera re-enumerates: it is listed (and can be opened) again only
    // after ms scaled milliseconds (default 0: at once).
    void ListedAgainAfter(uint32_t ms);

    // Request log.
    std::vector<LoggedRequest> Requests() const;
    void ClearRequests();

    // Registers (Poke changes hardware state the way the hardware itself would, e.g. a version
    // register, without a request and without logging).
    uint8_t FpgaReg(int reg) const;
    void PokeFpgaReg(int reg, uint8_t value);
    uint16_t SensorReg(uint16_t reg) const;
    void PokeSensorReg(uint16_t reg, uint16_t value);

    // Streaming and frames.
    bool Streaming() const;            // the controller streams (0xA9 .. 0xAA)
    bool Running() const;              // frames are being produced
    uint32_t FramesProduced() const;   // by the sensor, including lost ones
    uint32_t FramesDelivered() const;  // completely sent to the host
    uint32_t NextFrameNumber() const;
    std::vector<TakenFrame> RecentFrames() const;  // the last 256 taken, oldest first
    int FrameBytes() const;  // size of a frame at the current settings
    int FrameWidth() const;
    int FrameHeight() const;
    int BytesPerPixel() const;
    uint64_t FramePeriodUs() const;  // of free running, in scaled microseconds
    uint64_t ExposureUs() const;     // of a frame taken now, free-running or triggered
    // The brightness factor a frame taken now gets (see PatternPixel), and the scene's light
    // (CameraOptions::light; takes effect with the next frame).
    double Brightness() const;
    void SetLight(double light);

    // External trigger input wire (before the FPGA's optional inversion).
    void SetTriggerInput(bool high);
    bool TriggerInput() const;

    // Lines and analogue state.
    bool GuideLine(int line) const;
    bool LongExpLine() const;
    int CoolerDrive() const;    // last DA / register 38 value
    float Temperature() const;  // sensor temperature in °C
    void SetAmbient(float celsius);
    // The raw reading of the sensor's own thermometer, on the models whose sensor has one (it
    // answers while the sensor is told to read it out); on the sensors whose register 0x30B2
    // reads the temperature, a raw value other than 0 replaces the one of the camera's
    // temperature.
    void SetSensorThermometer(uint16_t raw);

    // Non-volatile memories.
    std::vector<uint8_t> ReadFlash(uint32_t address, uint32_t length) const;
    void PokeFlash(uint32_t address, const std::vector<uint8_t>& bytes);
    std::vector<uint8_t> Eeprom() const;
    void PokeEeprom(const std::vector<uint8_t>& image);
    // Firmware running in the controller: its version (nothing while the CPU is held or when
    // the loader or an image without a version runs).
    std::optional<uint8_t> RunningFirmware() const;
    bool LoaderRunning() const;
    bool CpuHeld() const;
    void SetSerial(const std::array<uint8_t, 8>& serial);

    // Faults (each stays until it has acted or is cleared).
    void UnplugMidFrame();  // the next frame the host reads stops half-way; the camera unplugs
    void Stall(bool on);    // the bulk endpoint stalls until reset
    // The next count frames sent (a frame the frame memory sends again included) end at half
    // their length.
    void ShortFrames(int count);
    void CorruptFrames(Corruption what, int count);
    void DropFrames(int count);                       // the next count frames are not sent
    // The cable is pulled in the middle of a sequence: the camera leaves the bus once it has
    // answered `count` more requests `request` (out requests with data, such as the blocks of a
    // firmware download, count as well as any other).
    void UnplugAfterRequests(uint8_t request, int count);
    void SetDdrNeverReady(bool on);                   // FPGA status register 35 bit 0 never set
    void RefuseControl(int count, int request = -1);  // count < 0: until cleared; request < 0: all
    void FailFlashWrites(int count);   // the next count page programs leave a byte unprogrammed
    void FailEepromWrites(int count);  // the next count EEPROM block writes likewise
    void SetFirmwareAnswer(FirmwareAnswer how);
    // In long-exposure mode the FPGA catches the sensor's exposure clock (status register 35 bit
    // 4) each time it starts (register 0 bit 4 cleared); it misses it at its next `starts` starts
    // (< 0: at every start).
    void EcSyncMissStarts(int starts);
    // Sensors with a black-level calibration: the four channel offsets a calibration finds
    // (registers 0x60, 0x61, 0x63, 0x64), set whenever it is started (0x62 = 0x1498).
    void SetBlackLevelResult(int8_t ee, int8_t oo, int8_t eo, int8_t oe);
    // Sensors with a host-command interface (register 0x40): the next `reads` reads of the
    // command register still show it busy (bit 15; < 0: every read).
    void KeepSensorCommandBusy(int reads);
    // FPGAs with a start-up handshake: the next `attempts` runs of the handshake (register 34
    // from 0 through 1, the sensor's table, 3, 7 to 0x17) end without status register 35 bit 4
    // (< 0: every run).
    void FailStartups(int attempts);
    void ClearFaults();

    detail::CameraDevice* Device() const { return d_.get(); }

private:
    std::shared_ptr<detail::CameraDevice> d_;
};

// ---------------------------------------------------------------------------------------------
// Filter wheels

struct WheelOptions {
    int slots = 5;             // slot count of section 1
    int section2Slots = 0;     // > 1: a two-section wheel
    int pidIndex = 0;          // which of the two wheel product ids (0 or 1)
    uint32_t msPerSlot = 150;  // turning time per slot, scaled ms
};

class Wheel {
public:
    Wheel() = default;
    explicit Wheel(std::shared_ptr<detail::WheelDevice> d) : d_(std::move(d)) {}
    bool Valid() const { return d_ != nullptr; }

    void Unplug();
    void Replug();
    void MoveToPort(int port);
    bool Plugged() const;
    std::string Path() const;

    int SlotCount() const;  // over both sections
    int Position() const;   // 0-based, -1 while turning
    bool Turning() const;
    int Calibrations() const;          // calibrate commands received
    int MovesReceived() const;         // move commands received
    int LastDirectionCommand() const;  // command code of the last move: 2 or 3 (0: none)
    std::vector<std::vector<uint8_t>> OutputReports() const;

    void InjectError(uint8_t code);   // enters the error state with that code
    void SetNotReady(bool on);        // state byte 0
    void GlitchPositions(int count);  // the next count status replies at rest disagree
    void SetMsPerSlot(uint32_t ms);
    void EndTurn();  // a turn under way ends now, at its target

private:
    std::shared_ptr<detail::WheelDevice> d_;
};

// ---------------------------------------------------------------------------------------------
// Bus

class Bus {
public:
    Bus();
    ~Bus();  // unplugs everything; every device thread is joined
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    // model: the class name with or without "CCameraS" ("FluvVyr_Pro"), or the product id as
    // "0x713d" (also one of the variant product ids, which only the product-id form reaches).
    // Invalid handle for an unknown model.
    Camera PlugCamera(std::string_view model, const CameraOptions& options = {});
    Wheel PlugWheel(const WheelOptions& options = {});
    // A device of another kind on a camera interface class (or any class), ignored by discovery.
    void PlugOtherUsb(uint16_t vid, uint16_t pid, const plat::usb::Guid& interfaceClass);
    // A HID interface that is no wheel (another maker's, or ours with another product id).
    void PlugOtherHid(uint16_t vid, uint16_t pid);

    std::vector<Camera> Cameras() const;
    std::vector<Wheel> Wheels() const;

    std::shared_ptr<plat::usb::Backend> UsbBackend() const;
    std::shared_ptr<plat::hid::Backend> HidBackend() const;

    detail::BusCore* Core() const { return core_.get(); }

private:
    std::shared_ptr<detail::BusCore> core_;
};

// Installs the bus as the process's USB and HID backends (replacing what was there).
void Install(const std::shared_ptr<Bus>& bus);
// Removes the installed bus from the backends (they become empty).
void Uninstall();
// The bus installed by Install or from the environment; null when none.
std::shared_ptr<Bus> InstalledBus();

// A KYR_EMULATE list: entries separated by commas (blanks around them ignored), each
//   wheel:N                 a filter wheel with N slots (1 to 32), or
//   MODEL{:OPTION}          a camera: MODEL is the class name without "CCameraS" ("FluvVyr_Pro"),
//                           each OPTION one of
//     usb2                  plugged into a USB 2.0 host port
//     fw=V                  its firmware version V (0 to 255, decimal or 0x hex)
//     light=L               the scene's light (CameraOptions::light), 0 to 1000000; cameras of
//                           the list have their model's default light unless they say otherwise
//                           (ModelInfo::defaultLight: the chart then shows its printed levels at
//                           the model's default exposure and gain)
// An option may be given once. "FluvVyr:usb2:light=2", "RuvoVyr:fw=0x11".

struct ListProblem {
    std::string entry;
    std::string reason;
    bool unknownModel = false;  // the entry names no camera model (nor a wheel)
    bool operator==(const ListProblem&) const = default;
};

// One entry of a list as understood: a wheel or a camera model with its options, or the reason
// why it is not understood.
struct ListEntry {
    std::string entry;   // as given, blanks around it removed
    std::string reason;  // empty when understood
    bool unknownModel = false;  // not understood because it names no camera model
    bool wheel = false;
    WheelOptions wheelOptions;
    std::string model;  // a camera's
    CameraOptions cameraOptions;
};

// The list's entries in their order (empty ones skipped); plugs nothing.
std::vector<ListEntry> ParseList(std::string_view list);

// Plugs the list's devices onto the bus; returns the entries that were not understood (nothing
// is plugged for them) or could not be plugged.
std::vector<ListProblem> PlugFromList(Bus& bus, std::string_view list);

}  // namespace emu
