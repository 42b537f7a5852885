#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "capture/AudibilityReport.hpp"
#include "capture/AudioAnalysisSummary.hpp"
#include "networking/AudioAnalysisRequests.hpp"
#include "platform/AXTypes.hpp"
#include "platform/Clock.hpp"

namespace velmora {

// Per-instance view for the listen/analyze tools: identity, track, most recent measurement and
// its time. Copied from the plug-in link's live table by the app.
struct CompanionInstanceState {
    std::string id;
    std::string trackName;
    std::string reportedName;
    std::optional<AudioAnalysisSummary> analysis;
    Clock::TimePoint lastUpdateTime{};
    bool isMaster = false;
};

// The companion plug-in versions the analyze tool checks before sending audio away.
struct CompanionVersionSnapshot {
    std::optional<std::string> pluginRunning;
    std::string pluginMinimumSupported;
};

// The stored answer to "may Velmora send clips of the mix for analysis?".
enum class AudioAnalysisConsent { notAsked, granted, denied };

// The services the listen and analyze tools use besides Logic and the read tools' stores: the
// plug-in link's instance table, the backend's ear, the consent and version records. The application wires
// each; one left empty means the facility is not there (the tools then say so).
struct ListenServices {
    // The live states of every instance, in the link's order.
    std::function<std::vector<CompanionInstanceState>()> trackAnalysisProvider;
    // The instances whose tracks are muted, and the identity notes, for the given states.
    std::function<AudibilityReport(const std::vector<CompanionInstanceState>&)> audibilityReportProvider;
    // A note for the model when several instances report this track name; nothing otherwise.
    std::function<std::optional<std::string>(const std::string& trackName)> trackAmbiguityNote;
    // Appends the companion to the chain of the Inspector's current track; returns (ok, message).
    std::function<std::pair<bool, std::string>(const AXElement& window)> addCompanionPlugin;
    // Puts the companion plug-in on the output channel: ok, message, it was there already.
    struct OutputInstall {
        bool ok = false;
        std::string message;
        bool alreadyInstalled = false;
    };
    std::function<OutputInstall()> installCompanionOnOutput;

    // The analyze tool's gates and ear.
    std::function<std::optional<CompanionVersionSnapshot>()> versionSnapshotProvider;
    std::function<AudioAnalysisConsent()> readConsent;
    std::function<void(AudioAnalysisConsent)> storeConsent;
    // Shows the consent alert; true for "Allow".
    std::function<bool()> presentConsentDialog;
    // The backend's audio analysis: the response, or the error text.
    std::function<std::pair<std::optional<AudioAnalysisResponse>, std::string>(const AudioAnalysisRequest&)>
        analyzeAudio;
};

}  // namespace velmora
