// Temperature sources of CCameraBase.
//
// A model chooses one source with iTempSource:
//   0 (and any value not listed)  digital sensor, 12-bit two's complement in 1/16 °C (REQ_GET_TEMP)
//   1                             thermistor through an 8-bit ADC (REQ_GET_THERMISTOR)
//   2                             thermistor through a 12-bit ADC (REQ_GET_THERMISTOR)
//   3                             TMP451-style sensor: integer degrees and sixteenths
//   (REQ_GET_TEMP) 4                             the image sensor's own reading
//   (GetSensorTempInside, slot 19)
// No reader reports an error: a closed device, a failed request or an impossible value leaves the
// last good temperature in place and returns it.
#include <cmath>
#include <cstdint>

#include "camera/core/object/CameraBase.h"
#include "camera/core/Logger.h"
#include "camera/core/object/ThermistorTable.h"

using plat::usb::Direction;

namespace {

// The two bytes of a temperature reading as the controller sends them.
struct TempBytes {
    bool ok = false;
    uint8_t b0 = 0;
    uint8_t b1 = 0;
};

TempBytes ReadTempBytes(CCameraFX3& fx3, uint8_t code) {
    uint8_t buf[2] = {0, 0};
    TempBytes t;
    t.ok = fx3.VendorRequest(Direction::In, code, 0, 0, buf, sizeof buf);
    t.b0 = buf[0];
    t.b1 = buf[1];
    return t;
}

// The 12-bit value packed in the two bytes: b1 holds the upper eight bits, the high nibble of b0
// the lower four.
int Packed12(const TempBytes& t) {
    return t.b1 * 16 + t.b0 / 16;
}

// Temperature of a thermistor resistance (kOhm) by linear interpolation between the two table
// rows it lies between; false when it lies outside the table.
bool ResistanceToTemp(float r, double* temp) {
    const double R = r;
    for (size_t i = 1; i < kThermistorRows; ++i) {
        const double r0 = ThermistorTable[i - 1].dRes, r1 = ThermistorTable[i].dRes;
        if (std::fabs(R - (r1 + r0) / 2) <= std::fabs((r1 - r0) / 2)) {
            const double t0 = ThermistorTable[i - 1].iTemp, t1 = ThermistorTable[i].iTemp;
            *temp = t0 + (t1 - t0) * (R - r0) / (r1 - r0);
            return true;
        }
    }
    return false;
}

// The thermistor is the lower leg of a divider with a 10 kOhm resistor: R = 10 * a / (full - a).
// A value outside the table or outside the table's temperatures keeps the last good one.
float AdcToTemp(CCameraBase& cam, int adc, int full) {
    if (adc < 0 || adc >= full) {
        return cam.fThermistorTemp.load();  // not a reading the divider can give
    }
    const float r = static_cast<float>(10.0 * adc / (full - adc));
    double t = 0;
    if (!ResistanceToTemp(r, &t)) {
        return cam.fThermistorTemp.load();
    }
    const float tf = static_cast<float>(t);
    if (tf >= static_cast<float>(cam.iThermMinTemp) &&
        tf <= static_cast<float>(cam.iThermMaxTemp)) {
        cam.fThermistorTemp.store(tf);
        return tf;
    }
    return cam.fThermistorTemp.load();
}

}  // namespace

float CCameraBase::GetTemperature() {
    float t;
    switch (iTempSource) {
        case 1:
            t = GetThermistorTemp8();
            break;
        case 2:
            t = GetThermistorTemp12();
            break;
        case 3:
            t = GetTMP451Temp();
            break;
        case 4:
            t = GetSensorTempInside();
            break;
        default:
            t = GetDigitalTemp();
            break;
    }
    fTemperature.store(t);
    return t;
}

float CCameraBase::GetDigitalTemp() {
    const TempBytes t = ReadTempBytes(*this, REQ_GET_TEMP);
    if (t.ok) {
        const int raw = Packed12(t);
        if (raw != 0) {  // 0 is what a sensor that has not converted yet reports
            const float c = raw >= 0x800 ? -static_cast<float>(0x1000 - raw) * 0.0625f
                                         : static_cast<float>(raw) * 0.0625f;
            fTemperature.store(c);
        }
    }
    return fTemperature.load();
}

float CCameraBase::GetTMP451Temp() {
    const TempBytes t = ReadTempBytes(*this, REQ_GET_TEMP);
    if (t.ok) {
        const float c = static_cast<float>(t.b0) * 0.0625f + static_cast<float>(t.b1);
        fTemperature.store(c);
        DebugPrintf("CCameraBase::GetTMP451Temp", "Temp:%2.2f.\n", static_cast<double>(c));
    }
    return fTemperature.load();
}

float CCameraBase::GetThermistorTemp8() {
    // The request's result is not looked at: a failed read leaves the zeroed bytes, which give
    // no table row and so the last good temperature.
    const TempBytes t = ReadTempBytes(*this, REQ_GET_THERMISTOR);
    return ADC8ToTemp(Packed12(t) & 0xFF);
}

float CCameraBase::GetThermistorTemp12() {
    const TempBytes t = ReadTempBytes(*this, REQ_GET_THERMISTOR);
    return ADC12ToTemp(Packed12(t));
}

float CCameraBase::ADC8ToTemp(int adc) {
    return AdcToTemp(*this, adc, 256);
}

float CCameraBase::ADC12ToTemp(int adc) {
    return AdcToTemp(*this, adc, 4096);
}
