#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Log.hpp"

namespace velmora::testing {

// A log sink that keeps every line; installed for the lifetime of the object.
class CapturingLog final : public Log, public std::enable_shared_from_this<CapturingLog> {
  public:
    void write(LogLevel, std::string_view line) override {
        std::lock_guard lock(mutex_);
        lines_.emplace_back(line);
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    bool contains(std::string_view part) const {
        std::lock_guard lock(mutex_);
        for (auto& l : lines_)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Installs a CapturingLog as the process-wide sink for its lifetime, then restores the previous one.
class ScopedCapturingLog {
  public:
    ScopedCapturingLog() : previous_(Log::installed()), log_(std::make_shared<CapturingLog>()) {
        Log::install(log_);
    }
    ~ScopedCapturingLog() { Log::install(previous_); }
    CapturingLog& operator*() { return *log_; }
    CapturingLog* operator->() { return log_.get(); }

  private:
    std::shared_ptr<Log> previous_;
    std::shared_ptr<CapturingLog> log_;
};

}  // namespace velmora::testing
