#pragma once

#include <QObject>

#include "ui/SongsSidebarModel.hpp"

namespace velmora {

class ChatViewModel;
class ProjectPageModel;

// Keeps the window's page models in step with the chat view model, whose navigation decides what
// the window shows: the sidebar's current page, thread list and open project follow the chat, a song picked
// in the sidebar becomes the chat's page, and the song page's actions go to the chat (a new chat starts a
// thread in that song with the typed text; opening shows an earlier thread; deleting asks first).
// GUI thread; made after, and destroyed before, the three models.
class ChatNavigationLink : public QObject {
    Q_OBJECT

  public:
    ChatNavigationLink(ChatViewModel& chat, SongsSidebarModel& sidebar, ProjectPageModel& page,
                       QObject* parent = nullptr);

  private:
    void chatNavigated();
    void sidebarNavigated();
    void threadsChanged();
    void startNewChat(const QVariant& projectName, const QString& text);
    void openChat(const QString& threadID);
    static bool sameNavigation(const SongsSidebarModel::Navigation& a,
                               const SongsSidebarModel::Navigation& b);

    ChatViewModel& chat_;
    SongsSidebarModel& sidebar_;
    ProjectPageModel& page_;
    bool following_ = false;                  // set while the sidebar is being moved to the chat's page
    SongsSidebarModel::Navigation followed_;  // the sidebar's page as last set from either side
};

}  // namespace velmora
