/* Public interface of the KYR camera library.
 *
 * Every integer of the interface is 32 bits wide; the interface's "long" is int32_t here.
 * Functions that work on one camera take its camera ID (0 to 127) first and return a
 * KYR_ERROR_CODE unless stated otherwise. No function throws.
 *
 * 38 functions have C linkage. Six (KYRSaveHPCTable, KYRIsHPCEnable, KYREnableHPC,
 * KYRHPCNumber, KYRSaveImageToCamera, KYRGetSavedImageFromCamera) are exported under their
 * C++ (decorated) names and are therefore declared for C++ callers only.
 */
#ifndef KYR_CAMERA_H
#define KYR_CAMERA_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define KYR_API __attribute__((visibility("default")))
#else
#define KYR_API
#endif

/* In C++ the enumerations have the fixed underlying type int, so that any 32-bit value a caller
 * passes is a valid value of the type (the exports check the range themselves). */
#ifdef __cplusplus
#define KYR_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#define KYR_ENUM(name) enum name : int
extern "C" {
#else
#define KYR_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#define KYR_ENUM(name) enum name
#endif

typedef KYR_ENUM(KYR_ERROR_CODE) {
    KYR_SUCCESS = 0,
    KYR_ERROR_INVALID_INDEX = 1,        /* enumeration index out of range or without an ID */
    KYR_ERROR_INVALID_ID = 2,           /* camera ID out of range or not assigned */
    KYR_ERROR_INVALID_CONTROL_TYPE = 3, /* control index or type not supported */
    KYR_ERROR_CAMERA_CLOSED = 4,        /* camera not open */
    KYR_ERROR_OPEN_FAILED = 5,          /* the device could not be opened */
    KYR_ERROR_INVALID_PATH = 6,         /* dark-frame file cannot be opened */
    KYR_ERROR_INVALID_FILE_FORMAT = 7,  /* dark-frame file is not an acceptable BMP */
    KYR_ERROR_INVALID_SIZE = 8,         /* region of interest rejected */
    KYR_ERROR_INVALID_IMG_TYPE = 9,     /* image type not 0 to 3 */
    KYR_ERROR_OUT_OF_RANGE = 10,        /* start position rejected */
    KYR_ERROR_TIMEOUT = 11,             /* no frame within the wait */
    KYR_ERROR_CAPTURE_RUNNING = 12,     /* camera mode change refused while capturing */
    KYR_ERROR_BUFFER_TOO_SMALL = 13,    /* caller's buffer smaller than the image */
    KYR_ERROR_VIDEO_RUNNING = 14,       /* single exposure refused while video runs */
    KYR_ERROR_EXPOSURE_RUNNING = 15,    /* video refused while a single exposure works */
    KYR_ERROR_GENERAL = 16,             /* any other failure */
    KYR_ERROR_INVALID_MODE = 17         /* camera mode not supported */
} KYR_ERROR_CODE;

typedef KYR_ENUM(KYR_BOOL) { KYR_FALSE = 0, KYR_TRUE = 1 } KYR_BOOL;

typedef KYR_ENUM(KYR_IMG_TYPE) {
    KYR_IMG_RAW8 = 0,
    KYR_IMG_RGB24 = 1, /* bytes blue, green, red */
    KYR_IMG_RAW16 = 2,
    KYR_IMG_Y8 = 3,
    KYR_IMG_END = -1
} KYR_IMG_TYPE;

typedef KYR_ENUM(KYR_BAYER_PATTERN) {
    KYR_BAYER_RG = 0,
    KYR_BAYER_BG = 1,
    KYR_BAYER_GR = 2,
    KYR_BAYER_GB = 3
} KYR_BAYER_PATTERN;

typedef KYR_ENUM(KYR_GUIDE_DIRECTION) {
    KYR_GUIDE_DIR_0 = 0,
    KYR_GUIDE_DIR_1 = 1,
    KYR_GUIDE_DIR_2 = 2,
    KYR_GUIDE_DIR_3 = 3
} KYR_GUIDE_DIRECTION;

typedef KYR_ENUM(KYR_FLIP_STATUS) {
    KYR_FLIP_NONE = 0,
    KYR_FLIP_HORIZ = 1,
    KYR_FLIP_VERT = 2,
    KYR_FLIP_BOTH = 3
} KYR_FLIP_STATUS;

typedef KYR_ENUM(KYR_EXPOSURE_STATUS) {
    KYR_EXP_IDLE = 0,
    KYR_EXP_WORKING = 1,
    KYR_EXP_SUCCESS = 2,
    KYR_EXP_FAILED = 3
} KYR_EXPOSURE_STATUS;

typedef KYR_ENUM(KYR_CAMERA_MODE) {
    KYR_MODE_NORMAL = 0,
    KYR_MODE_TRIG_SOFT_EDGE = 1,
    KYR_MODE_TRIG_EDGE = 2,
    KYR_MODE_TRIG_EDGE_INV = 3,
    KYR_MODE_TRIG_SOFT_LEVEL = 4,
    KYR_MODE_TRIG_LEVEL = 5,
    KYR_MODE_TRIG_LEVEL_INV = 6,
    KYR_MODE_END = -1
} KYR_CAMERA_MODE;

typedef KYR_ENUM(KYR_TRIG_OUTPUT_PIN) {
    KYR_TRIG_OUT_PIN_A = 0,
    KYR_TRIG_OUT_PIN_B = 1
} KYR_TRIG_OUTPUT_PIN;

typedef KYR_ENUM(KYR_CONTROL_TYPE) {
    KYR_CTRL_GAIN = 0,
    KYR_CTRL_EXPOSURE = 1,
    KYR_CTRL_GAMMA = 2,
    KYR_CTRL_WB_R = 3,
    KYR_CTRL_WB_B = 4,
    KYR_CTRL_OFFSET = 5,
    KYR_CTRL_BANDWIDTH = 6,
    KYR_CTRL_OVERCLK = 7,
    KYR_CTRL_TEMPERATURE = 8,
    KYR_CTRL_FLIP = 9,
    KYR_CTRL_AUTO_EXP_MAX_GAIN = 10,
    KYR_CTRL_AUTO_EXP_MAX_EXP_MS = 11,
    KYR_CTRL_AUTO_EXP_TARGET_BRIGHTNESS = 12,
    KYR_CTRL_HARDWARE_BIN = 13,
    KYR_CTRL_HIGH_SPEED_MODE = 14,
    KYR_CTRL_COOL_POWER_PERC = 15,
    KYR_CTRL_TARGET_TEMP = 16,
    KYR_CTRL_COOLER_ON = 17,
    KYR_CTRL_MONO_BIN = 18,
    KYR_CTRL_FAN_ON = 19,
    KYR_CTRL_PATTERN_ADJUST = 20,
    KYR_CTRL_ANTI_DEW_HEATER = 21
} KYR_CONTROL_TYPE;

/* User ID stored in the camera: 8 bytes, shown as text up to the first zero byte. */
typedef struct KYR_ID {
    unsigned char id[8];
} KYR_ID;

/* Serial number reported by the camera; all zero counts as absent. */
typedef struct KYR_SERIAL_NUMBER {
    unsigned char id[8];
} KYR_SERIAL_NUMBER;

/* Supported camera modes, ended by KYR_MODE_END; the library writes at most 8 entries. */
typedef struct KYR_SUPPORTED_MODE {
    int32_t SupportedCameraMode[8];
} KYR_SUPPORTED_MODE;

/* Description of one camera: 240 bytes, fields at fixed offsets. */
typedef struct KYR_CAMERA_INFO {
    char Name[64];                        /*   0 */
    int32_t CameraID;                     /*  64 */
    int32_t MaxHeight;                    /*  68 */
    int32_t MaxWidth;                     /*  72 */
    KYR_BOOL IsColor;                     /*  76 */
    KYR_BAYER_PATTERN BayerPattern;       /*  80 */
    int32_t SupportedBins[16];            /*  84: bin factors, then zeros */
    KYR_IMG_TYPE SupportedImageTypes[8];  /* 148: ended by KYR_IMG_END */
    double PixelSizeUm;                   /* 184 */
    KYR_BOOL HasMechanicalShutter;        /* 192 */
    KYR_BOOL HasGuidePort;                /* 196 */
    KYR_BOOL IsCooled;                    /* 200 */
    KYR_BOOL IsUSB3Host;                  /* 204 */
    KYR_BOOL IsUSB3Camera;                /* 208 */
    float ElecPerADU;                     /* 212 */
    int32_t BitDepth;                     /* 216 */
    KYR_BOOL IsTriggerCamera;             /* 220 */
    char Reserved[16];                    /* 224 */
} KYR_CAMERA_INFO;

/* Description of one control: 248 bytes, fields at fixed offsets. */
typedef struct KYR_CONTROL_CAPS {
    char Name[64];                 /*   0 */
    char Description[128];         /*  64 */
    int32_t MaxValue;              /* 192 */
    int32_t MinValue;              /* 196 */
    int32_t DefaultValue;          /* 200 */
    KYR_BOOL IsAutoSupported;      /* 204 */
    KYR_BOOL IsWritable;           /* 208 */
    KYR_CONTROL_TYPE ControlType;  /* 212 */
    char Reserved[32];             /* 216 */
} KYR_CONTROL_CAPS;

KYR_STATIC_ASSERT(sizeof(KYR_BOOL) == 4, "KYR_BOOL is 32-bit");
KYR_STATIC_ASSERT(sizeof(KYR_IMG_TYPE) == 4, "KYR_IMG_TYPE is 32-bit");
KYR_STATIC_ASSERT(sizeof(KYR_BAYER_PATTERN) == 4, "KYR_BAYER_PATTERN is 32-bit");
KYR_STATIC_ASSERT(sizeof(KYR_CONTROL_TYPE) == 4, "KYR_CONTROL_TYPE is 32-bit");
KYR_STATIC_ASSERT(sizeof(KYR_ID) == 8, "KYR_ID is 8 bytes");
KYR_STATIC_ASSERT(sizeof(KYR_SERIAL_NUMBER) == 8, "KYR_SERIAL_NUMBER is 8 bytes");
KYR_STATIC_ASSERT(sizeof(KYR_CAMERA_INFO) == 240, "KYR_CAMERA_INFO is 240 bytes");
KYR_STATIC_ASSERT(offsetof(KYR_CAMERA_INFO, CameraID) == 64, "CameraID");
KYR_STATIC_ASSERT(offsetof(KYR_CAMERA_INFO, MaxHeight) == 68, "MaxHeight");
KYR_STATIC_ASSERT(offsetof(KYR_CAMERA_INFO, MaxWidth) == 72, "MaxWidth");
KYR_STATIC_ASSERT(offsetof(KYR_CAMERA_INFO, IsColor) == 76, "IsColor");
KYR_STATIC_ASSERT(offsetof(KYR_CAMERA_INFO, BayerPattern) == 80, "BayerPattern");
KYR_STATIC_ASSERT(offsetof(KYR_CAMERA_INFO, SupportedBins) == 84, "SupportedBins");
KYR_STATIC_ASSERT(offsetof(KYR_CAMERA_INFO, SupportedImageTypes) == 148, "SupportedImageTypes");
KYR_STATIC_ASSERT(offsetof(KYR_CAMERA_INFO, PixelSizeUm) == 184, "PixelSizeUm");
KYR_STATIC_ASSERT(offsetof(KYR_CAMERA_INFO, HasMechanicalShutter) == 192, "HasMechanicalShutter");
KYR_STATIC_ASSERT(offsetof(KYR_CAMERA_INFO, HasGuidePort) == 196, "HasGuidePort");
KYR_STATIC_ASSERT(offsetof(KYR_CAMERA_INFO, IsCooled) == 200, "IsCooled");
KYR_STATIC_ASSERT(offsetof(KYR_CAMERA_INFO, IsUSB3Host) == 204, "IsUSB3Host");
KYR_STATIC_ASSERT(offsetof(KYR_CAMERA_INFO, IsUSB3Camera) == 208, "IsUSB3Camera");
KYR_STATIC_ASSERT(offsetof(KYR_CAMERA_INFO, ElecPerADU) == 212, "ElecPerADU");
KYR_STATIC_ASSERT(offsetof(KYR_CAMERA_INFO, BitDepth) == 216, "BitDepth");
KYR_STATIC_ASSERT(offsetof(KYR_CAMERA_INFO, IsTriggerCamera) == 220, "IsTriggerCamera");
KYR_STATIC_ASSERT(offsetof(KYR_CAMERA_INFO, Reserved) == 224, "Reserved");
KYR_STATIC_ASSERT(sizeof(KYR_CONTROL_CAPS) == 248, "KYR_CONTROL_CAPS is 248 bytes");
KYR_STATIC_ASSERT(offsetof(KYR_CONTROL_CAPS, Description) == 64, "Description");
KYR_STATIC_ASSERT(offsetof(KYR_CONTROL_CAPS, MaxValue) == 192, "MaxValue");
KYR_STATIC_ASSERT(offsetof(KYR_CONTROL_CAPS, MinValue) == 196, "MinValue");
KYR_STATIC_ASSERT(offsetof(KYR_CONTROL_CAPS, DefaultValue) == 200, "DefaultValue");
KYR_STATIC_ASSERT(offsetof(KYR_CONTROL_CAPS, IsAutoSupported) == 204, "IsAutoSupported");
KYR_STATIC_ASSERT(offsetof(KYR_CONTROL_CAPS, IsWritable) == 208, "IsWritable");
KYR_STATIC_ASSERT(offsetof(KYR_CONTROL_CAPS, ControlType) == 212, "ControlType");
KYR_STATIC_ASSERT(offsetof(KYR_CONTROL_CAPS, Reserved) == 216, "Reserved");

/* --- library and discovery --- */
KYR_API const char* KYRGetSDKVersion(void);
KYR_API int KYRGetNumOfConnectedCameras(void);
KYR_API int KYRGetProductIDs(int* pids);
KYR_API KYR_ERROR_CODE KYRGetCameraProperty(KYR_CAMERA_INFO* info, int index);
KYR_API KYR_ERROR_CODE KYRGetCameraPropertyByID(int id, KYR_CAMERA_INFO* info);

/* --- open, initialise, close --- */
KYR_API KYR_ERROR_CODE KYROpenCamera(int id);
KYR_API KYR_ERROR_CODE KYRInitCamera(int id);
KYR_API KYR_ERROR_CODE KYRCloseCamera(int id);

/* --- controls --- */
KYR_API KYR_ERROR_CODE KYRGetNumOfControls(int id, int* count);
KYR_API KYR_ERROR_CODE KYRGetControlCaps(int id, int index, KYR_CONTROL_CAPS* caps);
KYR_API KYR_ERROR_CODE KYRGetControlValue(int id, KYR_CONTROL_TYPE type, int32_t* value,
                                          KYR_BOOL* isAuto);
KYR_API KYR_ERROR_CODE KYRSetControlValue(int id, KYR_CONTROL_TYPE type, int32_t value,
                                          KYR_BOOL isAuto);

/* --- region of interest --- */
KYR_API KYR_ERROR_CODE KYRSetROIFormat(int id, int width, int height, int bin, KYR_IMG_TYPE type);
KYR_API KYR_ERROR_CODE KYRGetROIFormat(int id, int* width, int* height, int* bin,
                                       KYR_IMG_TYPE* type);
KYR_API KYR_ERROR_CODE KYRSetStartPos(int id, int x, int y);
KYR_API KYR_ERROR_CODE KYRGetStartPos(int id, int* x, int* y);
KYR_API KYR_ERROR_CODE KYRGetDroppedFrames(int id, int* count);

/* --- dark frame --- */
KYR_API KYR_ERROR_CODE KYREnableDarkSubtract(int id, char* bmpPath);
KYR_API KYR_ERROR_CODE KYRDisableDarkSubtract(int id);

/* --- video and single exposure --- */
KYR_API KYR_ERROR_CODE KYRStartVideoCapture(int id);
KYR_API KYR_ERROR_CODE KYRStopVideoCapture(int id);
KYR_API KYR_ERROR_CODE KYRGetVideoData(int id, unsigned char* buffer, int32_t size, int waitMs);
KYR_API KYR_ERROR_CODE KYRStartExposure(int id, KYR_BOOL isDark);
KYR_API KYR_ERROR_CODE KYRStopExposure(int id);
KYR_API KYR_ERROR_CODE KYRGetExpStatus(int id, KYR_EXPOSURE_STATUS* status);
KYR_API KYR_ERROR_CODE KYRGetDataAfterExp(int id, unsigned char* buffer, int32_t size);

/* --- guide port --- */
KYR_API KYR_ERROR_CODE KYRPulseGuideOn(int id, KYR_GUIDE_DIRECTION direction);
KYR_API KYR_ERROR_CODE KYRPulseGuideOff(int id, KYR_GUIDE_DIRECTION direction);

/* --- identity --- */
KYR_API KYR_ERROR_CODE KYRGetID(int id, KYR_ID* userId);
KYR_API KYR_ERROR_CODE KYRSetID(int id, KYR_ID userId);
KYR_API KYR_ERROR_CODE KYRGetSerialNumber(int id, KYR_SERIAL_NUMBER* serial);
KYR_API KYR_ERROR_CODE KYRGetGainOffset(int id, int* value1, int* value2, int* value3,
                                        int* value4);

/* --- camera modes and trigger outputs --- */
KYR_API KYR_ERROR_CODE KYRGetCameraSupportMode(int id, KYR_SUPPORTED_MODE* modes);
KYR_API KYR_ERROR_CODE KYRGetCameraMode(int id, KYR_CAMERA_MODE* mode);
KYR_API KYR_ERROR_CODE KYRSetCameraMode(int id, KYR_CAMERA_MODE mode);
KYR_API KYR_ERROR_CODE KYRSendSoftTrigger(int id, KYR_BOOL start);
KYR_API KYR_ERROR_CODE KYRSetTriggerOutputIOConf(int id, KYR_TRIG_OUTPUT_PIN pin, KYR_BOOL pinHigh,
                                                 int32_t delay, int32_t duration);
KYR_API KYR_ERROR_CODE KYRGetTriggerOutputIOConf(int id, KYR_TRIG_OUTPUT_PIN pin,
                                                 KYR_BOOL* pinHigh, int32_t* delay,
                                                 int32_t* duration);

#ifdef __cplusplus
} /* extern "C" */

/* --- flash storage and hot pixels: exported under their C++ names --- */
KYR_API KYR_ERROR_CODE KYRSaveHPCTable(int id, unsigned char* bitmap, int32_t length);
KYR_API KYR_ERROR_CODE KYRIsHPCEnable(int id, KYR_BOOL* on);
KYR_API KYR_ERROR_CODE KYREnableHPC(int id, KYR_BOOL on);
KYR_API KYR_ERROR_CODE KYRHPCNumber(int id, int* count);
KYR_API KYR_ERROR_CODE KYRSaveImageToCamera(int id, unsigned char* data, int32_t length);
KYR_API KYR_ERROR_CODE KYRGetSavedImageFromCamera(int id, unsigned char* data, int32_t length);
#endif

#endif /* KYR_CAMERA_H */
