#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "platform/Clock.hpp"
#include "platform/MainExecutor.hpp"

namespace velmora {

// The chat window's short thank-you after the backend accepted a feedback or a report: shown for
// 3 seconds from each accepted send. Every send starts its own wait, and the first wait to end hides
// it, even when a later send is still within its 3 seconds. Main thread only; `changed` hears each
// change of the flag, never a repeat of the same value.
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
