#pragma once

#include <QLocale>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "conversation/ConversationEntry.hpp"

namespace velmora {

// Data for the "Changes in this chat" sheet: the thread's successful project-modifying tool calls,
// bucketed by the user message that triggered them. Recomputed from the entries on every call;
// holds no state. Available to QML as the "ChangeLedger" singleton.
class ChangeLedger : public QObject {
    Q_OBJECT

  public:
    struct Change {
        std::string id;
        std::string toolName;
        std::string summary;
        std::string timestamp;
    };
    struct ChangeGroup {
        std::int64_t id = -1;  // the index of the user entry, or -1
        std::optional<std::string> userMessage;
        std::vector<Change> changes;
    };

    using QObject::QObject;

    static bool isMutationTool(const std::string& toolName);
    static std::vector<ChangeGroup> groups(const std::vector<ConversationEntry>& entries);
    static std::size_t totalCount(const std::vector<ChangeGroup>& groups);
    // "3 changes Velmora made to your project"; empty for none.
    static std::string countLine(std::size_t total);
    // The time alone, in the locale's short time format with hours and minutes only; empty for a
    // stamp without fractional seconds or one that does not parse.
    static QString timeLabel(const std::string& timestamp, const QLocale& locale = QLocale());

    // The groups of the entries the transcript model holds: maps of "id", "heading" (the quoted
    // message or "Earlier in this chat") and "changes" (maps of "id", "icon", "summary", "time").
    Q_INVOKABLE QVariantList groupsFor(QObject* transcript) const;
    Q_INVOKABLE QString countLineFor(QObject* transcript) const;
};

}  // namespace velmora
