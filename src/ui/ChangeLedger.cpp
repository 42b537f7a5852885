/*
 * Filters a chat's entries down to the project changes its tool calls made and shapes them for
 * QML. groups() does the filtering and the bucketing; groupsFor() turns its result into maps and
 * countLineFor() into a sentence. Each works it out afresh, so list and count agree as long as the
 * entries stay the same between the two calls. The class signals no change, so QML has to call
 * again when the entries do. Times are cut to hours and minutes by rewriting the locale's own
 * format.
 */
#include "ui/ChangeLedger.hpp"

#include <QDateTime>
#include <QVariantMap>
#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <string_view>

#include "base/Time.hpp"
#include "conversation/ToolCallInfo.hpp"
#include "platform/Log.hpp"
#include "ui/TranscriptModel.hpp"

namespace velmora {
namespace {

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// The cast gives null for a null object or one of another class, and the callers then answer with
// an empty result. The pointer leads into the model's own entries, so it is used within the call
// and not kept.
const std::vector<ConversationEntry>* entriesOf(QObject* transcript) {
    const auto* model = qobject_cast<TranscriptModel*>(transcript);
    return model ? &model->entries() : nullptr;
}

// A time format without its seconds (and their fractions): each run of "s" or "z" outside quotes
// goes, with the separators that led up to it from the field before.
QString withoutSeconds(const QString& format) {
    QString out;
    bool quoted = false;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format[i];
        if (c == u'\'') quoted = !quoted;
        // Quoted text is literal and copied with its quotes, so an "s" inside it stays. "h:mm:ss
        // AP" becomes "h:mm AP": the second colon, already copied, is chopped when the first "s"
        // is met.
        if (quoted || c == u'\'' || (c != u's' && c != u'z')) {
            out += c;
            continue;
        }
        while (!out.isEmpty() && !out.back().isLetter() && out.back() != u'\'') out.chop(1);
        while (i + 1 < format.size() && format[i + 1] == c) ++i;
    }
    return out;
}

// The format with its AM/PM marker, written in whichever case, asking for the locale's own text
// ("pm", "p.m.") rather than an upper- or lower-cased one.
QString withLocaleAmPm(const QString& format) {
    QString out;
    bool quoted = false;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format[i];
        if (c == u'\'') quoted = !quoted;
        if (quoted || (c != u'A' && c != u'a')) {
            out += c;
            continue;
        }
        // The P belongs to the marker and is skipped with it: "AP", "ap" and a lone "a" each
        // become one "aP".
        if (i + 1 < format.size() && (format[i + 1] == u'P' || format[i + 1] == u'p')) ++i;
        out += QStringLiteral("aP");
    }
    return out;
}

}  // namespace

bool ChangeLedger::isMutationTool(const std::string& toolName) {
    // Names must match exactly; a tool absent here appears neither in the list nor in the count.
    // The array size has to equal the number of names, as a spare empty view would match an empty
    // tool name.
    static const std::array<std::string_view, 15> tools{
        "set_track_volume",     "set_track_pan",        "set_track_mute",        "set_track_solo",
        "set_send_level",       "set_plugin_parameter", "set_plugin_parameters", "set_plugin_bypass",
        "set_plugin_sidechain", "add_plugin",           "remove_plugin",         "reorder_plugin",
        "rename_track",         "ensure_bus_track",     "set_track_output"};
    return std::find(tools.begin(), tools.end(), toolName) != tools.end();
}

std::vector<ChangeLedger::ChangeGroup> ChangeLedger::groups(const std::vector<ConversationEntry>& entries) {
    std::map<std::int64_t, std::vector<Change>> byKey;
    // The map sorts by key, so the order in which keys first turn up is kept apart and decides the
    // order of the groups.
    std::vector<std::int64_t> order;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        if (e.role != ConversationRole::toolCall) continue;
        // An unset result counts as a failure, but a call that did not succeed is still listed
        // when it changed some of its targets.
        if (!e.succeeded.value_or(false) && !e.changedSomeTargets()) continue;
        if (!e.toolName || !isMutationTool(*e.toolName) || !e.summary || e.summary->empty()) continue;
        // Calls that name no user entry share the key -1.
        const std::int64_t key = e.userEntryIndex.value_or(-1);
        if (!byKey.contains(key)) order.push_back(key);
        byKey[key].push_back(
            {e.toolCallID.value_or(std::to_string(i)), *e.toolName, *e.summary, e.timestamp});
    }
    std::vector<ChangeGroup> out;
    for (auto key : order) {
        // Each key is in the order list once, so its changes can be moved out.
        ChangeGroup group{key, std::nullopt, std::move(byKey[key])};
        // The key is an index read from an entry, so it is checked before use. When it is out of
        // range or points at something other than a user entry, the group keeps its id but has no
        // message.
        if (key >= 0 && static_cast<std::size_t>(key) < entries.size() &&
            entries[static_cast<std::size_t>(key)].role == ConversationRole::user)
            group.userMessage = entries[static_cast<std::size_t>(key)].content;
        out.push_back(std::move(group));
    }
    return out;
}

std::size_t ChangeLedger::totalCount(const std::vector<ChangeGroup>& groups) {
    std::size_t total = 0;
    for (const auto& g : groups) total += g.changes.size();
    return total;
}

std::string ChangeLedger::countLine(std::size_t total) {
    if (total == 0) return {};
    return std::to_string(total) + " change" + (total == 1 ? "" : "s") + " Velmora made to your project";
}

QString ChangeLedger::timeLabel(const std::string& timestamp, const QLocale& locale) {
    // Only a stamp in the stored form is ours to show.
    auto parsed = Timestamp::parse(timestamp);
    if (!parsed) return {};
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(parsed->time_since_epoch()).count();
    const auto local = QDateTime::fromMSecsSinceEpoch(ms).toLocalTime();
    // Hours and minutes, in every locale: the short format of some (the C locale's among them)
    // carries the seconds too.
    return locale.toString(local.time(),
                           withLocaleAmPm(withoutSeconds(locale.timeFormat(QLocale::ShortFormat))));
}

QVariantList ChangeLedger::groupsFor(QObject* transcript) const {
    return answerContained(
        "ChangeLedger", "listing the changes failed", QVariantList{}, [&]() -> QVariantList {
            QVariantList out;
            const auto* entries = entriesOf(transcript);
            if (!entries) return out;
            for (const auto& group : groups(*entries)) {
                QVariantList changes;
                for (const auto& c : group.changes)
                    changes.push_back(QVariantMap{{"id", q(c.id)},
                                                  {"icon", q(ToolCallInfo::icon(c.toolName))},
                                                  {"summary", q(c.summary)},
                                                  {"time", timeLabel(c.timestamp)}});
                // The missing message decides the fallback heading, so a group with an id of 0 or
                // more can carry it too.
                const QString heading = group.userMessage ? QStringLiteral("\u201C") + q(*group.userMessage) +
                                                                QStringLiteral("\u201D")
                                                          : QStringLiteral("Earlier in this chat");
                out.push_back(QVariantMap{
                    {"id", static_cast<qlonglong>(group.id)}, {"heading", heading}, {"changes", changes}});
            }
            return out;
        });
}

QString ChangeLedger::countLineFor(QObject* transcript) const {
    return answerContained("ChangeLedger", "counting the changes failed", QString(), [&]() -> QString {
        const auto* entries = entriesOf(transcript);
        return entries ? q(countLine(totalCount(groups(*entries)))) : QString();
    });
}

}  // namespace velmora
