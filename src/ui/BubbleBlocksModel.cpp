#include "ui/BubbleBlocksModel.hpp"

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
    QVariantList fresh = ChatViewText::blockRows(text_, isUser_, codeColor_);
    const qsizetype kept = std::min(rows_.size(), fresh.size());
    for (qsizetype i = 0; i < kept; ++i) {
        if (rows_[i] == fresh[i]) continue;
        rows_[i] = fresh[i];
        const auto at = index(static_cast<int>(i));
        emit dataChanged(at, at, {kBlockRole});
    }
    if (fresh.size() > rows_.size()) {
        beginInsertRows({}, static_cast<int>(rows_.size()), static_cast<int>(fresh.size() - 1));
        for (qsizetype i = rows_.size(); i < fresh.size(); ++i) rows_.push_back(fresh[i]);
        endInsertRows();
    } else if (fresh.size() < rows_.size()) {
        beginRemoveRows({}, static_cast<int>(fresh.size()), static_cast<int>(rows_.size() - 1));
        rows_.erase(rows_.begin() + fresh.size(), rows_.end());
        endRemoveRows();
    }
}

}  // namespace velmora
