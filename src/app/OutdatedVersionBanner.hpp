#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/PluginUpdateService.hpp"
#include "app/VersionCheckService.hpp"
#include "support/CompanionPluginPage.hpp"

namespace velmora {

// The rows of the version banner: the application out of date, the companion plug-in out of date,
// the plug-in missing. It decides nothing of its own: it compares the snapshot's versions, reads
// the dismissal flags and the updater's state, and says what each row shows.
namespace OutdatedVersionBanner {

enum class Severity { nag, blocking };
enum class Kind { application, plugin, missingPlugin };

struct Row {
    Kind kind = Kind::application;
    Severity severity = Severity::nag;
    std::string icon;
    std::string text;
    std::optional<std::string> actionLabel;  // "Install" while the package is ready
    bool dismissible = false;
};

struct Flags {
    bool dismissedDidadiradBanner = false;
    bool dismissedPluginBanner = false;
    bool dismissedMissingPluginBanner = false;
};

std::vector<Row> rows(const std::optional<VersionCheckService::Snapshot>& snapshot, const Flags& flags,
                      const PluginUpdateService::State& updateState, bool setupCompleted);

std::string didadiradRowText(const VersionCheckService::Snapshot& s);
std::string pluginRowText(const VersionCheckService::Snapshot& s, const PluginUpdateService::State& state);
std::string missingPluginRowText(const PluginUpdateService::State& state);

}  // namespace OutdatedVersionBanner

}  // namespace velmora
