// The process-wide camera table shared by the exported functions and discovery (internal).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "KYRCamera.h"
#include "camera/core/object/CameraBase.h"
#include "platform/os/IdLockSet.h"
#include "platform/os/sync.h"

namespace kyr {

inline constexpr int kMaxCameras = 128;
inline constexpr size_t kPathChars = 512;  // a path keeps at most 511 characters

// Call locks used outside the exports' own groups: KYRGetCameraProperty's, and the one under
// which discovery looks at an open camera (no export uses it, so only a close waits for it).
inline constexpr int kPropertyLock = 0;
inline constexpr int kDiscoveryLock = 31;

struct CameraTable {
    // Guards the tables below. It is held for short steps only: never while a camera object is
    // made, opened, closed or freed, nor while a call lock is waited for, so that nothing one
    // camera does holds up the discovery or the open of another.
    plat::RecursiveLock csTable;
    // One discovery at a time (held for the whole of it; open and close do not take it).
    plat::RecursiveLock csDiscovery;
    // Guarded by csTable.
    std::string ConnectedCameraPaths[kMaxCameras];
    int32_t ConnectedCameraPIDs[kMaxCameras] = {};
    int ConnectedCameraCount = 0;
    std::string CameraIdPaths[kMaxCameras];
    // An open or close of the ID is under way (outside csTable): other opens and closes of the ID
    // wait for it, and discovery keeps the ID's path.
    bool IdBusy[kMaxCameras] = {};
    // Readable without csTable.
    std::atomic<bool> IdAssigned[kMaxCameras] = {};  // the ID's path entry is not empty
    std::atomic<CCameraBase*> OpenCameras[kMaxCameras] = {};
    std::atomic<int32_t> CameraImageSize[kMaxCameras] = {};
    // The 32 call locks of each ID: created by its first successful open, never destroyed; the ID
    // counts as open (calls are admitted) from a successful open to its close.
    plat::IdLockSet CallLocks{kMaxCameras};
};

// The table; created on first use and kept for the life of the process.
CameraTable& Table();

// Discovery: lists the cameras, closes open ones that vanished or no longer answer, and updates
// the ID map; the count (KYRGetNumOfConnectedCameras). Takes the table's locks itself.
int Discover();
// Under csTable: the ID map from ConnectedCameraPaths, and the ID of an enumeration index (-1).
void UpdateCameraIdMap();
int FindCameraId(int index);

// Open and close of an ID; the statuses of KYROpenCamera / KYRCloseCamera. Called without
// csTable held.
int OpenCameraId(int id);
int CloseCameraId(int id);
// KYRGetCameraProperty: the record of the camera at an enumeration index, from the open camera,
// or from a camera object made and opened for the moment only.
int CameraPropertyAt(KYR_CAMERA_INFO* info, int index);

}  // namespace kyr
