#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "platform/Clock.hpp"
#include "platform/MainExecutor.hpp"

namespace velmora {

// Brief thank-you flag raised when the backend accepts feedback or a report. Each accepted send
// arms its own 3 s timer and whichever timer fires first clears the flag, even if a newer send's
// timer is still pending. Main thread only; `changed` fires on actual transitions only.
class ReportConfirmation {
  public:
    static constexpr Clock::Duration kShownFor = std::chrono::seconds(3);

    ReportConfirmation(MainExecutor& main, std::function<void(bool shown)> changed);
    // Ends the waits still running.
    ~ReportConfirmation();
    ReportConfirmation(const ReportConfirmation&) = delete;
    ReportConfirmation& operator=(const ReportConfirmation&) = delete;

    // After an accepted send.
    void confirm();
    bool shown() const { return shown_; }

  private:
    void set(bool shown);

    MainExecutor& main_;
    std::function<void(bool)> changed_;
    bool shown_ = false;
    std::uint64_t nextWait_ = 0;
    std::map<std::uint64_t, std::shared_ptr<ScheduledTask>> waits_;
};

}  // namespace velmora
