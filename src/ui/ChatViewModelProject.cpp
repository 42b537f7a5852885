// Live analysis of the companion plug-in instances and detection of the open Logic project.
#include <algorithm>
#include <set>

#include "base/Text.hpp"
#include "platform/Log.hpp"
#include "ui/ChatViewModel.hpp"

namespace velmora {

// Reads the name of the open project from Logic's focused window title and keeps the view model's
// song state in step with it. A detection parses the title against this list of window kinds; a
// new name suspends saving, empties the old song's fields and then loads the new song's stored
// data, in that order. The detected name also serves the queries below, which sort chats by
// project and fall back on it when a chat has none. Track analysis arrives separately, and its
// first non-empty result marks the plug-in as found.
const std::vector<std::string>& ChatViewModel::projectWindowSuffixes() {
    static const std::vector<std::string> suffixes{
        "Tracks",         "Mixer",          "Piano Roll",        "Score",           "Score Editor",
        "Step Editor",    "Event List",     "Audio File Editor", "Marker List",     "Tempo List",
        "Signature List", "Transform",      "Environment",       "Project Audio",   "Loop Browser",
        "Smart Controls", "Step Sequencer", "Live Loops",        "Session Players", "Main Window"};
    return suffixes;
}

// The last separator splits the title, so "Song - Demo - Tracks" gives "Song - Demo". The flag is
// set only when a separator is followed by an unlisted window kind; a title without a separator
// returns nothing and leaves it false.
std::optional<std::string> ChatViewModel::projectNameFromWindowTitle(const std::string& title,
                                                                     bool* notProjectWindow) {
    if (notProjectWindow) *notProjectWindow = false;
    const std::string separator = " - ";
    auto at = title.rfind(separator);
    if (title.empty() || at == std::string::npos) return std::nullopt;
    auto suffix = text::trimSpaces(std::string_view(title).substr(at + separator.size()));
    const auto& kinds = projectWindowSuffixes();
    if (std::find(kinds.begin(), kinds.end(), suffix) == kinds.end()) {
        if (notProjectWindow) *notProjectWindow = true;
        return std::nullopt;
    }
    auto name = text::trim(text::replaceAll(std::string_view(title).substr(0, at), ".logicx", ""));
    if (name.empty() || name == kLogicName) return std::nullopt;
    return name;
}

void ChatViewModel::updateTrackAnalysis(const std::map<std::string, TrackAnalysisState>& analysis) {
    // Equal sizes plus every new id found with an equal state means the maps match, so a removed
    // instance shows up through the size alone.
    bool changed = analysis.size() != trackAnalysisMap_.size();
    for (const auto& [id, state] : analysis) {
        auto it = trackAnalysisMap_.find(id);
        if (it == trackAnalysisMap_.end() || !(it->second == state)) changed = true;
    }
    if (changed) {
        trackAnalysisMap_ = analysis;
        emit trackAnalysisChanged();
    }
    if (!analysis.empty() && !pluginDetected_) {
        pluginDetected_ = true;
        emit pluginDetectedChanged();
        setShowPluginMissingBanner(false);
    }
}

void ChatViewModel::detectLogicProject() {
    auto now = s_.clock.now();
    if (lastProjectDetection_ && now - *lastProjectDetection_ <= kProjectDetectionThrottle) return;
    // Stamped before the snapshot, so an attempt that finds no title or no project also uses up
    // the throttle interval.
    lastProjectDetection_ = now;

    auto snapshot = s_.logicInspector.snapshot(s_.ax.isProcessTrusted(false));
    if (!snapshot.focusedWindowTitle || snapshot.focusedWindowTitle->empty()) return;
    const auto& title = *snapshot.focusedWindowTitle;
    bool notProjectWindow = false;
    auto name = projectNameFromWindowTitle(title, &notProjectWindow);
    if (notProjectWindow)
        logLine("[detectLogicProject] ignoring focused window '" + title + "' (not a project window)");
    // Without a usable name the last detected project stays in place, for instance while a window
    // of another kind has the focus.
    if (!name) return;
    if (name == detectedProjectName_) {
        // Song data that could not be put in place is tried again at each detection until it is.
        if (projectDataUnsettled_) settleProjectData(true);
        return;
    }

    // Saving stays suspended from before the name changes until the new project's data is in place.
    projectDataUnsettled_ = true;
    // The setters that emptyProjectData calls each end in persistProjectData, which returns early
    // while this is set. Otherwise empty sections and bars would be saved over those stored under
    // the new name.
    setIsLoadingProjectData(true);
    setDetectedProjectName(*name);
    const bool emptied =
        runContained("detectLogicProject", "emptying the song data failed", [this] { emptyProjectData(); });
    dismissPassiveCapture();
    trackLayoutCache_.clear();
    // Empties again only if the first attempt threw, because settleProjectData fills sections and
    // descriptions only into empty fields.
    settleProjectData(!emptied);
    if (navigation_.kind == NavigationState::Kind::projectPage)
        setNavigation(NavigationState::projectPage(*name));
}

void ChatViewModel::setDetectedProjectName(std::optional<std::string> name) {
    if (name == detectedProjectName_) return;
    detectedProjectName_ = std::move(name);
    emit detectedProjectNameChanged();
    projectViewsMayHaveChanged();
}

// An open project page decides first, then the shown chat's own project; a chat without one falls
// through to the detected project.
std::optional<std::string> ChatViewModel::currentProjectName() const {
    if (navigation_.kind == NavigationState::Kind::projectPage) return navigation_.projectName;
    for (const auto& thread : threads()) {
        if (thread.threadID != navigation_.threadID) continue;
        if (thread.projectName) return thread.projectName;
        break;
    }
    return detectedProjectName_;
}

std::vector<std::string> ChatViewModel::projectNames() const {
    std::set<std::string> names;  // byte order: plain, case-sensitive comparison
    for (const auto& thread : threads())
        if (thread.projectName) names.insert(*thread.projectName);
    if (detectedProjectName_ && !detectedProjectName_->empty()) names.insert(*detectedProjectName_);
    return {names.begin(), names.end()};
}

// An empty optional selects the chats that have no project; it does not equal an empty name.
std::vector<ConversationSummary> ChatViewModel::threadsForProject(
    const std::optional<std::string>& name) const {
    std::vector<ConversationSummary> result;
    for (const auto& thread : threads())
        if (thread.projectName == name) result.push_back(thread);
    return result;
}

QVariantList ChatViewModel::threadsForProjectName(const QString& name, bool noProject) const {
    return answerContained(kLogTag, "listing a song's chats failed", QVariantList{}, [&] {
        QVariantList rows;
        // The separate flag is needed because an empty string would look for a project named ""
        // and miss the chats without one.
        auto wanted = noProject ? std::nullopt : std::optional<std::string>(name.toStdString());
        for (const auto& t : threadsForProject(wanted)) {
            rows << QVariantMap{
                {"threadID", QString::fromStdString(t.threadID)},
                {"title", QString::fromStdString(t.title)},
                {"updatedAt", QString::fromStdString(t.updatedAt)},
                {"messageCount", static_cast<qlonglong>(t.messageCount)},
                {"projectName", QString::fromStdString(t.projectName.value_or(""))},
                {"lastMessagePreview", QString::fromStdString(t.lastMessagePreview.value_or(""))}};
        }
        return rows;
    });
}

}  // namespace velmora
