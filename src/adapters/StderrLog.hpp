#pragma once

#include <mutex>

#include "platform/Log.hpp"

namespace velmora {

// The system log on Linux: one line per event on standard error.
class StderrLog final : public Log {
  public:
    void write(LogLevel level, std::string_view line) override;

  private:
    std::mutex mutex_;
};

}  // namespace velmora
