#pragma once

#include <QAbstractListModel>
#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <optional>
#include <string>
#include <vector>

#include "conversation/ConversationStore.hpp"
#include "conversation/ConversationSummary.hpp"

namespace velmora {

// Rows as a list a view binds to, each row kept as the same row while its key stays listed: a new
// list changes the rows whose values changed, moves the ones that moved and inserts and removes the
// others, so the view keeps its place and its rows' items (their hover, the keyboard). Roles: the
// names given; a row is known by the value of its key role (a row without one counts as one key of
// its own). GUI thread.
class KeyedRowsModel : public QAbstractListModel {
    Q_OBJECT

  public:
    KeyedRowsModel(QList<QByteArray> roles, QString keyRole, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Takes `rows`, each a map of the roles' values.
    void setRows(const QVariantList& rows);

  private:
    QVariant dataUnguarded(const QModelIndex& index, int role) const;
    std::optional<QString> keyOf(const QVariantMap& row) const;

    QList<QByteArray> roles_;
    QString keyRole_;
    std::vector<QVariantMap> rows_;
};

// The song rows (maps as `SongsSidebarModel::rows` gives them), a song's row known by its project
// name (the no-project row by having none).
class SongRowsModel : public KeyedRowsModel {
    Q_OBJECT
  public:
    explicit SongRowsModel(QObject* parent = nullptr);
};

// A song page's chat rows (maps as `SongsSidebarModel::pageThreads` gives them), each known by its
// thread.
class ThreadRowsModel : public KeyedRowsModel {
    Q_OBJECT
  public:
    explicit ThreadRowsModel(QObject* parent = nullptr);
};

// The songs sidebar's rows over the conversation store: one row a Logic project that owns chat
// threads or is open in Logic, then one row for the threads without a project; which row is
// current follows the window's navigation (a song page or a chat), which this model also holds.
// GUI thread.
class SongsSidebarModel : public QObject {
    Q_OBJECT
    // Each row a map: "projectName" (text, absent for the no-project row), "displayName",
    // "detected", "current" (flags), "threadCount" (the number of its threads).
    Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
    // The same rows as a list model whose rows stay put while their songs do.
    Q_PROPERTY(QObject* songRows READ songRows CONSTANT)
    // "project" or "chat".
    Q_PROPERTY(QString pageKind READ pageKind NOTIFY changed)
    // The song page's project name ("" for the chats without a project); the chat's project otherwise.
    Q_PROPERTY(QString pageProjectName READ pageProjectName NOTIFY changed)
    Q_PROPERTY(QVariantList pageThreads READ pageThreads NOTIFY changed)
    // The same threads as a list model whose rows stay put while their threads do. Roles: the keys
    // of `pageThreads`.
    Q_PROPERTY(QObject* pageThreadRows READ pageThreadRows CONSTANT)
    // The open chat's title, "Chat" when it has none.
    Q_PROPERTY(QString chatTitle READ chatTitle NOTIFY changed)

  public:
    // Where the window is: a song page (no name: the chats without a project) or one chat.
    struct Navigation {
        bool chat = false;
        std::optional<std::string> projectName;  // for a song page
        std::string threadID;                    // for a chat
    };

    explicit SongsSidebarModel(ConversationStore& store, QObject* parent = nullptr);

    // The song rows' order: distinct project names with the detected one, sorted by character
    // values, the detected project first.
    static std::vector<std::string> orderedFolderNames(const std::vector<ConversationSummary>& threads,
                                                       const std::optional<std::string>& detected);

    // Reads the threads again from the store.
    Q_INVOKABLE void reload();
    void setDetectedProjectName(std::optional<std::string> name);
    void setThreads(std::vector<ConversationSummary> threads);
    const Navigation& navigation() const { return navigation_; }

    QVariantList rows() const;
    QObject* songRows() { return &songRows_; }
    QObject* pageThreadRows() { return &pageThreadRows_; }
    QString pageKind() const { return navigation_.chat ? QStringLiteral("chat") : QStringLiteral("project"); }
    QString pageProjectName() const;
    QVariantList pageThreads() const;
    QString chatTitle() const;

    // A row's action: that song's page. `projectName` undefined or null for the no-project row.
    Q_INVOKABLE void openProjectPage(const QVariant& projectName);
    Q_INVOKABLE void openChat(const QString& threadID);

  signals:
    void changed();

  private:
    // Runs a change of the threads or the navigation so that nothing it throws goes further.
    template <class Change>
    void changeContained(const char* failed, Change&& change);
    QVariantList rowsUnguarded() const;
    QVariantList pageThreadsUnguarded() const;
    QString pageProjectNameUnguarded() const;
    QString chatTitleUnguarded() const;
    bool isCurrent(const std::optional<std::string>& projectName) const;

    ConversationStore& store_;
    std::vector<ConversationSummary> threads_;
    std::optional<std::string> detected_;
    Navigation navigation_;
    SongRowsModel songRows_;
    ThreadRowsModel pageThreadRows_;
};

}  // namespace velmora
