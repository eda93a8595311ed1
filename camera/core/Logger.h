// The camera library's logger.
//
// Each message is "[" + the calling function's name + "]: " + the formatted text, at most 256
// bytes with its terminating NUL, written to the debugger output (plat::DebugOutput). No line
// break is added. Output stays off until a camera whose "DebugPrint" setting is on has been
// constructed; once on, it stays on for the life of the process.
#pragma once

#include <atomic>

// The process-wide log switch (false at load).
extern std::atomic<bool> g_bDebugPrint;

void DebugPrintf(const char* func, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
