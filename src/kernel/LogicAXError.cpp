/*
 * Turns the error held in `case_` into a message, a stable kind string, an optional recovery hint
 * and the JSON fields of a failed tool call. Each of these visits the same variant, and
 * toolOutputFields() combines the other three, adding the names or numbers that some cases carry.
 * message() and kind() have no catch-all, so a new case does not compile until both handle it.
 * recoveryHint() and toolOutputFields() do have one, so there a new case gets no hint and no extra
 * fields unless it is added by hand.
 */
#include "kernel/LogicAXError.hpp"

#include <fmt/format.h>

#include "base/Overloaded.hpp"
#include "base/Text.hpp"

namespace velmora {

namespace {

// Caps the names in messages and in most JSON arrays; plugin_chain and track_numbers go into the
// JSON whole.
constexpr std::size_t kListLimit = 30;

// Shared by the two focus cases, SelectionDidNotLand and FocusStolen, which allow a single retry.
const char* const kFocusHint =
    "Retry once — transient focus issues usually clear. If it fails again, tell the user what happened "
    "instead of "
    "retrying further.";
// Shared by LogicNotRunning and AccessibilityDenied, where a retry cannot help until the user
// acts.
const char* const kFixFirstHint = "Do not retry — tell the user what to fix first.";

// The early return also keeps `begin() + kListLimit` within the vector; exactly 30 names come back
// unchanged.
std::vector<std::string> firstNames(const std::vector<std::string>& names) {
    if (names.size() <= kListLimit) return names;
    return {names.begin(), names.begin() + kListLimit};
}

}  // namespace

// With 42 names this gives the first 30 joined by commas, then ", and 12 more". The rest is
// counted from the full list, not from the shortened copy.
std::string LogicAXError::list(const std::vector<std::string>& names) {
    if (names.empty()) return "(none)";
    std::string out = text::join(firstNames(names), ", ");
    if (names.size() > kListLimit) out += fmt::format(", and {} more", names.size() - kListLimit);
    return out;
}

// Every handler has to return the same type for std::visit, which is why bare literals are wrapped
// in std::string while concatenations need no wrapping.
std::string LogicAXError::message() const {
    return std::visit(
        Overloaded{
            [](const ElementNotFound& e) { return "Could not find " + e.what + " in " + e.context + "."; },
            [](const TrackNotFound& e) {
                return "Track '" + e.name + "' not found. Available tracks: " + list(e.available) + ".";
            },
            [](const DuplicateTrackName& e) {
                // Track numbers 3 and 7 give "#3, #7", with '#3' as the example to pass. An empty
                // list falls back to "#1", because front() on an empty vector is undefined.
                std::vector<std::string> refs;
                for (int n : e.trackNumbers) refs.push_back("#" + std::to_string(n));
                std::string example = e.trackNumbers.empty() ? "#1" : refs.front();
                return "'" + e.name + "' is shared by tracks " + text::join(refs, ", ") +
                       " — the name is ambiguous. Target one directly by passing its number as the track "
                       "name (e.g. '" +
                       example +
                       "'). If it isn't clear which one the user means, ask them — never pick silently.";
            },
            [](const PluginNotFound& e) {
                // An empty chain gets its own sentence, so the text says outright that the track
                // has no plugins instead of "Plugin chain: (none)".
                if (e.chain.empty())
                    return "Plugin '" + e.query + "' not found on '" + e.track +
                           "' — that track has no plugins.";
                return "Plugin '" + e.query + "' not found on '" + e.track +
                       "'. Plugin chain: " + list(e.chain) + ".";
            },
            [](const ParameterNotFound& e) {
                return "Parameter '" + e.name + "' not found in " + e.plugin +
                       ". Available parameters: " + list(e.available) + ".";
            },
            [](const AmbiguousMatch& e) {
                return "'" + e.query + "' matches more than one element: " + list(e.candidates) +
                       ". Use an exact name.";
            },
            [](const WriteDidNotConverge& e) {
                std::string m = "Wrote " + e.parameter + " toward " + e.target +
                                " but the displayed value never converged.";
                // `closest` is optional, so this sentence appears only when a displayed value was
                // recorded. The warning after it is added in either case.
                if (e.closest) m += " Closest displayed value reached: " + *e.closest + ".";
                m += " The write was NOT applied as requested — do not tell the user it succeeded.";
                return m;
            },
            [](const MenuItemNotFound& e) {
                // A path of "File" and "Export" reads "File > Export"; an empty path becomes "the
                // menu" so that the sentence still works.
                std::string path =
                    e.menuPath.empty() ? std::string("the menu") : text::join(e.menuPath, " > ");
                return "Menu item '" + e.item + "' not found in " + path +
                       ". Items present: " + list(e.available) + ".";
            },
            [](const SelectionDidNotLand& e) {
                // The quotes belong to the name alone, so the fallback phrase stays unquoted.
                std::string landed =
                    e.actuallySelected ? "'" + *e.actuallySelected + "'" : std::string("a different track");
                return "Selected '" + e.track + "' but Logic's selection landed on " + landed +
                       ". Any read/write after this would have hit the wrong track, so the operation was "
                       "aborted.";
            },
            [](const FocusStolen& e) {
                std::string m = "Logic's keyboard focus was stolen mid-operation";
                // The name goes in the middle of the sentence, which is why the text is built in
                // steps: with no name, the two halves join directly.
                if (e.by) m += " (by '" + *e.by + "')";
                m += " — likely an open plugin window. The operation was aborted before writing anywhere.";
                return m;
            },
            [](const TimedOut& e) {
                // Seconds are shown with one decimal, so 7.96 reads "8.0s".
                return fmt::format("{} did not complete within {:.1f}s.", e.operation, e.afterSeconds);
            },
            [](const VersionUnsupported& e) {
                return e.feature + " is not supported on this Logic Pro version.";
            },
            [](const LogicUnresponsive& e) {
                // The closing words separate a stall from an empty project, so that failed reads
                // are not reported as lost tracks.
                return "Logic is not responding to Velmora's interface reads right now (AX error " +
                       std::to_string(e.axCode) +
                       "). This usually means Logic's UI thread is busy — a large plugin window loading, a "
                       "project "
                       "loading, or a modal dialog. Every track, transport, and plugin read will fail the "
                       "same way "
                       "until Logic frees up; the project has NOT changed and the tracks still exist.";
            },
            [](const LogicNotEnglish& e) {
                return "Logic Pro is running in another language (code '" + e.languageCode +
                       "'), and Velmora can only read and control Logic while Logic itself runs in English. "
                       "Nothing is "
                       "broken and the project has NOT changed; restarting Logic, reinstalling, or any "
                       "permission "
                       "change will not help.";
            },
            [](const LogicNotRunning&) { return std::string("Logic Pro is not running."); },
            [](const AccessibilityDenied&) {
                return std::string(
                    "Velmora's Accessibility permission is missing or revoked — no Logic control is possible "
                    "until "
                    "the user re-grants it in System Settings > Privacy & Security > Accessibility.");
            },
            [](const TracksUnreadable&) {
                // Differs from AccessibilityDenied in that Logic did answer, so the text rules out
                // a permission problem and points to the window instead.
                return std::string(
                    "Logic responded, but its project window is not visible to Velmora right now (a plugin "
                    "in "
                    "fullscreen, the project on another Space or desktop, or the window hidden or "
                    "miniaturized). "
                    "Accessibility is working, since Logic answered; the project has NOT changed and the "
                    "tracks "
                    "still exist.");
            },
        },
        case_);
}

// These strings become "error_kind" in the tool output, so changing one changes what its consumers
// see. All handlers return a string literal, giving std::visit one common type that is then
// converted to std::string.
std::string LogicAXError::kind() const {
    return std::visit(Overloaded{
                          [](const ElementNotFound&) { return "element_not_found"; },
                          [](const TrackNotFound&) { return "track_not_found"; },
                          [](const DuplicateTrackName&) { return "duplicate_track_name"; },
                          [](const PluginNotFound&) { return "plugin_not_found"; },
                          [](const ParameterNotFound&) { return "parameter_not_found"; },
                          [](const AmbiguousMatch&) { return "ambiguous_match"; },
                          [](const WriteDidNotConverge&) { return "write_did_not_converge"; },
                          [](const MenuItemNotFound&) { return "menu_item_not_found"; },
                          [](const SelectionDidNotLand&) { return "selection_did_not_land"; },
                          [](const FocusStolen&) { return "focus_stolen"; },
                          [](const TimedOut&) { return "timed_out"; },
                          [](const VersionUnsupported&) { return "version_unsupported"; },
                          [](const LogicUnresponsive&) { return "logic_unresponsive"; },
                          [](const LogicNotEnglish&) { return "logic_not_english"; },
                          [](const LogicNotRunning&) { return "logic_not_running"; },
                          [](const AccessibilityDenied&) { return "accessibility_denied"; },
                          [](const TracksUnreadable&) { return "tracks_unreadable"; },
                      },
                      case_);
}

std::optional<std::string> LogicAXError::recoveryHint() const {
    using Hint = std::optional<std::string>;
    // The explicit return type is needed because handlers return literals, shared constants or
    // nullopt. The generic handler at the end takes only cases with no handler of their own, since
    // an exact non-template match is preferred over a template.
    return std::visit(
        Overloaded{
            [](const TrackNotFound&) -> Hint {
                // Tool names such as set_folder_expanded are plain text inside these hints, so
                // renaming a tool means changing the string as well.
                return "Pick the exact name from the available list (names are case-sensitive as shown). If "
                       "the track "
                       "should exist but isn't listed, it may be inside a collapsed folder — expand the "
                       "folder with "
                       "set_folder_expanded, then retry.";
            },
            [](const WriteDidNotConverge&) -> Hint {
                return "Re-read the current value with get_plugin_parameters before any further writes. If a "
                       "second "
                       "attempt also fails to converge, stop and tell the user which value to set by hand.";
            },
            [](const SelectionDidNotLand&) -> Hint { return kFocusHint; },
            [](const FocusStolen&) -> Hint { return kFocusHint; },
            [](const LogicUnresponsive&) -> Hint {
                // Retrying under other track names is ruled out because the stall affects every
                // read alike, whatever name is asked for.
                return "Wait for the next turn and retry ONCE — these stalls usually clear within seconds. "
                       "Do NOT try "
                       "different track names in the meantime; every read fails identically while Logic is "
                       "busy. If "
                       "the retry also fails, stop all tool calls and tell the user: Logic seems busy right "
                       "now (often "
                       "a big plugin window loading) — give it a few seconds or close the plugin window, "
                       "then ask me "
                       "again.";
            },
            [](const LogicNotEnglish&) -> Hint {
                return "Do not retry and call no other Logic tool this turn. Tell the user, in their own "
                       "language, "
                       "that Velmora needs Logic Pro in English for now: System Settings → General → "
                       "Language & "
                       "Region → Applications → add Logic Pro → English, then quit and reopen Logic. Their "
                       "Mac's own "
                       "language can stay as it is. Then ask again.";
            },
            [](const LogicNotRunning&) -> Hint { return kFixFirstHint; },
            [](const AccessibilityDenied&) -> Hint { return kFixFirstHint; },
            [](const TracksUnreadable&) -> Hint {
                // Allows one retry, unlike the denied permission, because the state ends once the
                // window is visible again. It repeats that permission is not the cause, in line
                // with the message.
                return "Retry ONCE on the next turn — this state clears the moment the project window is "
                       "back on "
                       "screen (a user's 'try again' cleared it, 2026-09-13). If it fails again, stop all "
                       "tool calls "
                       "and tell the user plainly: bring Logic's main project window to the front on this "
                       "screen "
                       "(exit a fullscreen plugin, come back to Logic's Space), then ask again. Do NOT "
                       "mention "
                       "Accessibility permission, relaunching Logic, or any Logic settings; none of those "
                       "are the "
                       "problem.";
            },
            [](const auto&) -> Hint { return std::nullopt; },
        },
        case_);
}

// "status", "error_kind" and "message" are present for every case; the other keys depend on the
// case, so a reader must allow for their absence.
json::Json LogicAXError::toolOutputFields() const {
    json::Json fields = {{"status", "error"}, {"error_kind", kind()}, {"message", message()}};
    // A case without a hint leaves "recovery" out altogether instead of setting it to null.
    if (auto hint = recoveryHint()) fields["recovery"] = *hint;
    // Repeats the message's names as arrays, so a caller need not parse the sentence. Shortened
    // arrays carry no count of what was cut: with 42 tracks, "available_tracks" has 30 entries and
    // only the message says "and 12 more".
    std::visit(
        Overloaded{
            [&](const TrackNotFound& e) { fields["available_tracks"] = firstNames(e.available); },
            [&](const DuplicateTrackName& e) { fields["track_numbers"] = e.trackNumbers; },
            [&](const PluginNotFound& e) { fields["plugin_chain"] = e.chain; },
            [&](const ParameterNotFound& e) { fields["available_parameters"] = firstNames(e.available); },
            [&](const AmbiguousMatch& e) { fields["candidates"] = firstNames(e.candidates); },
            [&](const MenuItemNotFound& e) { fields["available_items"] = firstNames(e.available); },
            [](const auto&) {},
        },
        case_);
    return fields;
}

}  // namespace velmora
