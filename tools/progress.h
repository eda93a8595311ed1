// Progress of long work for a person at a terminal: a line on stderr, shown once the work has
// taken about two seconds, redrawn in place and cleared at the end. Nothing at all when stderr is
// not a terminal (a pipe, a file, a test), so logs and scripts see only the results.
#pragma once

#include <cstdint>
#include <string>

namespace kyrhost {

class Progress {
public:
    static constexpr uint64_t kShowAfterMs = 2000;
    static constexpr uint64_t kRedrawMs = 100;

    // enabled: normally StderrIsTerminal().
    explicit Progress(bool enabled);
    ~Progress() { Done(); }
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    static bool StderrIsTerminal();

    // Scaled seconds since the work began.
    double ElapsedS() const;
    // Shows "text, <elapsed> s" when progress is due.
    void Show(const std::string& text);
    // Clears the line if one was shown.
    void Done();

private:
    const bool enabled_;
    const uint64_t startMs_;
    uint64_t lastMs_ = 0;
    bool shown_ = false;
};

}  // namespace kyrhost
