#pragma once

#include <functional>
#include <string>

namespace velmora {

// The application's own update framework: checks the maker's signed update feed and offers a
// newer version only once its package's signature has been verified. Installing is the
// framework's business and is not done through this port.
class SoftwareUpdater {
  public:
    struct Result {
        enum class Outcome {
            UpToDate,         // nothing newer in the feed
            UpdateAvailable,  // `version` is newer and its package is verified
            Refused,          // a newer version whose package failed verification: not offered
            Failed,           // the feed or the package could not be had
        };
        Outcome outcome = Outcome::Failed;
        std::string version;
        std::string detail;  // why it was refused or failed
    };
    // Runs on a thread of the implementation's choosing.
    using Completion = std::function<void(const Result&)>;

    virtual ~SoftwareUpdater() = default;
    // The user's "Check for Updates…".
    virtual void checkForUpdates(Completion done) = 0;
    // The quiet check at launch.
    virtual void checkForUpdatesInBackground(Completion done) = 0;
};

}  // namespace velmora
