#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QString>
#include <QVariant>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "chat/ToolCallGroup.hpp"
#include "chat/TranscriptItem.hpp"
#include "conversation/ConversationEntry.hpp"
#include "conversation/ToolCallInfo.hpp"
#include "platform/Clock.hpp"

namespace velmora {

// List model behind the transcript view: the thread's entries, with each agent round's tool calls
// collapsed into one card group, followed by the live calls of the running turn and a thinking row
// while busy. Rebuilds compute the full list but emit only per-row changes, so existing delegates
// and their user-set state are preserved. Also owns which tool cards are expanded. GUI thread.
class TranscriptModel : public QAbstractListModel {
    Q_OBJECT
    // Bumped whenever the active call or a user's expand choice changes; views re-ask
    // `isToolCallExpanded` when it moves.
    Q_PROPERTY(int expansionRevision READ expansionRevision NOTIFY expansionChanged)

  public:
    enum Role {
        KindRole = Qt::UserRole + 1,  // "message", "toolCallGroup" or "thinking"
        ItemIdRole,                   // the row's identity
        MessageRoleRole,              // a message's role: "user", "assistant", "update"
        ContentRole,                  // a message's text
        TimestampRole,
        CaptureNoteRole,     // a user message's capture note, empty for none or an empty one
        HasCaptureNoteRole,  // whether the message carries a capture note at all (an empty one too)
        OptionsRole,         // a reply's quick answers: maps of "label", "detail", "url"
        HasPlanRole,
        RoundIndexRole,  // a group's agent round
        ToolCallsRole,   // a group's calls: maps of "id", "toolName", "displayName",
                         // "arguments", "status", "summary", "succeeded", "resultJSON"
                         // (absent: none)
    };

    explicit TranscriptModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const std::vector<TranscriptItem>& transcriptItems() const { return items_; }
    const std::vector<ConversationEntry>& entries() const { return entries_; }
    const std::vector<ToolCallGroup>& currentTurnToolGroups() const { return currentTurnToolGroups_; }
    const std::map<std::string, Clock::TimePoint>& toolCallStartTimes() const { return toolCallStartTimes_; }
    const std::optional<std::string>& activeCallID() const { return activeCallID_; }
    int expansionRevision() const { return expansionRevision_; }

    // Replaces the thread's entries and drops the live calls, then rebuilds: what applying a
    // reloaded conversation state does to the transcript.
    void applyEntries(std::vector<ConversationEntry> entries);
    // Appends an entry (the user's message at send) without rebuilding.
    void appendEntry(ConversationEntry entry);
    // Empties the live calls and their start times (the start of a turn); no rebuild.
    void clearTurnToolGroups();
    void setActiveCallID(std::optional<std::string> id);
    // Forgets the user's expand choices and the active call (switching threads).
    void resetExpansion();

    // Rebuilds the rows from the entries and the live calls.
    void rebuildTranscriptFromEntries();
    // Records a call that has started (at `startedAt`) in the live groups and rebuilds.
    void appendToolCall(const ToolCallInfo& call, Clock::TimePoint startedAt);
    // Replaces the live row of a finished call and rebuilds; an unknown call changes nothing.
    void updateToolCall(const ToolCallInfo& call);
    // Appends a thinking row with the given id.
    void appendThinking(std::string id);
    // Removes every thinking row.
    void removeThinkingIndicator();

    // The tool-call card's click: stores the user's choice, the opposite of what the card shows.
    Q_INVOKABLE void toggleToolCallExpanded(const QString& callID, bool currentlyExpanded);
    // The user's choice when there is one, else whether it is the active call.
    Q_INVOKABLE bool isToolCallExpanded(const QString& callID) const;
    // Whole seconds since the call started, by the clock given to `setClock`; 0 without a start.
    Q_INVOKABLE int toolCallElapsedSeconds(const QString& callID) const;
    void setClock(const Clock* clock) { clock_ = clock; }
    bool isToolCallExpanded(const std::string& callID) const;

    // The rows the entries and live groups give, without touching the model.
    static std::vector<TranscriptItem> buildItems(const std::vector<ConversationEntry>& entries,
                                                  const std::vector<ToolCallGroup>& liveGroups);

  signals:
    void expansionChanged();

  private:
    void setItems(std::vector<TranscriptItem> items);
    void bumpExpansion();

    std::vector<ConversationEntry> entries_;
    std::vector<TranscriptItem> items_;
    std::vector<ToolCallGroup> currentTurnToolGroups_;
    std::map<std::string, Clock::TimePoint> toolCallStartTimes_;
    std::optional<std::string> activeCallID_;
    std::map<std::string, bool> userExpandOverrides_;
    int expansionRevision_ = 0;
    const Clock* clock_ = nullptr;
};

}  // namespace velmora
