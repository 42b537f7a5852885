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

// Ties companion plug-in instances to Logic track numbers, for tracks that share a name. A window
// handshake selects a track, presses the "open" button of the companion plug-in's slot and watches
// which instance starts reporting its editor window visible. Confirmed ties are checked against
// Logic's track list before each use and all dropped at the first sign of a layout change. Not an
// actor: operations run on the caller's thread; the tie table is guarded by a lock that is never
// held across a wait, an accessibility call or a provider call.
class InstanceIdentityService {
  public:
    // One confirmed tie.
    struct ConfirmedIdentity {
        std::int64_t trackNumber = 0;
        std::string trackName;  // the track's name in the Tracks area when the tie was confirmed
        Clock::TimePoint confirmedAt{};

        bool operator==(const ConfirmedIdentity&) const = default;
    };
    // The track-analysis states of the instances heard from in the last 30 seconds.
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

    // The instances among the states that the user cannot hear, and the note on duplicated names.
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
