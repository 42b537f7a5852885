/*
 * Keeps the chat window's fields on the GUI thread and tells the bound views when one of them
 * changes. Construction builds the turn's parts, reads the start-up state, then hooks up
 * workspace, permission, timer and cancel callbacks. Those feed the same small setters the views
 * and the turn driver use, each of which compares, stores and then emits. The busy flag, the
 * reveal and the stopping flag together decide what a cancel does and whether quick replies or a
 * plan can be answered. Values derived from the navigation and the project are compared with their
 * last reported copies before their signals go out.
 */
#include "ui/ChatViewModel.hpp"

#include <QGuiApplication>
#include <set>
#include <string_view>

#include "conversation/ChatStrings.hpp"
#include "onboarding/OnboardingFlags.hpp"
#include "ui/ChatViewModelTurnHost.hpp"

namespace velmora {

namespace {

bool isMessageRole(ConversationRole role) {
    return role == ConversationRole::user || role == ConversationRole::assistant;
}

// The newest user or assistant entry.
const ConversationEntry* newestExchangeEntry(const std::vector<ConversationEntry>& entries) {
    // Walks from the back and skips entries of other roles, so a note after a reply does not hide
    // that reply. The pointer returned points into the vector and is good only until the entries
    // change.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
        if (isMessageRole(it->role)) return &*it;
    return nullptr;
}

}  // namespace

ChatViewModel::ChatViewModel(Services services, QObject* parent)
    : QObject(parent),
      s_(std::move(services)),
      threadList_(new ThreadListModel(this)),
      viewTimers_(new ViewTimers(s_.main, this)) {
    // Comes first in the body: the transcript and reveal pointers have no initializer, and later
    // steps and callbacks read through them.
    setUpTurnParts();
    accessibilityTrusted_ = s_.ax.isProcessTrusted(false);
    needsOnboarding_ = !OnboardingFlags::setupCompletedAt(s_.defaults).has_value();
    // Kept apart from needsOnboarding_, since its property is declared constant: it must go on
    // telling how the launch began after onboarding ends.
    launchedNeedingOnboarding_ = needsOnboarding_;
    // A pending tutorial waits while onboarding is still needed, so the two are not both asked for
    // at launch.
    showHowItWorks_ = s_.defaults.boolean(kHowItWorksPendingKey) && !needsOnboarding_;

    refreshLogicRunning();
    detectLogicProject();
    installWorkspaceObservers();
    schedulePluginMissingCheck();
    if (s_.notifications) {
        // The callbacks hold a weak pointer beside `this`. It expires with the model's members, so
        // a step still queued at that point finds the lock failing and does not touch the model.
        std::weak_ptr<bool> alive = alive_;
        cancelObserver_ = s_.notifications->addObserver(
            kCancelNotification, [this, alive](const std::string&, const NotificationCenter::UserInfo&) {
                // Posted from any thread (the shield's Escape, the stop button); handled on the main one.
                s_.main.post([this, alive] {
                    if (alive.lock()) handleCancel();
                });
            });
    }
}

// Stops the outside callbacks and timers while every member still exists; the members themselves
// are destroyed only after this body.
ChatViewModel::~ChatViewModel() {
    *alive_ = false;
    cancelObserver_.cancel();
    workspaceObservers_.clear();
    if (pluginCheckTimer_) pluginCheckTimer_->cancel();
    for (const auto& close : installBannerCloses_) close->cancel();
}

// --- start-up, workspace and timers ------------------------------------------------------------

void ChatViewModel::refreshLogicRunning() {
    bool running = false;
    for (const auto& app : s_.workspace.runningApplications()) {
        if (app.bundleIdentifier.empty() && app.localizedName.empty()) continue;
        // Either the bundle identifier or the name is enough for a match.
        if (app.bundleIdentifier == kLogicBundleIdentifier || app.localizedName == kLogicName) {
            running = true;
            break;
        }
    }
    if (running != logicRunning_) {
        logicRunning_ = running;
        emit logicRunningChanged();
    }
    // Runs on every check that finds Logic running, not only when it has just started, so the
    // offer's own code has to cope with repeated calls.
    if (running) considerLayoutOffer();
}

void ChatViewModel::refreshAccessibilityTrust() {
    bool trusted = s_.ax.isProcessTrusted(false);
    if (trusted == accessibilityTrusted_) return;
    accessibilityTrusted_ = trusted;
    emit accessibilityTrustedChanged();
}

void ChatViewModel::installWorkspaceObservers() {
    std::weak_ptr<bool> alive = alive_;
    // The application reported is ignored: one handler serves activation, launch and termination
    // by reading the whole list of running applications again.
    auto onApplicationChange = [this, alive](const RunningApplication&) {
        if (!alive.lock()) return;
        runContained(kLogTag, "following Logic's launch or activation failed", [this] {
            refreshLogicRunning();
            detectLogicProject();
        });
    };
    workspaceObservers_.push_back(s_.workspace.observeActivation(onApplicationChange));
    workspaceObservers_.push_back(s_.workspace.observeLaunchAndTermination(onApplicationChange));
    // This application coming to the front is when a permission granted meanwhile shows.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        // Passing `this` as the context makes Qt drop the connection when the model is destroyed,
        // so no alive check is needed here. Without a GUI application object the cast gives null
        // and nothing is connected.
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive)
                runContained(kLogTag, "reading the accessibility permission failed",
                             [this] { refreshAccessibilityTrust(); });
        });
    }
}

void ChatViewModel::schedulePluginMissingCheck() {
    // Scheduling again replaces the earlier timer, so at most one check is pending.
    if (pluginCheckTimer_) pluginCheckTimer_->cancel();
    std::weak_ptr<bool> alive = alive_;
    pluginCheckTimer_ = s_.main.schedule(kPluginCheckDelay, false, [this, alive] {
        if (!alive.lock()) return;
        // Judged when the timer fires, 8 seconds after scheduling, so a plug-in detected or a
        // banner dismissed in the meantime keeps the banner away.
        if (pluginDetected_ || pluginBannerDismissed_) return;
        refreshLogicRunning();
        setShowPluginMissingBanner(true);
    });
}

// Has three outcomes. When idle, the request is dropped. While a reply is being revealed, the
// answer is already here, so only the animation is cut short. Otherwise the turn is marked as
// stopping but stays busy until setIsBusy(false) ends both states.
void ChatViewModel::handleCancel() {
    if (!isBusy_) return;
    if (reveal_->revealing()) {
        finishStreaming();
        return;
    }
    if (!isStopping_) {
        isStopping_ = true;
        emit isStoppingChanged();
    }
    setStatusMessage(ChatStrings{chatLanguage_}[ChatStrings::Key::stopping]);
}

void ChatViewModel::finishStreaming() {
    reveal_->finish();
    // The reveal reports its end to the turn driver, which leaves the busy state; without a
    // listener the model does it itself.
    if (!reveal_->onFinished) {
        setIsBusy(false);
        setStatusMessage(kReady);
    }
}

// --- quick replies and plans --------------------------------------------------------------------

std::vector<ResponseOption> ChatViewModel::latestOptions() const {
    // Options belong only to the newest exchange entry: once the user has written after a reply,
    // its options are gone. A dismissal is tied to one timestamp, so dismissing the reply stamped
    // "t1" does not hide the options of a later one stamped "t2".
    if (isBusy_) return {};
    const auto* entry = newestExchangeEntry(entries());
    if (!entry || entry->role == ConversationRole::user) return {};
    if (dismissedOptionsFor_ && *dismissedOptionsFor_ == entry->timestamp) return {};
    return entry->options.value_or(std::vector<ResponseOption>{});
}

bool ChatViewModel::isAwaitingPlanAnswer(const ConversationEntry& entry) const {
    if (isBusy_) return false;
    if (entry.role != ConversationRole::assistant || !entry.plan || entry.plan->state != "proposed")
        return false;
    const auto* newest = newestExchangeEntry(entries());
    // Compared by timestamp rather than by address, so a copy of the entry is recognised too.
    return newest && newest->role == ConversationRole::assistant && newest->timestamp == entry.timestamp;
}

void ChatViewModel::dismissLatestOptions() {
    // A throw keeps the quick replies as they were: the dismissal is taken back and the view told.
    std::optional<std::optional<std::string>> before;
    runOrFail(
        kLogTag, "dismissing the quick replies failed",
        [&] {
            // Looks for the newest assistant entry even when a user message follows it. With no
            // assistant entry the stamp stays none, which dismisses nothing.
            std::optional<std::string> stamp;
            for (auto it = entries().rbegin(); it != entries().rend(); ++it) {
                if (it->role == ConversationRole::assistant) {
                    stamp = it->timestamp;
                    break;
                }
            }
            if (stamp == dismissedOptionsFor_) return;
            // The outer optional is filled only once the field has changed; the inner one holds
            // the earlier value, which may itself be none.
            before = std::exchange(dismissedOptionsFor_, std::move(stamp));
            emit dismissedOptionsForChanged();
        },
        [&](std::exception_ptr) {
            // The throw came before the change, so there is nothing to take back.
            if (!before) return;
            dismissedOptionsFor_ = std::move(*before);
            refreshLatestOptions();
        });
}

// --- plain field setters ------------------------------------------------------------------------

void ChatViewModel::setNavigation(NavigationState navigation) {
    if (navigation == navigation_) return;
    navigation_ = std::move(navigation);
    emit navigationChanged();
    // The project views are checked after navigation_ is stored, because they are worked out from
    // the new value.
    projectViewsMayHaveChanged();
}

void ChatViewModel::setChatLanguage(ChatLanguage language) {
    if (language == chatLanguage_) return;
    // Stored before the signal, since a bound view reads the field again from inside it; the
    // setters below keep the same order.
    chatLanguage_ = language;
    emit chatLanguageChanged();
}

void ChatViewModel::setPendingCaptureCount(std::int64_t count) {
    if (count == pendingCaptureCount_) return;
    pendingCaptureCount_ = count;
    emit pendingCaptureCountChanged();
}

void ChatViewModel::setStatusMessage(const std::string& message) {
    // While the chats cannot be written, a text that follows a write of the chats would claim a save:
    // the failure is shown in its place. Every other text (a turn's progress, an error) is shown.
    static const std::set<std::string_view> afterAWrite{"Saved.",          "Cleared the song brief.",
                                                        "Cleared.",        kReady,
                                                        "Attached image.", "Removed attached image."};
    const auto failure = s_.conversationStore.saveFailure();
    // With the failure "disk full", "Saved." becomes "Chats cannot be saved: disk full", while
    // "Thinking..." passes unchanged. An earlier failure text handed in again is rebuilt with the
    // present reason.
    std::string shown = failure && (afterAWrite.contains(message) || message.starts_with(kCannotSave))
                            ? std::string(kCannotSave) + *failure
                            : message;
    if (!failure && shown.starts_with(kCannotSave)) shown = kReady;  // they can again
    // Memories are read by the turns, off this thread: a note none of them could read is told the
    // next time the window comes to rest.
    if (shown == kReady && s_.takeMemoriesNotice)
        if (auto notice = s_.takeMemoriesNotice()) {
            // Asked for only after the failure text had its turn, so a notice is not taken while
            // that text stands in for "Ready.". Remembering it lets tellStoreNotice add to it
            // instead of replacing it.
            shown = *notice;
            noticeShown_ = shown;
        }
    // Compares the text finally chosen, not the one passed in, so different messages that end as
    // the same failure text emit once.
    if (shown == statusMessage_) return;
    statusMessage_ = shown;
    emit statusMessageChanged();
}

void ChatViewModel::tellStoreNotice(const std::string& notice) {
    const bool onShow = !noticeShown_.empty() && statusMessage_ == noticeShown_;
    // With "A" still on show, a new notice "B" gives "A B"; if another status has replaced "A",
    // only "B" is shown.
    setStatusMessage(onShow ? noticeShown_ + " " + notice : notice);
    // Read back from the field because setStatusMessage may have put another text in place of the
    // one given.
    noticeShown_ = statusMessage_;
}

void ChatViewModel::setIsBusy(bool busy) {
    if (busy != isBusy_) {
        // A turn begins: what it writes for its song goes to the song detected now.
        if (busy) turnSong_ = detectedProjectName_;
        // turnSong_ is already set when the signal goes out, and it is not cleared when the turn
        // ends.
        isBusy_ = busy;
        emit isBusyChanged();
    }
    // Sits outside the change check and after the busy signal: handlers of isBusyChanged can still
    // see the stopping state, and a repeated false clears it as well.
    if (!busy && isStopping_) {
        isStopping_ = false;
        emit isStoppingChanged();
    }
}

void ChatViewModel::setSentMessageCount(std::int64_t count) {
    if (count == sentMessageCount_) return;
    sentMessageCount_ = count;
    emit sentMessageCountChanged();
}

void ChatViewModel::setShowPluginMissingBanner(bool show) {
    if (show == showPluginMissingBanner_) return;
    showPluginMissingBanner_ = show;
    emit showPluginMissingBannerChanged();
}

void ChatViewModel::setShowLayoutOffer(bool show) {
    if (show == showLayoutOffer_) return;
    showLayoutOffer_ = show;
    emit showLayoutOfferChanged();
}

void ChatViewModel::setPluginInstallMessage(std::optional<std::string> message) {
    if (message == pluginInstallMessage_) return;
    pluginInstallMessage_ = std::move(message);
    emit pluginInstallMessageChanged();
}

void ChatViewModel::setPluginInstallInProgress(bool inProgress) {
    if (inProgress == pluginInstallInProgress_) return;
    pluginInstallInProgress_ = inProgress;
    emit pluginInstallInProgressChanged();
}

void ChatViewModel::setShowHowItWorks(bool show) {
    if (show == showHowItWorks_) return;
    showHowItWorks_ = show;
    emit showHowItWorksChanged();
}

void ChatViewModel::setHowItWorksPaced(bool paced) {
    if (paced == howItWorksPaced_) return;
    howItWorksPaced_ = paced;
    emit howItWorksPacedChanged();
}

void ChatViewModel::setIsLoadingProjectData(bool loading) {
    if (loading == isLoadingProjectData_) return;
    isLoadingProjectData_ = loading;
    emit isLoadingProjectDataChanged();
}

// --- QML views of the fields ------------------------------------------------------------------

QString ChatViewModel::navigationKind() const {
    return navigation_.kind == NavigationState::Kind::chat ? QStringLiteral("chat")
                                                           : QStringLiteral("projectPage");
}

QString ChatViewModel::navigationProjectName() const {
    // Empty stands for no project, the counterpart of showProjectPage, which turns an empty name
    // back into none.
    return QString::fromStdString(navigation_.projectName.value_or(""));
}

QString ChatViewModel::navigationThreadID() const {
    return QString::fromStdString(navigation_.threadID);
}

// A throw after the navigation changed tells the project views once more, so they follow it.
void ChatViewModel::showProjectPage(const QString& name) {
    runOrFail(
        kLogTag, "showing the song page failed",
        [&] {
            setNavigation(NavigationState::projectPage(
                name.isEmpty() ? std::nullopt : std::optional<std::string>(name.toStdString())));
        },
        [this](std::exception_ptr) { projectViewsMayHaveChanged(); });
}

void ChatViewModel::showChat(const QString& threadID) {
    runOrFail(
        kLogTag, "showing a chat failed",
        [&] { setNavigation(NavigationState::chat(threadID.toStdString())); },
        [this](std::exception_ptr) { projectViewsMayHaveChanged(); });
}

QString ChatViewModel::detectedProjectNameText() const {
    return QString::fromStdString(detectedProjectName_.value_or(""));
}

QString ChatViewModel::currentProjectNameText() const {
    return QString::fromStdString(currentProjectName().value_or(""));
}

QStringList ChatViewModel::projectNamesList() const {
    // The cached list is replaced only after the new one is complete; until a first read succeeds
    // the answer is an empty list.
    runContained(kLogTag, "reading the song names failed",
                 [this] { projectNamesAnswered_ = makeProjectNamesList(); });
    return projectNamesAnswered_;
}

// Lets a throw reach the caller, so projectViewsMayHaveChanged does not mistake a failed read for
// an unchanged list.
QStringList ChatViewModel::makeProjectNamesList() const {
    QStringList names;
    for (const auto& name : projectNames()) names << QString::fromStdString(name);
    return names;
}

// Can be called at any time, as unchanged values emit nothing. If a read throws, its remembered
// copy stays old, so the next call still finds the difference and reports it.
void ChatViewModel::projectViewsMayHaveChanged() {
    auto current = currentProjectNameText();
    // Compared as text, so a change between no project and an empty name emits nothing.
    if (current != lastCurrentProjectName_) {
        lastCurrentProjectName_ = current;
        emit currentProjectNameChanged();
    }
    auto names = makeProjectNamesList();
    if (names != lastProjectNames_) {
        // Remembered before the signal, so a handler that leads back here finds the lists equal
        // and does not emit again.
        lastProjectNames_ = names;
        emit projectNamesChanged();
    }
}

}  // namespace velmora
