#include "ui/BubbleBlocksModel.hpp"

#include <QClipboard>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QTimer>
#include <QVariantMap>
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "base/Text.hpp"

#include "platform/Log.hpp"
#include "ui/ChatViewText.hpp"

namespace velmora {

namespace {

constexpr int kBlockRole = Qt::UserRole + 1;
constexpr int kGroupRole = Qt::UserRole + 1;
constexpr int kGroupIndexRole = Qt::UserRole + 2;

BubbleBlocksModel::LineMeasures measureLines(const BlockLineBreaks::Settings& layout) {
    // Running text, for the advance of an average character.
    static const QString kSample =
        QStringLiteral("Cut the bass at 80 Hz so the kick speaks; raise the ratio to 4:1 and listen again.");
    const QFontMetricsF text(layout.textFont);
    const QFontMetricsF heading(layout.headingFont);
    const QFontMetricsF code(layout.codeFont);
    const auto advance = [](const QFontMetricsF& font) {
        return font.horizontalAdvance(kSample) / static_cast<double>(kSample.size());
    };
    return {text.height(), heading.height(), code.height(),
            advance(text), advance(heading), code.horizontalAdvance(u'0')};
}

}  // namespace

BubbleBlockGroup::BubbleBlockGroup(const BubbleBlocksModel& owner, qsizetype first, QObject* parent)
    : QAbstractListModel(parent), owner_(owner), first_(first) {}

int BubbleBlockGroup::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(size_);
}

QVariant BubbleBlockGroup::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= size_ || role != kBlockRole) return {};
    // (A group the owner has let go of shows nothing while the view still holds it.)
    const BlockRow* row = owner_.shownRow(first_ + index.row());
    return row ? row->toMap(owner_.codeColor()) : QVariant();
}

QHash<int, QByteArray> BubbleBlockGroup::roleNames() const {
    return {{kBlockRole, "block"}};
}

void BubbleBlockGroup::rowChanged(qsizetype row) {
    const auto at = index(static_cast<int>(row));
    emit dataChanged(at, at, {kBlockRole});
}

void BubbleBlockGroup::grow(qsizetype more) {
    if (more <= 0) return;
    beginInsertRows({}, static_cast<int>(size_), static_cast<int>(size_ + more - 1));
    size_ += more;
    endInsertRows();
    emit countChanged();
}

void BubbleBlockGroup::truncate(qsizetype size) {
    if (size >= size_) return;
    beginRemoveRows({}, static_cast<int>(size), static_cast<int>(size_ - 1));
    size_ = size;
    endRemoveRows();
    emit countChanged();
}

void BubbleBlockGroup::refreshAll() {
    if (size_ == 0) return;
    emit dataChanged(index(0), index(static_cast<int>(size_ - 1)), {kBlockRole});
}

double BubbleBlockGroup::estimatedHeight(double width) const {
    const auto& measures = owner_.lineMeasures();
    // Lines of `characters` characters of `advance` each, wrapped at `lineWidth`.
    const auto lines = [](qsizetype characters, double advance, double lineWidth) {
        return std::max(1.0,
                        std::ceil(static_cast<double>(characters) * advance / std::max(lineWidth, 40.0)));
    };
    // (A text item is as tall as its lines, rounded up to a whole point.)
    double height = 0;
    for (qsizetype i = 0; i < size_; ++i) {
        const BlockRow* shown = owner_.shownRow(first_ + i);
        if (!shown) break;
        const BlockRow& row = *shown;
        if (row.type == MarkdownBlockType::spacer) continue;
        height += row.topPadding;
        const QString& text = row.text;
        if (row.type == MarkdownBlockType::code) {
            double count = 0;
            for (const auto& line : QStringView(text).split(u'\n'))
                count += lines(line.size(), measures.codeAdvance, width - BlockLineBreaks::kCodeInset);
            height += std::ceil(count * measures.codeLine);
            if (!row.continued) height += BlockLineBreaks::kCodeInset / 2;
            if (!row.continues) height += BlockLineBreaks::kCodeInset / 2;
            continue;
        }
        // Paragraphs and list items give their shown text in "text" only when cut into pieces; the
        // markup's length stands in otherwise.
        const qsizetype characters = text.isEmpty() ? row.richLength / 2 : text.size();
        if (row.type == MarkdownBlockType::heading)
            height += std::ceil(lines(characters, measures.headingAdvance, width) * measures.headingLine);
        else
            height += std::ceil(
                lines(characters, measures.textAdvance,
                      row.type == MarkdownBlockType::bullet ? width - owner_.layout().bulletIndent : width) *
                measures.textLine);
    }
    return height;
}

BubbleBlocksModel::BubbleBlocksModel(QObject* parent)
    : QAbstractListModel(parent), measures_(measureLines(layout_)) {
    followTimer_.setSingleShot(true);
    followTimer_.setInterval(0);
    connect(&followTimer_, &QTimer::timeout, this,
            [this] { runContained("BubbleBlocks", "placing the bubbles failed", [this] { follow(); }); });
}

BubbleBlocksModel::~BubbleBlocksModel() = default;

void BubbleBlocksModel::setText(const QString& text) {
    runContained("BubbleBlocks", "a change from the view failed", [&] {
        if (text == text_) return;
        // A reply being revealed only grows: what was read of it stays read. (A cut between the two
        // halves of a character, or a user's message, whose end decides what is shown, is read anew.)
        // The text goes to the reader a bounded part at a time (`feed`), so that setting a long one does
        // no work in proportion to its length.
        // (Read through a const reference: a non-const access would copy the whole text first.)
        const QString& before = text_;
        const bool grows =
            !isUser_ && text.startsWith(before) && (before.isEmpty() || !before.back().isHighSurrogate());
        text_ = text;
        if (!grows)
            restart();
        else if (fed_ == 0)
            stream_.reserve(static_cast<std::size_t>(text_.size()));
        step();
        emit textChanged();
    });
}

void BubbleBlocksModel::setIsUser(bool isUser) {
    runContained("BubbleBlocks", "a change from the view failed", [&] {
        if (isUser == isUser_) return;
        isUser_ = isUser;
        restart();
        step();
        emit isUserChanged();
    });
}

void BubbleBlocksModel::setCodeColor(const QString& color) {
    runContained("BubbleBlocks", "a change from the view failed", [&] {
        if (color == codeColor_) return;
        codeColor_ = color;
        restart();
        step();
        // Rows whose markup is made from their text look the same to the comparison of rows.
        for (const auto& group : groups_) group->refreshAll();
        emit codeColorChanged();
    });
}

void BubbleBlocksModel::setTextWidth(qreal width) {
    runContained("BubbleBlocks", "a change from the view failed", [&] {
        auto layout = layout_;
        layout.width = width;
        setLayout(layout);
    });
}

void BubbleBlocksModel::setTextFont(const QFont& font) {
    runContained("BubbleBlocks", "a change from the view failed", [&] {
        auto layout = layout_;
        layout.textFont = font;
        setLayout(layout);
    });
}

void BubbleBlocksModel::setHeadingFont(const QFont& font) {
    runContained("BubbleBlocks", "a change from the view failed", [&] {
        auto layout = layout_;
        layout.headingFont = font;
        setLayout(layout);
    });
}

void BubbleBlocksModel::setCodeFont(const QFont& font) {
    runContained("BubbleBlocks", "a change from the view failed", [&] {
        auto layout = layout_;
        layout.codeFont = font;
        setLayout(layout);
    });
}

void BubbleBlocksModel::setBulletIndent(qreal indent) {
    runContained("BubbleBlocks", "a change from the view failed", [&] {
        auto layout = layout_;
        layout.bulletIndent = indent;
        setLayout(layout);
    });
}

void BubbleBlocksModel::setLayout(const BlockLineBreaks::Settings& layout) {
    if (layout == layout_) return;
    layout_ = layout;
    measures_ = measureLines(layout_);
    breaks_ = layout_.width > 0 ? std::make_unique<BlockLineBreaks>(layout_) : nullptr;
    emit layoutChanged();
    // Estimates are made at the widest the text may be laid out.
    placeMoved(0);
    followLater();
    // Only cut blocks depend on the layout: without them nothing changes. Otherwise the text is read
    // again, and the rows shown stay until their new ones come, so the bubble keeps its length.
    if (!hasCuts_) return;
    restart();
    keepShown_ = true;
    step();
}

void BubbleBlocksModel::keepShownRowsApart() {
    if (shownRead_ == 0) return;
    BlockRowList rows = readRows_.mid(0, shownRead_);
    rows += std::move(shownRest_);
    shownRest_ = std::move(rows);
    shownRead_ = 0;
}

void BubbleBlocksModel::restart() {
    keepShownRowsApart();
    stream_ = {};
    readRows_.clear();
    rowsBuiltFor_ = 0;
    readBlockRowEnd_.clear();
    keptRows_ = 0;
    tailRows_.clear();
    growingRows_ = {};
    firstUnsure_ = 0;
    hasCuts_ = false;
    keepShown_ = false;
    fed_ = 0;
    // A user's message is read whole: its end decides what is cut from it.
    if (isUser_) {
        stream_.append(MessageMarkdown::withoutAnalysisBlock(text::sanitizeUtf8(text_.toStdString())));
        fed_ = text_.size();
    } else {
        stream_.reserve(static_cast<std::size_t>(text_.size()));
    }
}

void BubbleBlocksModel::feed() {
    if (fed_ >= text_.size()) return;
    qsizetype end = std::min(text_.size(), fed_ + kCharactersFedPerTurn);
    // Never between the two halves of a character.
    // (`at`: the non-const `operator[]` would detach the text from the caller's copy, a copy as long
    // as the reply.)
    if (end < text_.size() && text_.at(end - 1).isHighSurrogate()) ++end;
    const QByteArray bytes = QStringView(text_).sliced(fed_, end - fed_).toUtf8();
    stream_.append(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    fed_ = end;
}

QVariantList BubbleBlocksModel::rows() const {
    return ChatViewText::toMaps(readRows_.mid(0, keptRows_) + tailRows_, codeColor_);
}

const BlockRow* BubbleBlocksModel::shownRow(qsizetype row) const {
    if (row < 0 || row >= shown_) return nullptr;
    if (row < shownRead_) return &readRows_[row];
    const qsizetype rest = row - shownRead_;
    return rest < shownRest_.size() ? &shownRest_[rest] : nullptr;
}

int BubbleBlocksModel::blockFirstRow(int row) const {
    const BlockRow* at = shownRow(row);
    if (!at) return row;
    while (at->continued && row > 0 && shownRow(row - 1)) at = shownRow(--row);
    return row;
}

int BubbleBlocksModel::blockLastRow(int row) const {
    const BlockRow* at = shownRow(row);
    if (!at) return row;
    while (at->continues && shownRow(row + 1)) at = shownRow(++row);
    return row;
}

int BubbleBlocksModel::rowLength(int row) const {
    const BlockRow* at = shownRow(row);
    return at ? static_cast<int>(at->text.size()) : 0;
}

QString BubbleBlocksModel::selectedText(int fromRow, int fromPos, int toRow, int toPos) const {
    return answerContained("BubbleBlocks", "reading the selected text failed", QString(), [&]() -> QString {
        if (toRow < fromRow || (toRow == fromRow && toPos < fromPos)) {
            std::swap(fromRow, toRow);
            std::swap(fromPos, toPos);
        }
        QString out;
        for (int row = fromRow; row <= toRow; ++row) {
            const BlockRow* at = shownRow(row);
            if (!at) break;
            if (row > fromRow && at->lineBreakBefore) out += u'\n';
            const qsizetype length = at->text.size();
            const qsizetype start = row == fromRow ? std::clamp<qsizetype>(fromPos, 0, length) : 0;
            const qsizetype end = row == toRow ? std::clamp<qsizetype>(toPos, start, length) : length;
            out += QStringView(at->text).sliced(start, end - start);
        }
        return out;
    });
}

void BubbleBlocksModel::copySelectedText(int fromRow, int fromPos, int toRow, int toPos) const {
    runContained("BubbleBlocks", "copying the selected text failed", [&] {
        if (auto* clipboard = QGuiApplication::clipboard())
            clipboard->setText(selectedText(fromRow, fromPos, toRow, toPos));
    });
}

int BubbleBlocksModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(madeEnd_ - madeFirst_);
}

QVariant BubbleBlocksModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= madeEnd_ - madeFirst_) return {};
    const qsizetype at = madeFirst_ + index.row();
    if (role == kGroupIndexRole) return static_cast<int>(at);
    if (role != kGroupRole) return {};
    return QVariant::fromValue(static_cast<QObject*>(groups_[static_cast<std::size_t>(at)].get()));
}

QHash<int, QByteArray> BubbleBlocksModel::roleNames() const {
    return {{kGroupRole, "group"}, {kGroupIndexRole, "groupIndex"}};
}

void BubbleBlocksModel::componentComplete() {
    complete_ = true;
    follow();
}

void BubbleBlocksModel::setViewTop(qreal top) {
    runContained("BubbleBlocks", "a change from the view failed", [&] {
        if (top == viewTop_) return;
        viewTop_ = top;
        emit viewChanged();
        followLater();
    });
}

void BubbleBlocksModel::setViewBottom(qreal bottom) {
    runContained("BubbleBlocks", "a change from the view failed", [&] {
        if (bottom == viewBottom_) return;
        viewBottom_ = bottom;
        emit viewChanged();
        followLater();
    });
}

void BubbleBlocksModel::setColumnWidth(qreal width) {
    runContained("BubbleBlocks", "a change from the view failed", [&] {
        if (width == columnWidth_) return;
        columnWidth_ = width;
        // Made blocks are laid out again at the new width, and tell their height when it changes; the
        // height they have until then is theirs at this width too.
        for (qsizetype i = madeFirst_; i < madeEnd_; ++i) {
            auto& place = places_[static_cast<std::size_t>(i)];
            if (place.laidOut) place.madeAtWidth = width;
        }
        placeMoved(0);
        emit columnWidthChanged();
        followLater();
    });
}

qreal BubbleBlocksModel::placeHeight(std::size_t index) const {
    Place& place = places_[index];
    const auto at = static_cast<qsizetype>(index);
    const bool made = at >= madeFirst_ && at < madeEnd_;
    if (made && place.laidOut) return place.madeHeight;
    if (place.madeHeight >= 0 && place.madeAtWidth == columnWidth_) return place.madeHeight;
    // A column narrower than the text may be is as wide as its widest block made so far: blocks not
    // made yet may widen it, so their height is estimated at the widest the text may be laid out.
    const qreal width = std::max(columnWidth_, layout_.width);
    if (place.estimate < 0 || place.estimateWidth != width) {
        place.estimate = groups_[index]->estimatedHeight(width);
        place.estimateWidth = width;
    }
    return place.estimate;
}

void BubbleBlocksModel::placeMoved(qsizetype index) {
    placesFrom_ = std::min(placesFrom_, std::max<qsizetype>(0, index));
    placesPending_ = true;
}

void BubbleBlocksModel::computePlaces() const {
    const std::size_t count = places_.size();
    if (ends_.size() != count) placesDiffer_ = true;
    ends_.resize(count);
    for (auto i = static_cast<std::size_t>(std::min<qsizetype>(placesFrom_, static_cast<qsizetype>(count)));
         i < count; ++i) {
        const qreal end = (i > 0 ? ends_[i - 1] : 0) + placeHeight(i);
        if (end != ends_[i]) placesDiffer_ = true;
        ends_[i] = end;
    }
    placesFrom_ = static_cast<qsizetype>(count);
}

void BubbleBlocksModel::settlePlaces() {
    if (!placesPending_) return;
    placesPending_ = false;
    computePlaces();
    // A change of a group's rows often leaves every place where it was (a growing line that has
    // not wrapped yet): the view hears only of places that moved.
    if (!placesDiffer_) return;
    placesDiffer_ = false;
    ++placesRevision_;
    emit placesChanged();
}

qreal BubbleBlocksModel::columnHeight() const {
    computePlaces();
    return ends_.empty() ? 0 : ends_.back();
}

qreal BubbleBlocksModel::groupTop(int index, int) const {
    return answerContained("BubbleBlocks", "placing a bubble failed", qreal{0}, [&]() -> qreal {
        if (index <= 0 || index >= static_cast<int>(groups_.size())) return 0;
        computePlaces();
        return ends_[static_cast<std::size_t>(index - 1)];
    });
}

void BubbleBlocksModel::setMadeHeight(int index, qreal height) {
    runContained("BubbleBlocks", "placing a bubble failed", [&] {
        // A group let go of may still tell the height of its items as they go: only made ones count.
        if (index < madeFirst_ || index >= madeEnd_) return;
        auto& place = places_[static_cast<std::size_t>(index)];
        place.laidOut = true;
        place.madeHeight = height;
        place.madeAtWidth = columnWidth_;
        placeMoved(index);
        settlePlaces();
        followLater();
    });
}

void BubbleBlocksModel::noteNaturalWidth(int index, qreal width) {
    runContained("BubbleBlocks", "telling a bubble's width failed", [&] {
        if (index < 0 || index >= static_cast<int>(places_.size())) return;
        auto& place = places_[static_cast<std::size_t>(index)];
        place.widest = std::max(place.widest, width);
        if (width <= naturalWidth_) return;
        naturalWidth_ = width;
        emit naturalWidthChanged();
    });
}

std::pair<qsizetype, qsizetype> BubbleBlocksModel::nearGroups() const {
    computePlaces();
    if (ends_.empty()) return {0, 0};
    // Places are in order: the first group that ends at or below the view's top, and every one
    // after it that starts at or above its bottom.
    const auto first = std::lower_bound(ends_.cbegin(), ends_.cend(), viewTop_) - ends_.cbegin();
    // (A group starts where the one before it ends, the first at the column's top.)
    const auto end =
        viewBottom_ < 0
            ? 0
            : 1 + (std::upper_bound(ends_.cbegin(), ends_.cend() - 1, viewBottom_) - ends_.cbegin());
    return first < end ? std::pair{first, end} : std::pair{first, first};
}

bool BubbleBlocksModel::followsView() const {
    if (followTimer_.isActive() || placesPending_ || !complete_) return false;
    const auto [first, end] = nearGroups();
    if (first >= end) return madeFirst_ >= madeEnd_;
    return first == madeFirst_ && end == madeEnd_;
}

void BubbleBlocksModel::followLater() {
    if (complete_ && !followTimer_.isActive()) followTimer_.start();
}

void BubbleBlocksModel::follow() {
    followTimer_.stop();
    settlePlaces();
    if (!complete_) return;
    const auto [first, end] = nearGroups();
    const auto made = [this](qsizetype from, qsizetype to) {
        for (qsizetype i = from; i < to; ++i) places_[static_cast<std::size_t>(i)].laidOut = false;
    };
    if (first >= end || madeFirst_ >= madeEnd_ || end <= madeFirst_ || first >= madeEnd_) {
        if (madeEnd_ > madeFirst_) {
            beginRemoveRows({}, 0, static_cast<int>(madeEnd_ - madeFirst_ - 1));
            madeFirst_ = madeEnd_ = 0;
            endRemoveRows();
        }
        if (first < end) {
            made(first, end);
            beginInsertRows({}, 0, static_cast<int>(end - first - 1));
            madeFirst_ = first;
            madeEnd_ = end;
            endInsertRows();
        }
        return;
    }
    if (madeFirst_ < first) {
        beginRemoveRows({}, 0, static_cast<int>(first - madeFirst_ - 1));
        madeFirst_ = first;
        endRemoveRows();
    }
    if (end < madeEnd_) {
        beginRemoveRows({}, static_cast<int>(end - madeFirst_), static_cast<int>(madeEnd_ - madeFirst_ - 1));
        madeEnd_ = end;
        endRemoveRows();
    }
    if (first < madeFirst_) {
        made(first, madeFirst_);
        beginInsertRows({}, 0, static_cast<int>(madeFirst_ - first - 1));
        madeFirst_ = first;
        endInsertRows();
    }
    if (madeEnd_ < end) {
        made(madeEnd_, end);
        beginInsertRows({}, static_cast<int>(madeEnd_ - madeFirst_), static_cast<int>(end - madeFirst_ - 1));
        madeEnd_ = end;
        endInsertRows();
    }
}

void BubbleBlocksModel::dropGroupsFrom(std::size_t count) {
    if (count >= groups_.size()) return;
    const auto kept = static_cast<qsizetype>(count);
    if (madeEnd_ > kept) {
        const qsizetype from = std::max(madeFirst_, kept);
        beginRemoveRows({}, static_cast<int>(from - madeFirst_), static_cast<int>(madeEnd_ - madeFirst_ - 1));
        madeEnd_ = from;
        if (madeFirst_ > madeEnd_) madeFirst_ = madeEnd_;
        endRemoveRows();
    }
    // The view may still hold a removed group's items until its next turn: the group goes then.
    for (auto it = groups_.begin() + static_cast<std::ptrdiff_t>(count); it != groups_.end(); ++it)
        it->release()->deleteLater();
    groups_.resize(count);
    places_.resize(count);
    placeMoved(kept);
    qreal widest = 0;
    for (const auto& place : places_) widest = std::max(widest, place.widest);
    if (widest != naturalWidth_) {
        naturalWidth_ = widest;
        emit naturalWidthChanged();
    }
}

void BubbleBlocksModel::step() {
    const qsizetype oldKept = keptRows_;
    qsizetype growingKept = 0;
    feed();
    if (stream_.hasUnreadLines()) stream_.readLines(kFinishedLineBytesReadPerTurn);
    const auto& blocks = stream_.readBlocks();
    const std::string color = codeColor_.toStdString();
    for (; rowsBuiltFor_ < blocks.size(); ++rowsBuiltFor_) {
        const qsizetype before = readRows_.size();
        ChatViewText::appendBlockRows(readRows_, blocks[rowsBuiltFor_],
                                      rowsBuiltFor_ > 0 ? &blocks[rowsBuiltFor_ - 1] : nullptr, color,
                                      breaks());
        if (readRows_.size() > before + 1) hasCuts_ = true;
        readBlockRowEnd_.push_back(readRows_.size());
    }
    const auto rowsOf = [this](std::size_t readBlocks) {
        return readBlocks > 0 ? readBlockRowEnd_[readBlocks - 1] : qsizetype{0};
    };
    if (stream_.hasUnreadLines()) {
        // Still reading: the lines read so far, without spacers at their end (nothing may follow).
        std::size_t kept = blocks.size();
        while (kept > 0 && blocks[kept - 1].type == MarkdownBlockType::spacer) --kept;
        keptRows_ = rowsOf(kept);
        tailRows_.clear();
    } else {
        auto tail = stream_.tail(ChatViewText::kPieceLength, kBytesReadPerTurn);
        keptRows_ = rowsOf(tail.kept);
        tailRows_.clear();
        for (std::size_t i = 0; i < tail.blocks.size(); ++i) {
            const MarkdownBlock* previous =
                i > 0 ? &tail.blocks[i - 1] : (tail.kept > 0 ? &blocks[tail.kept - 1] : nullptr);
            ChatViewText::appendBlockRows(tailRows_, tail.blocks[i], previous, color, breaks());
        }
        if (tail.growing) {
            tailRows_ = growingRows_.rows(*tail.growing, tail.kept > 0 ? &blocks[tail.kept - 1] : nullptr,
                                          color, breaks());
            growingKept = growingRows_.keptRows();
        }
        hasCuts_ = hasCuts_ || std::any_of(tailRows_.cbegin(), tailRows_.cend(),
                                           [](const BlockRow& row) { return row.continues; });
    }

    // Rows of lines read before stay as they are, and so do the pieces of a growing last line made
    // at the last step; only those after them are compared.
    qsizetype from = std::min({firstUnsure_, oldKept, keptRows_});
    if (growingKept > 0 && oldKept == keptRows_) from = std::min(firstUnsure_, keptRows_ + growingKept);
    firstUnsure_ = std::numeric_limits<qsizetype>::max();
    const qsizetype kept = std::min(shown_, targetSize());
    // Shown rows that are rows of `readRows_` are the target's rows while those stay read.
    std::vector<qsizetype> changed;
    for (qsizetype i = std::max(from, std::min(shownRead_, keptRows_)); i < kept; ++i)
        if (*shownRow(i) != target(i)) changed.push_back(i);
    // Read again for a new layout, the rows shown after those read so far stay until all is read.
    if (keepShown_ && readAll()) keepShown_ = false;
    const qsizetype shownAfter = kept < shown_ && !keepShown_ ? kept : shown_;
    // The shown rows become the target's: those of `readRows_` as far as the view has them and they are
    // kept, the others apart.
    const qsizetype shownRead = std::min(keptRows_, shownAfter);
    if (shownRead < shownRead_)
        for (qsizetype i = shownRead_ - 1; i >= shownRead; --i) shownRest_.prepend(readRows_[i]);
    else if (shownRead > shownRead_)
        shownRest_.remove(0, std::min(shownRead - shownRead_, shownRest_.size()));
    shownRead_ = shownRead;
    for (const qsizetype i : changed)
        if (i >= shownRead_) shownRest_[i - shownRead_] = target(i);
    if (shownRest_.size() > shownAfter - shownRead_)
        shownRest_.resize(std::max<qsizetype>(0, shownAfter - shownRead_));
    for (const qsizetype i : changed)
        if (i < shownAfter) {
            groups_[static_cast<std::size_t>(i / kRowsPerGroup)]->rowChanged(i % kRowsPerGroup);
            groupChanged(i / kRowsPerGroup);
        }
    if (shownAfter < shown_) {
        const auto groups = static_cast<std::size_t>((kept + kRowsPerGroup - 1) / kRowsPerGroup);
        dropGroupsFrom(groups);
        if (!groups_.empty()) {
            groups_.back()->truncate(kept - static_cast<qsizetype>(groups - 1) * kRowsPerGroup);
            groupChanged(static_cast<qsizetype>(groups - 1));
        }
        shown_ = kept;
    }
    fill();
}

void BubbleBlocksModel::groupChanged(qsizetype index) {
    places_[static_cast<std::size_t>(index)].estimate = -1;
    placeMoved(index);
}

void BubbleBlocksModel::fill() {
    if (shown_ < targetSize()) insertBatch();
    // Groups near the view are made in the turn their rows come.
    follow();
    if (working()) queueTurn();
    if (filling() != reportedFilling_) {
        reportedFilling_ = filling();
        emit fillingChanged();
    }
}

void BubbleBlocksModel::queueTurn() {
    if (turnQueued_) return;
    // Counted as queued once it is: a turn that could not be queued is asked for again by the next
    // change.
    QTimer::singleShot(0, this, [this] {
        turnQueued_ = false;
        runContained("BubbleBlocks", "reading a bubble's text failed", [this] {
            if (readAll())
                fill();
            else
                step();
        });
    });
    turnQueued_ = true;
}

void BubbleBlocksModel::insertBatch() {
    // A batch is bounded in rows and in text, whatever the length of the reply, so that no turn of
    // the event loop lays out more than that; one row always goes in, and no row is longer than
    // what the parser's pieces allow.
    insertRows(kRowsPerTurn, kCharactersPerTurn);
    if (shown_ >= targetSize()) return;
    // Rows that go into groups starting below the part of the column where groups are made get no
    // items in this turn, so nothing is laid out for them: every row read so far goes in at once, and
    // a long text fills in within a few turns rather than one bounded batch a turn.
    computePlaces();
    const std::size_t count = groups_.size();
    const bool lastFull = count == 0 || groups_.back()->size() == kRowsPerGroup;
    const qreal start = lastFull ? columnHeight() : (count > 1 ? ends_[count - 2] : 0);
    if (start > viewBottom_) insertRows(targetSize() - shown_, std::numeric_limits<qsizetype>::max());
}

void BubbleBlocksModel::insertRows(qsizetype maxRows, qsizetype maxCharacters) {
    const qsizetype first = shown_;
    qsizetype end = first + 1;
    qsizetype characters = target(first).characters();
    while (end < targetSize() && end - first < maxRows) {
        const qsizetype more = target(end).characters();
        if (characters + more > maxCharacters) break;
        characters += more;
        ++end;
    }
    // Rows of lines read are held once, as rows of `readRows_`.
    for (qsizetype i = first; i < end; ++i) {
        if (shownRest_.isEmpty() && i == shownRead_ && i < keptRows_)
            ++shownRead_;
        else
            shownRest_.push_back(target(i));
    }
    append(end - first);
}

void BubbleBlocksModel::append(qsizetype rows) {
    while (rows > 0) {
        if (groups_.empty() || groups_.back()->size() == kRowsPerGroup) {
            groups_.push_back(std::make_unique<BubbleBlockGroup>(*this, shown_, this));
            places_.emplace_back();
        }
        auto& group = *groups_.back();
        const qsizetype take = std::min(rows, kRowsPerGroup - group.size());
        // The group's rows are there before the view hears of them.
        shown_ += take;
        group.grow(take);
        groupChanged(static_cast<qsizetype>(groups_.size()) - 1);
        rows -= take;
    }
}

}  // namespace velmora
