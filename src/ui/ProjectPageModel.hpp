#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace velmora {

// The song page's actions: starting a new chat in the song from the typed text or a starter ask,
// opening and deleting an earlier chat. The typed text stays in the page; this model decides whether
// a submit goes out. GUI thread.
class ProjectPageModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isBusy READ isBusy WRITE setBusy NOTIFY changed)
    Q_PROPERTY(QStringList starterAsks READ starterAsks CONSTANT)

  public:
    explicit ProjectPageModel(QObject* parent = nullptr);

    bool isBusy() const { return busy_; }
    void setBusy(bool busy);
    QStringList starterAsks() const;
    // Submits the new-chat text; true when it went out (the page then empties its input). Text
    // that is empty once spaces and tabs are trimmed, or a busy turn, keeps the input as it is.
    Q_INVOKABLE bool submitNewChat(const QVariant& projectName, const QString& text);
    // Whether a chat started with `text` sends nothing: it holds only white space and line breaks,
    // which the chat trims away before it sends.
    Q_INVOKABLE static bool sendsNothing(const QString& text);
    // "2:05 PM" for a time today, "Mar 4" for an earlier day, "" for a text that is no time.
    Q_INVOKABLE static QString formattedDate(const QString& updatedAt);
    Q_INVOKABLE void openChat(const QString& threadID);
    Q_INVOKABLE void deleteChat(const QString& threadID);

  signals:
    void changed();
    // A new chat in the song (a null name: the chats without a project) starting with `text`.
    void newChatRequested(const QVariant& projectName, const QString& text);
    void openChatRequested(const QString& threadID);
    void deleteChatRequested(const QString& threadID);

  private:
    static QString formattedDateUnguarded(const QString& updatedAt);

    bool busy_ = false;
};

}  // namespace velmora
