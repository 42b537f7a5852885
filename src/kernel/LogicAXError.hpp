/*
 * Holds one failure as a variant with a struct per kind of failure, each carrying the strings or
 * numbers that describe its case. Code builds a value through a static factory, which moves its
 * arguments into the matching struct. A receiver then asks for rendered text and fields, or picks
 * the case apart with `is` and `as`. No member function edits the stored case after construction,
 * so the text and the fields are drawn from the same data for the life of a value, unless a whole
 * new error is assigned over it.
 */
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/Json.hpp"

namespace velmora {

// Error type shared by all Logic reads and writes. A value records the failure and the names it
// concerns, and can render its model-facing English message and recovery hint, a stable
// snake_case kind, and the extra fields for a tool's error payload. Returned, not thrown.
class LogicAXError {
  public:
    struct ElementNotFound {
        std::string what;
        std::string context;
    };
    struct TrackNotFound {
        std::string name;
        std::vector<std::string> available;
    };
    // The numbers identify the tracks that share the name, since the name alone cannot tell them
    // apart.
    struct DuplicateTrackName {
        std::string name;
        std::vector<int> trackNumbers;
    };
    struct PluginNotFound {
        std::string query;
        std::string track;
        std::vector<std::string> chain;
    };
    struct ParameterNotFound {
        std::string name;
        std::string plugin;
        std::vector<std::string> available;
    };
    struct AmbiguousMatch {
        std::string query;
        std::vector<std::string> candidates;
    };
    // All three are display texts, not numbers: a raw write to 64 that stops at 60 carries "raw
    // 64" and "raw 60". `closest` is nullopt when there is no reading to report, for example when
    // the target text could not be parsed and nothing was written.
    struct WriteDidNotConverge {
        std::string parameter;
        std::string target;
        std::optional<std::string> closest;
    };
    struct MenuItemNotFound {
        std::string item;
        std::vector<std::string> menuPath;
        std::vector<std::string> available;
    };
    // `actuallySelected` is optional so that having no name to report stays distinct from a track
    // whose name is empty.
    struct SelectionDidNotLand {
        std::string track;
        std::optional<std::string> actuallySelected;
    };
    struct FocusStolen {
        std::optional<std::string> by;
    };
    // The duration is in seconds, so callers that measure milliseconds must divide first: 2500 ms
    // is passed as 2.5.
    struct TimedOut {
        std::string operation;
        double afterSeconds = 0;
    };
    struct VersionUnsupported {
        std::string feature;
    };
    struct LogicUnresponsive {
        int axCode = 0;
    };
    struct LogicNotEnglish {
        std::string languageCode;
    };
    // These cases carry no data, but each still needs its own type, because the variant is queried
    // by type and a repeated alternative would make `as` and `is` fail to compile.
    struct LogicNotRunning {};
    struct AccessibilityDenied {};
    struct TracksUnreadable {};

    using Case =
        std::variant<ElementNotFound, TrackNotFound, DuplicateTrackName, PluginNotFound, ParameterNotFound,
                     AmbiguousMatch, WriteDidNotConverge, MenuItemNotFound, SelectionDidNotLand, FocusStolen,
                     TimedOut, VersionUnsupported, LogicUnresponsive, LogicNotEnglish, LogicNotRunning,
                     AccessibilityDenied, TracksUnreadable>;

    // Not explicit, so a `Case` converts to an error by itself. A bare case struct does not
    // convert in a plain `return`, since that would take two user-defined conversions; the
    // factories spell out both steps.
    LogicAXError(Case c) : case_(std::move(c)) {}

    static LogicAXError elementNotFound(std::string what, std::string context) {
        return LogicAXError(Case(ElementNotFound{std::move(what), std::move(context)}));
    }
    static LogicAXError trackNotFound(std::string name, std::vector<std::string> available) {
        return LogicAXError(Case(TrackNotFound{std::move(name), std::move(available)}));
    }
    static LogicAXError duplicateTrackName(std::string name, std::vector<int> numbers) {
        return LogicAXError(Case(DuplicateTrackName{std::move(name), std::move(numbers)}));
    }
    static LogicAXError pluginNotFound(std::string query, std::string track, std::vector<std::string> chain) {
        return LogicAXError(Case(PluginNotFound{std::move(query), std::move(track), std::move(chain)}));
    }
    static LogicAXError parameterNotFound(std::string name, std::string plugin,
                                          std::vector<std::string> available) {
        return LogicAXError(
            Case(ParameterNotFound{std::move(name), std::move(plugin), std::move(available)}));
    }
    static LogicAXError ambiguousMatch(std::string query, std::vector<std::string> candidates) {
        return LogicAXError(Case(AmbiguousMatch{std::move(query), std::move(candidates)}));
    }
    static LogicAXError writeDidNotConverge(std::string parameter, std::string target,
                                            std::optional<std::string> closest) {
        return LogicAXError(
            Case(WriteDidNotConverge{std::move(parameter), std::move(target), std::move(closest)}));
    }
    static LogicAXError menuItemNotFound(std::string item, std::vector<std::string> menuPath,
                                         std::vector<std::string> available) {
        return LogicAXError(
            Case(MenuItemNotFound{std::move(item), std::move(menuPath), std::move(available)}));
    }
    static LogicAXError selectionDidNotLand(std::string track, std::optional<std::string> actuallySelected) {
        return LogicAXError(Case(SelectionDidNotLand{std::move(track), std::move(actuallySelected)}));
    }
    static LogicAXError focusStolen(std::optional<std::string> by) {
        return LogicAXError(Case(FocusStolen{std::move(by)}));
    }
    static LogicAXError timedOut(std::string operation, double afterSeconds) {
        return LogicAXError(Case(TimedOut{std::move(operation), afterSeconds}));
    }
    static LogicAXError versionUnsupported(std::string feature) {
        return LogicAXError(Case(VersionUnsupported{std::move(feature)}));
    }
    static LogicAXError logicUnresponsive(int axCode) {
        return LogicAXError(Case(LogicUnresponsive{axCode}));
    }
    static LogicAXError logicNotEnglish(std::string languageCode) {
        return LogicAXError(Case(LogicNotEnglish{std::move(languageCode)}));
    }
    static LogicAXError logicNotRunning() { return LogicAXError(Case(LogicNotRunning{})); }
    static LogicAXError accessibilityDenied() { return LogicAXError(Case(AccessibilityDenied{})); }
    static LogicAXError tracksUnreadable() { return LogicAXError(Case(TracksUnreadable{})); }

    // The reference points into this object and is valid only while the error lives. It suits
    // `std::visit`, where a visitor without a generic fallback stops compiling once a new case is
    // added, which shows each place that needs an update.
    const Case& value() const { return case_; }
    // Null when another case is held, so the result must be tested before use. The pointer refers
    // to storage inside this error: calling it on a temporary leaves it dangling after the
    // statement, and assigning to the error can invalidate it.
    template <class T>
    const T* as() const {
        return std::get_if<T>(&case_);
    }
    // `T` must be one of the alternatives of `Case`; another type is a compile error, not a false
    // result.
    template <class T>
    bool is() const {
        return std::holds_alternative<T>(case_);
    }

    std::string message() const;
    std::string kind() const;
    std::optional<std::string> recoveryHint() const;
    // "status", "error_kind", "message", "recovery" (when there is a hint) and the case's own field.
    json::Json toolOutputFields() const;

    // A list of names for messages: "(none)" when empty; the first 30 joined by ", ", then
    // ", and N more" when longer.
    static std::string list(const std::vector<std::string>& names);

  private:
    // There is no default constructor, so an error cannot be created without naming its case.
    Case case_;
};

}  // namespace velmora
