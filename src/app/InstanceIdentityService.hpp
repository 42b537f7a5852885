#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/IdentityLogicAccess.hpp"
#include "capture/AudibilityReport.hpp"
#include "platform/Clock.hpp"
#include "ui/TrackAnalysisState.hpp"

namespace velmora {

// Works out which companion instance sits on which Logic track when track names collide. The
// handshake selects a track, opens the companion's window from its slot and sees which instance
// then reports a visible editor. Every stored binding is re-validated against the track list
// before use, and the whole table is cleared as soon as the layout seems to have changed. Runs on
// the caller's thread; a mutex protects the table but is released before any wait, accessibility
// call or provider call.
class InstanceIdentityService {
  public:
    // One confirmed tie.
    struct ConfirmedIdentity {
        std::int64_t trackNumber = 0;
        std::string trackName;  // name shown in the Tracks area at confirmation time
        Clock::TimePoint confirmedAt{};

        bool operator==(const ConfirmedIdentity&) const = default;
    };
    // Analysis state of every instance that posted within the past 30 s.
    using TrackAnalysisProvider = std::function<std::vector<TrackAnalysisState>()>;

    InstanceIdentityService(Clock& clock, IdentityLogicAccess& logic,
                            TrackAnalysisProvider trackAnalysisProvider);

    // The track name of the instance's confirmed tie, if any.
    std::optional<std::string> resolvedName(const std::string& instanceID) const;
    // The instance tied to the track number, after validating the ties.
    std::optional<std::string> instanceID(std::int64_t trackNumber);
    // The same, running a census of the shared name once per number when no tie is found.
    std::optional<std::string> instanceID(std::int64_t trackNumber, const std::string& sharedName);
    // Opens the companion plug-in on every same-named track without a tie; a one-line summary.
    std::string resolveDuplicates(const std::string& name);

    // Of `states`, the inaudible instances, plus the duplicate-name note if one applies.
    AudibilityReport audibilityReport(const std::vector<TrackAnalysisState>& among);
    // What the model must be told about a name shared by several streaming instances; nothing when
    // fewer than two share it. May run a census first.
    std::optional<std::string> ambiguityNote(const std::string& trackName);

    std::map<std::string, ConfirmedIdentity> confirmations() const;

  private:
    std::optional<ConfirmedIdentity> tie(const std::string& instanceID) const;
    void validateConfirmations(const std::map<std::int64_t, std::string>& nameByNumber);
    std::optional<std::string> confirmViaWindowHandshake(const AXElement& openButton,
                                                         const TrackHeader& header, const AXElement& axApp,
                                                         const AXElement& mainWindow);
    bool waitForNoFreshVisible(double seconds);
    std::optional<std::string> waitForVisibleInstance(Clock::TimePoint after, double seconds);
    void closeAllPluginWindows(const AXElement& axApp, const AXElement& mainWindow);
    bool selectWithRetry(const TrackHeader& header, const AXElement& mainWindow);

    Clock& clock_;
    IdentityLogicAccess& logic_;
    TrackAnalysisProvider trackAnalysisProvider_;

    mutable std::mutex lock_;
    std::map<std::string, ConfirmedIdentity> byInstance_;
    bool censusRunning_ = false;
    std::set<std::int64_t> censusTriedForNumber_;
    std::optional<std::int64_t> layoutLastNumber_;
};

}  // namespace velmora
