#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <optional>
#include <string>

#include "conversation/ChatLanguage.hpp"

namespace velmora {

// What a tool-call card shows of one call: the summary as displayed, whether the card can be
// opened, the running line and the icon. Pure rules, shared by the QML card (through the
// "ToolCallCard" singleton) and the tests. A call is the transcript's call map: "id", "toolName",
// "displayName", "arguments", "status", "summary", "succeeded", "resultJSON" (absent keys: none).
class ToolCallCardPresenter : public QObject {
    Q_OBJECT

  public:
    using QObject::QObject;

    // Tools with a result visual for the expanded card.
    static bool isVisualResultTool(const std::string& toolName);
    static std::optional<std::string> displaySummary(const std::string& toolName,
                                                     const std::optional<std::string>& summary,
                                                     std::optional<bool> succeeded);
    static bool canCollapse(const std::string& toolName, const std::string& status,
                            const std::optional<std::string>& resultJSON,
                            const std::optional<std::string>& displaySummary);
    // The line under a running card after `elapsedSeconds` whole seconds, given the tool's note.
    static std::optional<std::string> runningLine(long long elapsedSeconds,
                                                  const std::optional<std::string>& note);

    Q_INVOKABLE QString displaySummary(const QVariantMap& call) const;
    Q_INVOKABLE bool canCollapse(const QVariantMap& call) const;
    // Whether the opened card draws the result of the call.
    Q_INVOKABLE bool showsResultVisual(const QVariantMap& call) const;
    // The running line in the chat language (a ChatLanguage raw value); empty for none.
    Q_INVOKABLE QString runningLine(const QVariantMap& call, int elapsedSeconds,
                                    const QString& language) const;
    Q_INVOKABLE QString icon(const QString& toolName) const;
    // The one-line argument preview; empty for none.
    Q_INVOKABLE QString argumentPreview(const QVariantMap& call) const;
};

}  // namespace velmora
