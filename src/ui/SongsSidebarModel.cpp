/*
 * Turns the stored chats into song rows and into the list of chats on an open song's page. The
 * sidebar keeps three inputs: the chats, the detected song and the navigation, which is either a
 * song's page or one chat. Each change to them emits `changed`, on which both row models are
 * rebuilt through `setRows`; that method applies only the differences. Changes that may fail run
 * inside `changeContained`, which puts back the chats and the navigation and emits again.
 */
#include "ui/SongsSidebarModel.hpp"

#include <algorithm>
#include <new>
#include <set>

#include "platform/Log.hpp"

namespace velmora {

namespace {

constexpr const char* kLogTag = "SongsSidebar";

QVariant optionalText(const std::optional<std::string>& text) {
    // A missing text becomes an invalid value, which QML sees as undefined and can tell from an
    // empty text.
    return text ? QVariant(QString::fromStdString(*text)) : QVariant();
}

}  // namespace

KeyedRowsModel::KeyedRowsModel(QList<QByteArray> roles, QString keyRole, QObject* parent)
    : QAbstractListModel(parent), roles_(std::move(roles)), keyRole_(std::move(keyRole)) {}

std::optional<QString> KeyedRowsModel::keyOf(const QVariantMap& row) const {
    const QVariant key = row.value(keyRole_);
    // A row without a key gives no value, and two such keys compare equal. The row for chats
    // without a project is matched this way from one list to the next.
    return key.isNull() ? std::nullopt : std::optional<QString>(key.toString());
}

int KeyedRowsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant KeyedRowsModel::data(const QModelIndex& index, int role) const {
    return answerContained<QVariant>(kLogTag, "Showing a row failed", QVariant(),
                                     [&] { return dataUnguarded(index, role); });
}

QVariant KeyedRowsModel::dataUnguarded(const QModelIndex& index, int role) const {
    // Roles are numbered from `Qt::UserRole + 1` in the order of `roles_`. With `Qt::UserRole` at
    // 256, role 258 gives column 1, which is `displayName` in the song rows.
    const int column = role - (Qt::UserRole + 1);
    if (!index.isValid() || index.row() >= rowCount() || column < 0 || column >= roles_.size()) return {};
    return rows_[static_cast<std::size_t>(index.row())].value(QString::fromLatin1(roles_[column]));
}

QHash<int, QByteArray> KeyedRowsModel::roleNames() const {
    return answerContained<QHash<int, QByteArray>>(kLogTag, "Naming the rows' roles failed", {}, [this] {
        QHash<int, QByteArray> names;
        // The numbering must agree with the one `dataUnguarded` takes apart.
        for (int i = 0; i < roles_.size(); ++i) names.insert(Qt::UserRole + 1 + i, roles_[i]);
        return names;
    });
}

void KeyedRowsModel::setRows(const QVariantList& rows) {
    // The new rows are converted before any old one is touched. As an example, going from A, B, C
    // to C, A, D removes B, moves C up to place 0, finds A already at place 1 and inserts D at
    // place 2.
    std::vector<QVariantMap> next;
    for (const QVariant& row : rows) next.push_back(row.toMap());
    const auto listed = [&](const std::optional<QString>& key) {
        return std::any_of(next.begin(), next.end(),
                           [&](const QVariantMap& row) { return keyOf(row) == key; });
    };
    // Rows no longer listed go first, then each place takes its row: the one already there, one moved
    // up from below, or a new one.
    for (int i = rowCount() - 1; i >= 0; --i)
        if (!listed(keyOf(rows_[static_cast<std::size_t>(i)]))) {
            // The loop runs from the end, so a removal does not shift the rows still to be
            // checked.
            beginRemoveRows(QModelIndex(), i, i);
            rows_.erase(rows_.begin() + i);
            endRemoveRows();
        }
    for (int i = 0; i < static_cast<int>(next.size()); ++i) {
        const auto key = keyOf(next[static_cast<std::size_t>(i)]);
        // Places before `i` are settled, so the search starts at `i` and a row only ever moves up.
        // `beginMoveRows` needs this, as it refuses a target inside the moved range or directly
        // after it.
        int at = i;
        while (at < rowCount() && keyOf(rows_[static_cast<std::size_t>(at)]) != key) ++at;
        if (at == rowCount()) {
            beginInsertRows(QModelIndex(), i, i);
            rows_.insert(rows_.begin() + i, next[static_cast<std::size_t>(i)]);
            endInsertRows();
            continue;
        }
        if (at != i) {
            beginMoveRows(QModelIndex(), at, at, QModelIndex(), i);
            auto row = std::move(rows_[static_cast<std::size_t>(at)]);
            // `i` is smaller than `at`, so this erase does not shift the place the row goes to.
            rows_.erase(rows_.begin() + at);
            rows_.insert(rows_.begin() + i, std::move(row));
            endMoveRows();
        }
        // Same key but other contents: the row stays and only its values are told anew, so a view
        // can keep its item.
        if (rows_[static_cast<std::size_t>(i)] != next[static_cast<std::size_t>(i)]) {
            rows_[static_cast<std::size_t>(i)] = next[static_cast<std::size_t>(i)];
            emit dataChanged(index(i), index(i));
        }
    }
    // A key listed twice, or rows without one, leave rows past the list's end: they go too.
    const int listedRows = static_cast<int>(next.size());
    // Going from two rows with key A to a list with one, both survive the first pass, and the
    // second is cut here.
    if (rowCount() > listedRows) {
        beginRemoveRows(QModelIndex(), listedRows, rowCount() - 1);
        rows_.erase(rows_.begin() + listedRows, rows_.end());
        endRemoveRows();
    }
}

// The role names must equal the map keys written by `rowsUnguarded`, since `data` looks values up
// by name.
SongRowsModel::SongRowsModel(QObject* parent)
    : KeyedRowsModel({"projectName", "displayName", "detected", "current", "threadCount"},
                     QStringLiteral("projectName"), parent) {}

ThreadRowsModel::ThreadRowsModel(QObject* parent)
    : KeyedRowsModel({"threadID", "title", "updatedAt", "preview", "messageCount"},
                     QStringLiteral("threadID"), parent) {}

SongsSidebarModel::SongsSidebarModel(ConversationStore& store, QObject* parent)
    : QObject(parent), store_(store) {
    // Connected first, so slots connected to `changed` later find the row models already up to
    // date.
    connect(this, &SongsSidebarModel::changed, this, [this] {
        songRows_.setRows(rowsUnguarded());
        pageThreadRows_.setRows(pageThreadsUnguarded());
    });
}

std::vector<std::string> SongsSidebarModel::orderedFolderNames(
    const std::vector<ConversationSummary>& threads, const std::optional<std::string>& detected) {
    // The set sorts the names and keeps each one once, however many chats a song has.
    std::set<std::string> names;  // std::string compares by character values
    for (const auto& thread : threads)
        if (thread.projectName) names.insert(*thread.projectName);
    if (detected && !detected->empty()) names.insert(*detected);
    std::vector<std::string> ordered(names.begin(), names.end());
    if (detected) {
        auto it = std::find(ordered.begin(), ordered.end(), *detected);
        // Moves the detected name to the front and leaves the others in order: a, b, c with c
        // detected becomes c, a, b.
        if (it != ordered.end()) std::rotate(ordered.begin(), it, it + 1);
    }
    return ordered;
}

template <class Change>
void SongsSidebarModel::changeContained(const char* failed, Change&& change) {
    // A change that fails leaves the sidebar as it was, its rows told again.
    runContained(kLogTag, failed, [&] {
        // Copies taken before the change, so a failure halfway through can be undone completely
        // for these two members.
        auto threads = threads_;
        auto navigation = navigation_;
        if (runContained(kLogTag, failed, change)) return;
        threads_ = std::move(threads);
        navigation_ = std::move(navigation);
        // The row models may already have taken in part of the failed change; this rebuilds them
        // from the restored data.
        emit changed();
    });
}

void SongsSidebarModel::reload() {
    changeContained("Reading the chats failed", [this] {
        auto state = store_.conversationState(std::nullopt);
        // The store's stand-in for a state it could not read lists no chats: the sidebar keeps its
        // own list.
        if (!state.ok) throw std::bad_alloc();
        // Reached only with a state that was read. The throw before it ends in `changeContained`,
        // which restores the earlier list.
        setThreads(std::move(state.threads));
    });
}

void SongsSidebarModel::setDetectedProjectName(std::optional<std::string> name) {
    if (name == detected_) return;
    detected_ = std::move(name);
    emit changed();
}

void SongsSidebarModel::setThreads(std::vector<ConversationSummary> threads) {
    threads_ = std::move(threads);
    emit changed();
}

bool SongsSidebarModel::isCurrent(const std::optional<std::string>& projectName) const {
    // On a song's page the names are compared as optionals, so the page without a project matches
    // the row without one.
    if (!navigation_.chat) return navigation_.projectName == projectName;
    for (const auto& thread : threads_)
        if (thread.threadID == navigation_.threadID) return thread.projectName == projectName;
    return !projectName;  // a chat no longer listed marks the no-project row
}

QVariantList SongsSidebarModel::rows() const {
    return answerContained<QVariantList>(kLogTag, "Listing the songs failed", QVariantList(),
                                         [this] { return rowsUnguarded(); });
}

QVariantList SongsSidebarModel::rowsUnguarded() const {
    QVariantList rows;
    // A detected song without chats is listed too, with a count of 0.
    for (const auto& name : orderedFolderNames(threads_, detected_)) {
        auto count = std::count_if(threads_.begin(), threads_.end(),
                                   [&](const ConversationSummary& t) { return t.projectName == name; });
        rows.append(QVariantMap{{"projectName", QString::fromStdString(name)},
                                {"displayName", QString::fromStdString(name)},
                                {"detected", detected_ && *detected_ == name},
                                {"current", isCurrent(name)},
                                {"threadCount", static_cast<int>(count)}});
    }
    auto loose = std::count_if(threads_.begin(), threads_.end(),
                               [](const ConversationSummary& t) { return !t.projectName; });
    // The row for chats without a project appears only when there are such chats, and comes last.
    if (loose > 0)
        rows.append(QVariantMap{{"projectName", QVariant()},
                                {"displayName", QStringLiteral("No project")},
                                {"detected", false},
                                {"current", isCurrent(std::nullopt)},
                                {"threadCount", static_cast<int>(loose)}});
    return rows;
}

QString SongsSidebarModel::pageProjectName() const {
    return answerContained<QString>(kLogTag, "Naming the song failed", QString(),
                                    [this] { return pageProjectNameUnguarded(); });
}

QString SongsSidebarModel::pageProjectNameUnguarded() const {
    if (!navigation_.chat) return QString::fromStdString(navigation_.projectName.value_or(""));
    for (const auto& thread : threads_)
        if (thread.threadID == navigation_.threadID)
            return QString::fromStdString(thread.projectName.value_or(""));
    // A chat no longer listed gives the same empty name as one without a project.
    return {};
}

QString SongsSidebarModel::chatTitle() const {
    return answerContained<QString>(kLogTag, "Naming the chat failed", QString(),
                                    [this] { return chatTitleUnguarded(); });
}

QString SongsSidebarModel::chatTitleUnguarded() const {
    // A chat that is untitled or not listed falls through to the general name below, as does an
    // open song's page.
    for (const auto& thread : threads_)
        if (navigation_.chat && thread.threadID == navigation_.threadID && !thread.title.empty())
            return QString::fromStdString(thread.title);
    return QStringLiteral("Chat");
}

QVariantList SongsSidebarModel::pageThreads() const {
    return answerContained<QVariantList>(kLogTag, "Listing the song's chats failed", QVariantList(),
                                         [this] { return pageThreadsUnguarded(); });
}

QVariantList SongsSidebarModel::pageThreadsUnguarded() const {
    QVariantList list;
    // While a chat is open the page list is empty, which also empties `pageThreadRows_` on the
    // next `changed`.
    if (navigation_.chat) return list;
    for (const auto& thread : threads_) {
        if (thread.projectName != navigation_.projectName) continue;
        list.append(QVariantMap{{"threadID", QString::fromStdString(thread.threadID)},
                                {"title", QString::fromStdString(thread.title)},
                                {"updatedAt", QString::fromStdString(thread.updatedAt)},
                                {"preview", optionalText(thread.lastMessagePreview)},
                                {"messageCount", static_cast<qlonglong>(thread.messageCount)}});
    }
    return list;
}

void SongsSidebarModel::openProjectPage(const QVariant& projectName) {
    changeContained("Opening a song's page failed", [&] {
        navigation_.chat = false;
        navigation_.threadID.clear();
        // Both undefined and null from QML open the page of chats without a project.
        if (projectName.isValid() && !projectName.isNull())
            navigation_.projectName = projectName.toString().toStdString();
        else
            navigation_.projectName.reset();
        emit changed();
    });
}

void SongsSidebarModel::openChat(const QString& threadID) {
    changeContained("Opening a chat failed", [&] {
        navigation_.chat = true;
        // `projectName` keeps its old value, but while `chat` is set the song is found through the
        // chat's own entry.
        navigation_.threadID = threadID.toStdString();
        emit changed();
    });
}

}  // namespace velmora
