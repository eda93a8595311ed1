// Debugger-output sink: where log text goes. Default stderr; tests replace it to capture.
#pragma once

#include <functional>
#include <string>

namespace plat {

using DebugSink = std::function<void(const char* text)>;

// Writes text as it is (no line break added).
void DebugOutput(const char* text);
// Replaces the sink; an empty function restores stderr. Returns the previous sink.
DebugSink SetDebugSink(DebugSink sink);

// A listener (a host showing the devices' log, as a debugger would) asks for the debug log of
// every library, whatever the libraries' own log switches say.
void SetDebugListener(bool on);
bool DebugListener();

}  // namespace plat
