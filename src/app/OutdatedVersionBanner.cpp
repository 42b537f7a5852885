/*
 * Builds up to three rows from one snapshot, in the fixed order application, outdated plug-in,
 * missing plug-in. rows decides which apply and how severe they are, then calls the text
 * functions; the two for outdated versions repeat the minimum-version test to choose their
 * wording, so both places must keep the same test. A true result from compareSemver is read here
 * as the first version being older than the second. Nothing is kept between calls.
 */
#include "app/OutdatedVersionBanner.hpp"

#include "base/SemanticVersion.hpp"

namespace velmora::OutdatedVersionBanner {

namespace {

using StateKind = PluginUpdateService::State::Kind;

// Only Ready gets a label, because PluginUpdateService::installNow returns without acting in any
// other state.
std::optional<std::string> installAction(const PluginUpdateService::State& state) {
    if (state.kind == StateKind::Ready) return std::string("Install");
    return std::nullopt;
}

}  // namespace

// Expects a snapshot already found out of date, as rows ensures: for a current version the second
// text would still announce an update.
std::string didadiradRowText(const VersionCheckService::Snapshot& s) {
    if (compareSemver(s.didadiradRunning, s.didadiradMinimumSupported)) {
        return "Velmora " + s.didadiradRunning +
               " is too old to talk to the current server. Click Velmora → Check for Updates in the menu bar "
               "to "
               "install " +
               s.didadiradLatest + ". Chat is disabled until you update.";
    }
    return "Velmora is on " + s.didadiradRunning + "; " + s.didadiradLatest +
           " is available. Click Velmora → Check for Updates in the menu bar.";
}

std::string pluginRowText(const VersionCheckService::Snapshot& s, const PluginUpdateService::State& state) {
    const std::string r = s.pluginRunning.value_or("");
    bool tooOld = compareSemver(r, s.pluginMinimumSupported);
    std::string head = tooOld ? "Velmora plugin " + r + " is too old."
                              : "Velmora plugin is on " + r + "; " + s.pluginLatest + " is available.";
    // Appended in each state below, so the notice about audio analysis stays while a download or
    // an install is under way.
    std::string tail = tooOld ? " Audio analysis is disabled until you update." : "";
    switch (state.kind) {
        case StateKind::Downloading:
            return head + " Downloading…" + tail;
        case StateKind::Ready:
            return head + " Quit Logic, then click Install to apply." + tail;
        case StateKind::InstallLaunched:
            // head is left out here: the text names the version being installed, not the one
            // running.
            return "Plugin update " + state.version + " is installing. Quit Logic and reopen to finish." +
                   tail;
        case StateKind::Failed:
            return head + " The automatic download failed. Visit " + kCompanionPluginDownloadPage +
                   " to install " + s.pluginLatest + "." + tail;
        case StateKind::Idle:
            break;
    }
    return head + " Visit " + kCompanionPluginDownloadPage + " for the new plugin." + tail;
}

std::string missingPluginRowText(const PluginUpdateService::State& state) {
    switch (state.kind) {
        case StateKind::Downloading:
            return "The Velmora plugin isn't installed on this Mac. Downloading it now…";
        case StateKind::Ready:
            return "The Velmora plugin isn't installed on this Mac. Click Install to put it back. No "
                   "password needed.";
        case StateKind::InstallLaunched:
            return "Plugin " + state.version + " is installing. Quit Logic and reopen to finish.";
        // Idle and Failed share the closing text, and installAction gives neither of them a
        // button.
        default:
            break;
    }
    return "The Velmora plugin isn't installed on this Mac. Check your connection and relaunch Velmora to "
           "download "
           "it again.";
}

std::vector<Row> rows(const std::optional<VersionCheckService::Snapshot>& snapshot, const Flags& flags,
                      const PluginUpdateService::State& updateState, bool setupCompleted) {
    std::vector<Row> out;
    if (!snapshot) return out;
    const auto& s = *snapshot;
    bool appBelowMinimum = compareSemver(s.didadiradRunning, s.didadiradMinimumSupported);
    if ((compareSemver(s.didadiradRunning, s.didadiradLatest) || appBelowMinimum) &&
        !flags.dismissedDidadiradBanner) {
        // With minimum 1.3.0 and latest 1.4.0, a running 1.2.0 gives a blocking row that can't be
        // dismissed, and 1.3.5 gives a nag that can.
        auto severity = appBelowMinimum ? Severity::blocking : Severity::nag;
        out.push_back({Kind::application, severity, "arrow.up.circle", didadiradRowText(s), std::nullopt,
                       severity == Severity::nag});
    }
    if (s.pluginRunning && !flags.dismissedPluginBanner) {
        bool belowMinimum = compareSemver(*s.pluginRunning, s.pluginMinimumSupported);
        // The minimum counts on its own: 2.0.0 running with latest 2.0.0 and minimum 2.1.0 still
        // gets a blocking row.
        if (compareSemver(*s.pluginRunning, s.pluginLatest) || belowMinimum) {
            auto severity = belowMinimum ? Severity::blocking : Severity::nag;
            out.push_back({Kind::plugin, severity, "arrow.up.circle", pluginRowText(s, updateState),
                           installAction(updateState), severity == Severity::nag});
        }
    }
    // Tested apart from the running version, so one snapshot can give both plug-in rows. Until
    // setup is completed, a missing plug-in is not reported.
    if (!s.pluginInstalledOnDisk && setupCompleted && !flags.dismissedMissingPluginBanner) {
        out.push_back({Kind::missingPlugin, Severity::nag, "square.and.arrow.down",
                       missingPluginRowText(updateState), installAction(updateState), true});
    }
    return out;
}

}  // namespace velmora::OutdatedVersionBanner
