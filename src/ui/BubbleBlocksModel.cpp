#include "ui/BubbleBlocksModel.hpp"

#include <QTimer>
#include <algorithm>

#include "ui/ChatViewText.hpp"

namespace velmora {

namespace {

constexpr int kBlockRole = Qt::UserRole + 1;

}  // namespace

BubbleBlocksModel::BubbleBlocksModel(QObject* parent) : QAbstractListModel(parent) {}

void BubbleBlocksModel::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    update();
    emit textChanged();
}

void BubbleBlocksModel::setIsUser(bool isUser) {
    if (isUser == isUser_) return;
    isUser_ = isUser;
    update();
    emit isUserChanged();
}

void BubbleBlocksModel::setCodeColor(const QString& color) {
    if (color == codeColor_) return;
    codeColor_ = color;
    update();
    emit codeColorChanged();
}

int BubbleBlocksModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant BubbleBlocksModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= rows_.size() || role != kBlockRole) return {};
    return rows_[index.row()];
}

QHash<int, QByteArray> BubbleBlocksModel::roleNames() const {
    return {{kBlockRole, "block"}};
}

void BubbleBlocksModel::update() {
    target_ = ChatViewText::blockRows(text_, isUser_, codeColor_);
    const qsizetype kept = std::min(rows_.size(), target_.size());
    for (qsizetype i = 0; i < kept; ++i) {
        if (rows_[i] == target_[i]) continue;
        rows_[i] = target_[i];
        const auto at = index(static_cast<int>(i));
        emit dataChanged(at, at, {kBlockRole});
    }
    if (target_.size() < rows_.size()) {
        beginRemoveRows({}, static_cast<int>(target_.size()), static_cast<int>(rows_.size() - 1));
        rows_.erase(rows_.begin() + target_.size(), rows_.end());
        endRemoveRows();
    }
    fill();
}

void BubbleBlocksModel::fill() {
    if (filling()) insertBatch();
    if (filling() != reportedFilling_) {
        reportedFilling_ = filling();
        emit fillingChanged();
    }
}

void BubbleBlocksModel::insertBatch() {
    const qsizetype first = rows_.size();
    // Batches grow with what is there (every batch makes the column place all of its items again),
    // so a reply of any length takes a number of turns that grows only with its logarithm.
    const qsizetype batch = std::max(kRowsPerTurn, first / 2);
    const qsizetype last = std::min(target_.size(), first + batch) - 1;
    beginInsertRows({}, static_cast<int>(first), static_cast<int>(last));
    for (qsizetype i = first; i <= last; ++i) rows_.push_back(target_[i]);
    endInsertRows();
    if (!filling() || fillQueued_) return;
    fillQueued_ = true;
    QTimer::singleShot(0, this, [this] {
        fillQueued_ = false;
        fill();
    });
}

}  // namespace velmora
