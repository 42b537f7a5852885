/*
 * Turns the conversation log and the tool groups of the running turn into rows for a QML list.
 * buildItems() composes a fresh row list from these two sources, and setItems() changes the shown
 * rows to match it, keeping the rows whose identity stays. appendEntry() and clearTurnToolGroups()
 * touch only the sources, so the rows follow at the next rebuild. Thinking rows go straight into
 * the shown rows and belong to neither source, so a rebuild takes them out. Which cards are
 * expanded and when calls started is kept beside the rows, by call id.
 */
#include "ui/TranscriptModel.hpp"

#include <QVariantList>
#include <QVariantMap>
#include <algorithm>
#include <chrono>
#include <variant>

#include "base/RandomId.hpp"
#include "platform/Log.hpp"

namespace velmora {
namespace {

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

const char* statusText(ToolCallStatus status) {
    switch (status) {
        case ToolCallStatus::running:
            return "running";
        case ToolCallStatus::completed:
            return "completed";
        case ToolCallStatus::failed:
            return "failed";
    }
    // Reached only by a value that none of the cases handles; such a call is shown as running.
    return "running";
}

// A field left out of this comparison could change without setItems() storing the new row or
// emitting dataChanged.
bool sameCall(const ToolCallInfo& a, const ToolCallInfo& b) {
    return a.id == b.id && a.toolName == b.toolName && a.displayName == b.displayName &&
           a.arguments == b.arguments && a.roundIndex == b.roundIndex && a.status == b.status &&
           a.summary == b.summary && a.succeeded == b.succeeded && a.resultJSON == b.resultJSON &&
           a.artifacts == b.artifacts;
}

// Whether two rows have the same identity (TranscriptItem::id), without composing the texts.
bool sameId(const TranscriptItem& a, const TranscriptItem& b) {
    const auto* ea = std::get_if<ConversationEntry>(&a.value);
    const auto* eb = std::get_if<ConversationEntry>(&b.value);
    // Entries match on role and timestamp alone, so one whose content changed under the same
    // timestamp keeps its row and is updated in place. An entry does not match a row of another
    // kind.
    if (ea || eb) return ea && eb && ea->role == eb->role && ea->timestamp == eb->timestamp;
    return a.id() == b.id();
}

// Whether a row that keeps its identity across a rebuild still shows the same thing.
bool sameContent(const TranscriptItem& a, const TranscriptItem& b) {
    if (a.value.index() != b.value.index()) return false;
    if (const auto* ea = std::get_if<ConversationEntry>(&a.value)) {
        const auto& eb = std::get<ConversationEntry>(b.value);
        return ea->role == eb.role && ea->content == eb.content && ea->captureNote == eb.captureNote &&
               ea->options == eb.options && ea->plan == eb.plan;
    }
    if (const auto* ga = std::get_if<ToolCallGroup>(&a.value)) {
        const auto& gb = std::get<ToolCallGroup>(b.value);
        // The form of std::equal with both ends also answers false when the lengths differ, so a
        // call added to a group counts as a change.
        return ga->roundIndex == gb.roundIndex &&
               std::equal(ga->toolCalls.begin(), ga->toolCalls.end(), gb.toolCalls.begin(),
                          gb.toolCalls.end(), sameCall);
    }
    // What is left gives data() only its kind and id, so there is nothing more to compare.
    return true;
}

QVariantMap callMap(const ToolCallInfo& call) {
    QVariantMap m;
    m["id"] = q(call.id);
    m["toolName"] = q(call.toolName);
    m["displayName"] = q(call.displayName);
    m["arguments"] = q(call.arguments);
    m["status"] = QString(statusText(call.status));
    // An unset optional leaves its key out of the map, so QML can tell "no outcome yet"
    // (undefined) from false or an empty text.
    if (call.summary) m["summary"] = q(*call.summary);
    if (call.succeeded) m["succeeded"] = *call.succeeded;
    if (call.resultJSON) m["resultJSON"] = q(*call.resultJSON);
    return m;
}

}  // namespace

TranscriptModel::TranscriptModel(QObject* parent) : QAbstractListModel(parent) {}

int TranscriptModel::rowCount(const QModelIndex& parent) const {
    // Qt asks a flat list to report no children under a valid index.
    return parent.isValid() ? 0 : static_cast<int>(items_.size());
}

QVariant TranscriptModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || static_cast<std::size_t>(index.row()) >= items_.size())
        return {};
    const TranscriptItem& item = items_[static_cast<std::size_t>(index.row())];
    if (role == ItemIdRole) return q(item.id());
    if (const auto* entry = std::get_if<ConversationEntry>(&item.value)) {
        switch (role) {
            case KindRole:
                return QString("message");
            case MessageRoleRole:
                return QString(rawValue(entry->role));
            case ContentRole:
                return q(entry->content);
            case TimestampRole:
                return q(entry->timestamp);
            case CaptureNoteRole:
                // An absent note and an empty one both read as "" here; HasCaptureNoteRole tells
                // them apart.
                return q(entry->captureNote.value_or(""));
            case HasCaptureNoteRole:
                return entry->captureNote.has_value();
            case HasPlanRole:
                return entry->plan.has_value();
            case OptionsRole: {
                QVariantList list;
                for (const auto& option : entry->options.value_or(std::vector<ResponseOption>{})) {
                    QVariantMap m;
                    m["label"] = q(option.label);
                    m["detail"] = q(option.detail);
                    if (option.url) m["url"] = q(*option.url);
                    list.push_back(m);
                }
                return list;
            }
            // Roles that belong to another kind of row give an invalid value, which QML sees as
            // undefined.
            default:
                return {};
        }
    }
    if (const auto* group = std::get_if<ToolCallGroup>(&item.value)) {
        switch (role) {
            case KindRole:
                return QString("toolCallGroup");
            case RoundIndexRole:
                return static_cast<qlonglong>(group->roundIndex);
            case ToolCallsRole: {
                QVariantList list;
                for (const auto& call : group->toolCalls) list.push_back(callMap(call));
                return list;
            }
            default:
                return {};
        }
    }
    if (role == KindRole) return QString("thinking");
    return {};
}

QHash<int, QByteArray> TranscriptModel::roleNames() const {
    return {{KindRole, "kind"},
            {ItemIdRole, "itemId"},
            {MessageRoleRole, "messageRole"},
            {ContentRole, "content"},
            {TimestampRole, "timestamp"},
            {CaptureNoteRole, "captureNote"},
            {HasCaptureNoteRole, "hasCaptureNote"},
            {OptionsRole, "options"},
            {HasPlanRole, "hasPlan"},
            {RoundIndexRole, "roundIndex"},
            {ToolCallsRole, "toolCalls"}};
}

// Logged calls are gathered by round and written out just before the next user, assistant or
// update row, or at the end. For example user, call (round 0), call (round 1), call (round 0),
// assistant becomes four rows: user, group 0 with two calls, group 1, assistant. Live groups come
// after everything logged.
std::vector<TranscriptItem> TranscriptModel::buildItems(const std::vector<ConversationEntry>& entries,
                                                        const std::vector<ToolCallGroup>& liveGroups) {
    std::vector<TranscriptItem> result;
    result.reserve(entries.size() + liveGroups.size());
    std::map<std::int64_t, ToolCallGroup> pending;  // ordered by round index
    // The clearing matters as much as the pushing: round numbers can come again after the next
    // message, and their calls must start new groups rather than join moved-out ones.
    auto flush = [&] {
        for (auto& [round, group] : pending) result.push_back({std::move(group)});
        pending.clear();
    };
    for (const auto& entry : entries) {
        switch (entry.role) {
            case ConversationRole::user:
            case ConversationRole::assistant:
            case ConversationRole::update:
                flush();
                result.push_back({entry});
                break;
            case ConversationRole::tool:
            // These make no row and do not flush either, so calls on both sides of them still
            // share a group.
            case ConversationRole::system:
                break;
            case ConversationRole::toolCall: {
                if (!entry.toolCallID || !entry.toolName) break;
                ToolCallInfo call;
                call.id = *entry.toolCallID;
                call.toolName = *entry.toolName;
                call.displayName = ToolCallInfo::displayNameFor(*entry.toolName);
                call.arguments = entry.arguments.value_or("");
                call.roundIndex = entry.roundIndex.value_or(0);
                // Only an explicit false is a failure; a logged call with no outcome counts as
                // completed, not as running.
                call.status = entry.succeeded == false ? ToolCallStatus::failed : ToolCallStatus::completed;
                call.summary = entry.summary;
                call.succeeded = entry.succeeded;
                call.resultJSON = entry.resultJSON;
                call.artifacts = entry.artifacts;
                auto found = pending.find(call.roundIndex);
                if (found != pending.end()) {
                    found->second.toolCalls.push_back(std::move(call));
                } else {
                    ToolCallGroup group;
                    // Composed from the log rather than drawn at random, so that rebuilding the
                    // same log gives the same id. User entry 4 and round 1 give "user-4-round-1";
                    // a missing entry index is written as -1.
                    group.id = "user-" + std::to_string(entry.userEntryIndex.value_or(-1)) + "-round-" +
                               std::to_string(call.roundIndex);
                    group.roundIndex = call.roundIndex;
                    group.toolCalls.push_back(std::move(call));
                    pending.emplace(group.roundIndex, std::move(group));
                }
                break;
            }
        }
    }
    flush();
    // Copied, not moved: the groups stay in use for later calls and updates of the turn.
    for (const auto& group : liveGroups) result.push_back({group});
    return result;
}

void TranscriptModel::setItems(std::vector<TranscriptItem> next) {
    // Rows that keep their identity at the front and at the back stay (updated in place when their
    // content moved on); only the middle is replaced.
    const std::size_t oldSize = items_.size();
    const std::size_t newSize = next.size();
    std::size_t prefix = 0;
    while (prefix < oldSize && prefix < newSize && sameId(items_[prefix], next[prefix])) ++prefix;
    std::size_t suffix = 0;
    // Counting only what the prefix left over keeps one row from being matched twice. Going from
    // [A] to [A, A], the prefix takes 1, the suffix may take 0, and one row is inserted.
    while (suffix < oldSize - prefix && suffix < newSize - prefix &&
           sameId(items_[oldSize - 1 - suffix], next[newSize - 1 - suffix]))
        ++suffix;

    // Collected before any row moves, while the old positions still hold, but recorded as row
    // numbers of the new list. With 5 old and 6 new rows, the last pair compares old row 4 with
    // new row 5 and records 5.
    std::vector<int> changed;
    for (std::size_t i = 0; i < prefix; ++i)
        if (!sameContent(items_[i], next[i])) changed.push_back(static_cast<int>(i));
    for (std::size_t k = 0; k < suffix; ++k)
        if (!sameContent(items_[oldSize - 1 - k], next[newSize - 1 - k]))
            changed.push_back(static_cast<int>(newSize - 1 - k));

    // From [A, B, C, D] to [A, X, D] the prefix is 1 and the suffix 1, so rows 1 to 2 are removed
    // and one row is inserted at 1.
    const std::size_t oldMiddle = oldSize - prefix - suffix;
    const std::size_t newMiddle = newSize - prefix - suffix;
    // Qt takes the last row as inclusive, so an empty middle would give a last row before the
    // first and has to be skipped.
    if (oldMiddle > 0) {
        beginRemoveRows({}, static_cast<int>(prefix), static_cast<int>(prefix + oldMiddle - 1));
        items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(prefix),
                     items_.begin() + static_cast<std::ptrdiff_t>(prefix + oldMiddle));
        endRemoveRows();
    }
    if (newMiddle > 0) {
        beginInsertRows({}, static_cast<int>(prefix), static_cast<int>(prefix + newMiddle - 1));
        // Only the middle of the new list is moved from; its front and back must stay intact for
        // the loop below.
        items_.insert(
            items_.begin() + static_cast<std::ptrdiff_t>(prefix),
            std::make_move_iterator(next.begin() + static_cast<std::ptrdiff_t>(prefix)),
            std::make_move_iterator(next.begin() + static_cast<std::ptrdiff_t>(prefix + newMiddle)));
        endInsertRows();
    }
    // The list has its new size by now, so the recorded numbers fit both vectors. Naming no roles
    // in dataChanged tells views to read them all again.
    for (int row : changed) {
        items_[static_cast<std::size_t>(row)] = std::move(next[static_cast<std::size_t>(row)]);
        emit dataChanged(index(row), index(row));
    }
}

void TranscriptModel::applyEntries(std::vector<ConversationEntry> entries) {
    entries_ = std::move(entries);
    // Left in place, the live groups would follow the new entries and show a second time any call
    // those entries already hold.
    currentTurnToolGroups_.clear();
    rebuildTranscriptFromEntries();
}

void TranscriptModel::appendEntry(ConversationEntry entry) {
    entries_.push_back(std::move(entry));
}

void TranscriptModel::clearTurnToolGroups() {
    currentTurnToolGroups_.clear();
    // From here toolCallElapsedSeconds() answers 0 for the calls of the turn.
    toolCallStartTimes_.clear();
}

void TranscriptModel::setActiveCallID(std::optional<std::string> id) {
    if (activeCallID_ == id) return;
    activeCallID_ = std::move(id);
    bumpExpansion();
}

void TranscriptModel::resetExpansion() {
    // With nothing to reset no signal goes out, so the cards are not asked to read their state
    // again.
    if (userExpandOverrides_.empty() && !activeCallID_) return;
    userExpandOverrides_.clear();
    activeCallID_.reset();
    bumpExpansion();
}

void TranscriptModel::rebuildTranscriptFromEntries() {
    setItems(buildItems(entries_, currentTurnToolGroups_));
}

void TranscriptModel::appendToolCall(const ToolCallInfo& call, Clock::TimePoint startedAt) {
    // A call appended again under the same id starts its time over.
    toolCallStartTimes_[call.id] = startedAt;
    // Only the last group is looked at, so rounds 0, 1, 0 make three live groups, while
    // buildItems() would merge the two of round 0.
    if (!currentTurnToolGroups_.empty() && currentTurnToolGroups_.back().roundIndex == call.roundIndex) {
        currentTurnToolGroups_.back().toolCalls.push_back(call);
    } else {
        ToolCallGroup group;
        // Drawn once and kept with the group through later rebuilds; it differs from the id
        // buildItems() composes when the same calls come from the log.
        group.id = RandomId::uuid();
        group.roundIndex = call.roundIndex;
        group.toolCalls.push_back(call);
        currentTurnToolGroups_.push_back(std::move(group));
    }
    rebuildTranscriptFromEntries();
}

// Replaces the first live call with this id, in the group where it already is, even if its round
// differs. Calls that came from the log are not searched, and an unknown id changes nothing.
void TranscriptModel::updateToolCall(const ToolCallInfo& call) {
    for (auto& group : currentTurnToolGroups_)
        for (auto& existing : group.toolCalls)
            if (existing.id == call.id) {
                existing = call;
                rebuildTranscriptFromEntries();
                return;
            }
}

// Does not look for a thinking row already there; removeThinkingIndicator() takes out every one it
// finds.
void TranscriptModel::appendThinking(std::string id) {
    const int row = static_cast<int>(items_.size());
    beginInsertRows({}, row, row);
    items_.push_back({TranscriptItem::Thinking{std::move(id)}});
    endInsertRows();
}

void TranscriptModel::removeThinkingIndicator() {
    // Rows go from the back so that each removal's row numbers stay valid.
    for (std::size_t i = items_.size(); i-- > 0;) {
        // The loop tests the unsigned index before lowering it, so row 0 is still visited and the
        // count ends there.
        if (!std::holds_alternative<TranscriptItem::Thinking>(items_[i].value)) continue;
        beginRemoveRows({}, static_cast<int>(i), static_cast<int>(i));
        items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
        endRemoveRows();
    }
}

// The new choice is the opposite of what the card shows, as told by the caller. It stays until
// resetExpansion(): closing the card of the active call stores false, and the card remains closed
// while the call is still active.
void TranscriptModel::toggleToolCallExpanded(const QString& callID, bool currentlyExpanded) {
    runContained("Transcript", "expanding a card failed", [&] {
        userExpandOverrides_[callID.toStdString()] = !currentlyExpanded;
        bumpExpansion();
    });
}

int TranscriptModel::toolCallElapsedSeconds(const QString& callID) const {
    return answerContained("Transcript", "reading a call's time failed", 0, [&]() -> int {
        auto it = toolCallStartTimes_.find(callID.toStdString());
        // An unknown call and a model without a clock both read as 0 seconds.
        if (it == toolCallStartTimes_.end() || clock_ == nullptr) return 0;
        // Whole seconds, cut down: 2.9 s reads as 2. A start later than the clock's present time
        // is held at 0 below.
        auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(clock_->now() - it->second).count();
        return static_cast<int>(std::max<long long>(0, elapsed));
    });
}

bool TranscriptModel::isToolCallExpanded(const QString& callID) const {
    // The conversion to std::string selects the other overload, which holds the rule.
    return answerContained("Transcript", "reading a card's expansion failed", false,
                           [&]() -> bool { return isToolCallExpanded(callID.toStdString()); });
}

bool TranscriptModel::isToolCallExpanded(const std::string& callID) const {
    // The user's own choice wins in both directions; only a card never toggled follows the active
    // call.
    if (auto found = userExpandOverrides_.find(callID); found != userExpandOverrides_.end())
        return found->second;
    return activeCallID_ && *activeCallID_ == callID;
}

void TranscriptModel::bumpExpansion() {
    // Raised before the signal, so that a handler reading the revision sees the new number. The
    // signal names no card, so each has to ask for its own state again.
    ++expansionRevision_;
    emit expansionChanged();
}

}  // namespace velmora
