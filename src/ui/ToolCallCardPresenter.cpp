/*
 * Derives what a tool-call card displays from the fields of one call. The static functions hold
 * the rules on plain strings and optionals; the overloads taking a call map read the fields, apply
 * those rules and turn an absent answer into an empty string for the view. No state is kept
 * between calls, so each answer depends on its arguments alone. The raw result is only tested for
 * being there, never parsed.
 */
#include "ui/ToolCallCardPresenter.hpp"

#include <array>
#include <string_view>
#include <vector>

#include "conversation/ChatStrings.hpp"
#include "conversation/ToolCallInfo.hpp"
#include "platform/Log.hpp"

namespace velmora {
namespace {

constexpr const char* kNotThrough = "That step didn't go through.";

// Missing, invalid and null entries all count as absent, but an empty string is still a value.
// Callers rely on the difference: an absent summary ends `displaySummary` early, an empty one does
// not.
std::optional<std::string> text(const QVariantMap& call, const char* key) {
    auto it = call.find(QString::fromLatin1(key));
    if (it == call.end() || !it->isValid() || it->isNull()) return std::nullopt;
    return it->toString().toStdString();
}

// Keeps "not reported" apart from `false`: a call without the key must not be shown as failed.
std::optional<bool> flag(const QVariantMap& call, const char* key) {
    auto it = call.find(QString::fromLatin1(key));
    if (it == call.end() || !it->isValid() || it->isNull()) return std::nullopt;
    return it->toBool();
}

// An analysis summary without the bracketed detail that follows " · [" on each line.
std::string trimAnalysisSummary(const std::string& summary) {
    static const std::string marker = " \u00B7 [";
    std::vector<std::string> lines;
    std::size_t start = 0;
    // The bound includes the end, so the piece after a final line break is visited too; it is
    // empty and dropped. `start` then becomes size + 1, which ends the loop.
    while (start <= summary.size()) {
        std::size_t end = summary.find('\n', start);
        if (end == std::string::npos) end = summary.size();
        std::string line = summary.substr(start, end - start);
        if (!line.empty()) {
            // Blank lines are dropped, and a line is cut at its first marker: "Kick · [a]", a
            // blank line and "Bass" come out as "Kick" and "Bass" on two lines.
            if (auto cut = line.find(marker); cut != std::string::npos) line.erase(cut);
            lines.push_back(std::move(line));
        }
        start = end + 1;
    }
    std::string joined;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) joined += '\n';
        joined += lines[i];
    }
    // If cutting leaves nothing, as with a summary made only of bracketed detail, the whole
    // summary is returned rather than an empty one.
    return joined.empty() ? summary : joined;
}

}  // namespace

// Each name here also has a branch in `ToolResultVisual::describe`; a tool added without one would
// open to an empty description.
bool ToolCallCardPresenter::isVisualResultTool(const std::string& toolName) {
    static const std::array<std::string_view, 5> tools{"get_audio_analysis", "get_track_details",
                                                       "get_plugin_parameters", "list_tracks", "show_visual"};
    for (auto tool : tools)
        if (tool == toolName) return true;
    return false;
}

std::optional<std::string> ToolCallCardPresenter::displaySummary(const std::string& toolName,
                                                                 const std::optional<std::string>& summary,
                                                                 std::optional<bool> succeeded) {
    if (!summary) return std::nullopt;
    // The order of these tests is the rule. A call without a summary shows nothing even if it
    // failed, and `read_skill` stays silent whatever its outcome. Only then does a reported
    // failure replace the summary with the fixed sentence. An unknown outcome is treated like a
    // success.
    if (toolName == "read_skill") return std::nullopt;
    if (succeeded.has_value() && !*succeeded) return std::string(kNotThrough);
    if (toolName == "analyze_audio") return trimAnalysisSummary(*summary);
    return summary;
}

// Two independent reasons let a card open: a completed call with a result to draw, or summary text
// to show. The second holds for any status, so a failed call can still open on its failure
// sentence.
bool ToolCallCardPresenter::canCollapse(const std::string& toolName, const std::string& status,
                                        const std::optional<std::string>& resultJSON,
                                        const std::optional<std::string>& displaySummary) {
    if (status == "completed" && resultJSON && !resultJSON->empty() && isVisualResultTool(toolName))
        return true;
    return displaySummary && !displaySummary->empty();
}

std::optional<std::string> ToolCallCardPresenter::runningLine(long long elapsedSeconds,
                                                              const std::optional<std::string>& note) {
    // The count appears from the fifth second on. With the note "Listening", 4 seconds give
    // "Listening" and 7 give "Listening 7s"; without a note they give nothing and "7s".
    if (elapsedSeconds < 5) return note;
    std::string seconds = std::to_string(elapsedSeconds) + "s";
    if (note) return *note + " " + seconds;
    return seconds;
}

QString ToolCallCardPresenter::displaySummary(const QVariantMap& call) const {
    return answerContained("ToolCallCard", "reading a card's summary failed", QString(), [&]() -> QString {
        auto shown = displaySummary(text(call, "toolName").value_or(""), text(call, "summary"),
                                    flag(call, "succeeded"));
        return QString::fromStdString(shown.value_or(""));
    });
}

bool ToolCallCardPresenter::canCollapse(const QVariantMap& call) const {
    return answerContained("ToolCallCard", "reading a card failed", false, [&]() -> bool {
        const std::string tool = text(call, "toolName").value_or("");
        // The summary is passed as displayed, not as stored: a `read_skill` call with summary text
        // therefore has nothing to open.
        return canCollapse(tool, text(call, "status").value_or(""), text(call, "resultJSON"),
                           displaySummary(tool, text(call, "summary"), flag(call, "succeeded")));
    });
}

bool ToolCallCardPresenter::showsResultVisual(const QVariantMap& call) const {
    return answerContained("ToolCallCard", "reading a card failed", false, [&]() -> bool {
        auto result = text(call, "resultJSON");
        // This is the same condition as the first test of `canCollapse`. Keep the two in step, so
        // that a card with a visual can also be opened.
        return text(call, "status").value_or("") == "completed" && result && !result->empty() &&
               isVisualResultTool(text(call, "toolName").value_or(""));
    });
}

QString ToolCallCardPresenter::runningLine(const QVariantMap& call, int elapsedSeconds,
                                           const QString& language) const {
    return answerContained(
        "ToolCallCard", "reading a card's running line failed", QString(), [&]() -> QString {
            ChatStrings strings;
            // An unrecognised language value falls back to English instead of losing the line.
            strings.language = chatLanguageFromRaw(language.toStdString()).value_or(ChatLanguage::en);
            auto line = runningLine(elapsedSeconds, strings.runningNote(text(call, "toolName").value_or("")));
            return QString::fromStdString(line.value_or(""));
        });
}

QString ToolCallCardPresenter::icon(const QString& toolName) const {
    return answerContained("ToolCallCard", "reading a card's icon failed", QString(), [&]() -> QString {
        return QString::fromStdString(ToolCallInfo::icon(toolName.toStdString()));
    });
}

QString ToolCallCardPresenter::argumentPreview(const QVariantMap& call) const {
    return answerContained("ToolCallCard", "reading a card's arguments failed", QString(), [&]() -> QString {
        // A temporary record lends its preview rule; only the tool name and arguments are filled
        // in, the other fields keep their defaults.
        ToolCallInfo info;
        info.toolName = text(call, "toolName").value_or("");
        info.arguments = text(call, "arguments").value_or("");
        return QString::fromStdString(info.argumentPreview().value_or(""));
    });
}

}  // namespace velmora
