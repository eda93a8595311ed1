/* Lists the cameras and takes one picture with the first. */
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "KYRCamera.h"

/* Opens and initialises the camera at index 0, sizes a buffer from its ROI format, starts one
   exposure, polls until it ends, then copies the pixels out. */
int main(void) {
    KYR_CAMERA_INFO info;
    KYR_IMG_TYPE type;
    KYR_EXPOSURE_STATUS status = KYR_EXP_WORKING;
    int n = KYRGetNumOfConnectedCameras(), w, h, bin, id;
    for (int i = 0; i < n; ++i)
        if (KYRGetCameraProperty(&info, i) == KYR_SUCCESS)
            printf("camera %d: %s, %d x %d\n", info.CameraID, info.Name, info.MaxWidth, info.MaxHeight);
    if (n == 0 || KYRGetCameraProperty(&info, 0) != KYR_SUCCESS)
        return 0;
    id = info.CameraID;
    if (KYROpenCamera(id) != KYR_SUCCESS || KYRInitCamera(id) != KYR_SUCCESS ||
        KYRGetROIFormat(id, &w, &h, &bin, &type) != KYR_SUCCESS || KYRStartExposure(id, KYR_FALSE) != KYR_SUCCESS)
        return 1;
    /* RGB24 takes 3 bytes a pixel, RAW16 takes 2, other types 1: 1920 x 1080 in RAW16 gives
       4147200. */
    long size = (long)w * h * (type == KYR_IMG_RGB24 ? 3 : type == KYR_IMG_RAW16 ? 2 : 1);
    unsigned char* image = malloc(size);
    while (KYRGetExpStatus(id, &status) == KYR_SUCCESS && status == KYR_EXP_WORKING)
        usleep(10000);
    int ok = status == KYR_EXP_SUCCESS && KYRGetDataAfterExp(id, image, (int32_t)size) == KYR_SUCCESS;
    /* The failure text has no conversions, so printf ignores the extra arguments. */
    printf(ok ? "picture: %d x %d, %ld bytes\n" : "no picture\n", w, h, size);
    free(image);
    KYRCloseCamera(id);
    return ok ? 0 : 1;
}
