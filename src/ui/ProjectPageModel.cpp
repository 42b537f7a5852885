/*
 * Turns the song page's input into signals and does none of the chat work itself: a submit, an
 * opening or a deletion is only announced to whoever is connected. The busy flag is set from
 * outside and holds back new chats, but not opening or deleting one. Dates are formatted here from
 * the stored text of a time.
 */
#include "ui/ProjectPageModel.hpp"

#include <QDateTime>
#include <QLocale>
#include <chrono>

#include "base/Text.hpp"
#include "base/Time.hpp"
#include "platform/Log.hpp"

namespace velmora {

namespace {

constexpr const char* kLogTag = "ProjectPage";

}  // namespace

ProjectPageModel::ProjectPageModel(QObject* parent) : QObject(parent) {}

void ProjectPageModel::setBusy(bool busy) {
    if (busy == busy_) return;
    setContained(kLogTag, "Showing the song page busy failed", busy_, busy, [this] { emit changed(); });
}

QStringList ProjectPageModel::starterAsks() const {
    return answerContained<QStringList>(kLogTag, "Listing the starter asks failed", QStringList(), [] {
        return QStringList{QStringLiteral("Help my vocal sit better"),
                           QStringLiteral("Why does this sound muddy?"),
                           QStringLiteral("My drums sound flat. Can you tell me why?"),
                           QStringLiteral("Make my vocal brighter and more upfront")};
    });
}

bool ProjectPageModel::submitNewChat(const QVariant& projectName, const QString& text) {
    // A submit that fails keeps the typed text in the page.
    return answerContained(kLogTag, "Starting a new chat failed", false, [&] {
        // Blanks only: line breaks stay for the chat to trim.
        const QString trimmed = QString::fromStdString(text::trimSpaces(text.toStdString()));
        // A text of a single line break is not empty here, so it goes out, although sendsNothing
        // answers true for it.
        if (trimmed.isEmpty() || busy_) return false;
        // A null project name is passed on as an invalid QVariant, so receivers see one form of
        // "no project".
        emit newChatRequested(projectName.isNull() ? QVariant() : projectName, trimmed);
        return true;
    });
}

bool ProjectPageModel::sendsNothing(const QString& text) {
    return answerContained(kLogTag, "Reading the new chat's text failed", false,
                           [&] { return text::trim(text.toStdString()).empty(); });
}

void ProjectPageModel::openChat(const QString& threadID) {
    runContained(kLogTag, "Opening a chat failed", [&] { emit openChatRequested(threadID); });
}

void ProjectPageModel::deleteChat(const QString& threadID) {
    runContained(kLogTag, "Deleting a chat failed", [&] { emit deleteChatRequested(threadID); });
}

QString ProjectPageModel::formattedDate(const QString& updatedAt) {
    return answerContained<QString>(kLogTag, "Showing a chat's date failed", QString(),
                                    [&] { return formattedDateUnguarded(updatedAt); });
}

QString ProjectPageModel::formattedDateUnguarded(const QString& updatedAt) {
    // Only a stamp in the stored form reads.
    auto parsed = Timestamp::parse(updatedAt.toStdString());
    if (!parsed) return {};
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(parsed->time_since_epoch()).count();
    // The day is judged in local time: 23:30 UTC on 4 March is 01:30 on 5 March at UTC+2, and
    // counts as today when the local date is 5 March.
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms).toLocalTime();
    QLocale locale;
    // (The locale's own AM and PM texts, in their own letter case.)
    if (local.date() == QDate::currentDate()) return locale.toString(local.time(), QStringLiteral("h:mm aP"));
    // Each date other than today's lands here, a future one too, and the year is not shown, so the
    // same day of two years reads alike.
    return locale.toString(local.date(), QStringLiteral("MMM d"));
}

}  // namespace velmora
