/*
 * Fixes word for word what a failed tool call reports: kind, message, recovery hint and further
 * data. A factory builds each error, its parts are read one at a time, and toolOutputFields()
 * joins them into one JSON object that is compared as a whole. list() cuts names after thirty and
 * counts the rest, while the JSON fields are cut for some kinds and left whole for others. A
 * change of wording therefore has to be made here as well.
 */
#include "kernel/LogicAXError.hpp"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using nlohmann::json;

// Numbers the names from 1 to n, so the last name tells the count and a cut list can be checked by
// the name it ends with; n = 0 gives an empty vector.
std::vector<std::string> names(int n, const std::string& prefix = "T") {
    std::vector<std::string> out;
    for (int i = 1; i <= n; ++i) out.push_back(prefix + std::to_string(i));
    return out;
}

// Shared by selectionDidNotLand and focusStolen, whose hints are the same. Neighbouring literals
// join without a separator, so each piece carries its own space and the breaks leave no trace in
// the text.
const char* kFocus =
    "Retry once — transient focus issues usually clear. If it fails again, tell the user what happened "
    "instead of "
    "retrying further.";
// Shared by logicNotRunning and accessibilityDenied, where the user has to act before another try.
const char* kFixFirst = "Do not retry — tell the user what to fix first.";

TEST(LogicAXError, ListPhrasesNamesWithTheThirtyLimit) {
    // An empty list still gives a readable word; the same one appears in the message of
    // menuItemNotFound when there are no items.
    EXPECT_EQ(LogicAXError::list({}), "(none)");
    EXPECT_EQ(LogicAXError::list({"Kick", "Bass"}), "Kick, Bass");
    // Thirty is the last length printed whole, so the text ends with a plain name and has no
    // count.
    auto thirty = LogicAXError::list(names(30));
    EXPECT_EQ(thirty.substr(thirty.size() - 5), ", T30");
    EXPECT_EQ(thirty.find("more"), std::string::npos);
    // One name more brings the count: T30 is still printed, T31 is only counted.
    auto more = LogicAXError::list(names(31));
    const std::string tail = "T29, T30, and 1 more";
    EXPECT_EQ(more.substr(more.size() - tail.size()), tail);
    EXPECT_EQ(more.find("T31"), std::string::npos);
}

// Every case: exact kind, message, hint and fields of the tool output.
TEST(LogicAXError, ToolOutputFieldsOfEveryCase) {
    struct Case {
        LogicAXError error;
        const char* kind;
        // A std::string because the track case assembles its text with list().
        std::string message;
        // nullopt means the output has no recovery key at all, not an empty one.
        std::optional<std::string> hint;
        json extra;  // the case's own further field, or null
    };
    // Forty-five names pass the limit by fifteen, so the message is expected to list thirty and
    // add ", and 15 more". That tail is written by hand because list() of exactly thirty adds
    // none.
    auto fortyFive = names(45);
    std::vector<std::string> firstThirty(fortyFive.begin(), fortyFive.begin() + 30);
    const std::string trackHint =
        "Pick the exact name from the available list (names are case-sensitive as shown). If the track "
        "should exist "
        "but isn't listed, it may be inside a collapsed folder — expand the folder with set_folder_expanded, "
        "then "
        "retry.";
    // Used for both writeDidNotConverge rows: the hint does not depend on whether a closest value
    // is known.
    const std::string convergeHint =
        "Re-read the current value with get_plugin_parameters before any further writes. If a second attempt "
        "also "
        "fails to converge, stop and tell the user which value to set by hand.";
    // Kinds whose text depends on their data have a row for each form. The example in the
    // duplicate message is the first number, '#3' for {3, 7}, and '#1' when there are none. An
    // empty plugin chain gets a sentence of its own, an empty menu path reads "the menu" and a
    // longer one is joined as Send > Bus. Twelve seconds print as 12.0s. Empty lists are expected
    // as json::array(), so the field is present as an array even with nothing in it.
    const std::vector<Case> cases = {
        {LogicAXError::elementNotFound("the Mixer window", "Logic"), "element_not_found",
         "Could not find the Mixer window in Logic.", std::nullopt, nullptr},
        {LogicAXError::trackNotFound("Snare", fortyFive), "track_not_found",
         "Track 'Snare' not found. Available tracks: " + LogicAXError::list(firstThirty) + ", and 15 more.",
         trackHint, json{{"available_tracks", firstThirty}}},
        {LogicAXError::duplicateTrackName("Vox", {3, 7}), "duplicate_track_name",
         "'Vox' is shared by tracks #3, #7 — the name is ambiguous. Target one directly by passing its "
         "number as the "
         "track name (e.g. '#3'). If it isn't clear which one the user means, ask them — never pick "
         "silently.",
         std::nullopt, json{{"track_numbers", {3, 7}}}},
        {LogicAXError::duplicateTrackName("Vox", {}), "duplicate_track_name",
         "'Vox' is shared by tracks  — the name is ambiguous. Target one directly by passing its number as "
         "the track "
         "name (e.g. '#1'). If it isn't clear which one the user means, ask them — never pick silently.",
         std::nullopt, json{{"track_numbers", json::array()}}},
        {LogicAXError::pluginNotFound("EQ", "Vox", {"Compressor", "DeEsser"}), "plugin_not_found",
         "Plugin 'EQ' not found on 'Vox'. Plugin chain: Compressor, DeEsser.", std::nullopt,
         json{{"plugin_chain", {"Compressor", "DeEsser"}}}},
        {LogicAXError::pluginNotFound("EQ", "Vox", {}), "plugin_not_found",
         "Plugin 'EQ' not found on 'Vox' — that track has no plugins.", std::nullopt,
         json{{"plugin_chain", json::array()}}},
        {LogicAXError::parameterNotFound("Q", "Channel EQ", {"Gain"}), "parameter_not_found",
         "Parameter 'Q' not found in Channel EQ. Available parameters: Gain.", std::nullopt,
         json{{"available_parameters", {"Gain"}}}},
        {LogicAXError::ambiguousMatch("Gain", {"Gain 1", "Gain 2"}), "ambiguous_match",
         "'Gain' matches more than one element: Gain 1, Gain 2. Use an exact name.", std::nullopt,
         json{{"candidates", {"Gain 1", "Gain 2"}}}},
        {LogicAXError::writeDidNotConverge("Threshold", "-20 dB", std::nullopt), "write_did_not_converge",
         "Wrote Threshold toward -20 dB but the displayed value never converged. The write was NOT applied "
         "as "
         "requested — do not tell the user it succeeded.",
         convergeHint, nullptr},
        {LogicAXError::writeDidNotConverge("Threshold", "-20 dB", "-18.5 dB"), "write_did_not_converge",
         "Wrote Threshold toward -20 dB but the displayed value never converged. Closest displayed value "
         "reached: "
         "-18.5 dB. The write was NOT applied as requested — do not tell the user it succeeded.",
         convergeHint, nullptr},
        {LogicAXError::menuItemNotFound("Bus 3", {}, {"Bus 1"}), "menu_item_not_found",
         "Menu item 'Bus 3' not found in the menu. Items present: Bus 1.", std::nullopt,
         json{{"available_items", {"Bus 1"}}}},
        {LogicAXError::menuItemNotFound("Bus 3", {"Send", "Bus"}, {}), "menu_item_not_found",
         "Menu item 'Bus 3' not found in Send > Bus. Items present: (none).", std::nullopt,
         json{{"available_items", json::array()}}},
        {LogicAXError::selectionDidNotLand("Kick", std::nullopt), "selection_did_not_land",
         "Selected 'Kick' but Logic's selection landed on a different track. Any read/write after this would "
         "have "
         "hit the wrong track, so the operation was aborted.",
         kFocus, nullptr},
        {LogicAXError::selectionDidNotLand("Kick", "Bass"), "selection_did_not_land",
         "Selected 'Kick' but Logic's selection landed on 'Bass'. Any read/write after this would have hit "
         "the wrong "
         "track, so the operation was aborted.",
         kFocus, nullptr},
        {LogicAXError::focusStolen(std::nullopt), "focus_stolen",
         "Logic's keyboard focus was stolen mid-operation — likely an open plugin window. The operation was "
         "aborted "
         "before writing anywhere.",
         kFocus, nullptr},
        {LogicAXError::focusStolen("Channel EQ"), "focus_stolen",
         "Logic's keyboard focus was stolen mid-operation (by 'Channel EQ') — likely an open plugin window. "
         "The "
         "operation was aborted before writing anywhere.",
         kFocus, nullptr},
        {LogicAXError::timedOut("Mixer snapshot", 12), "timed_out",
         "Mixer snapshot did not complete within 12.0s.", std::nullopt, nullptr},
        {LogicAXError::versionUnsupported("Session Players"), "version_unsupported",
         "Session Players is not supported on this Logic Pro version.", std::nullopt, nullptr},
        {LogicAXError::logicUnresponsive(-25204), "logic_unresponsive",
         "Logic is not responding to Velmora's interface reads right now (AX error -25204). This usually "
         "means "
         "Logic's UI thread is busy — a large plugin window loading, a project loading, or a modal dialog. "
         "Every "
         "track, transport, and plugin read will fail the same way until Logic frees up; the project has NOT "
         "changed and the tracks still exist.",
         "Wait for the next turn and retry ONCE — these stalls usually clear within seconds. Do NOT try "
         "different "
         "track names in the meantime; every read fails identically while Logic is busy. If the retry also "
         "fails, "
         "stop all tool calls and tell the user: Logic seems busy right now (often a big plugin window "
         "loading) — "
         "give it a few seconds or close the plugin window, then ask me again.",
         nullptr},
        {LogicAXError::logicNotEnglish("de"), "logic_not_english",
         "Logic Pro is running in another language (code 'de'), and Velmora can only read and control Logic "
         "while "
         "Logic itself runs in English. Nothing is broken and the project has NOT changed; restarting Logic, "
         "reinstalling, or any permission change will not help.",
         "Do not retry and call no other Logic tool this turn. Tell the user, in their own language, that "
         "Velmora "
         "needs Logic Pro in English for now: System Settings → General → Language & Region → Applications → "
         "add "
         "Logic Pro → English, then quit and reopen Logic. Their Mac's own language can stay as it is. Then "
         "ask "
         "again.",
         nullptr},
        {LogicAXError::logicNotRunning(), "logic_not_running", "Logic Pro is not running.", kFixFirst,
         nullptr},
        {LogicAXError::accessibilityDenied(), "accessibility_denied",
         "Velmora's Accessibility permission is missing or revoked — no Logic control is possible until the "
         "user "
         "re-grants it in System Settings > Privacy & Security > Accessibility.",
         kFixFirst, nullptr},
        {LogicAXError::tracksUnreadable(), "tracks_unreadable",
         "Logic responded, but its project window is not visible to Velmora right now (a plugin in "
         "fullscreen, the "
         "project on another Space or desktop, or the window hidden or miniaturized). Accessibility is "
         "working, "
         "since Logic answered; the project has NOT changed and the tracks still exist.",
         "Retry ONCE on the next turn — this state clears the moment the project window is back on screen (a "
         "user's "
         "'try again' cleared it, 2026-09-13). If it fails again, stop all tool calls and tell the user "
         "plainly: "
         "bring Logic's main project window to the front on this screen (exit a fullscreen plugin, come back "
         "to "
         "Logic's Space), then ask again. Do NOT mention Accessibility permission, relaunching Logic, or any "
         "Logic "
         "settings; none of those are the problem.",
         nullptr},
    };
    for (const auto& c : cases) {
        // Several rows share a kind, so the trace narrows a failure to a kind and the message
        // comparison tells which row it was.
        SCOPED_TRACE(c.kind);
        EXPECT_EQ(c.error.kind(), c.kind);
        EXPECT_EQ(c.error.message(), c.message);
        EXPECT_EQ(c.error.recoveryHint(), c.hint);
        // Each inner pair starts with a string, so the library reads the braces as an object and
        // not as an array of arrays.
        json expected = {{"status", "error"}, {"error_kind", c.kind}, {"message", c.message}};
        // Keys are added only where the row has them, because the final comparison covers the
        // whole object: a recovery key without a hint, or an unexpected further field, makes it
        // fail.
        if (c.hint) expected["recovery"] = *c.hint;
        // update() merges the row's own field into the object and leaves the common ones as they
        // are.
        if (!c.extra.is_null()) expected.update(c.extra);
        EXPECT_EQ(c.error.toolOutputFields(), expected);
    }
}

// Looks at the sizes of the JSON fields, not at the message: forty entries are over the limit of
// thirty, so a cut would show.
TEST(LogicAXError, WholeListsStayWholeWhereTheyAreNotCut) {
    std::vector<int> numbers;
    for (int i = 1; i <= 40; ++i) numbers.push_back(i);
    // The message tells the reader to target a track by its number, so a number left out here
    // could not be chosen.
    EXPECT_EQ(LogicAXError::duplicateTrackName("Vox", numbers).toolOutputFields()["track_numbers"].size(),
              40u);
    EXPECT_EQ(
        LogicAXError::pluginNotFound("EQ", "Vox", names(40, "P")).toolOutputFields()["plugin_chain"].size(),
        40u);
    // Candidates follow the limit, as available_tracks does in the table above: forty names leave
    // thirty.
    EXPECT_EQ(LogicAXError::ambiguousMatch("x", names(40)).toolOutputFields()["candidates"].size(), 30u);
}

}  // namespace
}  // namespace velmora
