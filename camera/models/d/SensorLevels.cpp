/*
 * Each setter locks csTiming, takes the value to write from TakeGain or TakeOffset, and writes the
 * registers under one hold.
 */
#include "camera/models/d/SensorLevels.h"

namespace kyr::frame {
namespace {
constexpr uint16_t kHold = 0x3001;
}  // namespace

template <class Base>
bool LevelLine<Base>::SetGain(int gain, bool autoGain) {
    plat::LockGuard lock(this->csTiming);
    const int g = this->TakeGain(gain, autoGain);
    const bool high = levels_.highGainReg != 0 && g >= levels_.highGainFrom;
    // The count restarts at the threshold and drops remainders: with a threshold of 80, gain 79
    // gives 26, gain 100 gives 6.
    const int v = (high ? g - levels_.highGainFrom : g) / 3;
    // Declared after the lock, so destroyed before it: the hold ends while csTiming is still held.
    kyr::SensorHold hold(*this, kHold);
    if (levels_.highGainReg != 0)
        this->WriteSensorReg(levels_.highGainReg, high ? 1 : 0);
    return this->WriteSensorBytes(levels_.gainReg, v, 2);
}

template <class Base>
bool LevelLine<Base>::SetOffset(int offset) {
    plat::LockGuard lock(this->csTiming);
    const int v = this->TakeOffset(offset);
    kyr::SensorHold hold(*this, kHold);
    return this->WriteSensorBytes(levels_.offsetReg, v, 2);
}

template class LevelLine<CCameraBase>;
template class LevelLine<CCameraCool>;

}  // namespace kyr::frame
