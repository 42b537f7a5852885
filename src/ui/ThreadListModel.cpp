/*
 * Serves a copy of the conversation summaries to views as a flat, read-only list. Views ask for
 * rows and roles, and all answers come from the one stored vector. New data arrives as a whole
 * list, which is compared with the stored one first, so that an unchanged list causes no reset and
 * no signal.
 */
#include "ui/ThreadListModel.hpp"

#include <QString>

namespace velmora {

namespace {

// Decides whether a refresh is visible at all: a summary field that the roles expose must be
// compared here too, or a change in it alone would never reach the views.
bool sameSummary(const ConversationSummary& a, const ConversationSummary& b) {
    return a.threadID == b.threadID && a.title == b.title && a.updatedAt == b.updatedAt &&
           a.messageCount == b.messageCount && a.projectName == b.projectName &&
           a.lastMessagePreview == b.lastMessagePreview;
}

QString qText(const std::string& s) {
    return QString::fromStdString(s);
}

}  // namespace

ThreadListModel::ThreadListModel(QObject* parent) : QAbstractListModel(parent) {}

// A valid parent is a row, and rows of a flat list have no children.
int ThreadListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : count();
}

QVariant ThreadListModel::data(const QModelIndex& index, int role) const {
    // Out-of-range rows get an invalid variant; the check also guards the cast to an unsigned
    // index below.
    if (!index.isValid() || index.row() < 0 || index.row() >= count()) return {};
    const auto& t = threads_[static_cast<std::size_t>(index.row())];
    switch (role) {
        case ThreadIDRole:
            return qText(t.threadID);
        case Qt::DisplayRole:
        case TitleRole:
            return qText(t.title);
        case UpdatedAtRole:
            return qText(t.updatedAt);
        case MessageCountRole:
            return static_cast<qlonglong>(t.messageCount);
        case ProjectNameRole:
            return qText(t.projectName.value_or(""));
        case LastMessagePreviewRole:
            return qText(t.lastMessagePreview.value_or(""));
        default:
            return {};
    }
}

// These names are what QML delegates bind to, so renaming one breaks its bindings. The base
// class's names are not merged in, so the title is reachable by name only as "title".
QHash<int, QByteArray> ThreadListModel::roleNames() const {
    return {{ThreadIDRole, "threadID"},       {TitleRole, "title"},
            {UpdatedAtRole, "updatedAt"},     {MessageCountRole, "messageCount"},
            {ProjectNameRole, "projectName"}, {LastMessagePreviewRole, "lastMessagePreview"}};
}

void ThreadListModel::setThreads(const std::vector<ConversationSummary>& threads) {
    // The size test must come first: this form of `std::equal` reads as many elements from the
    // stored list as the new one has.
    if (threads.size() == threads_.size() &&
        std::equal(threads.begin(), threads.end(), threads_.begin(), sameSummary))
        return;
    // Compared before the assignment, which would make the sizes equal. The signal waits until the
    // reset has ended, so its handlers read the new count from a settled model.
    const bool countChanges = threads.size() != threads_.size();
    beginResetModel();
    threads_ = threads;
    endResetModel();
    if (countChanges) emit countChanged();
}

}  // namespace velmora
