#pragma once

#include <QAbstractListModel>
#include <QByteArray>
#include <QHash>
#include <vector>

#include "conversation/ConversationSummary.hpp"

namespace velmora {

// The chat threads as a list the sidebar and the project page bind to, one row per thread in the
// conversation store's order. Roles: threadID, title, updatedAt, messageCount, projectName (empty
// for none), lastMessagePreview (empty for none). GUI thread only.
class ThreadListModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

  public:
    enum Role {
        ThreadIDRole = Qt::UserRole + 1,
        TitleRole,
        UpdatedAtRole,
        MessageCountRole,
        ProjectNameRole,
        LastMessagePreviewRole
    };

    explicit ThreadListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return static_cast<int>(threads_.size()); }
    const std::vector<ConversationSummary>& threads() const { return threads_; }
    // Replaces the rows; a list equal to the current one changes nothing.
    void setThreads(const std::vector<ConversationSummary>& threads);

  signals:
    void countChanged();

  private:
    std::vector<ConversationSummary> threads_;
};

}  // namespace velmora
