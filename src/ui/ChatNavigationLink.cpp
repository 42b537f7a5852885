/*
 * Passes navigation both ways between the chat and the sidebar without letting one move echo back
 * as another. chatNavigated() moves the sidebar and sidebarNavigated() moves the chat; following_
 * and followed_ tell them which sidebar signals are only the result of a move already made.
 * Threads, busy state and the detected project flow one way, out of the chat, while the song
 * page's requests flow into it.
 */
#include "ui/ChatNavigationLink.hpp"

#include "ui/ChatViewModel.hpp"
#include "ui/ProjectPageModel.hpp"
#include "ui/SongsSidebarModel.hpp"

namespace velmora {

namespace {

// No name becomes an invalid variant, which startNewChat() reads back as no name; an empty name
// remains a name.
QVariant projectVariant(const std::optional<std::string>& name) {
    return name ? QVariant(QString::fromStdString(*name)) : QVariant();
}

}  // namespace

ChatNavigationLink::ChatNavigationLink(ChatViewModel& chat, SongsSidebarModel& sidebar,
                                       ProjectPageModel& page, QObject* parent)
    : QObject(parent), chat_(chat), sidebar_(sidebar), page_(page) {
    connect(&chat_, &ChatViewModel::navigationChanged, this, &ChatNavigationLink::chatNavigated);
    connect(&sidebar_, &SongsSidebarModel::changed, this, &ChatNavigationLink::sidebarNavigated);
    QAbstractItemModel* threads = chat_.threadList();
    // Whatever changed, the handler hands over the whole list again, so it needs no row numbers
    // from these signals.
    connect(threads, &QAbstractItemModel::modelReset, this, &ChatNavigationLink::threadsChanged);
    connect(threads, &QAbstractItemModel::rowsInserted, this, &ChatNavigationLink::threadsChanged);
    connect(threads, &QAbstractItemModel::rowsRemoved, this, &ChatNavigationLink::threadsChanged);
    connect(threads, &QAbstractItemModel::dataChanged, this, &ChatNavigationLink::threadsChanged);
    connect(&chat_, &ChatViewModel::currentThreadTitleChanged, this, &ChatNavigationLink::threadsChanged);
    connect(&chat_, &ChatViewModel::detectedProjectNameChanged, this,
            [this] { sidebar_.setDetectedProjectName(chat_.detectedProjectName()); });
    connect(&chat_, &ChatViewModel::isBusyChanged, this, [this] { page_.setBusy(chat_.isBusy()); });
    connect(&page_, &ProjectPageModel::newChatRequested, this, &ChatNavigationLink::startNewChat);
    connect(&page_, &ProjectPageModel::openChatRequested, this, &ChatNavigationLink::openChat);
    connect(&page_, &ProjectPageModel::deleteChatRequested, &chat_,
            [this](const QString& threadID) { chat_.requestDeleteThread(threadID); });
    // The connections tell only of later changes, so the present state is pushed once by hand.
    // chatNavigated() also gives followed_ its first value, against which the sidebar's later
    // signals are compared.
    page_.setBusy(chat_.isBusy());
    chatNavigated();
    sidebar_.setDetectedProjectName(chat_.detectedProjectName());
}

void ChatNavigationLink::chatNavigated() {
    const auto& at = chat_.navigation();
    // Moving the sidebar can emit its changed signal before the call returns; the flag keeps
    // sidebarNavigated() from sending that move back to the chat.
    following_ = true;
    if (at.kind == NavigationState::Kind::chat) {
        sidebar_.openChat(QString::fromStdString(at.threadID));
    } else {
        sidebar_.openProjectPage(projectVariant(at.projectName));
    }
    following_ = false;
    followed_ = sidebar_.navigation();
}

bool ChatNavigationLink::sameNavigation(const SongsSidebarModel::Navigation& a,
                                        const SongsSidebarModel::Navigation& b) {
    // Only the field that belongs to the kind of page counts: two chat pages with the same thread
    // are equal even if their project names differ.
    return a.chat == b.chat && (a.chat ? a.threadID == b.threadID : a.projectName == b.projectName);
}

void ChatNavigationLink::sidebarNavigated() {
    // The sidebar also tells of new threads and another open project: only a page the user picked
    // there moves the chat.
    if (following_ || sameNavigation(sidebar_.navigation(), followed_)) return;
    const auto at = sidebar_.navigation();
    // Recorded before the chat is moved, so a sidebar signal set off by that move finds the same
    // page and stops at the check above.
    followed_ = at;
    if (at.chat) {
        if (chat_.currentThreadID() != at.threadID) chat_.switchConversation(at.threadID);
        chat_.setNavigation(NavigationState::chat(at.threadID));
    } else {
        chat_.setNavigation(NavigationState::projectPage(at.projectName));
    }
}

void ChatNavigationLink::threadsChanged() {
    sidebar_.setThreads(chat_.threads());
}

void ChatNavigationLink::startNewChat(const QVariant& projectName, const QString& text) {
    // The chat makes the thread in the song its navigation names, then shows that thread.
    std::optional<std::string> name;
    if (projectName.isValid() && !projectName.isNull()) name = projectName.toString().toStdString();
    // This has to come before sendMessage(), or the text would be sent from whatever page the chat
    // was on until now.
    chat_.setNavigation(NavigationState::projectPage(std::move(name)));
    chat_.sendMessage(text);
}

void ChatNavigationLink::openChat(const QString& threadID) {
    // Unlike sidebarNavigated(), this asks for the switch even when the thread is already the
    // current one.
    chat_.switchConversation(threadID.toStdString());
    chat_.setNavigation(NavigationState::chat(threadID.toStdString()));
}

}  // namespace velmora
