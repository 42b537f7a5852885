#include "ui/BubbleBlocksModel.hpp"

#include <QTimer>
#include <QVariantMap>
#include <algorithm>

#include "ui/ChatViewText.hpp"

namespace velmora {

namespace {

constexpr int kBlockRole = Qt::UserRole + 1;
constexpr int kGroupRole = Qt::UserRole + 1;

}  // namespace

BubbleBlockGroup::BubbleBlockGroup(QObject* parent) : QAbstractListModel(parent) {}

int BubbleBlockGroup::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant BubbleBlockGroup::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= rows_.size() || role != kBlockRole) return {};
    return rows_[index.row()];
}

QHash<int, QByteArray> BubbleBlockGroup::roleNames() const {
    return {{kBlockRole, "block"}};
}

void BubbleBlockGroup::setRow(qsizetype row, const QVariant& value) {
    rows_[row] = value;
    const auto at = index(static_cast<int>(row));
    emit dataChanged(at, at, {kBlockRole});
}

void BubbleBlockGroup::append(const QVariantList& rows) {
    if (rows.isEmpty()) return;
    beginInsertRows({}, static_cast<int>(rows_.size()), static_cast<int>(rows_.size() + rows.size() - 1));
    rows_ += rows;
    endInsertRows();
}

void BubbleBlockGroup::truncate(qsizetype size) {
    if (size >= rows_.size()) return;
    beginRemoveRows({}, static_cast<int>(size), static_cast<int>(rows_.size() - 1));
    rows_.erase(rows_.begin() + size, rows_.end());
    endRemoveRows();
}

qsizetype BubbleBlocksModel::rowCharacters(const QVariant& row) {
    const QVariantMap map = row.toMap();
    return map.value(QStringLiteral("text")).toString().size() +
           map.value(QStringLiteral("richText")).toString().size();
}

BubbleBlocksModel::BubbleBlocksModel(QObject* parent) : QAbstractListModel(parent) {}

BubbleBlocksModel::~BubbleBlocksModel() = default;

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
    return parent.isValid() ? 0 : static_cast<int>(groups_.size());
}

QVariant BubbleBlocksModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= static_cast<int>(groups_.size()) ||
        role != kGroupRole)
        return {};
    return QVariant::fromValue(static_cast<QObject*>(groups_[static_cast<std::size_t>(index.row())].get()));
}

QHash<int, QByteArray> BubbleBlocksModel::roleNames() const {
    return {{kGroupRole, "group"}};
}

void BubbleBlocksModel::update() {
    target_ = ChatViewText::blockRows(text_, isUser_, codeColor_);
    const qsizetype kept = std::min(shown_, target_.size());
    for (qsizetype i = 0; i < kept; ++i) {
        auto& group = *groups_[static_cast<std::size_t>(i / kRowsPerGroup)];
        if (group.at(i % kRowsPerGroup) != target_[i]) group.setRow(i % kRowsPerGroup, target_[i]);
    }
    if (kept < shown_) {
        const auto groups = static_cast<std::size_t>((kept + kRowsPerGroup - 1) / kRowsPerGroup);
        if (groups < groups_.size()) {
            beginRemoveRows({}, static_cast<int>(groups), static_cast<int>(groups_.size() - 1));
            // The view may still hold a removed group's items until its next turn: the group goes then.
            for (auto it = groups_.begin() + static_cast<std::ptrdiff_t>(groups); it != groups_.end(); ++it)
                it->release()->deleteLater();
            groups_.resize(groups);
            endRemoveRows();
        }
        if (!groups_.empty())
            groups_.back()->truncate(kept - static_cast<qsizetype>(groups - 1) * kRowsPerGroup);
        shown_ = kept;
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
    // A batch is bounded in rows and in text, whatever the length of the reply, so that no turn of
    // the event loop lays out more than that; one row always goes in, and no row is longer than
    // what the parser's pieces allow.
    const qsizetype first = shown_;
    qsizetype end = first + 1;
    qsizetype characters = rowCharacters(target_[first]);
    while (end < target_.size() && end - first < kRowsPerTurn) {
        const qsizetype more = rowCharacters(target_[end]);
        if (characters + more > kCharactersPerTurn) break;
        characters += more;
        ++end;
    }
    append(target_.mid(first, end - first));
    if (!filling() || fillQueued_) return;
    fillQueued_ = true;
    QTimer::singleShot(0, this, [this] {
        fillQueued_ = false;
        fill();
    });
}

void BubbleBlocksModel::append(const QVariantList& rows) {
    qsizetype from = 0;
    while (from < rows.size()) {
        if (groups_.empty() || groups_.back()->size() == kRowsPerGroup) {
            const int at = static_cast<int>(groups_.size());
            beginInsertRows({}, at, at);
            groups_.push_back(std::make_unique<BubbleBlockGroup>(this));
            endInsertRows();
        }
        auto& group = *groups_.back();
        const qsizetype take = std::min(rows.size() - from, kRowsPerGroup - group.size());
        group.append(rows.mid(from, take));
        from += take;
        shown_ += take;
    }
}

}  // namespace velmora
