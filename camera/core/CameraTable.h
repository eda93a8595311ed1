// The process-wide camera table shared by the exported functions and discovery (internal).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "camera/core/CameraBase.h"
#include "platform/os/IdLockSet.h"
#include "platform/os/sync.h"

namespace kyr {

inline constexpr int kMaxCameras = 128;
inline constexpr size_t kPathChars = 512;  // a path keeps at most 511 characters

struct CameraTable {
    // Serialises discovery, open and close (they change the tables below).
    plat::RecursiveLock csTable;
    // Guarded by csTable.
    std::string ConnectedCameraPaths[kMaxCameras];
    int32_t ConnectedCameraPIDs[kMaxCameras] = {};
    int ConnectedCameraCount = 0;
    std::string CameraIdPaths[kMaxCameras];
    bool CloseOnOpenFailure = true;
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

// Discovery and the ID map (under csTable).
int Discover();
void UpdateCameraIdMap();
int FindCameraId(int index);
std::unique_ptr<CCameraBase> CreateCamera(int index);

// Open and close of an ID (under csTable); the statuses of KYROpenCamera / KYRCloseCamera.
int OpenCameraId(int id);
int CloseCameraId(int id);

}  // namespace kyr
