/*
 * Ties plug-in instances to track numbers by opening the plug-in on each same-named track and
 * watching which instance then reports a visible editor. A lookup first drops ties that the live
 * instances or the current track list contradict, then searches the table; given a shared name, it
 * may run one census and search again. The tie table, the tried numbers and the layout mark share
 * one mutex, which is not held during waits or calls into Logic.
 */
#include "app/InstanceIdentityService.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/ScopeExit.hpp"
#include "base/Text.hpp"
#include "platform/Log.hpp"

namespace velmora {

namespace {

void logIdentity(const std::string& message) {
    logTagged("identity", message);
}

// The head of an id for log lines: its first 8 characters, never part of one.
std::string shortID(const std::string& id) {
    return text::prefixCharacters(id, 8);
}

bool isVisible(const TrackAnalysisState& state) {
    // A state that carries no visibility value counts as hidden.
    return state.editorVisible.value_or(false);
}

}  // namespace

InstanceIdentityService::InstanceIdentityService(Clock& clock, IdentityLogicAccess& logic,
                                                 TrackAnalysisProvider trackAnalysisProvider)
    : clock_(clock), logic_(logic), trackAnalysisProvider_(std::move(trackAnalysisProvider)) {}

// Returns a copy made under the lock, so the caller holds no reference into a table that another
// thread may clear.
std::optional<InstanceIdentityService::ConfirmedIdentity> InstanceIdentityService::tie(
    const std::string& instanceID) const {
    std::lock_guard guard(lock_);
    auto found = byInstance_.find(instanceID);
    if (found == byInstance_.end()) return std::nullopt;
    return found->second;
}

std::optional<std::string> InstanceIdentityService::resolvedName(const std::string& instanceID) const {
    auto confirmed = tie(instanceID);
    if (!confirmed) return std::nullopt;
    return confirmed->trackName;
}

std::map<std::string, InstanceIdentityService::ConfirmedIdentity> InstanceIdentityService::confirmations()
    const {
    std::lock_guard guard(lock_);
    return byInstance_;
}

// Works in two stages: ties of instances that no longer stream go one by one, then a single sign
// of a changed layout clears all the rest.
void InstanceIdentityService::validateConfirmations(const std::map<std::int64_t, std::string>& nameByNumber) {
    if (nameByNumber.empty()) return;  // Logic's track list could not be read: keep what we have
    // The provider is called before the lock is taken, so it cannot block or deadlock against the
    // table.
    std::map<std::string, std::string> live;
    for (const auto& state : trackAnalysisProvider_()) live[state.id] = state.reportedName;
    // The map is ordered by number, so its last key is the highest track number.
    const std::int64_t highest = nameByNumber.rbegin()->first;

    std::lock_guard guard(lock_);
    if (byInstance_.empty()) return;
    for (auto it = byInstance_.begin(); it != byInstance_.end();) {
        if (live.contains(it->first)) {
            ++it;
            continue;
        }
        logIdentity(fmt::format("instance {} (#{} {}) stopped streaming — dropping its confirmation",
                                it->first, it->second.trackNumber, it->second.trackName));
        // Forgetting the try lets a later lookup run a new census for this number.
        censusTriedForNumber_.erase(it->second.trackNumber);
        it = byInstance_.erase(it);
    }
    if (byInstance_.empty()) {
        layoutLastNumber_.reset();
        return;
    }
    // A different highest number means tracks were added or removed, so tied numbers may have
    // shifted: a mark of 12 against a list ending at 13 drops every tie. Without a mark this test
    // is skipped.
    bool changed = layoutLastNumber_ && *layoutLastNumber_ != highest;
    for (const auto& [id, confirmed] : byInstance_) {
        // Compares the track's current name with the name the instance reports now, not with the
        // stored one. If #5 is now "Bass" while its instance reports "Vox", the layout has
        // changed. A number absent from the list proves nothing and is passed over.
        auto current = nameByNumber.find(confirmed.trackNumber);
        auto reported = live.find(id);
        if (current != nameByNumber.end() && reported != live.end() &&
            !text::equalsIgnoringCase(current->second, reported->second))
            changed = true;
    }
    if (!changed) return;
    logIdentity(fmt::format("track layout changed — dropping {} confirmed identities", byInstance_.size()));
    byInstance_.clear();
    censusTriedForNumber_.clear();
    layoutLastNumber_.reset();
}

// The track list is read and the ties validated before the lock is taken here, because validation
// takes the same non-recursive mutex.
std::optional<std::string> InstanceIdentityService::instanceID(std::int64_t trackNumber) {
    validateConfirmations(logic_.trackAudibilitySnapshot().nameByTrackNumber);
    std::lock_guard guard(lock_);
    for (const auto& [id, confirmed] : byInstance_)
        if (confirmed.trackNumber == trackNumber) return id;
    return std::nullopt;
}

std::optional<std::string> InstanceIdentityService::instanceID(std::int64_t trackNumber,
                                                               const std::string& sharedName) {
    if (auto found = instanceID(trackNumber)) return found;
    {
        std::lock_guard guard(lock_);
        // The insert fails when the number was tried before, which limits it to one census until
        // the mark is erased. The mark is set before the census, so a try that ties nothing counts
        // too.
        if (!censusTriedForNumber_.insert(trackNumber).second) return std::nullopt;
    }
    resolveDuplicates(sharedName);
    return instanceID(trackNumber);
}

// Gives the keyboard selection a second chance after 0.2 s; the second result is final.
bool InstanceIdentityService::selectWithRetry(const TrackHeader& header, const AXElement& mainWindow) {
    logic_.activateLogic();
    if (logic_.selectTrackViaKeyboard(header, mainWindow)) return true;
    clock_.sleepSeconds(0.2);
    return logic_.selectTrackViaKeyboard(header, mainWindow);
}

std::string InstanceIdentityService::resolveDuplicates(const std::string& name) {
    {
        // A flag marks the running census instead of a held mutex, so a second caller returns at
        // once and lookups still work meanwhile.
        std::lock_guard guard(lock_);
        if (censusRunning_) return "census already running";
        censusRunning_ = true;
    }
    // Declared first, so it runs last: after the selection is put back and the shield lowered.
    ScopeExit endCensus([this] {
        std::lock_guard guard(lock_);
        censusRunning_ = false;
    });

    auto axApp = logic_.logicApplicationElement();
    if (!axApp) return "Logic is not running";
    auto mainWindow = logic_.findMainWindow();
    if (!mainWindow) return "No Logic main window";

    // The untied tracks are gathered before the shield goes up, so with nothing to do no selection
    // or window is touched. A track counts as tied by its number, not its name.
    std::vector<TrackHeader> unconfirmed;
    for (const auto& header : logic_.findTrackHeaders(*mainWindow)) {
        if (!text::equalsIgnoringCase(header.name, name)) continue;
        std::lock_guard guard(lock_);
        const bool tied = std::any_of(byInstance_.begin(), byInstance_.end(), [&](const auto& entry) {
            return entry.second.trackNumber == header.trackNumber;
        });
        if (!tied) unconfirmed.push_back(header);
    }
    if (unconfirmed.empty()) return "no unconfirmed visible tracks named '" + name + "' — nothing to open";

    logic_.beginLogicOps();
    // Declared before the guard below, which captures it by reference. It stays empty if no track
    // is selected or reading the headers throws, and then only the shield is lowered.
    std::optional<TrackHeader> previouslySelected;
    // On every way out from here, a throw included: the remembered track is selected again, then the
    // shield goes down.
    ScopeExit endLogicWork([&] {
        if (previouslySelected)
            runContained("identity", "selecting the remembered track again failed",
                         [&] { selectWithRetry(*previouslySelected, *mainWindow); });
        runContained("identity", "lowering the input shield failed", [&] { logic_.endLogicOps(); });
    });
    for (const auto& header : logic_.findTrackHeaders(*mainWindow)) {
        if (logic_.isSelected(header.element)) {
            previouslySelected = header;
            break;
        }
    }
    // The handshake accepts just one visible instance, so an editor left open could make its
    // answer ambiguous.
    closeAllPluginWindows(*axApp, *mainWindow);

    int identified = 0;
    for (const auto& header : unconfirmed) {
        // A track that fails at any step is skipped and the census goes on; with one failure among
        // three, the summary reads "identified 2/3".
        if (!selectWithRetry(header, *mainWindow)) continue;
        std::optional<AXElement> slot;
        for (const auto& s : logic_.findTrackPluginSlotsSettled(*mainWindow, 1.2)) {
            if (text::startsWith(text::lowercase(s.name), "velmora")) {
                slot = s.element;
                break;
            }
        }
        if (!slot) continue;
        auto openButton = logic_.findChildButton(*slot, "open");
        if (!openButton) continue;
        if (confirmViaWindowHandshake(*openButton, header, *axApp, *mainWindow)) ++identified;
    }

    std::string summary =
        fmt::format("identified {}/{} visible track(s) named '{}'", identified, unconfirmed.size(), name);
    logIdentity(summary);
    return summary;
}

std::optional<std::string> InstanceIdentityService::confirmViaWindowHandshake(const AXElement& openButton,
                                                                              const TrackHeader& header,
                                                                              const AXElement& axApp,
                                                                              const AXElement& mainWindow) {
    // Waits up to 2 s for earlier visible reports to age out. The handshake goes on even if they
    // do not, relying on the time and persistence checks below.
    waitForNoFreshVisible(2);
    // Taken before the press, so a report that arrives while the press is still running counts as
    // an answer.
    const Clock::TimePoint pressedAt = clock_.now();
    logic_.press(openButton);
    auto instance = waitForVisibleInstance(pressedAt, 1.8);
    if (!instance) {
        // One more press follows a silent or ambiguous first wait. The start time stays the same,
        // so a late answer to the first press is still accepted.
        logic_.press(openButton);
        instance = waitForVisibleInstance(pressedAt, 1.8);
    }

    std::optional<std::string> confirmed;
    if (instance) {
        // Visibility must still hold 0.7 s later, which filters out a brief report left over from
        // another window. An instance missing from the new states fails as well.
        clock_.sleepSeconds(0.7);
        bool stillVisible = false;
        for (const auto& state : trackAnalysisProvider_())
            if (state.id == *instance) stillVisible = isVisible(state);
        if (stillVisible) {
            const auto names = logic_.trackAudibilitySnapshot().nameByTrackNumber;
            {
                std::lock_guard guard(lock_);
                byInstance_[*instance] = {header.trackNumber, header.name, clock_.now()};
                // Remembers the highest track number for later validation. If the list could not
                // be read, the mark is unset and only the name comparison can reveal a change.
                layoutLastNumber_ = names.empty() ? std::nullopt : std::optional(names.rbegin()->first);
            }
            logIdentity(fmt::format("instance {} = track #{} '{}'", shortID(*instance), header.trackNumber,
                                    header.name));
            confirmed = instance;
        } else {
            logIdentity(fmt::format("{} flipped at #{} but didn't persist — stale bleed, skipping",
                                    shortID(*instance), header.trackNumber));
        }
    }

    // Runs whether or not a tie was made, so this editor does not disturb the next track's
    // handshake. The wait for it to vanish ends after 0.8 s.
    if (auto window = logic_.findPluginWindow(axApp, mainWindow)) {
        logic_.closePluginWindowProperly(*window);
        const Clock::TimePoint deadline = clock_.now() + Clock::seconds(0.8);
        while (logic_.findPluginWindow(axApp, mainWindow) && clock_.now() < deadline)
            clock_.sleepSeconds(0.05);
    }
    return confirmed;
}

bool InstanceIdentityService::waitForNoFreshVisible(double seconds) {
    const Clock::TimePoint deadline = clock_.now() + Clock::seconds(seconds);
    while (clock_.now() < deadline) {
        const Clock::TimePoint now = clock_.now();
        const auto states = trackAnalysisProvider_();
        const bool fresh = std::any_of(states.begin(), states.end(), [&](const TrackAnalysisState& s) {
            // A visible report blocks only while it is younger than 1.2 s: one aged 1.3 s is
            // treated as stale.
            return isVisible(s) && now - s.lastUpdateTime < Clock::seconds(1.2);
        });
        if (!fresh) return true;
        clock_.sleepSeconds(0.15);
    }
    return false;
}

// Polls until exactly one instance reports visible with an update later than the given time. With
// a press at 10.0 s, an update from 9.9 s is ignored and one from 10.2 s counts. Two at once end
// the wait immediately, since neither can be preferred.
std::optional<std::string> InstanceIdentityService::waitForVisibleInstance(Clock::TimePoint after,
                                                                           double seconds) {
    const Clock::TimePoint deadline = clock_.now() + Clock::seconds(seconds);
    while (clock_.now() < deadline) {
        std::vector<std::string> visible;
        for (const auto& state : trackAnalysisProvider_())
            if (isVisible(state) && state.lastUpdateTime > after) visible.push_back(state.id);
        if (visible.size() == 1) return visible.front();
        if (visible.size() > 1) {
            logIdentity(
                fmt::format("{} instances report visible at once — ambiguous, skipping", visible.size()));
            return std::nullopt;
        }
        clock_.sleepSeconds(0.1);
    }
    return std::nullopt;
}

void InstanceIdentityService::closeAllPluginWindows(const AXElement& axApp, const AXElement& mainWindow) {
    auto windows = logic_.windows(axApp);
    if (!windows) return;
    for (const auto& window : *windows) {
        // Spares the main window and any window that the ownership check, given the whole list,
        // does not claim.
        if (window == mainWindow || !logic_.windowIsOursToClose(window, *windows)) continue;
        logic_.closePluginWindowProperly(window);
        // Each window gets at most 0.5 s to disappear, so one that stays open cannot stall the
        // census.
        const Clock::TimePoint deadline = clock_.now() + Clock::seconds(0.5);
        while (logic_.windowExists(window) && clock_.now() < deadline) clock_.sleepSeconds(0.04);
    }
}

}  // namespace velmora
