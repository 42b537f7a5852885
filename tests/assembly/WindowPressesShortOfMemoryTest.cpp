// The presses a user makes in the assembled application's window (the login screen's, the setup
// wizard's, the tutorial's, the settings', the banners', the sidebar's and the song page's, the
// report sheet's), each made as the views make it and with memory running out at its first
// allocation and at later ones on the window's thread, in the press and as its work comes back to
// that thread: nothing reaches the toolkit, the window is left as it was before the press (or shows
// the failure the press gives), and the same press made again once memory is back does what it does.
#include <gtest/gtest.h>

#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMetaObject>
#include <QQuickItem>
#include <QQuickWidget>
#include <QThread>
#include <QTimer>
#include <QTimerEvent>
#include <QVariant>
#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AssembledApplication.hpp"
#include "adapters/CurlHttpClient.hpp"
#include "app/OutdatedVersionBanner.hpp"
#include "app/VersionCheckService.hpp"
#include "conversation/ConversationEntry.hpp"
#include "conversation/ConversationStore.hpp"
#include "onboarding/OnboardingPage.hpp"
#include "sim/demo/DemoSession.hpp"
#include "support/Preferences.hpp"
#include "testing/AllocationFailure.hpp"
#include "testing/HookedHttpClient.hpp"
#include "ui/ChatViewModel.hpp"
#include "ui/HowItWorksTutorial.hpp"
#include "ui/MainWindowModel.hpp"
#include "ui/OnboardingController.hpp"
#include "ui/SettingsModel.hpp"
#include "ui/SignInState.hpp"
#include "ui/WhatsNew.hpp"
#include "ui/WindowGates.hpp"

namespace velmora {
namespace {

// A method or a property write made as the views make it: through the meta-object, the method and
// its arguments looked up and made before the press.
struct ViewCall {
    QObject* object = nullptr;
    int index = -1;
    QMetaObject::Call kind = QMetaObject::InvokeMetaMethod;
    std::vector<QVariant> arguments;

    void operator()() {
        void* argv[4] = {nullptr, nullptr, nullptr, nullptr};
        if (kind == QMetaObject::WriteProperty) {
            int status = -1;
            int flags = 0;
            argv[0] = arguments[0].data();
            argv[2] = &status;
            argv[3] = &flags;
        } else {
            for (std::size_t i = 0; i < arguments.size(); ++i) argv[i + 1] = arguments[i].data();
        }
        QMetaObject::metacall(object, kind, index, argv);
    }
};

ViewCall method(QObject* object, const char* signature, std::vector<QVariant> arguments = {}) {
    const int index = object->metaObject()->indexOfMethod(QMetaObject::normalizedSignature(signature));
    EXPECT_GE(index, 0) << signature;
    return ViewCall{object, index, QMetaObject::InvokeMetaMethod, std::move(arguments)};
}

ViewCall write(QObject* object, const char* property, QVariant value) {
    const int index = object->metaObject()->indexOfProperty(property);
    EXPECT_GE(index, 0) << property;
    return ViewCall{object, index, QMetaObject::WriteProperty, {std::move(value)}};
}

struct Press {
    const char* name;
    // Brings the window to where the press is made (with memory to spare).
    std::function<void()> arrange;
    std::function<void()> press;
    // What the press changes, as text.
    std::function<std::string()> state;
    // The press's work off the window's thread has ended.
    std::function<bool()> settled;
    // The press did what it does.
    std::function<bool()> done;
    // The failure the press shows when it cannot be made, besides the state before it.
    std::function<bool()> showsFailure = [] { return false; };
    // Every allocation of the press fails in turn; otherwise the first few and then ever further
    // apart.
    bool every = false;
    // Whether the press allocates with no view listening (the tutorial's do not).
    bool allocates = true;
    // Whether the state is the press's own: a press handed on to the chat leaves what the chat does
    // with it to the chat, and is checked here for what reaches the toolkit and the next press.
    bool ownState = true;
    // Whether the press's work comes back to the window's thread later (an answer, a step of a run):
    // memory then runs out at that work's allocations too.
    bool answered = false;
};

std::string flag(bool value) {
    return value ? "1" : "0";
}

TEST(WindowPressesShortOfMemory, NothingEscapesTheWindowIsLeftAsItWasAndTheNextPressWorks) {
    if (!testing::canFailAllocations()) GTEST_SKIP() << "a sanitizer owns operator new";
    testing::AssembledApplication a([](Application::Options& o) { o.signInDemoAccount = false; });
    a.launch();
    AppDelegate& delegate = a.delegate();
    SignInState* signIn = delegate.signInState();
    ASSERT_NE(signIn, nullptr);
    auto* view = delegate.mainWindow()->findChild<QQuickWidget*>();
    ASSERT_NE(view, nullptr);
    QObject* root = view->rootObject();
    ASSERT_NE(root, nullptr);
    const auto viewModel = [&](const char* name) {
        auto* object = root->property(name).value<QObject*>();
        EXPECT_NE(object, nullptr) << name;
        return object;
    };
    QObject* settings = viewModel("settings");
    QObject* sidebar = viewModel("sidebar");
    QObject* projectPage = viewModel("projectPage");
    QObject* whatsNew = viewModel("whatsNew");
    MainWindowModel* model = delegate.mainWindowModel();
    OnboardingController* wizard = delegate.onboarding();
    ASSERT_NE(wizard, nullptr);
    ChatViewModel* chat = a.graph().chatViewModel();
    ASSERT_NE(chat, nullptr);
    HowItWorksTutorial tutorial;
    WindowGates& gates = delegate.windowGates();
    VersionCheckService& versions = a.graph().versionCheckService();
    // The presses are made as the views make them, with the views taken off: the toolkit's view
    // engine does not survive memory running out inside itself (a binding re-read as a press tells
    // of its change), which no press could contain.
    delete view;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();

    const auto auth = [&] { return delegate.authService()->state(); };
    const auto signInSettled = [&] {
        return !signIn->isLoading() && signIn->isAuthenticated() == auth().isAuthenticated;
    };
    const auto signInState = [&] {
        return flag(signIn->isAuthenticated()) + flag(signIn->isLoading()) + signIn->mode().toStdString() +
               "|" + signIn->email().toStdString();
    };
    const auto signedOut = [&] {
        if (signIn->isAuthenticated()) signIn->signOut();
        ASSERT_TRUE(a.runUntil([&] { return signInSettled() && !signIn->isAuthenticated(); }));
    };
    const auto typeSignIn = [&] {
        if (signIn->mode() == "awaiting_confirmation") signIn->useDifferentEmail();
        if (signIn->mode() != "sign_in") signIn->switchMode();
        signIn->setEmail(QString::fromUtf8(sim::DemoSession::kDemoEmail));
        signIn->setPassword(QString::fromStdString(a.demo().demoPassword()));
    };
    const auto signedIn = [&] {
        if (signIn->isAuthenticated()) return;
        typeSignIn();
        signIn->submit();
        ASSERT_TRUE(a.runUntil([&] { return signInSettled() && signIn->isAuthenticated(); }));
    };
    int address = 0;

    const auto wizardState = [&](OnboardingPage page) {
        return [&, page] {
            const auto state = wizard->probeState(page);
            return std::to_string(wizard->currentPageRaw()) + "|" +
                   std::to_string(static_cast<int>(state.kind)) + "|" + state.text + state.headline + "|" +
                   std::to_string(wizard->listenTestRuns());
        };
    };
    const auto wizardCheck = [&](const char* name, const char* signature, OnboardingPage page) {
        return Press{
            name,
            [&, page] { wizard->setProbeState(page, PageProbeState::idle()); },
            method(wizard, signature),
            wizardState(page),
            [&, page] { return wizard->probeState(page).kind != PageProbeState::Kind::probing; },
            [&, page] {
                const auto state = wizard->probeState(page);
                return state.isPassed() || state.isFailed();
            },
        };
    };
    const auto onWelcome = [&] {
        while (wizard->currentPage() != OnboardingPage::welcome) wizard->goBack();
    };
    // The wizard on `page`, every page before it passed.
    const auto onPage = [&](OnboardingPage page, PageProbeState state) {
        onWelcome();
        while (wizard->currentPage() != page) {
            wizard->setProbeState(wizard->currentPage(), PageProbeState::passed("Done."));
            wizard->advance();
        }
        wizard->setProbeState(page, std::move(state));
    };
    auto urlsBefore = std::make_shared<std::size_t>(0);
    const auto urlOpened = [&, urlsBefore] {
        return a.demo().world.desktop.openedURLs().size() > *urlsBefore;
    };

    const auto tutorialState = [&] {
        return std::to_string(tutorial.page()) + flag(tutorial.unlocked()) + flag(tutorial.arranged()) +
               flag(tutorial.paced());
    };
    const auto setting = [&](const char* property, const std::string& key) {
        return Press{
            property,
            [&, property] { settings->setProperty(property, false); },
            write(settings, property, true),
            [&, property, key] {
                return flag(settings->property(property).toBool()) +
                       (a.defaults.object(key) ? a.defaults.object(key)->dump() : std::string("-"));
            },
            [] { return true; },
            [&, property] { return settings->property(property).toBool(); },
        };
    };
    auto* reports = &chat->problemReports();
    const auto reportState = [&] { return reports->sendStateName().toStdString(); };
    const auto projectPageProject = QVariant(QStringLiteral("Press Test"));

    // A new address each time, on the form to create an account.
    const auto typeSignUp = [&] {
        signedOut();
        if (signIn->mode() == "awaiting_confirmation") signIn->useDifferentEmail();
        if (signIn->mode() != "sign_up") signIn->switchMode();
        signIn->setEmail(QStringLiteral("press.%1@example.com").arg(++address));
        signIn->setPassword(QStringLiteral("a-new-password"));
        signIn->setAgreed(true);
    };
    const auto awaitingConfirmation = [&] {
        typeSignUp();
        signIn->submit();
        ASSERT_TRUE(a.runUntil([&] { return signInSettled() && signIn->mode() == "awaiting_confirmation"; }));
    };
    using Resend = SignInState::ResendState;
    auto sidebarRows = std::make_shared<qsizetype>(0);
    auto openChat = std::make_shared<ViewCall>(method(projectPage, "openChat(QString)", {QString()}));
    const auto openedThread = [openChat] { return openChat->arguments[0].toString().toStdString(); };

    std::vector<Press> presses{
        {"sign in",
         [&] {
             signedOut();
             typeSignIn();
         },
         method(signIn, "submit()"), signInState, signInSettled, [&] { return signIn->isAuthenticated(); }},
        {"sign up", typeSignUp, method(signIn, "submit()"), signInState, signInSettled,
         [&] { return signIn->mode() == "awaiting_confirmation" || signIn->isAuthenticated(); }},
        {"sign out", signedIn, method(signIn, "signOut()"), signInState, signInSettled,
         [&] { return !signIn->isAuthenticated(); }, [] { return false; }, true},
        {"resend the confirmation", awaitingConfirmation, method(signIn, "resendConfirmation()"),
         [&] { return signInState() + "|" + std::to_string(static_cast<int>(signIn->resendState())); },
         [&] { return signIn->resendState() != Resend::sending; },
         [&] { return signIn->resendState() == Resend::sent; },
         [&] { return signIn->resendState() == Resend::failed; }},
        setting("sideBySideOnLaunch", SettingsModel::kSideBySideKey),
        setting("shareConversations", PrivacyPreferences::kShareKey),
        setting("audioAnalysisEnabled", PrivacyPreferences::kConsentKey),
        {"report a problem",
         [&] {
             signedIn();
             reports->sheetClosed();
         },
         method(reports, "submitFeedback(QString,bool)", {QStringLiteral("The meters froze"), false}),
         reportState, [&] { return reports->sendState() != ProblemReportSender::SendState::sending; },
         [&] { return reports->sendState() == ProblemReportSender::SendState::sent; },
         [&] { return reports->sendState() == ProblemReportSender::SendState::failed; }},
        {"report a problem with the chat attached",
         [&] {
             signedIn();
             reports->sheetClosed();
             if (chat->entries().empty()) {
                 auto& store = a.graph().conversationStore();
                 const auto thread = store.createThread(std::string("Press Test")).currentThreadID;
                 store.append(ConversationRole::user, "how is the bass?", thread);
                 store.append(ConversationRole::assistant, "It sits well under the kick.", thread);
                 chat->switchConversation(thread);
             }
             ASSERT_FALSE(chat->entries().empty());
         },
         method(reports, "submitFeedback(QString,bool)", {QStringLiteral("The meters froze"), true}),
         reportState, [&] { return reports->sendState() != ProblemReportSender::SendState::sending; },
         [&] { return reports->sendState() == ProblemReportSender::SendState::sent; },
         [&] { return reports->sendState() == ProblemReportSender::SendState::failed; }, true},
        {"report a reply",
         [&] {
             signedIn();
             reports->sheetClosed();
             ConversationEntry reply;
             reply.role = ConversationRole::assistant;
             reply.content = "I cut 3 dB at 250 Hz on the bass.";
             reports->setReportingEntry(reply);
         },
         method(reports, "submitReport(QString,bool)", {QStringLiteral("It cut the wrong track"), false}),
         reportState, [&] { return reports->sendState() != ProblemReportSender::SendState::sending; },
         [&] { return reports->sendState() == ProblemReportSender::SendState::sent; },
         [&] { return reports->sendState() == ProblemReportSender::SendState::failed; }},
        {"setup: next", onWelcome, method(wizard, "advance()"), wizardState(OnboardingPage::accessibility),
         [] { return true; }, [&] { return wizard->currentPage() == OnboardingPage::accessibility; }},
        {"setup: back",
         [&] {
             onWelcome();
             wizard->advance();
         },
         method(wizard, "goBack()"), wizardState(OnboardingPage::accessibility), [] { return true; },
         [&] { return wizard->currentPage() == OnboardingPage::welcome; }},
        wizardCheck("setup: screen recording", "runScreenRecordingCheck()", OnboardingPage::screenRecording),
        wizardCheck("setup: restart check", "checkLogicRestarted()", OnboardingPage::restartLogic),
        wizardCheck("setup: language", "runEnglishLogicCheck()", OnboardingPage::englishLogic),
        wizardCheck("setup: connection", "runConnectionCheck()", OnboardingPage::verifyConnection),
        wizardCheck("setup: Stereo Out", "runInstallPlugin()", OnboardingPage::installPlugin),
        wizardCheck("setup: listen test", "runListenTest()", OnboardingPage::listenTest),
        {"setup: the page's button", [&] { onPage(OnboardingPage::englishLogic, PageProbeState::idle()); },
         method(wizard, "runPageAction()"), wizardState(OnboardingPage::englishLogic),
         [&] {
             return wizard->probeState(OnboardingPage::englishLogic).kind != PageProbeState::Kind::probing;
         },
         [&] {
             const auto state = wizard->probeState(OnboardingPage::englishLogic);
             return state.isPassed() || state.isFailed();
         }},
        {"setup: the page's second button",
         [&, urlsBefore] {
             onPage(OnboardingPage::englishLogic,
                    PageProbeState::failed("Logic isn't in English", "Switch it."));
             *urlsBefore = a.demo().world.desktop.openedURLs().size();
         },
         method(wizard, "runSecondaryPageAction()"), wizardState(OnboardingPage::englishLogic),
         [] { return true; }, urlOpened},
        {"tutorial: appeared", [&] { tutorial.setPaced(false); }, method(&tutorial, "appeared()"),
         tutorialState, [] { return true; }, [&] { return tutorial.unlocked(); }, [] { return false; }, true,
         false},
        {"tutorial: next",
         [&] {
             tutorial.setPaced(false);
             tutorial.back();
         },
         method(&tutorial, "primary()"), tutorialState, [] { return true; },
         [&] { return tutorial.page() == 1; }, [] { return false; }, true, false},
        {"tutorial: back",
         [&] {
             tutorial.go(-tutorial.page());
             tutorial.go(1);
         },
         method(&tutorial, "back()"), tutorialState, [] { return true; },
         [&] { return tutorial.page() == 0; }, [] { return false; }, true, false},
        {"tutorial: paced", [&] { tutorial.setPaced(false); }, write(&tutorial, "paced", true), tutorialState,
         [] { return true; }, [&] { return tutorial.paced(); }, [] { return false; }, true, false},
        {"update check", [&] { model->setUpdateStatus(QString()); }, method(model, "checkForUpdates()"),
         [&] { return model->updateStatus().toStdString(); },
         [&] { return model->updateStatus() != QStringLiteral("Checking for updates…"); },
         [&] {
             const QString status = model->updateStatus();
             return !status.isEmpty() && status != QStringLiteral("Checking for updates…") &&
                    status != QStringLiteral("The update check failed.");
         },
         [&] { return model->updateStatus() == QStringLiteral("The update check failed."); }},
        {"tutorial gate", [&] { gates.setShowHowItWorks(false); }, write(&gates, "showHowItWorks", true),
         [&] { return gates.screen().toStdString(); }, [] { return true; },
         [&] { return gates.showHowItWorks(); }},
        {"tutorial's end", [&] { gates.setShowHowItWorks(true); }, method(&gates, "finishHowItWorks()"),
         [&] { return gates.screen().toStdString() + flag(gates.showHowItWorks()); }, [] { return true; },
         [&] { return !gates.showHowItWorks(); }},
        {"close a version banner", [&] { versions.dismissedDidadiradBanner = false; },
         method(model, "dismissBanner(int)", {static_cast<int>(OutdatedVersionBanner::Kind::application)}),
         [&] { return flag(versions.dismissedDidadiradBanner); }, [] { return true; },
         [&] { return versions.dismissedDidadiradBanner; }},
        {"what's new: shown", [&] { a.defaults.remove(WhatsNew::kLastSeenKey); },
         method(whatsNew, "mainBodyAppeared()"),
         [&] {
             return flag(a.defaults.object(WhatsNew::kLastSeenKey).has_value()) +
                    flag(whatsNew->property("presented").toBool());
         },
         [] { return true; },
         [&] {
             return a.defaults.object(WhatsNew::kLastSeenKey).has_value() ||
                    whatsNew->property("presented").toBool();
         }},
        {"what's new", [&] { a.defaults.remove(WhatsNew::kLastSeenKey); }, method(whatsNew, "dismiss()"),
         [&] { return a.defaults.object(WhatsNew::kLastSeenKey) ? std::string("seen") : std::string("-"); },
         [] { return true; }, [&] { return a.defaults.object(WhatsNew::kLastSeenKey).has_value(); }},
        {"sidebar: chat", [] {}, method(sidebar, "openChat(QString)", {QStringLiteral("a-thread")}),
         [&] { return sidebar->property("pageKind").toString().toStdString(); }, [] { return true; },
         [&] { return sidebar->property("pageKind").toString() == QStringLiteral("chat"); }},
        {"sidebar: song page",
         [&] { QMetaObject::invokeMethod(sidebar, "openChat", Q_ARG(QString, QStringLiteral("a-thread"))); },
         method(sidebar, "openProjectPage(QVariant)", {projectPageProject}),
         [&] {
             return sidebar->property("pageKind").toString().toStdString() + "|" +
                    sidebar->property("pageProjectName").toString().toStdString();
         },
         [] { return true; },
         [&] { return sidebar->property("pageProjectName").toString() == projectPageProject.toString(); }},
        {"sidebar: reload",
         [&, sidebarRows] {
             // Chats stored, and the rows a reload with memory to spare shows for them.
             auto& store = a.graph().conversationStore();
             if (store.conversationState(std::nullopt).threads.empty())
                 store.createThread(std::string("Press Test"));
             QMetaObject::invokeMethod(sidebar, "reload");
             *sidebarRows = sidebar->property("rows").toList().size();
             ASSERT_GT(*sidebarRows, 0);
         },
         method(sidebar, "reload()"),
         [&] { return std::to_string(sidebar->property("rows").toList().size()); }, [] { return true; },
         [&, sidebarRows] { return sidebar->property("rows").toList().size() == *sidebarRows; }},
        {"song page: new chat",
         [&] {
             signedIn();
             ASSERT_TRUE(a.runUntil([&] { return !chat->isBusy(); }));
         },
         method(projectPage, "submitNewChat(QVariant,QString)",
                {projectPageProject, QStringLiteral("How loud is the bass?")}),
         [&] { return std::to_string(chat->sentMessageCount()); }, [&] { return !chat->isBusy(); },
         [] { return false; }},
    };
    // (The new chat's "done" compares with the count before its press.)
    auto& newChat = presses.back();
    {
        auto sentBefore = std::make_shared<std::int64_t>(0);
        auto arrange = newChat.arrange;
        newChat.arrange = [&, arrange, sentBefore] {
            arrange();
            *sentBefore = chat->sentMessageCount();
        };
        newChat.done = [&, sentBefore] { return chat->sentMessageCount() > *sentBefore; };
    }
    presses.push_back({"song page: open a chat",
                       [&, openChat] {
                           signedIn();
                           ASSERT_TRUE(a.runUntil([&] { return !chat->isBusy(); }));
                           ASSERT_GE(chat->threads().size(), 2u);
                           // Another chat than the open one.
                           for (const auto& thread : chat->threads())
                               if (thread.threadID != chat->currentThreadID())
                                   openChat->arguments[0] = QString::fromStdString(thread.threadID);
                       },
                       [openChat] { (*openChat)(); }, [&] { return chat->currentThreadID(); },
                       [&] { return !chat->isBusy(); },
                       [&, openedThread] { return chat->currentThreadID() == openedThread(); },
                       [] { return false; }, false, true, false});

    for (auto& p : presses)
        for (const char* name : {"sign in", "sign out", "resend the confirmation", "report a problem",
                                 "report a problem with the chat attached", "report a reply",
                                 "setup: screen recording", "setup: language", "setup: connection",
                                 "setup: Stereo Out", "setup: listen test", "setup: the page's button"})
            if (std::string(p.name) == name) p.answered = true;

    for (auto& p : presses) {
        SCOPED_TRACE(p.name);
        // Memory runs out in the press itself; then, for a press whose work comes back, as that work
        // arrives on the window's thread (the press made with memory to spare).
        for (const bool answers : {false, true}) {
            if (answers && !p.answered) continue;
            SCOPED_TRACE(answers ? "as its work comes back" : "in the press");
            std::size_t failures = 0;
            for (std::size_t n = 1;; n = (p.every && !answers) || n < 4 ? n + 1 : n + n / 2) {
                p.arrange();
                ASSERT_TRUE(a.runUntil(p.settled)) << n << ": " << p.state();
                const std::string before = p.state();
                const auto failedBefore = testing::nthAllocationsFailed();
                if (answers) {
                    EXPECT_NO_THROW(p.press()) << n;
                }
                testing::failNthAllocationOnThisThread(n);
                if (!answers) {
                    EXPECT_NO_THROW(p.press()) << n;
                }
                for (int round = 0; answers && round < 3000; ++round) {
                    // A look at the state that itself runs out of memory is taken again.
                    bool settled = false;
                    try {
                        settled = p.settled();
                    } catch (const std::bad_alloc&) {
                    }
                    if (settled) break;
                    EXPECT_NO_THROW(QCoreApplication::processEvents(QEventLoop::AllEvents, 20)) << n;
                    QThread::msleep(5);
                }
                testing::failNthAllocationOnThisThread(0);
                const bool failed = testing::nthAllocationsFailed() != failedBefore;
                ASSERT_TRUE(a.runUntil(p.settled)) << n << ": " << p.state();
                if (!failed) {
                    EXPECT_TRUE(p.done()) << p.state();
                    break;
                }
                ++failures;
                if (p.done()) continue;  // memory ran out where nothing depended on it
                if (p.ownState) {
                    EXPECT_TRUE(p.state() == before || p.showsFailure())
                        << n << ": " << before << " -> " << p.state();
                }
                // Memory is back: the same press does what it does.
                EXPECT_NO_THROW(p.press()) << n;
                ASSERT_TRUE(a.runUntil(p.settled)) << n << ": " << p.state();
                EXPECT_TRUE(p.done()) << n << ": " << p.state();
            }
            if (answers || p.allocates) {
                EXPECT_GT(failures, 0u);
            }
        }
    }
}

// The window's own timed jobs (the workstation's refresh every few seconds) run on the window's
// thread between presses: memory running out in one ends that tick only, and the next tick reads
// the workstation again.
TEST(WindowPressesShortOfMemory, ATimedRefreshThatRunsOutOfMemoryEndsThatTickOnly) {
    if (!testing::canFailAllocations()) GTEST_SKIP() << "a sanitizer owns operator new";
    testing::AssembledApplication a;
    a.launch();
    AppDelegate& delegate = a.delegate();
    // The views are taken off, as above: the toolkit's view engine does not survive memory running
    // out inside a binding.
    delete delegate.mainWindow()->findChild<QQuickWidget*>();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    QTimer* refresh = nullptr;
    for (QTimer* timer : delegate.findChildren<QTimer*>(Qt::FindDirectChildrenOnly))
        if (timer->isActive() && timer->interval() == 3000) refresh = timer;
    ASSERT_NE(refresh, nullptr);
    const auto tick = [&] {
        QTimerEvent event(refresh->timerId());
        QCoreApplication::sendEvent(refresh, &event);
    };
    std::size_t n = 1;
    for (;; ++n) {
        const auto failedBefore = testing::nthAllocationsFailed();
        testing::failNthAllocationOnThisThread(n);
        EXPECT_NO_THROW(tick()) << n;
        testing::failNthAllocationOnThisThread(0);
        if (testing::nthAllocationsFailed() == failedBefore) break;
    }
    EXPECT_GT(n, 1u);
    // A tick with memory to spare still reads the workstation: the count of live plug-ins is taken
    // at the tick itself.
    MainWindowModel& model = *delegate.mainWindowModel();
    model.setLivePluginCount(-1);
    tick();
    EXPECT_GE(model.livePluginCount(), 0);
}

// Each item of the application's menus and of the demo's Logic menu, chosen with memory running out
// at its first allocations on the window's thread and then ever further apart: nothing leaves into
// the menu's trigger (which would end the application), and the demo's Logic is opened again once
// memory is back. Left out: Quit, which ends the run, and the two items that open a dialog (About and
// Check for Updates, whose check has a row of its own): the toolkit's widgets do not survive an
// allocation failing inside their own text layout (a double free in the alert's label), which no
// code of ours can contain.
TEST(WindowPressesShortOfMemory, AMenuChoiceShortOfMemoryEndsThatChoiceOnly) {
    if (!testing::canFailAllocations()) GTEST_SKIP() << "a sanitizer owns operator new";
    testing::AssembledApplication a;
    a.launch();
    QMainWindow* window = a.delegate().mainWindow();
    delete window->findChild<QQuickWidget*>();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    std::vector<QAction*> items;
    for (QMenu* menu : window->menuBar()->findChildren<QMenu*>())
        for (QAction* item : menu->actions())
            if (!item->isSeparator() && !item->menu() && item->objectName() != "quitItem" &&
                item->objectName() != "checkForUpdatesItem" && item->text() != "About Velmora")
                items.push_back(item);
    const auto named = [&](const char* name) {
        return std::any_of(items.begin(), items.end(),
                           [&](QAction* item) { return item->objectName() == name; });
    };
    ASSERT_TRUE(named("settingsItem") && named("quitSimulatedLogic") && named("openSimulatedLogic"));
    std::size_t failures = 0;
    for (QAction* item : items) {
        SCOPED_TRACE(item->text().toStdString());
        // Once with memory to spare: the toolkit's trigger makes its own guard of the item the first
        // time, before any code of ours runs.
        item->trigger();
        QCoreApplication::processEvents();
        for (std::size_t n = 1;; n = n < 64 ? n + 1 : n * 8 / 5) {
            const auto failedBefore = testing::nthAllocationsFailed();
            testing::failNthAllocationOnThisThread(n);
            EXPECT_NO_THROW(item->trigger()) << n;
            testing::failNthAllocationOnThisThread(0);
            QCoreApplication::processEvents();
            if (testing::nthAllocationsFailed() == failedBefore) break;
            ++failures;
        }
    }
    EXPECT_GT(failures, items.size());
    window->findChild<QAction*>("openSimulatedLogic")->trigger();
    EXPECT_TRUE(a.runUntil([&] { return a.demo().logicRunning(); }));
}

// The update check short of memory on its own thread, from the feed's request to the answer's
// hand-back to the window: the application goes on, the status never stays on "Checking for
// updates…", and the check after it answers.
TEST(WindowPressesShortOfMemory, AnUpdateCheckShortOfMemoryOnItsThreadStillAnswers) {
    if (!testing::canFailAllocations()) GTEST_SKIP() << "a sanitizer owns operator new";
    CurlHttpClient curl;
    testing::HookedHttpClient http(curl);
    std::atomic<std::size_t> failAt{0};
    std::atomic<int> feedsRead{0};
    testing::AssembledApplication a([&](Application::Options& o) { o.updateCheckHttp = &http; });
    const std::string feed = a.demo().updates.feedURL();
    http.setHook([&, feed](const HttpRequest& request) -> std::optional<HttpResult> {
        if (request.url == feed) {
            ++feedsRead;
            testing::failNthAllocationOnThisThread(failAt);
        }
        return std::nullopt;
    });
    a.launch();
    MainWindowModel* model = a.delegate().mainWindowModel();
    const QString checking = QStringLiteral("Checking for updates…");
    std::size_t failures = 0;
    for (std::size_t n = 1, joined = 0;; ++n) {
        const auto failedBefore = testing::nthAllocationsFailed();
        const int feedsBefore = feedsRead;
        failAt = n;
        model->setUpdateStatus(QString());
        model->checkForUpdates();
        ASSERT_TRUE(a.runUntil([&] {
            return !model->updateStatus().isEmpty() && model->updateStatus() != checking;
        })) << n;
        // A check that joined one under way (the launch's) read no feed of its own: made again.
        if (feedsRead == feedsBefore && ++joined < 100) {
            --n;
            continue;
        }
        if (testing::nthAllocationsFailed() == failedBefore) break;
        ++failures;
    }
    failAt = 0;
    EXPECT_GT(failures, 0u);
    EXPECT_NE(model->updateStatus(), QStringLiteral("The update check failed."));
}

}  // namespace
}  // namespace velmora
