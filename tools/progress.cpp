/*
 * Keeps one stderr line current: Show limits how often it is redrawn, and shown_ tells Done
 * whether to erase it.
 */
#include "tools/progress.h"

#include <unistd.h>

#include <cstdio>

#include "platform/os/clock.h"

namespace kyrhost {

Progress::Progress(bool enabled) : enabled_(enabled), startMs_(plat::GetTickCount64()) {}

bool Progress::StderrIsTerminal() {
    return isatty(STDERR_FILENO) == 1;
}

double Progress::ElapsedS() const {
    return static_cast<double>(plat::GetTickCount64() - startMs_) / 1000.0;
}

void Progress::Show(const std::string& text) {
    if (!enabled_)
        return;
    const uint64_t now = plat::GetTickCount64();
    // Drawn at 2500 ms after the start, the line stays at 2560 and is redrawn at 2600.
    if (now - startMs_ < kShowAfterMs || (shown_ && now - lastMs_ < kRedrawMs))
        return;
    lastMs_ = now;
    shown_ = true;
    // Erasing after the text removes the tail of a longer earlier line.
    std::fprintf(stderr, "\r%s, %.1f s\033[K", text.c_str(), ElapsedS());
    std::fflush(stderr);
}

void Progress::Done() {
    if (!shown_)
        return;
    // The destructor's later Done then writes nothing.
    shown_ = false;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
}

}  // namespace kyrhost
