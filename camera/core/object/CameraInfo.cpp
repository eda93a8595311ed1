// The camera-info record, filled from the model constants and the current state.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "camera/core/object/CameraBase.h"

namespace {

// Divisor of the electrons per ADU at gain g for the Lurp sensors (stepped analogue gain).
double LurpGainDivisor(int g) {
    // Each band of 16 steps up to 79 doubles the divisor, and each band starts where the previous
    // one was heading, so there is no jump at 16, 32, 48, 64 or 80. Gain 24, for example, gives 2
    // + 2 * 8 / 16 = 3.
    if (g >= 0 && g <= 15) return 1.0 + g / 16.0;
    if (g >= 16 && g <= 31) return 2.0 + 2.0 * (g - 16) / 16.0;
    if (g >= 32 && g <= 47) return 4.0 + 4.0 * (g - 32) / 16.0;
    if (g >= 48 && g <= 63) return 8.0 + 8.0 * (g - 48) / 16.0;
    if (g >= 64 && g <= 79) return g - 48.0;
    // Above 79 the next doubling is spread over 20 steps instead of 16: 80 gives 32 and 100 gives
    // 64.
    return 32.0 + 32.0 * (g - 80) / 20.0;
}

}  // namespace

void CCameraBase::GetCameraProperty(KYR_CAMERA_INFO* info) {
    if (info == nullptr) {
        return;
    }
    // A null product name becomes an empty string, which keeps strlen and the later strstr valid.
    const char* name = szProductName != nullptr ? szProductName : "";
    // A long name is cut to leave room for the terminator.
    const size_t n = std::min(std::strlen(name), sizeof info->Name - 1);
    std::memcpy(info->Name, name, n);
    info->Name[n] = '\0';
    info->MaxWidth = iMaxWidth.load();
    info->MaxHeight = iMaxHeight.load();
    info->BayerPattern = static_cast<KYR_BAYER_PATTERN>(iBayerPattern);
    const bool colour = CapFlags[CAP_COLOR];
    info->IsColor = colour ? KYR_TRUE : KYR_FALSE;
    info->PixelSizeUm = dPixelSize;
    // Clearing all 16 entries first leaves zeros after the last bin copied; a full list of 16 has
    // no terminating zero.
    for (int i = 0; i < 16; ++i) {
        info->SupportedBins[i] = 0;
    }
    for (int i = 0; i < 16 && szBins[i] != 0; ++i) {
        info->SupportedBins[i] = szBins[i];
    }
    // Supported types are packed without gaps, up to four plus the end mark; entries behind the
    // mark are not written.
    int t = 0;
    if (CapFlags[CAP_RAW8]) info->SupportedImageTypes[t++] = KYR_IMG_RAW8;
    if (colour && CapFlags[CAP_RGB24]) info->SupportedImageTypes[t++] = KYR_IMG_RGB24;
    if (colour && CapFlags[CAP_Y8]) info->SupportedImageTypes[t++] = KYR_IMG_Y8;
    if (CapFlags[CAP_RAW16]) info->SupportedImageTypes[t++] = KYR_IMG_RAW16;
    info->SupportedImageTypes[t] = KYR_IMG_END;
    info->HasMechanicalShutter = KYR_FALSE;
    info->HasGuidePort = CapFlags[CAP_GUIDE_PORT] ? KYR_TRUE : KYR_FALSE;
    info->IsUSB3Host = bUSB3Host.load() ? KYR_TRUE : KYR_FALSE;
    info->IsCooled = CapFlags[CAP_COOLED] ? KYR_TRUE : KYR_FALSE;
    info->IsUSB3Camera = bUSB3Camera ? KYR_TRUE : KYR_FALSE;
    const int g = iGain.load();
    double e;
    if (std::strstr(name, "Lurp") != nullptr) {
        e = fElecPerADU / LurpGainDivisor(g);
    } else {
        // The gain counts in units of 0.1 dB.
        e = fElecPerADU / static_cast<float>(std::pow(10.0, g / 200.0));
    }
    info->ElecPerADU = static_cast<float>(e);
    info->BitDepth = iBitDepth;
    info->IsTriggerCamera = CapFlags[CAP_TRIGGER] ? KYR_TRUE : KYR_FALSE;
}
