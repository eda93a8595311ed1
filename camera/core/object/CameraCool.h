// CCameraCool: base of every camera model with a thermo-electric cooler.
//
// The cooler is driven by a DA value: 255 is no current, lower values more (g_DACurrentTable). A
// proportional-derivative controller on the cooler thread (AutoTempFunc) steers the cooler power
// towards the target temperature; the thread also refreshes the temperature twice per controller
// step. Cooled models also have a fan (FPGA register 25 bit 7, set = off, firmware 0x30 and later)
// and an anti-dew heater (register 25 bit 6, and register 42 = 197 on models with a heater level
// above 1).
//
// The cooler state is guarded by csCool: the controller step of the thread and the control calls
// (target, on/off, power) never interleave, and a "cooler off" made by a control call is never
// undone by a step that was under way.
//
// A cooled model's InitCamera calls StartCooling() after its sensor set-up: the thread starts and
// the cooler stays off until "CoolerOn" is set.
#pragma once

#include <atomic>
#include <cstdint>

#include "camera/core/object/CameraBase.h"

// One row of the cooler drive table: DA value and the cooler current it gives (A).
struct DACurrentRow {
    int iDA;
    double dCurrent;
};

inline constexpr DACurrentRow g_DACurrentTable[14] = {
    {255, 0.0}, {220, 1.31}, {200, 1.94}, {180, 2.53}, {160, 3.15}, {140, 3.7}, {120, 4.2},
    {100, 4.7}, {80, 5.2},   {60, 5.6},   {50, 5.85},  {40, 6.01},  {30, 6.18}, {20, 6.4},
};

class CCameraCool : public CCameraBase {
public:
    CCameraCool();
    ~CCameraCool() override;

    // ---- overrides ----
    void CloseCamera() override;
    int SetControlValue(int type, int value, bool autoVal) override;
    int GetControlValue(int type, int* value, int* autoVal) override;
    float GetTemperature() override;

    // ---- cooler ----
    // DA_Min / I_Max become the table row whose DA is nearest to da (the first on a tie).
    void InitCooling(int da);
    // DA value for a cooler current (A), interpolated in the table, within [DA_Min, DA_Max].
    int CurrentToDA(float current) const;
    // Sends the drive level (converted for cooler type 1) unless it is the one last sent.
    void SetDA(int da);
    // Cooler power in percent of I_Max (clamped to 0..100); also switches the fan on models that
    // have one: on while the power is above 0.
    void SetPowerPerc(float percent);
    void PID_init(bool coolerOn, float target);
    // One controller step with the temperature t (°C). run (when given) is the cooler thread's run
    // flag: a step under way ends when it clears.
    void AutoTemp(float t, const std::atomic<bool>* run = nullptr);
    static void AutoTempFunc(std::atomic<bool>* run, void* camera);
    // What every cooled model's InitCamera does for the cooler: start the cooler thread (unless it
    // runs), power 0, controller reset with the cooler off.
    void StartCooling();
    void StopAutoTempThr();

    // ---- fan and anti-dew heater ----
    bool SetFanOn(bool on);
    int GetFanOn();
    void SetLensHeat(bool on);
    int GetLensHeat();

    // The DA a power percentage gives, as SetPowerPerc would send it (after the type-1 form).
    int PowerToSentDA(float percent) const;

    ThreadCtrl thrAutoTemp;
    // Drive limits (from the table; DA_Min / I_Max by InitCooling).
    float DA_Min = 0, DA_Max = 0, I_Max = 0, I_Min = 0;

    // Controller state (guarded by csCool).
    plat::RecursiveLock csCool;
    int iDA = 0;
    int iLastDA = -1;
    uint32_t dwPreTick = 0;
    float fPreTemp = -100.0f;
    float fErr = 0, fPreErr = -200.0f;
    float fKp = 0.2f, fKi = 0.0f, fKd = 0.6f;
    float fOut = 0, fErrSum = 0;

    // Bound of the power-adjust loop of one controller step.
    static constexpr int kMaxPowerSteps = 256;

private:
    bool HasFan() const;
    // The listed controls, and the fan of a camera that has one.
    bool IsControlOffered(int type) const;
};
