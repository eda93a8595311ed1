// emu::Camera: the test's handle on one emulated camera.
#include "emulator/camera_device.h"
#include "emulator/emulator.h"

namespace emu {

// Passes a test's calls on one emulated camera to the device object behind d_, which holds the
// state. Nothing is cached here, so a getter shows the device as it is at that moment, and two
// getters in a row may see different states. Plugging calls go to the device's bus side, register
// and memory calls to its control plane, and fault calls arm faults that later requests or frames
// run into.
const ModelInfo& Camera::Model() const {
    return d_->Prof().info;
}
void Camera::Unplug() {
    d_->Unplug();
}
// Port 0 names no port of its own: BusCore::Add takes 0 or less as the previous port when that is
// free, else a new one.
void Camera::Replug() {
    d_->Plug(0);
}
// The unplug has to come first, because the bus ignores an Add for a device that is still plugged.
void Camera::MoveToPort(int port) {
    d_->Unplug();
    d_->Plug(port);
}
bool Camera::Plugged() const {
    return d_->Plugged();
}
std::string Camera::Path() const {
    return d_->Info().path;
}
std::string Camera::Location() const {
    return d_->Info().location;
}
int Camera::Port() const {
    return d_->Port();
}
// Takes effect on the next query without a replug, since link speed and packet size are worked out
// from the flag each time.
void Camera::SetUsb2Host(bool usb2) {
    d_->SetUsb2Host(usb2);
}

std::vector<LoggedRequest> Camera::Requests() const {
    return d_->Requests();
}
void Camera::ClearRequests() {
    d_->ClearRequests();
}

uint8_t Camera::FpgaReg(int reg) const {
    return d_->FpgaReg(reg);
}
// Writes the register directly, past the latch and past the side effects that the same write from
// the host would have.
void Camera::PokeFpgaReg(int reg, uint8_t value) {
    d_->PokeFpgaReg(reg, value);
}
uint16_t Camera::SensorReg(uint16_t reg) const {
    return d_->SensorReg(reg);
}
void Camera::PokeSensorReg(uint16_t reg, uint16_t value) {
    d_->PokeSensorReg(reg, value);
}

bool Camera::Streaming() const {
    return d_->Streaming();
}
uint64_t Camera::ExposureUs() const {
    return d_->ExposureUs();
}
double Camera::Brightness() const {
    return d_->Brightness();
}
void Camera::SetLight(double light) {
    d_->SetLight(light);
}
bool Camera::Running() const {
    return d_->Running();
}
uint32_t Camera::FramesProduced() const {
    return d_->FramesProduced();
}
uint32_t Camera::FramesDelivered() const {
    return d_->FramesDelivered();
}
uint32_t Camera::NextFrameNumber() const {
    return d_->NextFrameNumber();
}
std::vector<TakenFrame> Camera::RecentFrames() const {
    return d_->RecentFrames();
}
// Works from a single geometry snapshot so that the three factors belong together, for example
// 1920 * 1080 * 2 = 4147200 bytes. Multiplying the separate getters could mix two geometries if
// the settings change in between.
int Camera::FrameBytes() const {
    const detail::Geometry g = d_->CurrentGeometry();
    return g.width * g.height * g.bpp;
}
int Camera::FrameWidth() const {
    return d_->CurrentGeometry().width;
}
int Camera::FrameHeight() const {
    return d_->CurrentGeometry().height;
}
int Camera::BytesPerPixel() const {
    return d_->CurrentGeometry().bpp;
}
uint64_t Camera::FramePeriodUs() const {
    return d_->FramePeriodUs();
}

void Camera::SetTriggerInput(bool high) {
    d_->SetTriggerInput(high);
}
bool Camera::TriggerInput() const {
    return d_->TriggerInput();
}

bool Camera::GuideLine(int line) const {
    return d_->GuideLine(line);
}
bool Camera::LongExpLine() const {
    return d_->LongExpLine();
}
int Camera::CoolerDrive() const {
    return d_->CoolerDrive();
}
float Camera::Temperature() const {
    return d_->Temperature();
}
void Camera::SetAmbient(float celsius) {
    d_->SetAmbient(celsius);
}
void Camera::SetSensorThermometer(uint16_t raw) {
    d_->SetSensorThermometer(raw);
}

std::vector<uint8_t> Camera::ReadFlash(uint32_t address, uint32_t length) const {
    return d_->ReadFlash(address, length);
}
void Camera::PokeFlash(uint32_t address, const std::vector<uint8_t>& bytes) {
    d_->PokeFlash(address, bytes);
}
std::vector<uint8_t> Camera::Eeprom() const {
    return d_->Eeprom();
}
// Changes the stored bytes only. The code already running stays until the next boot from the
// EEPROM.
void Camera::PokeEeprom(const std::vector<uint8_t>& image) {
    d_->PokeEeprom(image);
}
std::optional<uint8_t> Camera::RunningFirmware() const {
    return d_->RunningFirmware();
}
bool Camera::LoaderRunning() const {
    return d_->LoaderRunning();
}
bool Camera::CpuHeld() const {
    return d_->CpuHeld();
}
void Camera::SetSerial(const std::array<uint8_t, 8>& serial) {
    d_->SetSerial(serial);
}

void Camera::UnplugMidFrame() {
    d_->UnplugMidFrame();
}
void Camera::Stall(bool on) {
    d_->Stall(on);
}
void Camera::ShortFrames(int count) {
    d_->ShortFrames(count);
}
void Camera::CorruptFrames(Corruption what, int count) {
    d_->CorruptFrames(what, count);
}
void Camera::DropFrames(int count) {
    d_->DropFrames(count);
}
// Counts requests by code alone, in either direction, and includes those that fail.
void Camera::UnplugAfterRequests(uint8_t request, int count) {
    d_->UnplugAfterRequests(request, count);
}
void Camera::SetDdrNeverReady(bool on) {
    d_->SetDdrNeverReady(on);
}

void Camera::ListedAgainAfter(uint32_t ms) {
    d_->ListedAgainAfter(ms);
}
void Camera::EcSyncMissStarts(int starts) {
    d_->EcSyncMissStarts(starts);
}
void Camera::SetBlackLevelResult(int8_t ee, int8_t oo, int8_t eo, int8_t oe) {
    d_->SetBlackLevelResult(ee, oo, eo, oe);
}
void Camera::KeepSensorCommandBusy(int reads) {
    d_->KeepSensorCommandBusy(reads);
}

void Camera::FailStartups(int attempts) {
    d_->FailStartups(attempts);
}
// A negative count refuses without end, and a negative request matches any code.
void Camera::RefuseControl(int count, int request) {
    d_->RefuseControl(count, request);
}
void Camera::FailFlashWrites(int count) {
    d_->FailFlashWrites(count);
}
void Camera::FailEepromWrites(int count) {
    d_->FailEepromWrites(count);
}
void Camera::SetFirmwareAnswer(FirmwareAnswer how) {
    d_->SetFirmwareAnswer(how);
}
void Camera::ClearFaults() {
    d_->ClearFaults();
}

}  // namespace emu
