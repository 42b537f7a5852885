/*
 * Keeps what the chat tools must remember between calls and finds the Logic window they work on.
 * Window lookup counts timeouts and, past a limit, refuses further work, so that one unresponsive
 * Logic does not stall a whole turn. The other methods record what the model has seen, offered or
 * opened: plug-ins read in a thread, send offers stamped with the turn counter, and folders to
 * fold again. A plug-in has to be marked as seen before the blind-write check lets a write to it
 * through.
 */
#include <re2/re2.h>

#include "base/Text.hpp"
#include "chat/ChatToolExecutor.hpp"
#include "chat/ChatToolExecutorState.hpp"
#include "conversation/TreatmentPlan.hpp"
#include "logic/MixerSnapshot.hpp"
#include "platform/Workspace.hpp"

namespace velmora {

using json::Json;

namespace {
// Case and outer spaces are ignored, and only ten characters of the plug-in name count, so a
// longer label still matches: " Kick " with "Compressor (VCA)" gives "kick|compressor".
std::string seenKey(const std::string& track, const std::string& plugin) {
    return text::lowercase(text::trimSpaces(track)) + "|" +
           text::prefixCharacters(text::lowercase(text::trimSpaces(plugin)), 10);
}
}  // namespace

std::optional<std::string> ChatToolExecutor::liveProjectKey() {
    auto window = s_.logicInspector.findMainWindow();
    if (!window) return std::nullopt;
    auto title = s_.logicInspector.windowTitle(*window);
    // The last occurrence is used, so a project whose own name contains " - Tracks" keeps it. "My
    // Song - Tracks" gives "My Song"; a title without the marker gives no key.
    auto at = title.rfind(" - Tracks");
    if (at == std::string::npos) return std::nullopt;
    auto key = text::trimSpaces(title.substr(0, at));
    if (key.empty()) return std::nullopt;
    return key;
}

// Exactly one half of the pair is filled: the window, or the text to report. The checks run from
// cheap to slow, and the wait happens only after no dialog and no window were found.
std::pair<std::optional<AXElement>, std::optional<std::string>> ChatToolExecutor::mainWindowOrFailure() {
    auto fail = [](std::string text) {
        return std::pair<std::optional<AXElement>, std::optional<std::string>>{std::nullopt, std::move(text)};
    };
    auto found = [this](AXElement window) {
        // Finding the window ends a run of timeouts but leaves the turn's total alone. Logic that
        // answers now and then still reaches the limit of six.
        state_.unresponsiveThisTurn = 0;
        return std::pair<std::optional<AXElement>, std::optional<std::string>>{std::move(window),
                                                                               std::nullopt};
    };
    auto& logic = s_.logicInspector;
    // Tested before Logic is asked for anything, since each further read could time out as well.
    if (state_.unresponsiveThisTurn >= 3 || state_.unresponsiveTotalThisTurn >= 6) {
        const int n = std::max(state_.unresponsiveThisTurn, state_.unresponsiveTotalThisTurn);
        return fail(
            "Logic is still not responding to Velmora (" + std::to_string(n) +
            " reads timed out this turn). No more Logic tools this turn: stop, tell the user Logic looks "
            "busy (a big plugin window loading, or a dialog open) or its project window is hidden, and ask "
            "them to bring it forward and try again.");
    }
    if (auto dialog = logic.openDialogText())
        return fail(
            "Logic is showing a dialog right now: \"" + *dialog +
            "\". Nothing can be read or changed reliably until it is dismissed. Stop calling tools, tell "
            "the user exactly what the dialog says, and ask them to close it in Logic, then continue.");
    if (auto window = logic.findMainWindow()) return found(*window);
    const std::string notRunning = "Logic Pro is not running.";
    // A window may be missing for a moment, so it is looked for five more times, half a second
    // apart, about 2.5 seconds in all. The loop stops early if Logic has quit.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (!logic.logicApplication()) return fail(notRunning);
        s_.clock.sleepSeconds(0.5);
        if (auto window = logic.findMainWindow()) return found(*window);
    }
    if (!logic.logicApplication()) return fail(notRunning);
    auto withGuidance = [](const LogicAXError& error) {
        auto hint = error.recoveryHint();
        return hint ? error.message() + " " + *hint : error.message();
    };
    // From here on the window is known to be missing, and the order picks the most specific cause:
    // Logic not answering, then a language other than English, then unreadable tracks. Only the
    // first one raises the timeout counters.
    if (auto code = logic.probeAXHealth()) {
        state_.unresponsiveThisTurn += 1;
        state_.unresponsiveTotalThisTurn += 1;
        return fail(withGuidance(LogicAXError::logicUnresponsive(axCode(*code))));
    }
    // Compares just the start of the code, so "en" and "en-GB" both pass. An unknown language does
    // not count as a cause.
    if (auto language = logic.logicLanguageCode();
        language && !text::startsWith(text::lowercase(*language), "en"))
        return fail(withGuidance(LogicAXError::logicNotEnglish(*language)));
    return fail(withGuidance(LogicAXError::tracksUnreadable()));
}

namespace {
// Built as the program starts: RE2 does not survive memory running out while it builds a pattern.
const RE2 kAsksToOpen("(?i)\\b(expand|open|unfold|show|inside|reveal|layers?)\\b");
}  // namespace

std::vector<std::string> ChatToolExecutor::restoreFoldersExpandedThisTurn(const std::string& userMessage) {
    // Taking the list and clearing it first means each opened folder is handled once, even when
    // the method returns early or is called again.
    auto opened = std::move(state_.foldersExpandedThisTurn);
    state_.foldersExpandedThisTurn.clear();
    std::vector<std::string> folded;
    // If the user's message asks to see inside something, the folders stay open. The pattern
    // matches whole words in any case: "Show me" counts, "opened" does not.
    if (opened.empty() || RE2::PartialMatch(userMessage, kAsksToOpen)) return folded;
    for (const auto& name : opened) {
        if (std::find(folded.begin(), folded.end(), name) != folded.end()) continue;
        // A name that several tracks share says nothing of which folder was opened here: such a
        // folder stays open rather than closing one the user opened.
        auto resolved = s_.logicInspector.resolveTrack(name);
        if (!resolved.header || !resolved.header->isFolder) continue;
        if (s_.logicInspector.setFolderExpanded(*resolved.header, false).success) folded.push_back(name);
    }
    // Folding changes which tracks are visible, so a snapshot taken while the folders were open
    // must not be reused.
    if (!folded.empty()) s_.logicInspector.lastMixerSnapshot.reset();
    return folded;
}

void ChatToolExecutor::noteFolderExpanded(const std::string& folder) {
    state_.foldersExpandedThisTurn.push_back(folder);
}

void ChatToolExecutor::noteListenAnalysis(const std::string& threadID,
                                          std::vector<AudioAnalysisToolResult::TrackAnalysisInfo> pass) {
    auto& passes = state_.listenAnalysisByThread[threadID];
    // The newest pass goes to the front, so readers of this list find the latest analysis first.
    passes.insert(passes.begin(), std::move(pass));
}

void ChatToolExecutor::notePlanProposed(const TreatmentPlan& plan) {
    if (plan.state != "proposed") return;
    for (const auto& move : plan.moves) {
        if (!move.track || !move.sendBus) continue;
        // Only the digits of the bus text are kept, so "bus 5" and "Bus 5 (Reverb)" both become
        // "Bus 5" and share one offer key. A text without digits names no bus and is skipped.
        std::string digits;
        for (char c : *move.sendBus)
            if (std::isdigit(static_cast<unsigned char>(c))) digits += c;
        if (digits.empty()) continue;
        state_.sendOffers[sendOfferKey(text::lowercase(*move.track), "Bus " + digits)] = state_.turnCounter;
    }
}

// Only one thread's plug-ins are remembered at a time. Going to another thread and back clears the
// first one's entries, so its plug-ins must be read again before a write.
void ChatToolExecutor::resetPluginsSeenFor(const std::string& threadID) {
    if (threadID == state_.pluginsSeenThreadID) return;
    state_.pluginsSeenThisThread.clear();
    state_.pluginsSeenThreadID = threadID;
}

void ChatToolExecutor::markPluginSeen(const std::string& threadID, const std::string& track,
                                      const std::string& plugin) {
    resetPluginsSeenFor(threadID);
    state_.pluginsSeenThisThread.insert(seenKey(track, plugin));
}

// An empty result means the write may go ahead. The thread check comes first, because entries from
// another conversation must not count as having read the plug-in here.
std::optional<std::string> ChatToolExecutor::blindWriteRejection(const std::string& threadID,
                                                                 const std::string& track,
                                                                 const std::string& plugin) {
    resetPluginsSeenFor(threadID);
    if (state_.pluginsSeenThisThread.count(seenKey(track, plugin))) return std::nullopt;
    return "Blind write refused: " + plugin + " on '" + track +
           "' has not been read in this conversation, so its current values are unknown and an absolute "
           "value "
           "could undo a setting the user made. Call get_plugin_parameters on it first, decide the number "
           "from what "
           "it shows, then write.";
}

void ChatToolExecutor::noteChainSeen(const std::string& track) {
    // try_emplace keeps an existing entry, so the stored turn stays that of the first sighting
    // however often the chain is read later.
    state_.chainFirstSeenTurn.try_emplace(state_.currentThreadID + "|" + text::lowercase(track),
                                          state_.turnCounter);
}

void ChatToolExecutor::noteChainShown(const std::string& track) {
    // Once the chain has been shown again, the model has current slot positions, and the removals
    // noted earlier this turn no longer apply to them.
    state_.removedIndicesThisTurn.erase(text::lowercase(track));
}

void ChatToolExecutor::recordParameterAdjustment(const std::string& threadID, const std::string& key,
                                                 const std::string& value) {
    state_.paramAdjustmentsThisTurn[threadID][key].push_back(value);
}

void ChatToolExecutor::recordSendOffer(const std::string& track, const std::string& bus) {
    // Offering the same send again overwrites the stored turn, so the entry holds the latest
    // offer.
    state_.sendOffers[sendOfferKey(track, bus)] = state_.turnCounter;
}

std::string ChatToolExecutor::sendOfferKey(const std::string& track, const std::string& bus) {
    return track + "|" + bus;
}

}  // namespace velmora
