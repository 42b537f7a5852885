#include "ui/SongsSidebarModel.hpp"

#include <algorithm>
#include <set>

namespace velmora {

namespace {

QVariant optionalText(const std::optional<std::string>& text) {
    return text ? QVariant(QString::fromStdString(*text)) : QVariant();
}

}  // namespace

SongsSidebarModel::SongsSidebarModel(ConversationStore& store, QObject* parent)
    : QObject(parent), store_(store) {}

std::vector<std::string> SongsSidebarModel::orderedFolderNames(
    const std::vector<ConversationSummary>& threads, const std::optional<std::string>& detected) {
    std::set<std::string> names;  // std::string compares by character values
    for (const auto& thread : threads)
        if (thread.projectName) names.insert(*thread.projectName);
    if (detected && !detected->empty()) names.insert(*detected);
    std::vector<std::string> ordered(names.begin(), names.end());
    if (detected) {
        auto it = std::find(ordered.begin(), ordered.end(), *detected);
        if (it != ordered.end()) std::rotate(ordered.begin(), it, it + 1);
    }
    return ordered;
}

void SongsSidebarModel::reload() {
    setThreads(store_.conversationState(std::nullopt).threads);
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
    if (!navigation_.chat) return navigation_.projectName == projectName;
    for (const auto& thread : threads_)
        if (thread.threadID == navigation_.threadID) return thread.projectName == projectName;
    return !projectName;  // a chat no longer listed marks the no-project row
}

QVariantList SongsSidebarModel::rows() const {
    QVariantList rows;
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
    if (loose > 0)
        rows.append(QVariantMap{{"projectName", QVariant()},
                                {"displayName", QStringLiteral("No project")},
                                {"detected", false},
                                {"current", isCurrent(std::nullopt)},
                                {"threadCount", static_cast<int>(loose)}});
    return rows;
}

QString SongsSidebarModel::pageProjectName() const {
    if (!navigation_.chat) return QString::fromStdString(navigation_.projectName.value_or(""));
    for (const auto& thread : threads_)
        if (thread.threadID == navigation_.threadID)
            return QString::fromStdString(thread.projectName.value_or(""));
    return {};
}

QString SongsSidebarModel::chatTitle() const {
    for (const auto& thread : threads_)
        if (navigation_.chat && thread.threadID == navigation_.threadID && !thread.title.empty())
            return QString::fromStdString(thread.title);
    return QStringLiteral("Chat");
}

QVariantList SongsSidebarModel::pageThreads() const {
    QVariantList list;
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
    navigation_.chat = false;
    navigation_.threadID.clear();
    if (projectName.isValid() && !projectName.isNull())
        navigation_.projectName = projectName.toString().toStdString();
    else
        navigation_.projectName.reset();
    emit changed();
}

void SongsSidebarModel::openChat(const QString& threadID) {
    navigation_.chat = true;
    navigation_.threadID = threadID.toStdString();
    emit changed();
}

}  // namespace velmora
