// The line frame's bodies for the core's two camera bases; a model group with a base of its own
// instantiates them beside that base (camera/models/f/CameraPython.cpp).
#include "camera/core/capture/FpgaLineBodies.h"

namespace kyr {

template class FpgaLine<CCameraBase>;
template class FpgaLine<CCameraCool>;

}  // namespace kyr
