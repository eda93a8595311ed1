/* Filter-wheel library: finds PLQ filter wheels among the HID devices, gives each a stable wheel
 * ID from 0 to 127, opens it, moves it to a slot, reads its position, slot count and error code,
 * sets its direction flag and calibrates it.
 *
 * Slots and positions are numbered from 0. IDs stay the same for as long as a wheel stays
 * connected; PLQGetNum finds the wheels and updates the IDs. Calls on different IDs never block
 * each other; PLQGetNum, PLQOpen and PLQClose are serialised with one another. */
#ifndef PLQ_FILTER_WHEEL_H
#define PLQ_FILTER_WHEEL_H

#ifdef __cplusplus
#include <cstdint>
#else
#include <stdbool.h>
#include <stdint.h>
#endif

#if defined(__GNUC__)
#define PLQ_API __attribute__((visibility("default")))
#else
#define PLQ_API
#endif

/* In C++ the status has the fixed underlying type int, as in C. */
#ifdef __cplusplus
#define PLQ_ENUM(name) enum name : int
#define PLQ_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define PLQ_ENUM(name) enum name
#define PLQ_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef PLQ_ENUM(PLQ_ERROR_CODE) {
    PLQ_SUCCESS = 0,
    PLQ_ERROR_INVALID_INDEX = 1, /* enumeration index out of range, or no ID for it */
    PLQ_ERROR_INVALID_ID = 2,    /* ID out of range or without a wheel, or wheel not open */
    PLQ_ERROR_INVALID_VALUE = 3, /* slot outside 0 to slot count - 1 */
    PLQ_ERROR_REMOVED = 4,       /* the wheel is not connected (or could not be opened) */
    PLQ_ERROR_MOVING = 5,        /* the wheel is not at rest */
    PLQ_ERROR_ERROR_STATE = 6,   /* the wheel reports an error, or its position stays wrong */
    PLQ_ERROR_GENERAL = 7,       /* any other failure */
    PLQ_ERROR_CLOSED = 9         /* the ID is not open */
} PLQ_ERROR_CODE;

typedef struct PLQ_INFO {
    int32_t ID;
    char Name[64]; /* "PLQ" */
    int32_t SlotNum; /* 0 when the wheel did not report it */
} PLQ_INFO;
PLQ_STATIC_ASSERT(sizeof(PLQ_INFO) == 72, "PLQ_INFO is 72 bytes");
PLQ_STATIC_ASSERT(sizeof(PLQ_ERROR_CODE) == 4, "PLQ_ERROR_CODE is 32-bit");

/* Finds the connected wheels and updates the IDs; closes IDs whose wheel is gone. */
PLQ_API int PLQGetNum(void);
/* ID of the wheel at enumeration index (0 to PLQGetNum() - 1). */
PLQ_API PLQ_ERROR_CODE PLQGetID(int index, int* id);
PLQ_API PLQ_ERROR_CODE PLQGetProperty(int id, PLQ_INFO* info);
PLQ_API PLQ_ERROR_CODE PLQOpen(int id);
PLQ_API PLQ_ERROR_CODE PLQClose(int id);
/* Position from 0, or -1 while the wheel turns. */
PLQ_API PLQ_ERROR_CODE PLQGetPosition(int id, int* position);
PLQ_API PLQ_ERROR_CODE PLQSetPosition(int id, int slot);
/* Direction flag: set, the wheel turns one way only. */
PLQ_API PLQ_ERROR_CODE PLQSetDirection(int id, bool oneWay);
PLQ_API PLQ_ERROR_CODE PLQGetDirection(int id, bool* oneWay);
/* Writes the two wheel product ids into pids[0] and pids[1] unless pids is null; returns 2. */
PLQ_API int PLQGetProductIDs(int* pids);
PLQ_API PLQ_ERROR_CODE PLQCalibrate(int id);
/* The wheel's last error code (0 once it reported any other state). */
PLQ_API PLQ_ERROR_CODE PLQGetHWErrorCode(int id, int* code);
PLQ_API const char* PLQGetSDKVersion(void);

#ifdef __cplusplus
}
#endif

#endif /* PLQ_FILTER_WHEEL_H */
