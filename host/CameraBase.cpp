/*
 * Logs the sequence's end, then reports kOk if a core exists.
 */
#include "host/CameraBase.h"

namespace mmhost {

void CameraDevice::OnThreadExiting() {
    LogMessage("Sequence thread exiting", true);
    if (Core* core = GetCoreCallback()) core->AcqFinished(this, kOk);
}

}  // namespace mmhost
