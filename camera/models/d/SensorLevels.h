// Gain and black level of the sensors with 8-bit registers under the hold register 0x3001 (the
// Pruv, Nolt, Hesk and Mirk lines): the gain counts 0.3 dB steps (gain / 3) in two registers, and
// where the sensor has a high-conversion-gain stage, gains from its threshold on switch it on and
// count from the threshold; the black level stands as it is in two registers. The registers are
// the line's.
#pragma once

#include <cstdint>

#include "camera/core/object/CameraBase.h"
#include "camera/core/object/CameraCool.h"
#include "camera/models/frame/ModelFrame.h"

namespace kyr::frame {

struct SensorLevels {
    uint16_t gainReg = 0;      // two registers, low byte first
    uint16_t offsetReg = 0;    // two registers, low byte first
    uint16_t highGainReg = 0;  // 1: high conversion gain (0: the sensor has no such stage)
    int highGainFrom = 0;
};

template <class Base>
class LevelLine : public ModelFrame<Base> {
public:
    LevelLine(const FrameModel& m, const SensorLevels& levels)
        : ModelFrame<Base>(m), levels_(levels) {}

    bool SetGain(int gain, bool autoGain) override;
    bool SetOffset(int offset) override;

private:
    SensorLevels levels_;
};

extern template class LevelLine<CCameraBase>;
extern template class LevelLine<CCameraCool>;

}  // namespace kyr::frame
