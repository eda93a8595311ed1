#include "support/fixtures.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "platform/os/clock.h"
#include "platform/settings/settings.h"

namespace kyrtest {

ScopedTimeScale::ScopedTimeScale(double scale) : previous_(plat::TimeScale()) {
    plat::SetTimeScale(scale);
}

ScopedTimeScale::~ScopedTimeScale() {
    plat::SetTimeScale(previous_);
}

TempSettingsDir::TempSettingsDir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kyr-settings-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed for " + pattern);
    }
    path_ = pattern;
    plat::settings::SetDirectory(path_);
}

TempSettingsDir::~TempSettingsDir() {
    plat::settings::SetDirectory("");
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

LogCapture::LogCapture() {
    previous_ = plat::SetDebugSink([this](const char* text) {
        std::lock_guard<std::mutex> lock(m_);
        text_ += text;
    });
}

LogCapture::~LogCapture() {
    plat::SetDebugSink(std::move(previous_));
}

std::string LogCapture::Text() const {
    std::lock_guard<std::mutex> lock(m_);
    return text_;
}

bool LogCapture::Contains(const std::string& part) const {
    std::lock_guard<std::mutex> lock(m_);
    return text_.find(part) != std::string::npos;
}

void LogCapture::Clear() {
    std::lock_guard<std::mutex> lock(m_);
    text_.clear();
}

}  // namespace kyrtest
