/*
 * Filters the transcript's source rows down to those a view draws and, while streaming is on, also
 * hides the newest assistant message. Each structural change of the source, and each data change
 * that could matter, leads to a fresh search for that row; its number is kept in hiddenRow_, which
 * filterAcceptsRow then compares against. The two role numbers are looked up by name when the
 * source model is set, so the filter depends on role names and not on a particular model class.
 */
#include "ui/TranscriptRowFilter.hpp"
#include "platform/Log.hpp"

namespace velmora {

TranscriptRowFilter::TranscriptRowFilter(QObject* parent) : QSortFilterProxyModel(parent) {
    // With dynamic filtering off, a data change in the source does not refilter rows by itself;
    // the invalidateRowsFilter calls below do that.
    setDynamicSortFilter(false);
}

void TranscriptRowFilter::setStreaming(bool streaming) {
    runContained("TranscriptRowFilter", "a change from the view failed", [&] {
        if (streaming_ == streaming) return;
        // The flag must change before sourceChanged, which reads it. With row 5 hidden, turning
        // streaming off makes the wanted row -1, which differs from 5, so the refilter brings row
        // 5 back.
        streaming_ = streaming;
        sourceChanged();
        emit streamingChanged();
    });
}

void TranscriptRowFilter::setSourceModel(QAbstractItemModel* model) {
    runContained("TranscriptRowFilter", "a change from the view failed", [&] {
        if (auto* old = sourceModel()) disconnect(old, nullptr, this, nullptr);
        // The base class connects its own handlers here, ahead of those below. Qt calls slots in
        // connection order, so the proxy's row mapping is already up to date when sourceChanged
        // runs.
        QSortFilterProxyModel::setSourceModel(model);
        kindRole_ = -1;
        roleRole_ = -1;
        if (model) {
            const auto names = model->roleNames();
            // A model without the name gives -1; kindAt then returns an empty string and
            // filterAcceptsRow turns every row down.
            kindRole_ = names.key("kind", -1);
            roleRole_ = names.key("messageRole", -1);
            // A change anywhere can move the newest assistant message, so the filter is worked out again.
            connect(model, &QAbstractItemModel::rowsInserted, this, &TranscriptRowFilter::sourceChanged);
            connect(model, &QAbstractItemModel::rowsRemoved, this, &TranscriptRowFilter::sourceChanged);
            connect(model, &QAbstractItemModel::rowsMoved, this, &TranscriptRowFilter::sourceChanged);
            connect(model, &QAbstractItemModel::modelReset, this, &TranscriptRowFilter::sourceChanged);
            connect(model, &QAbstractItemModel::dataChanged, this,
                    [this](const QModelIndex&, const QModelIndex&, const QList<int>& roles) {
                        // A finishing tool call or a plan changing state moves nothing: only a change of
                        // kind or role, or of the newest assistant message, needs the rows filtered again.
                        const bool kindOrRole =
                            roles.isEmpty() || roles.contains(kindRole_) || roles.contains(roleRole_);
                        // An empty role list means by Qt's convention that anything may have
                        // changed. If only the text of hidden row 7 changes, the search gives 7
                        // again and no refilter happens.
                        const int hidden = streaming_ ? findNewestAssistantRow() : -1;
                        if (!kindOrRole && hidden == hiddenRow_) return;
                        hiddenRow_ = hidden;
                        invalidateRowsFilter();
                    });
        }
        sourceChanged();
    });
}

void TranscriptRowFilter::sourceChanged() {
    const int hidden = streaming_ ? findNewestAssistantRow() : -1;
    // Rows shift on insertion and removal, so while a reply is revealed the filter is always redone.
    if (hidden == hiddenRow_ && !streaming_) return;
    hiddenRow_ = hidden;
    invalidateRowsFilter();
}

int TranscriptRowFilter::findNewestAssistantRow() const {
    const auto* model = sourceModel();
    if (!model) return -1;
    for (int row = model->rowCount() - 1; row >= 0; --row) {
        if (kindAt(row) == QLatin1String("message") && roleAt(row) == QLatin1String("assistant")) return row;
    }
    return -1;
}

QString TranscriptRowFilter::kindAt(int row) const {
    if (kindRole_ < 0) return {};
    return sourceModel()->index(row, 0).data(kindRole_).toString();
}

QString TranscriptRowFilter::roleAt(int row) const {
    if (roleRole_ < 0) return {};
    return sourceModel()->index(row, 0).data(roleRole_).toString();
}

bool TranscriptRowFilter::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
    if (sourceParent.isValid()) return false;
    // When nothing is hidden hiddenRow_ is -1, which no source row equals.
    if (sourceRow == hiddenRow_) return false;
    const QString kind = kindAt(sourceRow);
    if (kind == QLatin1String("message")) {
        const QString role = roleAt(sourceRow);
        return role == QLatin1String("user") || role == QLatin1String("assistant") ||
               role == QLatin1String("update");
    }
    return kind == QLatin1String("toolCallGroup") || kind == QLatin1String("thinking");
}

}  // namespace velmora
