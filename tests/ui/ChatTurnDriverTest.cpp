#include "ui/ChatTurnDriver.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <system_error>
#include <thread>

#include "adapters/CurlHttpClient.hpp"
#include "adapters/MemoryDefaults.hpp"
#include "chat/ChatTesting.hpp"
#include "conversation/ChatStrings.hpp"
#include "sim/standins/StandInBackend.hpp"
#include "testing/AllocationFailure.hpp"
#include "ui/ChatWindowDouble.hpp"

namespace velmora {
namespace {

using json::Json;
using sim::StandInBackend;
using Rows = std::vector<std::string>;

// A recogniser that always gives the language the test chose, or nothing.
struct FixedLanguage : LanguageRecognizer {
    std::vector<LanguageHypothesis> answer;
    std::vector<LanguageHypothesis> hypotheses(std::string_view, std::size_t) const override {
        return answer;
    }
};

std::string describe(const TranscriptItem& item) {
    if (const auto* e = std::get_if<ConversationEntry>(&item.value))
        return std::string(rawValue(e->role)) + ":" + e->content;
    if (const auto* g = std::get_if<ToolCallGroup>(&item.value)) {
        std::string out = "calls[";
        for (const auto& c : g->toolCalls)
            out += c.toolName + (c.status == ToolCallStatus::running ? ":running " : ":done ");
        return out + "]";
    }
    return "thinking";
}

Rows describe(const TranscriptModel& model) {
    Rows out;
    for (const auto& item : model.transcriptItems()) out.push_back(describe(item));
    return out;
}

// The chat window's turn driver over the real orchestrator, the stand-in backend, the simulated
// desktop and real stores; the window's state is the double's.
// The real web client, with a hook that runs on the sending thread before each request goes out.
struct HookedHttp final : HttpClient {
    CurlHttpClient inner;
    std::function<void()> beforeSend;
    HttpResult send(const HttpRequest& request) override {
        if (beforeSend) beforeSend();
        return inner.send(request);
    }
};

struct DriverFixture : testing::ChatFixture {
    StandInBackend backend;
    HookedHttp http;
    BackendChatService service{backend.chatURL(), backend.audioURL(), http};
    MemoryDefaults defaults;
    FixedLanguage languages;
    std::unique_ptr<ChatOrchestrator> orchestrator;
    bool orchestratorAvailable = true;
    std::optional<ChatTurnDriver::VersionFacts> facts;
    std::vector<TurnLog> logs;
    TranscriptModel transcript;
    StreamedReveal reveal{world.main};
    testing::ChatWindowDouble window{transcript, reveal};
    std::unique_ptr<ChatTurnDriver> driver;
    std::vector<Rows> rowHistory;  // the transcript after every change the view was told of

    DriverFixture() {
        backend.acceptToken("good");
        BackendChatService::Providers p;
        p.authTokenProvider = [] { return std::optional<std::string>("good"); };
        service.setProviders(p);
        orchestrator = std::make_unique<ChatOrchestrator>(
            ChatOrchestrator::Services{service, conversations, memories, inspector, world.notifications,
                                       defaults, world.clock, logger, hooks()},
            ChatOrchestrator::Providers{});
        ChatTurnDriver::Providers providers;
        providers.orchestrator = [this] { return orchestratorAvailable ? orchestrator.get() : nullptr; };
        providers.versionFacts = [this] { return facts; };
        providers.submitTurnLog = [this](TurnLog log) { logs.push_back(std::move(log)); };
        driver = std::make_unique<ChatTurnDriver>(
            ChatTurnDriver::Services{conversations, world.main, world.clock, languages, defaults, transcript,
                                     reveal},
            providers, window);
        window.applyState(conversations.createThread(std::nullopt));
        auto record = [this] {
            Rows now = describe(transcript);
            if (rowHistory.empty() || rowHistory.back() != now) rowHistory.push_back(now);
        };
        QObject::connect(&transcript, &QAbstractItemModel::rowsInserted, record);
        QObject::connect(&transcript, &QAbstractItemModel::rowsRemoved, record);
        QObject::connect(&transcript, &QAbstractItemModel::dataChanged, record);
    }
    ~DriverFixture() { orchestrator->waitForTurns(); }

    void agent(sim::ScriptedReply reply) { backend.enqueueChatKind("agent", std::move(reply)); }
    // Lets the orchestrator finish and the GUI thread handle every event it reported.
    void finishTurn() {
        orchestrator->waitForTurns();
        world.main.drain();
    }
    // Moves time on tick by tick until the reveal is over; returns the texts shown after each tick.
    std::vector<std::string> revealAll() {
        std::vector<std::string> shown;
        while (reveal.revealing() && shown.size() < 1000) {
            world.clock.advance(StreamedReveal::kTickInterval);
            world.main.drain();
            shown.push_back(reveal.streamingText().value_or("<none>"));
        }
        return shown;
    }
    bool sawRows(const Rows& rows) const {
        return std::find(rowHistory.begin(), rowHistory.end(), rows) != rowHistory.end();
    }
};

TEST(ChatTurnDriver, ScriptedTurnShowsCompletingToolRowsThenRevealsAndStoresTheReply) {
    DriverFixture f;
    f.agent(StandInBackend::functionCalls("r1", {{"c1", "update_song_brief", {{"brief", "Warm indie"}}}}));
    f.agent(StandInBackend::functionCalls(
        "r2", {{"c2", "update_track_description", {{"trackName", "Bass"}, {"description", "DI"}}}}));
    const std::string reply = "The bass now sits warmer under the vocal, with the brief noted.";
    f.agent(StandInBackend::functionCalls("r3", {{"c3", "respond", {{"prose", reply}}}}));

    TrackAnalysisState master;
    master.id = "m";
    master.trackName = "Stereo Out";
    master.isMaster = true;
    master.analysis = AudioAnalysisSummary{};
    f.window.states = {master};

    f.driver->sendMessage("Make the bass warmer");
    EXPECT_TRUE(f.window.busy);
    EXPECT_EQ(f.window.status(), "Thinking...");
    EXPECT_EQ(describe(f.transcript), (Rows{"user:Make the bass warmer", "thinking"}));
    f.finishTurn();

    // The rows the view was shown, in order: each call appears running, then completes in place.
    const std::string user = "user:Make the bass warmer";
    const std::vector<Rows> expected = {
        {user, "calls[update_song_brief:running ]"},
        {user, "calls[update_song_brief:done ]"},
        {user, "calls[update_song_brief:done ]", "thinking"},
        {user, "calls[update_song_brief:done ]", "calls[update_track_description:running ]"},
        {user, "calls[update_song_brief:done ]", "calls[update_track_description:done ]"},
        {user, "calls[update_song_brief:done ]", "calls[update_track_description:done ]",
         "assistant:" + reply}};
    std::size_t at = 0;
    for (const auto& rows : f.rowHistory)
        if (at < expected.size() && rows == expected[at]) ++at;
    EXPECT_EQ(at, expected.size()) << "first missing snapshot: " << at;

    // The stored conversation is applied before the reveal; the busy state lasts until it ends.
    EXPECT_TRUE(f.window.busy);
    EXPECT_EQ(f.transcript.activeCallID(), "c2");
    EXPECT_TRUE(f.transcript.isToolCallExpanded(std::string("c2")));
    const auto shown = f.revealAll();
    ASSERT_EQ(shown.size(), 7u);  // 64 characters, 10 a tick
    EXPECT_EQ(shown[0], reply.substr(0, 10));
    EXPECT_EQ(shown[5], reply.substr(0, 60));
    EXPECT_EQ(shown[6], "<none>");
    EXPECT_FALSE(f.window.busy);
    EXPECT_EQ(f.window.status(), "Ready.");

    const auto stored = f.conversations.conversationState(f.window.thread).entries;
    ASSERT_FALSE(stored.empty());
    EXPECT_EQ(stored.back().content, reply);
    EXPECT_EQ(f.window.sent, 1);
    ASSERT_EQ(f.window.titleRequests.size(), 1u);
    EXPECT_EQ(std::get<1>(f.window.titleRequests[0]), "Make the bass warmer");
    ASSERT_EQ(f.logs.size(), 1u);
    EXPECT_EQ(f.logs[0].toolCalls.size(), 2u);
    EXPECT_EQ(f.logs[0].assistantMessage, reply);

    // The live readings went out with the message.
    const auto requests = f.backend.requests(StandInBackend::kChatPath);
    ASSERT_FALSE(requests.empty());
    EXPECT_NE(requests[0].body.find("Stereo Out(master): LUFS:-100.0"), std::string::npos);

    // The status line followed the turn.
    const auto& s = f.window.statuses;
    EXPECT_NE(std::find(s.begin(), s.end(), "Done: " + f.logs[0].toolCalls[0].value("summary", "")), s.end())
        << "no completion status";
    EXPECT_EQ(s.front(), "Thinking...");
}

TEST(ChatTurnDriver, BlankTextAndSendsWhileBusyDoNothing) {
    DriverFixture f;
    f.driver->sendMessage(" \n\t ");
    EXPECT_EQ(f.window.sent, 0);
    EXPECT_TRUE(f.window.statuses.empty());
    EXPECT_TRUE(f.transcript.transcriptItems().empty());

    f.window.busy = true;
    f.driver->sendMessage("Hello there");
    EXPECT_EQ(f.window.sent, 0);
    EXPECT_TRUE(f.transcript.transcriptItems().empty());
}

TEST(ChatTurnDriver, LocalAnswersLandInTheThreadWithoutATurn) {
    DriverFixture f;
    f.facts = ChatTurnDriver::VersionFacts{"1.2.0", "1.3.0", "1.4.1", true};
    f.window.logicRunning = false;  // the version gate comes first
    f.driver->sendMessage("  fix the vocal  ");
    EXPECT_EQ(
        describe(f.transcript),
        (Rows{
            "user:  fix the vocal  ",
            "assistant:Velmora 1.2.0 is out of date. Choose Velmora, then Check for Updates in the menu bar "
            "to install 1.4.1, then send that again."}));

    f.facts->belowMinimum = false;
    f.window.language = ChatLanguage::de;
    f.driver->sendMessage("and the drums");
    ASSERT_EQ(f.transcript.transcriptItems().size(), 4u);
    EXPECT_EQ(describe(f.transcript).back(),
              "assistant:" + ChatStrings{ChatLanguage::de}[ChatStrings::Key::logicNotOpenReply]);
    EXPECT_EQ(f.window.sent, 2);
    EXPECT_FALSE(f.window.busy);
    EXPECT_TRUE(f.window.statuses.empty());
    EXPECT_TRUE(f.backend.requests(StandInBackend::kChatPath).empty());
    EXPECT_TRUE(f.logs.empty());
}

TEST(ChatTurnDriver, SendFromTheProjectPageOpensAThreadAndDetectsTheLanguage) {
    DriverFixture f;
    const std::string before = f.window.thread;
    f.window.page = std::optional<std::string>("Demo Song");
    f.window.logicRunning = false;
    f.languages.answer = {{"fr", 0.98}};
    f.driver->sendMessage("Peux-tu rendre la basse plus chaude ?");
    EXPECT_FALSE(f.window.page);
    EXPECT_NE(f.window.thread, before);
    EXPECT_EQ(f.window.language, ChatLanguage::fr);
    EXPECT_EQ(f.conversations.conversationState(f.window.thread).entries.size(), 2u);
    EXPECT_TRUE(f.conversations.conversationState(before).entries.empty());
}

// A send from the song page that runs out of memory before the window shows its new chat (the
// store cannot make the thread, or the window cannot move to it) ends as a failed send in a chat of
// that song, never in the chat the window had open (another song's): no turn runs, the message is
// kept once, with its reply, and the window shows that chat.
TEST(ChatTurnDriver, ASendFromTheSongPageThatRunsOutOfMemoryEndsAsFailedInItsSong) {
    if (!testing::canFailAllocations()) GTEST_SKIP() << "a sanitizer owns operator new";
    for (const bool threadNotMade : {true, false}) {
        SCOPED_TRACE(threadNotMade ? "the thread is not made" : "the window does not move");
        DriverFixture f;
        // The open chat is another song's; a large message makes reading the store's file a large
        // allocation.
        f.window.applyState(f.conversations.createThread(std::string("Other Song")));
        const std::string other = f.window.thread;
        f.conversations.append(ConversationRole::user, std::string(1 << 20, 'x'), other);
        f.window.applyState(f.conversations.conversationState(other));
        const auto threads = f.window.threads.size();
        f.window.page = std::optional<std::string>("Demo Song");
        f.window.logicRunning = false;
        const auto failedBefore = testing::nthAllocationsFailed();
        if (threadNotMade)
            testing::failNthAllocationOnThisThread(1, 512 * 1024);  // the read that makes the thread
        else
            f.window.showChatFailures = 1;
        EXPECT_NO_THROW(f.driver->sendMessage("warm up the bass"));
        testing::failNthAllocationOnThisThread(0);
        if (threadNotMade) {
            ASSERT_EQ(testing::nthAllocationsFailed(), failedBefore + 1);
        }
        f.world.main.drain();
        f.revealAll();

        EXPECT_EQ(f.conversations.conversationState(other).entries.size(), 1u);
        EXPECT_NE(f.window.thread, other);
        EXPECT_FALSE(f.window.page);
        const auto kept = f.conversations.conversationState(f.window.thread);
        const auto listed =
            std::find_if(kept.threads.begin(), kept.threads.end(),
                         [&](const ConversationSummary& t) { return t.threadID == f.window.thread; });
        ASSERT_NE(listed, kept.threads.end());
        EXPECT_EQ(listed->projectName, std::optional<std::string>("Demo Song"));
        ASSERT_EQ(kept.entries.size(), 2u);
        EXPECT_EQ(kept.entries[0].content, "warm up the bass");
        EXPECT_EQ(kept.entries[1].role, ConversationRole::assistant);
        EXPECT_EQ(f.window.threads.size(), threads + 1);
        EXPECT_FALSE(f.window.busy);
        EXPECT_TRUE(f.backend.requests(StandInBackend::kChatPath).empty());

        f.window.page = std::optional<std::string>("Demo Song");
        f.driver->sendMessage("warm up the bass");
        EXPECT_FALSE(f.window.page);
        EXPECT_EQ(f.conversations.conversationState(f.window.thread).entries.size(), 2u);
    }
}

TEST(ChatTurnDriver, ReplyAfterTheUserSwitchedThreadsOnlyEndsTheTurn) {
    DriverFixture f;
    f.window.pending = 1;
    f.agent(StandInBackend::functionCalls("r1", {{"c1", "respond", {{"prose", "All set."}}}}));
    const std::string sent = f.window.thread;
    f.driver->sendMessage("Check the kick");
    f.orchestrator->waitForTurns();
    const std::string other = f.conversations.createThread(std::nullopt).currentThreadID;
    f.window.thread = other;
    f.window.pending = 2;  // the images queued on the thread now shown
    f.transcript.applyEntries({});
    f.world.main.drain();

    EXPECT_FALSE(f.window.busy);
    EXPECT_EQ(f.window.status(), "Ready.");
    EXPECT_FALSE(f.reveal.revealing());
    // The turn carried the sent thread's images; those of the thread shown still go with its next
    // message.
    EXPECT_EQ(f.window.pending, 2);
    EXPECT_TRUE(f.transcript.transcriptItems().empty());
    EXPECT_TRUE(f.window.titleRequests.empty());
    EXPECT_EQ(f.window.threads.size(), 2u);
    ASSERT_EQ(f.logs.size(), 1u);
    EXPECT_FALSE(f.logs[0].userMessage);  // the reply is not among the entries shown
    EXPECT_EQ(f.conversations.conversationState(sent).entries.back().content, "All set.");
}

// A message sent while images dropped on its chat are still being saved is shown as sent at once
// and goes to the agent, with those images, once they are queued: in the chat it was sent from,
// even when the user has moved to another chat meanwhile. Images still being saved for another chat
// hold nothing up.
TEST(ChatTurnDriver, AMessageBehindImagesStillBeingSavedGoesFromItsOwnChatOnceTheyAreQueued) {
    DriverFixture f;
    const std::string sent = f.window.thread;
    const std::string other = f.conversations.createThread(std::nullopt).currentThreadID;
    f.window.thread = sent;
    f.window.onTheirWay[sent] = 2;
    f.agent(StandInBackend::functionCalls("r1", {{"c1", "respond", {{"prose", "Both look clipped."}}}}));

    f.driver->sendMessage("What about these?");
    EXPECT_TRUE(f.window.busy);
    EXPECT_EQ(f.window.status(), "Thinking...");
    EXPECT_EQ(f.window.sent, 1);
    EXPECT_EQ(describe(f.transcript), (Rows{"user:What about these?", "thinking"}));
    EXPECT_FALSE(f.orchestrator->isTurnRunning());
    ASSERT_EQ(f.window.waitingForImages.size(), 1u);

    // The images land while another chat shows; then the message goes.
    CaptureMetadata image;
    image.timestamp = "2026-01-01T00:00:00Z";
    image.filePath = "/captures/one.png";
    f.conversations.appendPendingCaptures({image, image}, sent);
    f.window.onTheirWay.clear();
    f.window.applyState(f.conversations.conversationState(other));
    f.window.waitingForImages.front()();
    f.finishTurn();

    const auto requests = f.backend.requests(StandInBackend::kChatPath);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].body.find("What about these?"), std::string::npos);
    const auto stored = f.conversations.conversationState(sent).entries;
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].content, "What about these?");
    EXPECT_EQ(stored[1].content, "Both look clipped.");
    EXPECT_TRUE(f.conversations.conversationState(other).entries.empty());
    EXPECT_TRUE(f.conversations.pendingCaptures(sent).empty());  // carried by the message
    EXPECT_FALSE(f.window.busy);
    EXPECT_EQ(f.window.status(), "Ready.");

    // Images on their way to another chat: the next message goes at once.
    f.window.onTheirWay[sent] = 3;
    f.agent(StandInBackend::functionCalls("r2", {{"c2", "respond", {{"prose", "Sure."}}}}));
    f.driver->sendMessage("And the bass?");
    EXPECT_EQ(f.window.waitingForImages.size(), 1u);
    f.finishTurn();
    EXPECT_EQ(f.backend.requests(StandInBackend::kChatPath).size(), 2u);
    EXPECT_EQ(f.conversations.conversationState(other).entries.back().content, "Sure.");
}

// A stop pressed while the message waits for its images ends the turn once it starts: no reply.
TEST(ChatTurnDriver, AStopPressedWhileTheMessageWaitsForItsImagesStopsTheTurn) {
    DriverFixture f;
    const std::string sent = f.window.thread;
    f.window.onTheirWay[sent] = 1;
    f.agent(StandInBackend::functionCalls("r1", {{"c1", "respond", {{"prose", "Too late."}}}}));
    f.driver->sendMessage("Check the kick");
    ASSERT_EQ(f.window.waitingForImages.size(), 1u);
    f.window.stopping = true;
    f.window.onTheirWay.clear();
    f.window.waitingForImages.front()();
    f.finishTurn();
    f.revealAll();

    EXPECT_FALSE(f.window.busy);
    EXPECT_EQ(f.window.status(), "Ready.");
    const auto stored = f.conversations.conversationState(sent).entries;
    ASSERT_FALSE(stored.empty());
    EXPECT_EQ(stored.front().content, "Check the kick");
    for (const auto& entry : stored) EXPECT_NE(entry.content, "Too late.");
}

// A reply whose reveal a thread switch cut short is not brought back by a later turn that ends
// while the user is in another thread.
TEST(ChatTurnDriver, ACutShortRevealIsNotShownAgainWhenALaterTurnEndsElsewhere) {
    DriverFixture f;
    const std::string first = f.window.thread;
    f.agent(StandInBackend::functionCalls("r1", {{"c1", "respond", {{"prose", "Brighter now."}}}}));
    f.driver->sendMessage("make my vocal brighter");
    f.finishTurn();
    ASSERT_TRUE(f.reveal.revealing());
    const std::string other = f.conversations.createThread(std::nullopt).currentThreadID;
    f.window.applyState(f.conversations.conversationState(other));
    f.window.applyState(f.conversations.conversationState(first));
    f.facts = ChatTurnDriver::VersionFacts{"1.0", "2.0", "2.1", true};
    f.driver->sendMessage("and the keys");
    f.facts.reset();
    const Rows shown = describe(f.transcript);
    ASSERT_EQ(shown.size(), 4u);

    f.window.applyState(f.conversations.conversationState(other));
    f.agent(StandInBackend::functionCalls("r2", {{"c2", "respond", {{"prose", "Done."}}}}));
    f.driver->sendMessage("check the kick");
    f.orchestrator->waitForTurns();
    f.window.applyState(f.conversations.conversationState(first));
    f.world.main.drain();

    EXPECT_FALSE(f.window.busy);
    EXPECT_EQ(describe(f.transcript), shown);
}

TEST(ChatTurnDriver, EventsEndingWithoutAReplyLeaveTheBusyStateWithTheError) {
    DriverFixture f;
    f.orchestratorAvailable = false;
    f.driver->sendMessage("Make it louder");
    EXPECT_FALSE(f.window.busy);
    EXPECT_EQ(f.window.status(), std::string("Error: ") + ChatTurnDriver::kNoReply);
    EXPECT_EQ(describe(f.transcript), (Rows{"user:Make it louder"}));

    // The next message goes out as usual.
    f.orchestratorAvailable = true;
    f.agent(StandInBackend::functionCalls("r1", {{"c1", "respond", {{"prose", "Louder."}}}}));
    f.driver->sendMessage("Try again");
    EXPECT_TRUE(f.window.busy);
    f.finishTurn();
    f.revealAll();
    EXPECT_FALSE(f.window.busy);
    EXPECT_EQ(f.window.status(), "Ready.");
}

constexpr const char* kFallbackReply = "Something went wrong on my side. Send that again.";

// The stored thread holds the message `text` exactly once, and its last entry is an assistant's reply
// that came after it.
void expectStoredOnceAndAnswered(DriverFixture& f, const std::string& text) {
    const auto entries = f.conversations.conversationState(f.window.thread).entries;
    std::size_t count = 0;
    std::size_t at = 0;
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].role == ConversationRole::user && entries[i].content == text) {
            ++count;
            at = i;
        }
    std::string all;
    for (const auto& e : entries) all += std::string(rawValue(e.role)) + ":" + e.content + " | ";
    ASSERT_EQ(count, 1u) << text << " in " << all;
    ASSERT_GT(entries.size(), at + 1) << text;
    EXPECT_EQ(entries.back().role, ConversationRole::assistant) << text;
}

TEST(ChatTurnDriver, ATurnWhoseThreadCannotBeStartedAnswersAsAFailedTurn) {
    DriverFixture f;
    const auto starter = f.orchestrator->startThread;
    const std::system_error noThread(std::make_error_code(std::errc::resource_unavailable_try_again),
                                     "no thread");
    f.orchestrator->startThread = [&](std::function<void()>) -> std::thread { throw noThread; };
    EXPECT_NO_THROW(f.driver->sendMessage("make my vocal brighter"));
    EXPECT_FALSE(f.orchestrator->isTurnRunning());
    f.world.main.drain();
    f.revealAll();

    EXPECT_FALSE(f.window.busy);
    EXPECT_EQ(f.window.status(), "Ready.");
    EXPECT_NE(std::find(f.window.statuses.begin(), f.window.statuses.end(),
                        std::string("Error: ") + noThread.what()),
              f.window.statuses.end());
    const auto stored = f.conversations.conversationState(f.window.thread).entries;
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].role, ConversationRole::user);
    EXPECT_EQ(stored[0].content, "make my vocal brighter");
    EXPECT_EQ(stored[1].role, ConversationRole::assistant);
    EXPECT_EQ(stored[1].content, kFallbackReply);
    EXPECT_EQ(describe(f.transcript),
              (Rows{"user:make my vocal brighter", std::string("assistant:") + kFallbackReply}));
    EXPECT_TRUE(f.hookCalls.empty());  // nothing was done in Logic
    EXPECT_TRUE(f.backend.requests(StandInBackend::kChatPath).empty());

    // Threads can be had again: the next message is a turn like any other.
    f.orchestrator->startThread = starter;
    f.agent(StandInBackend::functionCalls("r1", {{"c1", "respond", {{"prose", "Brighter now."}}}}));
    f.driver->sendMessage("Do it");
    f.finishTurn();
    f.revealAll();
    EXPECT_FALSE(f.window.busy);
    EXPECT_EQ(f.conversations.conversationState(f.window.thread).entries.back().content, "Brighter now.");
}

// A send that runs out of memory before its turn began reveals its failure reply as any reply is
// revealed, the window busy until the reveal ends: a send made meanwhile is not taken, and the reveal's
// end never ends the busy state of a turn sent after it.
TEST(ChatTurnDriver, AFailedSendsReplyKeepsTheWindowBusyUntilItsRevealEnds) {
    if (!testing::canFailAllocations()) GTEST_SKIP() << "a sanitizer owns operator new";
    DriverFixture f;
    const std::string message = "make my vocal brighter";
    const auto failedBefore = testing::nthAllocationsFailed();
    testing::failNthAllocationOnThisThread(1);
    EXPECT_NO_THROW(f.driver->sendMessage(message));
    testing::failNthAllocationOnThisThread(0);
    ASSERT_EQ(testing::nthAllocationsFailed(), failedBefore + 1);
    f.world.main.drain();
    ASSERT_TRUE(f.reveal.revealing());
    EXPECT_TRUE(f.window.busy);
    f.agent(StandInBackend::functionCalls("r1", {{"c1", "respond", {{"prose", "Brighter now."}}}}));
    f.driver->sendMessage("Do it");
    EXPECT_FALSE(f.orchestrator->isTurnRunning());
    f.revealAll();
    EXPECT_FALSE(f.window.busy);
    EXPECT_EQ(f.window.status(), "Ready.");
    const auto stored = f.conversations.conversationState(f.window.thread).entries;
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[1].content, kFallbackReply);

    f.driver->sendMessage("Do it");
    EXPECT_TRUE(f.window.busy);
    f.finishTurn();
    f.revealAll();
    EXPECT_FALSE(f.window.busy);
    EXPECT_EQ(f.conversations.conversationState(f.window.thread).entries.back().content, "Brighter now.");
}

// Memory that runs out at any one allocation of the send, on the window's thread or on the turn's
// (from its start until its first request goes out), never ends the application nor leaves the window
// busy: the message is stored once and answered, by the agent's reply or the failed turn's. Only the
// thread under test counts, and only up to the request, so each run fails the same allocation whatever
// other threads and the network do.
TEST(ChatTurnDriver, MemoryRunningOutAsATurnStartsStillStoresAndAnswersTheMessageOnce) {
    if (!testing::canFailAllocations()) GTEST_SKIP() << "a sanitizer owns operator new";
    DriverFixture f;
    f.backend.setDefaultReply(
        StandInBackend::kChatPath,
        StandInBackend::functionCalls("r", {{"c", "respond", {{"prose", "Brighter now."}}}}));
    f.http.beforeSend = [] { testing::failNthAllocationOnThisThread(0); };
    const auto starter = f.orchestrator->startThread;
    for (const bool onTurnThread : {false, true}) {
        SCOPED_TRACE(onTurnThread ? "the turn's thread" : "the window's thread");
        std::size_t sends = 0;
        for (std::size_t n = 1;; n += n < 200 ? 1 : n / 8) {
            const std::string text =
                "make my vocal brighter, take " + std::to_string(n) + (onTurnThread ? " on its thread" : "");
            const auto failedBefore = testing::nthAllocationsFailed();
            if (onTurnThread) {
                f.orchestrator->startThread = [&starter, n](std::function<void()> run) {
                    return starter([n, run = std::move(run)] {
                        testing::failNthAllocationOnThisThread(n);
                        run();
                        testing::failNthAllocationOnThisThread(0);
                    });
                };
            } else {
                testing::failNthAllocationOnThisThread(n);
            }
            EXPECT_NO_THROW(f.driver->sendMessage(text));
            testing::failNthAllocationOnThisThread(0);
            f.finishTurn();
            f.revealAll();
            ++sends;
            ASSERT_FALSE(f.window.busy) << n;
            ASSERT_FALSE(f.orchestrator->isTurnRunning()) << n;
            ASSERT_NO_FATAL_FAILURE(expectStoredOnceAndAnswered(f, text)) << n;
            if (testing::nthAllocationsFailed() == failedBefore) break;  // the send made fewer than n
        }
        EXPECT_GT(sends, 50u);
    }
    f.orchestrator->startThread = starter;
}

// The model's reply, once the turn has closed, is what the user sees even when memory runs out as the
// store adds it: the turn did its work, so no failure is reported in its place.
TEST(ChatTurnDriver, AReplyTheStoreCannotAddForLackOfMemoryIsStillShown) {
    if (!testing::canFailAllocations()) GTEST_SKIP() << "a sanitizer owns operator new";
    DriverFixture f;
    // A large message in another thread makes reading the store's file a large allocation.
    const std::string other = f.newThread();
    f.conversations.append(ConversationRole::user, std::string(1 << 20, 'x'), other);
    f.agent(StandInBackend::functionCalls("r1", {{"c1", "respond", {{"prose", "Brighter now."}}}}));
    // The turn's first large allocation after it closed is the store's read for the reply.
    f.onClosePlugin = [] { testing::failNthAllocationOnThisThread(1, 512 * 1024); };
    const auto failedBefore = testing::nthAllocationsFailed();
    f.driver->sendMessage("make my vocal brighter");
    f.finishTurn();
    const auto shown = f.revealAll();
    ASSERT_EQ(testing::nthAllocationsFailed(), failedBefore + 1);

    EXPECT_FALSE(f.window.busy);
    // The reply is revealed (the window shows it as it comes), not the failed turn's.
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front().rfind("Brighter", 0), 0u) << shown.front();
    EXPECT_EQ(
        std::find(f.window.statuses.begin(), f.window.statuses.end(), std::string("Error: std::bad_alloc")),
        f.window.statuses.end());
    for (const auto& entry : f.conversations.conversationState(f.window.thread).entries)
        EXPECT_NE(entry.content, kFallbackReply);
}

// A local answer that memory running out interrupts keeps the message, once, with one reply: the
// failed turn's when the message could not be stored, else the local answer itself, shown again,
// with no turn log.
TEST(ChatTurnDriver, MemoryRunningOutInALocalAnswerKeepsTheMessageWithOneReply) {
    if (!testing::canFailAllocations()) GTEST_SKIP() << "a sanitizer owns operator new";
    const ChatTurnDriver::VersionFacts facts{"1.0", "2.0", "2.1", true};
    const std::string local = ChatTurnDriver::outdatedReply(facts);
    std::size_t failures = 0;
    for (std::size_t n = 1;; n += n < 150 ? 1 : n / 16) {
        DriverFixture f;  // each send on a thread of its own size
        f.facts = facts;
        const std::string text = "louder, take " + std::to_string(n);
        const auto logsBefore = f.logs.size();
        const auto failedBefore = testing::nthAllocationsFailed();
        testing::failNthAllocationOnThisThread(n);
        EXPECT_NO_THROW(f.driver->sendMessage(text));
        testing::failNthAllocationOnThisThread(0);
        f.finishTurn();
        f.revealAll();
        ASSERT_FALSE(f.window.busy) << n;
        ASSERT_NO_FATAL_FAILURE(expectStoredOnceAndAnswered(f, text)) << n;
        const auto entries = f.conversations.conversationState(f.window.thread).entries;
        ASSERT_GE(entries.size(), 2u);
        ASSERT_EQ(entries[entries.size() - 2].content, text) << n;  // one reply after it
        if (entries.back().content == local) {
            EXPECT_EQ(f.logs.size(), logsBefore) << n;
            const auto rows = describe(f.transcript);
            ASSERT_GE(rows.size(), 2u);
            EXPECT_EQ(rows[rows.size() - 2], "user:" + text) << n;
            EXPECT_EQ(rows.back(), "assistant:" + local) << n;
        } else {
            EXPECT_EQ(entries.back().content, kFallbackReply) << n;
        }
        if (testing::nthAllocationsFailed() == failedBefore) break;
        ++failures;
    }
    EXPECT_GT(failures, 20u);
}

// Memory that runs out at any allocation on the window's thread while a turn's events and reply
// are shown never leaves the window busy: the reply is shown whole, as stored, and the next message
// is a turn like any other.
TEST(ChatTurnDriver, MemoryRunningOutWhileAReplyIsShownEndsTheTurnWithTheReplyShown) {
    if (!testing::canFailAllocations()) GTEST_SKIP() << "a sanitizer owns operator new";
    const std::string reply = "The bass is 6.5 dB lower now, so the kick has room.";
    std::size_t failures = 0;
    for (std::size_t n = 1;; n += n < 300 ? 1 : n / 8) {
        DriverFixture f;  // each turn on a thread of its own size
        f.agent(
            StandInBackend::functionCalls("r1", {{"c1", "update_song_brief", {{"brief", "Warm indie"}}}}));
        f.agent(StandInBackend::functionCalls("r2", {{"c2", "respond", {{"prose", reply}}}}));
        const std::string text = "set the bass to -6.5 dB, take " + std::to_string(n);
        f.driver->sendMessage(text);
        f.orchestrator->waitForTurns();
        const auto failedBefore = testing::nthAllocationsFailed();
        testing::failNthAllocationOnThisThread(n);
        EXPECT_NO_THROW(f.world.main.drain());
        testing::failNthAllocationOnThisThread(0);
        f.revealAll();
        ASSERT_FALSE(f.window.busy) << n;
        ASSERT_FALSE(f.reveal.revealing()) << n;
        ASSERT_EQ(f.window.status(), "Ready.") << n;
        const auto rows = describe(f.transcript);
        ASSERT_FALSE(rows.empty()) << n;
        ASSERT_EQ(rows.back(), "assistant:" + reply) << n << " " << ::testing::PrintToString(rows);
        ASSERT_EQ(f.conversations.conversationState(f.window.thread).entries.back().content, reply) << n;
        if (testing::nthAllocationsFailed() == failedBefore) break;
        ++failures;
    }
    EXPECT_GT(failures, 100u);
}

// Memory that runs out at any allocation on the window's thread while a reply the store could not add
// is revealed: the reveal still ends, the window leaves its busy state, and the reply stays in the
// rows.
TEST(ChatTurnDriver, MemoryRunningOutWhileAReplyIsRevealedStillEndsItWithTheReplyShown) {
    if (!testing::canFailAllocations()) GTEST_SKIP() << "a sanitizer owns operator new";
    const std::string reply = "Brighter now, and the vocal sits above the guitars.";
    std::size_t failures = 0;
    for (std::size_t n = 1;; ++n) {
        DriverFixture f;
        // A large message in another thread makes reading the store's file a large allocation.
        const std::string other = f.newThread();
        f.conversations.append(ConversationRole::user, std::string(1 << 20, 'x'), other);
        f.agent(StandInBackend::functionCalls("r1", {{"c1", "respond", {{"prose", reply}}}}));
        f.onClosePlugin = [] { testing::failNthAllocationOnThisThread(1, 512 * 1024); };
        f.driver->sendMessage("make my vocal brighter");
        f.finishTurn();
        ASSERT_TRUE(f.reveal.revealing()) << n;
        const auto failedBefore = testing::nthAllocationsFailed();
        testing::failNthAllocationOnThisThread(n);
        for (int tick = 0; tick < 100 && f.reveal.revealing(); ++tick) {
            EXPECT_NO_THROW(f.world.clock.advance(StreamedReveal::kTickInterval)) << n;
            EXPECT_NO_THROW(f.world.main.drain()) << n;
        }
        testing::failNthAllocationOnThisThread(0);
        f.revealAll();
        ASSERT_FALSE(f.reveal.revealing()) << n;
        ASSERT_FALSE(f.window.busy) << n;
        ASSERT_EQ(f.window.status(), "Ready.") << n;
        const auto rows = describe(f.transcript);
        ASSERT_FALSE(rows.empty()) << n;
        ASSERT_EQ(rows.back(), "assistant:" + reply) << n << " " << ::testing::PrintToString(rows);
        if (testing::nthAllocationsFailed() == failedBefore) break;
        ++failures;
    }
    EXPECT_GT(failures, 10u);
}

// When the store cannot read the thread's state for the reply, its stand-in (no thread, no threads)
// is not shown: the window keeps its thread, its list and the message, and the reply is revealed and
// stays shown.
TEST(ChatTurnDriver, AStateTheStoreCannotReadForTheReplyLeavesTheWindowAsItWas) {
    if (!testing::canFailAllocations()) GTEST_SKIP() << "a sanitizer owns operator new";
    DriverFixture f;
    // A large message in another thread makes reading the store's file a large allocation.
    const std::string other = f.newThread();
    f.conversations.append(ConversationRole::user, std::string(1 << 20, 'x'), other);
    f.window.applyState(f.conversations.conversationState(f.window.thread));
    const std::string thread = f.window.thread;
    const auto threads = f.window.threads.size();
    f.agent(StandInBackend::functionCalls("r1", {{"c1", "respond", {{"prose", "Brighter now."}}}}));
    f.driver->sendMessage("make my vocal brighter");
    f.orchestrator->waitForTurns();
    const auto failedBefore = testing::nthAllocationsFailed();
    testing::failNthAllocationOnThisThread(1, 512 * 1024);  // the read for the reply's state
    f.world.main.drain();
    testing::failNthAllocationOnThisThread(0);
    ASSERT_EQ(testing::nthAllocationsFailed(), failedBefore + 1);
    const auto shown = f.revealAll();

    EXPECT_EQ(f.window.thread, thread);
    EXPECT_EQ(f.window.threads.size(), threads);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front().rfind("Brighter", 0), 0u) << shown.front();
    EXPECT_FALSE(f.window.busy);
    EXPECT_EQ(describe(f.transcript), (Rows{"user:make my vocal brighter", "assistant:Brighter now."}));

    // The same in the thread the user moved to: its list stays.
    f.agent(StandInBackend::functionCalls("r2", {{"c2", "respond", {{"prose", "Done."}}}}));
    f.driver->sendMessage("and the keys");
    f.orchestrator->waitForTurns();
    f.window.thread = other;
    testing::failNthAllocationOnThisThread(1, 512 * 1024);
    f.world.main.drain();
    testing::failNthAllocationOnThisThread(0);
    EXPECT_EQ(f.window.threads.size(), threads);
    EXPECT_FALSE(f.window.busy);
}

// A history the store cannot read, or a tool call it cannot add, for lack of memory is never taken
// for the thread's: the turn ends through its failure exit before any request that would tell the
// model otherwise.
TEST(ChatTurnDriver, AHistoryOrACallTheStoreCannotKeepEndsTheTurnAsFailed) {
    if (!testing::canFailAllocations()) GTEST_SKIP() << "a sanitizer owns operator new";
    // The turn's large allocations are the store's reads: its state, the recent entries, the older
    // ones, then (after the first request) the song brief's write and the call's append.
    for (std::size_t k = 1; k <= 12; ++k) {
        SCOPED_TRACE(k);
        DriverFixture f;
        const std::string other = f.newThread();
        f.conversations.append(ConversationRole::user, std::string(1 << 20, 'x'), other);
        f.conversations.append(ConversationRole::user, "an earlier question", f.window.thread);
        f.conversations.append(ConversationRole::assistant, "an earlier answer", f.window.thread);
        f.window.applyState(f.conversations.conversationState(f.window.thread));
        const auto starter = f.orchestrator->startThread;
        auto agentRequests = [&] { return f.backend.requests(StandInBackend::kChatPath).size(); };
        f.agent(
            StandInBackend::functionCalls("r1", {{"c1", "update_song_brief", {{"brief", "Warm indie"}}}}));
        f.agent(StandInBackend::functionCalls("r2", {{"c2", "respond", {{"prose", "Noted."}}}}));
        const auto requestsBefore = agentRequests();
        f.orchestrator->startThread = [&starter, k](std::function<void()> run) {
            return starter([k, run = std::move(run)] {
                testing::failNthAllocationOnThisThread(k, 512 * 1024);
                run();
                testing::failNthAllocationOnThisThread(0);
            });
        };
        const std::string text = "note the brief, take " + std::to_string(k);
        f.driver->sendMessage(text);
        f.finishTurn();
        f.revealAll();
        f.orchestrator->startThread = starter;
        ASSERT_FALSE(f.window.busy);
        const auto entries = f.conversations.conversationState(f.window.thread).entries;
        std::size_t stored = 0;
        bool callKept = false;
        for (const auto& e : entries) {
            stored += e.role == ConversationRole::user && e.content == text;
            callKept = callKept || e.toolCallID == std::optional<std::string>("c1");
        }
        EXPECT_EQ(stored, 1u);
        const auto rows = describe(f.transcript);
        ASSERT_FALSE(rows.empty());
        const bool failed = rows.back() == std::string("assistant:") + kFallbackReply;
        EXPECT_TRUE(failed || rows.back() == "assistant:Noted.") << rows.back();
        // The first request told the model the thread's history; a second one went out only with the
        // call kept.
        const auto sent = f.backend.requests(StandInBackend::kChatPath);
        if (sent.size() > requestsBefore) {
            EXPECT_NE(sent[requestsBefore].body.find("an earlier answer"), std::string::npos);
        }
        const auto requests = sent.size() - requestsBefore;
        if (failed) {
            EXPECT_LE(requests, 1u);
        } else {
            EXPECT_EQ(requests, 2u);
            EXPECT_TRUE(callKept);
        }
    }
}

TEST(ChatTurnDriver, RequestCarriesTheSnapshotAndAsksForCapturesOnlyWhenSomeWait) {
    using Mode = ChatModePreferences::Mode;
    const auto plain = ChatTurnDriver::makeRequest(" hi ", "T1", "", 0, Mode::readOnly);
    EXPECT_EQ(plain.message, " hi ");
    EXPECT_EQ(plain.threadID, "T1");
    EXPECT_FALSE(plain.analysisSnapshot);
    EXPECT_FALSE(plain.includePendingCaptures);  // absent, not false
    EXPECT_EQ(plain.chatMode, Mode::readOnly);
    EXPECT_EQ(plain.modelTier, ModelTier::standard);

    const auto full = ChatTurnDriver::makeRequest("hi", "T1", "---\n---", 1, Mode::full);
    EXPECT_EQ(full.analysisSnapshot, "---\n---");
    EXPECT_EQ(full.includePendingCaptures, true);
}

TEST(ChatTurnDriver, LiveCaptureNotes) {
    struct Case {
        std::optional<int> start, current;
        std::string note;
    };
    for (const auto& c : std::vector<Case>{{std::nullopt, 4, "capturing"},
                                           {12, 16, "bars 12\u201316 \u00b7 capturing"},
                                           {12, 12, "bar 12 \u00b7 capturing"},
                                           {12, std::nullopt, "bar 12 \u00b7 capturing"}}) {
        PassiveCaptureLiveState live;
        live.startBar = c.start;
        live.currentBar = c.current;
        EXPECT_EQ(ChatTurnDriver::liveCaptureNote(live), c.note);
    }
}

}  // namespace
}  // namespace velmora
