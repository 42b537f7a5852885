// The chat window's presses, called as the views call them on the assembled application, with memory
// running out at one allocation of the press on the window's thread: nothing escapes into the
// toolkit, the window shows what it showed before the press or what the press does, nothing the
// press began stays begun, and the same press made again with memory back does what it does.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QQuickItem>
#include <QQuickWidget>
#include <QVariant>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "AssembledApplication.hpp"
#include "adapters/FileMicrophone.hpp"
#include "adapters/PocketsphinxRecognizer.hpp"
#include "conversation/ConversationStore.hpp"
#include "onboarding/OnboardingFlags.hpp"
#include "sim/standins/StandInBackend.hpp"
#include "speech/DictationController.hpp"
#include "testing/AllocationFailure.hpp"
#include "testing/SpokenPhrase.hpp"
#include "ui/ChatViewModel.hpp"
#include "ui/WhatsNew.hpp"

namespace velmora {
namespace {

using namespace std::chrono_literals;

// One row of the sweep: the test loop calls prepare, state, press, settle and state again, then
// judges the round by comparing the two states and asking done. The rows are filled by position,
// so moving a field here shifts the meaning of each row, and a row that sets a late field has to
// write {} for those it skips.
struct Press {
    const char* name;
    // Brings the window to the state the press starts from.
    std::function<void()> prepare;
    // What the press changes, as the window shows it.
    std::function<std::string()> state;
    // The press, as the views make it.
    std::function<void()> press;
    // Waits for what the press handed on (a turn, a worker) to end.
    std::function<void()> settle;
    // The press did what it does (from the state `prepare` made).
    std::function<bool()> done;
    // Every one of its first 64 allocations is failed in turn; otherwise its first few.
    bool cheap = true;
    // Run after each round (a held reply released).
    std::function<void()> cleanUp{};
    // The failure the window tells for this press, when it has one of its own.
    std::function<bool()> failedAsTold{};
    // Whether the press allocates at all here (without the views, some only change flags).
    bool allocates = true;
};

// Calls the method by name, as a view's script would, but with a direct connection, so the body
// runs on this thread before the call returns. A queued call would run after the allocation
// failure had been disarmed. The assertion catches a name or argument type the target does not
// offer; it leaves this helper alone, not the test.
void invoke(QObject* target, const char* method, QGenericArgument a = {}, QGenericArgument b = {}) {
    ASSERT_TRUE(QMetaObject::invokeMethod(target, method, Qt::DirectConnection, a, b)) << method;
}

// Every allocation of a cheap press (up to 64 of them); then a few later ones, ever further apart.
std::vector<std::size_t> sweepPoints(bool cheap) {
    // A cheap press gets 1 to 64, then 102, 163, 260, 416 and on; any other gets 1 to 6, then 9,
    // 14, 22, 35, 56. Multiplying before dividing keeps the integer steps growing from either
    // start, and the last point stays below 200000. The loop in the test seldom needs the whole
    // list, as it stops at the first point a press does not reach.
    std::vector<std::size_t> points;
    for (std::size_t n = 1; n <= (cheap ? 64u : 6u); ++n) points.push_back(n);
    for (std::size_t n = points.back() * 8 / 5; n < 200000; n = n * 8 / 5) points.push_back(n);
    return points;
}

// Runs each press once per sweep point with that allocation failing, then once more with memory
// back. The rows share one application and one store, so the state a row leaves behind is what the
// next row's prepare starts from.
TEST(ChatPressesShortOfMemory, EachPressEndsAsBeforeOrDoneAndTheNextPressWorks) {
    // Without a working failure hook no press would ever count as failed, and the check at the end
    // of each row would report that as an error, so the test is skipped instead.
    if (!testing::canFailAllocations()) GTEST_SKIP() << "a sanitizer owns operator new";
    // Speech is made when both the recogniser's English model and the synthesiser are installed.
    // Otherwise the buffer stays empty and the microphone option is left as the application had
    // it.
    const bool canDictate = PocketsphinxRecognizer().assetStatus("en_US") == SpeechAssetStatus::Installed &&
                            testing::SpokenPhrase::synthesiserInstalled();
    std::optional<PcmBuffer> speech;
    if (canDictate) speech = testing::SpokenPhrase::synthesise("turn the bass down", {"en-us", 150, 50});

    // The adjusting function runs inside this constructor, before the Application is built. The
    // microphone factory keeps a reference to the speech buffer, so that buffer has to be declared
    // before the application and outlive it.
    testing::AssembledApplication a([&](Application::Options& o) {
        if (speech)
            o.microphone = [&]() -> std::unique_ptr<Microphone> {
                return std::make_unique<FileMicrophone>(*speech);
            };
    });
    // Both marks go into the in-memory defaults the application was handed, so they have to be set
    // before launch for the launch to find them.
    OnboardingFlags::setSetupCompletedAt(a.defaults, Clock::WallTime{std::chrono::seconds(1'700'000'000)});
    WhatsNew::markSeen(a.defaults);
    a.launch();
    ASSERT_TRUE(a.runUntil([&] { return a.delegate().mainWindowModel()->signedIn(); }));
    ChatViewModel* chat = a.graph().chatViewModel();
    ASSERT_NE(chat, nullptr);
    // The test reads this store beside the view model, so a press that changed the window but not
    // what is stored, or the reverse, shows up as a difference.
    ConversationStore& store = a.graph().conversationStore();
    // The desktop's alert: the user confirms every deletion.
    chat->confirmDelete = [](const std::string&, const std::string&) { return true; };
    // An assertion that fails inside one of these lambdas returns from the lambda alone. The sweep
    // loop therefore asks HasFatalFailure after each prepare, or it would press from a state that
    // was never reached.
    const auto idle = [&] {
        ASSERT_TRUE(a.runUntil([&] { return !chat->isBusy(); }, 20000)) << chat->statusMessage();
    };
    // One pass over the events already waiting is the whole settling for presses that hand nothing
    // to a turn or a worker.
    const auto events = [] { QCoreApplication::processEvents(); };
    // Dropped images are saved off the window's thread and shown as each lands.
    const auto imagesLanded = [&] { ASSERT_TRUE(a.runUntil([&] { return chat->imagesOnTheirWay() == 0; })); };
    const auto count = [](std::int64_t n) { return std::to_string(n); };
    // The current thread is looked up at each call, so after a press that opens or switches a chat
    // this reads the new chat, not the one prepare left open.
    const auto storedEntries = [&] { return store.conversationState(chat->currentThreadID()).entries; };
    const auto threadListed = [&](const std::string& id) {
        const auto& threads = chat->threads();
        return std::any_of(threads.begin(), threads.end(), [&](const auto& t) { return t.threadID == id; });
    };
    // Asks the store itself, where the lambda above asks the list the window shows; deleting a
    // chat has to change both answers.
    const auto threadStored = [&](const std::string& id) {
        const auto threads = store.conversationState(std::nullopt).threads;
        return std::any_of(threads.begin(), threads.end(), [&](const auto& t) { return t.threadID == id; });
    };
    // A chat with an exchange in it, shown.
    const auto chatWithAnExchange = [&] {
        // Writes the exchange straight into the store, without a turn, then switches to the thread
        // so the view model picks it up, and navigates to it. Each call makes a new thread, which
        // is why the rows that use up a chat can call it every round.
        const auto made = store.createThread(std::string("Midnight Drive"));
        store.append(ConversationRole::user, "how is the bass?", made.currentThreadID);
        store.append(ConversationRole::assistant, "It sits well.", made.currentThreadID, std::nullopt,
                     std::vector<ResponseOption>{{"Louder", "", std::nullopt}});
        chat->switchConversation(made.currentThreadID);
        chat->showChat(QString::fromStdString(made.currentThreadID));
        return made.currentThreadID;
    };

    // send
    const QString message = QStringLiteral("set the bass to -6 dB");
    std::size_t sentBefore = 0;
    // The same text is sent round after round, so copies pile up in the chat. Comparing this count
    // with the one taken in prepare tells whether this round's message was stored.
    const auto userEntriesOfMessage = [&] {
        const auto entries = storedEntries();
        return static_cast<std::size_t>(std::count_if(entries.begin(), entries.end(), [&](const auto& e) {
            return e.role == ConversationRole::user && e.content == message.toStdString();
        }));
    };
    // send from a song's page, while another song's chat is open
    std::string otherSongsChat;
    std::size_t otherSongsEntries = 0;
    const QString newChatMessage = QStringLiteral("warm up the bass");
    const auto currentThreadOfSong = [&](const std::string& song) {
        const auto& threads = chat->threads();
        return std::any_of(threads.begin(), threads.end(), [&](const auto& t) {
            return t.threadID == chat->currentThreadID() && t.projectName == song;
        });
    };
    // stop
    std::atomic<bool> releaseHeld{false};
    // switch, clear, delete
    std::string first, second, doomed;
    // the song brief
    int briefs = 0;
    // the stereo out install
    std::optional<std::string> installMessageBefore;
    // the report
    int reportsAsked = 0, reportsBefore = 0;
    // The lambda is connected without a context object, so it runs directly when the signal is
    // emitted, and the counter is already up to date when the press returns.
    QObject::connect(chat, &ChatViewModel::reportRequested, [&] { ++reportsAsked; });
    std::string reportedRow;
    // the quick replies
    std::string newestReply;
    // the passive capture
    PassiveCaptureSegment segment;
    // Filled once and applied again by the row's prepare, since each dismissal takes it off the
    // window.
    segment.startBar = 3;
    segment.endBar = 5;
    segment.durationSeconds = 4;
    segment.tracks.push_back({"inst-1", "Bass", std::vector<float>(48, 0.5f)});
    // dictation
    DictationController* dictation = a.graph().dictationController();
    // Has to be fetched while the view still exists, because its root object is where the property
    // is read. It stays null when there is no view or no such property, and the dictation row is
    // then left out.
    QObject* dictationButton = nullptr;
    if (auto* view = a.delegate().mainWindow()->findChild<QQuickWidget*>())
        if (view->rootObject()) dictationButton = view->rootObject()->property("dictation").value<QObject*>();
    // The views go: an allocation that fails inside the script engine while it re-evaluates a
    // binding leaves the engine broken whatever the press does, so the sweep stays in the models.
    for (auto* view : a.delegate().mainWindow()->findChildren<QQuickWidget*>()) delete view;
    // A plain processEvents call does not deliver deferred deletions posted at this loop level, so
    // they are sent by name. What the views left to be deleted is then gone before the first
    // failure is armed.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // the layout offer
    const auto offerLayout = [&] {
        // Accepting or declining records the offer as shown, and accepting also turns the launch
        // setting on. Both are put back here, or the second round would have no offer to press.
        a.defaults.set(ChatViewModel::kOfferShownKey, false);
        a.defaults.set(ChatViewModel::kSideBySideOnLaunchKey, false);
        chat->considerLayoutOffer();
        ASSERT_TRUE(chat->showLayoutOffer());
    };
    const auto layoutOffered = [&] {
        return std::string(chat->showLayoutOffer() ? "offered" : "not offered");
    };

    // The lambdas hold references to the locals above, and the rows run in this order. Images
    // attached by one row are still pending when the next one clears them, and the brief is saved
    // to whichever chat the earlier rows left open.
    std::vector<Press> presses{
        {"send",
         [&] {
             idle();
             sentBefore = userEntriesOfMessage();
         },
         [&] {
             return count(static_cast<std::int64_t>(userEntriesOfMessage())) +
                    (chat->isBusy() ? " busy" : "");
         },
         [&] { invoke(chat, "sendMessage", Q_ARG(QString, message)); }, idle,
         [&] {
             // Half an exchange is not accepted. If the count went from 3 to 4 but no reply
             // followed, the state differs from before and the last entry is the user's, so
             // neither way of passing holds.
             const auto entries = storedEntries();
             return userEntriesOfMessage() == sentBefore + 1 && !entries.empty() &&
                    entries.back().role == ConversationRole::assistant && !chat->isBusy();
         },
         false},
        {"send from a song's page",
         [&] {
             // The other song's chat is opened first and the page second, so that chat is still
             // the current thread when the message is sent. A message filed there by mistake would
             // raise its entry count above the one noted here.
             idle();
             otherSongsChat = chatWithAnExchange();
             otherSongsEntries = storedEntries().size();
             chat->showProjectPage(QStringLiteral("Demo Song"));
         },
         [&] {
             return chat->navigationKind().toStdString() + " " + chat->currentThreadID() + " " +
                    count(static_cast<std::int64_t>(store.conversationState(otherSongsChat).entries.size())) +
                    (chat->isBusy() ? " busy" : "");
         },
         [&] { invoke(chat, "sendMessage", Q_ARG(QString, newChatMessage)); }, idle,
         // The message is in a new chat of the page's song, with its reply; the other song's chat
         // keeps what it had.
         [&] {
             const auto entries = storedEntries();
             return chat->navigationKind() == "chat" && currentThreadOfSong("Demo Song") &&
                    store.conversationState(otherSongsChat).entries.size() == otherSongsEntries &&
                    !entries.empty() && entries.front().content == newChatMessage.toStdString() &&
                    entries.back().role == ConversationRole::assistant && !chat->isBusy();
         },
         false},
        {"stop",
         [&] {
             // The flag is lowered before the reply is queued; left true from the last clean-up,
             // it would release the reply at once and leave no turn to stop. It is atomic because
             // the backend may test it from another thread.
             idle();
             releaseHeld = false;
             a.demo().backend.enqueueChatKind("agent",
                                              sim::StandInBackend::message("resp-held", "Held.")
                                                  .heldUntil([&] { return releaseHeld.load(); }, 60s));
             chat->sendMessage(QStringLiteral("wait for it"));
             ASSERT_TRUE(chat->isBusy());
         },
         [&] {
             // A press that fell short reads "busy" before and after. Its settle step gives up
             // quietly after two seconds for that reason, as a turn that was never cancelled would
             // not start stopping.
             return std::string(chat->isBusy() ? "busy" : "idle") + (chat->isStopping() ? " stopping" : "");
         },
         [&] { invoke(chat, "postCancelTurn"); },
         [&] { a.runUntil([&] { return chat->isStopping() || !chat->isBusy(); }, 2000); },
         [&] { return chat->isStopping() || !chat->isBusy(); }, false,
         [&] {
             // The reply is released before waiting. Without that, the next prepare would wait 20
             // seconds for a turn whose reply may be held for 60, and fail.
             releaseHeld = true;
             idle();
         }},
        {"attach an image", [&] { events(); },
         [&] {
             // Window count and stored count side by side: "1 1" turning into "2 1" is an image
             // shown but not saved, which is neither the old state nor done.
             return count(chat->pendingCaptureCount()) + " " +
                    count(static_cast<std::int64_t>(store.pendingCaptures(chat->currentThreadID()).size()));
         },
         [&] {
             invoke(chat, "acceptDroppedImage", Q_ARG(QVariant, QVariant(QByteArray("\x89PNG dropped"))),
                    Q_ARG(QString, QStringLiteral("png")));
         },
         imagesLanded,
         [&] {
             // Images add up over the rounds, so no fixed number is expected, just at least one
             // and the same number in the window and the store.
             return chat->pendingCaptureCount() > 0 &&
                    static_cast<std::size_t>(chat->pendingCaptureCount()) ==
                        store.pendingCaptures(chat->currentThreadID()).size();
         }},
        {"clear the attached images",
         [&] {
             // A clear that failed may have left its images, so a new one is dropped only when
             // none is pending. The wait matters, as an image still being saved is not yet
             // counted.
             if (chat->pendingCaptureCount() == 0)
                 chat->acceptDroppedImage(QVariant(QByteArray("\x89PNG again")), QStringLiteral("png"));
             imagesLanded();
             ASSERT_GT(chat->pendingCaptureCount(), 0);
         },
         [&] {
             return count(chat->pendingCaptureCount()) + " " +
                    count(static_cast<std::int64_t>(store.pendingCaptures(chat->currentThreadID()).size()));
         },
         [&] { invoke(chat, "clearPendingCaptures"); }, imagesLanded,
         [&] {
             return chat->pendingCaptureCount() == 0 &&
                    store.pendingCaptures(chat->currentThreadID()).empty();
         }},
        {"switch the chat",
         [&] {
             // The two chats are made once and reused, and each round starts by going back to the
             // first, so the press has a real switch to make.
             if (first.empty()) {
                 first = chatWithAnExchange();
                 second = chatWithAnExchange();
             }
             chat->switchConversation(first);
             ASSERT_EQ(chat->currentThreadID(), first);
         },
         [&] {
             return chat->currentThreadID() + " " + count(static_cast<std::int64_t>(chat->entries().size())) +
                    " " + count(static_cast<std::int64_t>(chat->threads().size()));
         },
         [&] { invoke(chat, "switchConversation", Q_ARG(QString, QString::fromStdString(second))); }, events,
         [&] {
             return chat->currentThreadID() == second && chat->entries().size() == storedEntries().size() &&
                    threadListed(first);
         },
         false},
        {"clear the chat",
         [&] { chatWithAnExchange(); },
         [&] {
             return chat->currentThreadID() + " " + count(static_cast<std::int64_t>(chat->entries().size())) +
                    " " + chat->statusMessage();
         },
         [&] { invoke(chat, "clearConversation"); },
         events,
         [&] {
             // The emptied chat may come with either of two messages: the plain confirmation, or
             // the warning that the change cannot be saved. Both need the window and the store to
             // be empty.
             return chat->entries().empty() && storedEntries().empty() &&
                    (chat->statusMessage() == "Cleared." ||
                     chat->statusMessage().starts_with(ChatViewModel::kCannotSave));
         },
         false,
         {},
         // The store could not read its file: nothing cleared, and the status line says so.
         [&] {
             return chat->entries().size() == storedEntries().size() && !storedEntries().empty() &&
                    chat->statusMessage().starts_with(ChatViewModel::kCannotSave);
         }},
        {"delete a chat", [&] { doomed = chatWithAnExchange(); },
         [&] {
             // A whole deletion goes from "listed stored" to "gone". The mixed results, "gone
             // stored" and "listed" alone, match neither end and fail the round.
             return std::string(threadListed(doomed) ? "listed" : "gone") +
                    (threadStored(doomed) ? " stored" : "") + " " +
                    count(static_cast<std::int64_t>(chat->entries().size()));
         },
         [&] { invoke(chat, "requestDeleteThread", Q_ARG(QString, QString::fromStdString(doomed))); }, events,
         [&] { return !threadListed(doomed) && !threadStored(doomed) && chat->currentThreadID() != doomed; },
         false},
        {"save the song brief", [&] { ++briefs; },
         [&] { return chat->songBrief() + "|" + store.songBrief(chat->currentThreadID()).value_or(""); },
         [&] {
             invoke(chat, "saveSongBrief",
                    Q_ARG(QString, QStringLiteral("Warm and wide, take %1").arg(briefs)));
         },
         events,
         [&] {
             // The number goes up in each prepare, so a brief left from an earlier round cannot
             // pass for this one: after take 3 was saved, round 4 looks for "take 4" in both the
             // window and the store.
             const std::string wanted = "Warm and wide, take " + std::to_string(briefs);
             return chat->songBrief() == wanted && store.songBrief(chat->currentThreadID()) == wanted &&
                    chat->statusMessage() != "Ready.";
         }},
        {"save the song brief with an image attached",
         [&] {
             // The same save with an image pending, so the press also meets whatever the chat does
             // with attached images. The drop is skipped when an earlier round's image is still
             // there.
             ++briefs;
             if (chat->pendingCaptureCount() == 0)
                 chat->acceptDroppedImage(QVariant(QByteArray("\x89PNG for the brief")),
                                          QStringLiteral("png"));
             imagesLanded();
             ASSERT_GT(chat->pendingCaptureCount(), 0);
         },
         [&] { return chat->songBrief() + "|" + store.songBrief(chat->currentThreadID()).value_or(""); },
         [&] {
             invoke(chat, "saveSongBrief",
                    Q_ARG(QString, QStringLiteral("Warm and wide, take %1").arg(briefs)));
         },
         events,
         [&] {
             const std::string wanted = "Warm and wide, take " + std::to_string(briefs);
             return chat->songBrief() == wanted && store.songBrief(chat->currentThreadID()) == wanted &&
                    chat->statusMessage() != "Ready.";
         }},
        {"show the song page", [&] { chat->showChat(QString::fromStdString(chat->currentThreadID())); },
         [&] {
             return chat->navigationKind().toStdString() + " " + chat->navigationProjectName().toStdString() +
                    " " + chat->currentProjectNameText().toStdString();
         },
         [&] { invoke(chat, "showProjectPage", Q_ARG(QString, QStringLiteral("Midnight Drive"))); }, events,
         [&] {
             return chat->navigationKind() == "projectPage" &&
                    chat->navigationProjectName() == "Midnight Drive";
         }},
        {"show a chat", [&] { chat->showProjectPage(QStringLiteral("Midnight Drive")); },
         [&] {
             return chat->navigationKind().toStdString() + " " + chat->navigationThreadID().toStdString();
         },
         [&] { invoke(chat, "showChat", Q_ARG(QString, QString::fromStdString(chat->currentThreadID()))); },
         events,
         [&] {
             return chat->navigationKind() == "chat" &&
                    chat->navigationThreadID().toStdString() == chat->currentThreadID();
         }},
        {"accept the layout offer", offerLayout, layoutOffered, [&] { invoke(chat, "acceptLayoutOffer"); },
         events,
         [&] {
             // Accepting has to record two things, that the offer was shown and that the windows
             // go side by side on launch; the declining row checks just the first.
             return !chat->showLayoutOffer() && a.defaults.boolean(ChatViewModel::kOfferShownKey) &&
                    a.defaults.boolean(ChatViewModel::kSideBySideOnLaunchKey);
         }},
        {"decline the layout offer", offerLayout, layoutOffered, [&] { invoke(chat, "declineLayoutOffer"); },
         events,
         [&] { return !chat->showLayoutOffer() && a.defaults.boolean(ChatViewModel::kOfferShownKey); }},
        {"install the plug-in on the Stereo Out",
         [&] {
             ASSERT_TRUE(a.runUntil([&] { return !chat->pluginInstallInProgress(); }, 60000));
             installMessageBefore = chat->pluginInstallMessage();
         },
         [&] {
             return std::string(chat->pluginInstallInProgress() ? "installing " : "") +
                    chat->pluginInstallMessage().value_or("-");
         },
         [&] { invoke(chat, "installPluginOnStereoOut"); },
         [&] { ASSERT_TRUE(a.runUntil([&] { return !chat->pluginInstallInProgress(); }, 60000)); },
         [&] {
             // Any message other than the out-of-memory one counts as the press having run its
             // course. That one is accepted separately below, for the failing round but not for
             // the press made after it.
             return !chat->pluginInstallInProgress() && chat->pluginInstallMessage() &&
                    *chat->pluginInstallMessage() != "Velmora ran out of memory.";
         },
         false,
         {},
         [&] {
             return !chat->pluginInstallInProgress() &&
                    chat->pluginInstallMessage() == std::optional<std::string>("Velmora ran out of memory.");
         }},
        {"report a message",
         [&] {
             reportsBefore = reportsAsked;
             if (!reportedRow.empty()) return;
             chatWithAnExchange();
             // The loop does not stop at a match, so it ends with the newest assistant row. That
             // row is kept for all later rounds, while the count of reports is taken afresh each
             // time.
             for (const auto& item : chat->transcript().transcriptItems())
                 if (const auto* entry = std::get_if<ConversationEntry>(&item.value);
                     entry && entry->role == ConversationRole::assistant)
                     reportedRow = item.id();
             ASSERT_FALSE(reportedRow.empty());
         },
         [&] { return count(reportsAsked); },
         [&] { invoke(chat, "reportMessage", Q_ARG(QString, QString::fromStdString(reportedRow))); }, events,
         [&] { return reportsAsked == reportsBefore + 1; }},
        {"dismiss the passive capture",
         [&] {
             chat->applyPassiveCapture(segment);
             chat->setPassiveCaptureExpanded(true);
         },
         [&] {
             return std::string(chat->passiveCapture() ? "captured " : "") +
                    count(static_cast<std::int64_t>(chat->passiveCaptureRows().size())) +
                    (chat->passiveCaptureExpanded() ? " expanded" : "");
         },
         [&] { invoke(chat, "dismissPassiveCapture"); },
         events,
         [&] {
             // The two empty entries after this check stand for the clean-up and the told failure,
             // so that the last value lands on allocates. With false there, the row expects no
             // failure at all and ends after its first round.
             return !chat->passiveCapture() && chat->passiveCaptureRows().empty() &&
                    !chat->passiveCaptureExpanded();
         },
         true,
         {},
         {},
         false},
        {"dismiss the quick replies",
         [&] {
             std::this_thread::sleep_for(2ms);  // a newer reply than the last one dismissed
             const auto current = chat->currentThreadID();
             // The reply goes into the store directly, so the view model does not know of it until
             // the switch to the chat that is already open makes it read the entries again.
             store.append(ConversationRole::assistant, "Try this.", current, std::nullopt,
                          std::vector<ResponseOption>{{"Louder", "", std::nullopt}});
             chat->switchConversation(current);
             newestReply = chat->entries().back().timestamp;
             ASSERT_FALSE(chat->latestOptionList().isEmpty());
         },
         [&] {
             return chat->dismissedOptionsFor().value_or("-") + " " +
                    count(static_cast<std::int64_t>(chat->latestOptionList().size()));
         },
         [&] { invoke(chat, "dismissLatestOptions"); }, events,
         [&] { return chat->dismissedOptionsFor() == newestReply && chat->latestOptionList().isEmpty(); }},
    };
    if (dictation && dictationButton)
        presses.push_back(
            {"dictation",
             [&] {
                 ASSERT_TRUE(
                     a.runUntil([&] { return dictation->status() == DictationController::Status::idle(); }));
             },
             [&] {
                 return dictation->status() == DictationController::Status::idle() ? "idle" : "dictating";
             },
             [&] { invoke(dictationButton, "click", Q_ARG(QString, QString()), Q_ARG(QString, QString())); },
             [&] {
                 // Waits just until starting is over, whichever way it went. A press that failed
                 // ends idle, which equals the state before; one that worked ends recording.
                 a.runUntil([&] { return dictation->status() != DictationController::Status::starting(); },
                            30000);
             },
             [&] { return dictation->status() == DictationController::Status::recording(); }, false,
             [&] {
                 // The same button stops a recording, so it is clicked only when dictation is not
                 // idle; a click in the idle state would start another one.
                 if (dictation->status() != DictationController::Status::idle())
                     invoke(dictationButton, "click", Q_ARG(QString, QString()), Q_ARG(QString, QString()));
                 a.runUntil([&] { return dictation->status() == DictationController::Status::idle(); },
                            60000);
             }});

    for (auto& p : presses) {
        SCOPED_TRACE(p.name);
        const auto points = sweepPoints(p.cheap);
        std::size_t failedPresses = 0;
        // Has no end condition of its own. A cheap press with 40 allocations fails in rounds 1 to
        // 40 and completes in round 41, which ends the row; one that is not cheap would fail at 1
        // to 6, 9, 14, 22 and 35, and end at 56.
        for (std::size_t i = 0;; ++i) {
            const std::size_t n = points.at(i);
            p.prepare();
            if (HasFatalFailure()) return;
            // Taken before the failure is armed, because building the string allocates too and
            // would use up the count meant for the press.
            const std::string before = p.state();
            const auto failedBefore = testing::nthAllocationsFailed();
            testing::failNthAllocationOnThisThread(n);
            p.press();
            // Disarmed straight after the press, so that settling, reading the state and the
            // assertions run with memory available.
            testing::failNthAllocationOnThisThread(0);
            // The counter moves only if the press got as far as allocation n, which tells a press
            // that survived a failure from one that never met it.
            const bool failed = testing::nthAllocationsFailed() != failedBefore;
            p.settle();
            const std::string after = p.state();
            const bool ended = after == before || p.done() || (p.failedAsTold && p.failedAsTold());
            EXPECT_TRUE(ended) << "allocation " << n << ": " << before << " -> " << after;
            bool nextWorked = true;
            if (failed) {
                // Clean-up comes before the second prepare, so a held reply or a running dictation
                // from the failed press does not block it. This time done has to hold; being back
                // at the old state is not enough.
                ++failedPresses;
                // Memory is back: the same press does what it does.
                if (p.cleanUp) p.cleanUp();
                p.prepare();
                if (HasFatalFailure()) return;
                p.press();
                p.settle();
                nextWorked = p.done();
                EXPECT_TRUE(nextWorked) << "allocation " << n << ", the press after: " << p.state() << " ("
                                        << chat->statusMessage() << ")";
            }
            if (p.cleanUp) p.cleanUp();
            // Stops at the first broken round too, since later rounds would start from a window
            // that is already wrong and bury the first message.
            if (!ended || !nextWorked || !failed) break;
        }
        // Guards against a sweep that tested nothing: a row expected to allocate must have failed
        // at least once, and one marked as not allocating must not have failed.
        EXPECT_EQ(failedPresses > 0, p.allocates);
    }
}

}  // namespace
}  // namespace velmora
