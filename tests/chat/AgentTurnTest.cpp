#include <algorithm>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "ChatTesting.hpp"
#include "adapters/CurlHttpClient.hpp"
#include "adapters/MemoryDefaults.hpp"
#include "base/AtomicFile.hpp"
#include "base/Overloaded.hpp"
#include "base/Text.hpp"
#include "capture/CaptureMetadata.hpp"
#include "chat/AudioAnalysisToolResult.hpp"
#include "chat/ChatOrchestrator.hpp"
#include "chat/ChatToolExecutorState.hpp"
#include "sim/logic/Scenario.hpp"
#include "sim/logic/plugins/SimPluginWindows.hpp"
#include "sim/standins/StandInBackend.hpp"
#include "testing/AllocationFailure.hpp"
#include "testing/CapturingLog.hpp"
#include "testing/Gate.hpp"
#include "testing/HookedHttpClient.hpp"

namespace velmora {
namespace {

using json::Json;
using sim::StandInBackend;

// A chat turn against the stand-in backend, Logic on the simulated desktop and real stores.
struct Turn : testing::ChatFixture {
    // Member order matters here: the service takes its addresses from the backend and its client
    // from the hooked wrapper, which in turn wraps the real client, so each has to be built before
    // the next.
    StandInBackend backend;
    CurlHttpClient http;
    // A hook set on this client sees each request before it goes out. Returning nullopt lets the
    // request through, returning a result answers in its place, and blocking in the hook holds the
    // turn at that point.
    testing::HookedHttpClient hooked{http};
    BackendChatService service{backend.chatURL(), backend.audioURL(), hooked};
    MemoryDefaults defaults;
    // Read through the passiveCapture provider when the orchestrator asks, so a test can set it
    // after construction.
    std::optional<PlaybackCaptureInput> capture;
    std::unique_ptr<ChatOrchestrator> orchestrator;
    // Guards events and finished, which the observer callbacks change on the turn's thread.
    std::mutex mutex;
    std::vector<AgentEvent> events;
    int finished = 0;
    // The chat that request and entries refer to. A test moves to another chat by assigning a new
    // id before it builds the next request.
    std::string thread = newThread();

    // `moreProviders` adds what a test needs to the session's providers.
    explicit Turn(std::function<void(ChatOrchestrator::Providers&)> moreProviders = {}) {
        backend.acceptToken("good");
        BackendChatService::Providers p;
        p.authTokenProvider = [] { return std::optional<std::string>("good"); };
        service.setProviders(p);
        ChatOrchestrator::Providers providers;
        providers.passiveCapture = [this] { return capture; };
        // Runs after the fixture's own provider is set, so a test may add to the providers or
        // replace that one. The check is needed because calling an empty std::function throws.
        if (moreProviders) moreProviders(providers);
        auto h = hooks();
        // Records the activation in hookCalls instead of performing it, so that a test can count
        // how often a turn asked for it.
        h.activateApplication = [this] { hookCalls.push_back("activate"); };
        // Built last, since the providers and hooks are passed in here; changes to the local
        // structs after this line would come too late.
        orchestrator = std::make_unique<ChatOrchestrator>(
            ChatOrchestrator::Services{service, conversations, memories, inspector, world.notifications,
                                       defaults, world.clock, logger, h},
            providers);
    }

    ChatRequest request(const std::string& message = "Make the bass warmer") {
        ChatRequest r;
        r.message = message;
        r.threadID = thread;
        return r;
    }
    // Starts a turn and blocks until it is over. The log is flushed as well, so turnLog can read
    // the file straight afterwards. Events and the finished count add up over several runs of one
    // Turn, so a second run leaves finished at 2.
    void run(const ChatRequest& r) {
        orchestrator->handleChatStreaming(r, {[this](const AgentEvent& e) {
                                                  std::lock_guard lock(mutex);
                                                  events.push_back(e);
                                              },
                                              [this] {
                                                  std::lock_guard lock(mutex);
                                                  ++finished;
                                              }});
        orchestrator->waitForTurns();
        logger.flush();
    }
    // Turns the events into short words that a test can compare as one list, with the tool's name
    // added for tool events. The visitor has one case per event type and no catch-all, so a new
    // event type stops this from compiling until it is given a word. No lock is taken: call it
    // once the turns have ended.
    std::vector<std::string> kinds() {
        std::vector<std::string> out;
        for (const auto& e : events)
            out.push_back(std::visit(
                Overloaded{
                    [](const AgentEvent::Thinking&) { return std::string("thinking"); },
                    [](const AgentEvent::ToolCallStarted& s) { return "started " + s.info.toolName; },
                    [](const AgentEvent::ToolCallCompleted& c) { return "completed " + c.info.toolName; },
                    [](const AgentEvent::Error&) { return std::string("error"); },
                    [](const AgentEvent::FinalResponse&) { return std::string("final"); }},
                e.value));
        return out;
    }
    // Needs at least one event, and the last one must be the final response; std::get throws
    // otherwise. After several runs it gives the latest turn's response.
    ChatResponse final() { return std::get<AgentEvent::FinalResponse>(events.back().value).response; }
    std::vector<ConversationEntry> entries() { return conversations.conversationState(thread).entries; }
    // Kick, Bass with a Channel EQ and a Compressor, and Vox.
    void openKickBassAndVox() {
        world.logic.project() = sim::ScenarioBuilder()
                                    .project("Song")
                                    .track("Kick")
                                    .selected()
                                    .track("Bass")
                                    .track("Vox")
                                    .build()
                                    .project;
        // The tracks vector counts from 0, so index 1 is Bass, the second track added.
        world.logic.project().tracks[1].plugins = {"Channel EQ", "Compressor"};
        // Edits to the project model are followed by a refresh throughout these tests, before a
        // turn looks at Logic.
        world.logic.refresh();
    }
    // Talk enough that the turns before it leave the history the model is sent.
    void talkPastTheHistory() {
        // Twenty exchanges add 40 entries to the chat. They are stored directly, without running
        // turns, so no scripted replies are used up.
        for (int i = 0; i < 20; ++i) {
            conversations.append(ConversationRole::user, "More?", thread);
            conversations.append(ConversationRole::assistant, "Sure.", thread);
        }
    }
    // Queues one reply for one agent request. The queue is served in order, so a test lists its
    // replies in the order of the rounds.
    void agent(sim::ScriptedReply reply) { backend.enqueueChatKind("agent", std::move(reply)); }
    static sim::ScriptedReply calls(const std::string& id, std::vector<StandInBackend::FunctionCall> c) {
        return StandInBackend::functionCalls(id, c);
    }
    // The turn file beside the per-turn folders.
    Json turnLog() {
        // Takes the first .json file in the log folder, and gives a null value when there is none.
        // Use it after run, which has flushed the logger.
        for (const auto& e : std::filesystem::directory_iterator(logger.logsDir()))
            if (e.path().extension() == ".json") return parsed(readWholeFile(e.path()).value_or(""));
        return Json();
    }
};

TEST(AgentTurn, ThreeRoundsEndWithTheRespondCallStoredAndLogged) {
    Turn t;
    t.agent(Turn::calls("r1", {{"c1", "update_song_brief", {{"brief", "Warm indie"}}}}));
    t.agent(Turn::calls(
        "r2", {{"c2", "update_track_description", {{"trackName", "Bass"}, {"description", "DI"}}}}));
    // The prose has spaces around it and the second option has only a blank label. The checks
    // below expect the trimmed text and a single option, so this input also covers the clean-up of
    // a respond call.
    Json respond = {
        {"prose", " Here is the plan. "},
        {"options", Json::array({{{"label", "Do it"}, {"detail", "apply"}}, {{"label", " "}}})},
        {"plan",
         {{"title", "Warmer bass"},
          {"moves",
           Json::array({{{"plugin", "Channel EQ"}, {"change", "+2 dB at 120 Hz"}, {"why", "body"}}})}}}};
    t.agent(Turn::calls("r3", {{"c3", "respond", respond}}));
    t.run(t.request());

    // The respond call ends the turn without started or completed events of its own, although it
    // is counted in toolsUsed below.
    EXPECT_EQ(t.kinds(), (std::vector<std::string>{
                             "thinking", "started update_song_brief", "completed update_song_brief",
                             "thinking", "started update_track_description",
                             "completed update_track_description", "thinking", "final"}));
    EXPECT_EQ(t.finished, 1);
    auto response = t.final();
    EXPECT_EQ(response.assistantMessage, "Here is the plan.");
    EXPECT_EQ(response.requestCount, 3);
    ASSERT_EQ(response.toolsUsed.size(), 3u);
    EXPECT_EQ(response.toolsUsed[2].tool, "respond");
    EXPECT_EQ(response.activitySummary, "Composed a reply.");

    auto entries = t.entries();
    // The respond call is not stored as a tool call either; its content becomes the assistant
    // entry, with the options and the plan attached.
    ASSERT_EQ(entries.size(), 4u);  // the user's message, two tool calls, the reply
    EXPECT_EQ(entries[0].role, ConversationRole::user);
    EXPECT_EQ(entries[1].role, ConversationRole::toolCall);
    EXPECT_EQ(entries[3].role, ConversationRole::assistant);
    EXPECT_EQ(entries[3].content, "Here is the plan.");
    ASSERT_TRUE(entries[3].options);
    EXPECT_EQ(entries[3].options->size(), 1u);
    ASSERT_TRUE(entries[3].plan);
    EXPECT_EQ(entries[3].plan->title, "Warmer bass");

    auto requests = t.backend.requests(StandInBackend::kChatPath);
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].json()["kind"], "agent");
    // Each continuation names the reply just before it, so the third request carries r2 and not
    // r1.
    EXPECT_EQ(requests[1].json()["previous_response_id"], "r1");
    EXPECT_EQ(requests[2].json()["previous_response_id"], "r2");

    auto log = t.turnLog();
    // The log and the response count differently: three requests were made, and the log's
    // totalRounds is 2 for the same turn. Its toolCalls list does include the respond call, which
    // makes three.
    EXPECT_EQ(log["totalRounds"], 2);
    EXPECT_EQ(log["agentResponse"], "Here is the plan.");
    EXPECT_EQ(log["toolCalls"].size(), 3u);
    EXPECT_FALSE(t.orchestrator->isTurnRunning());
}

TEST(AgentTurn, TheFirstThinkingComesOnceTheSessionIsGathered) {
    // Each provider notes when it is asked; the turn's first event is noted in the same list.
    std::mutex mutex;
    std::vector<std::string> order;
    auto note = [&](const std::string& what) {
        std::lock_guard lock(mutex);
        order.push_back(what);
    };
    // The providers capture the local list by reference, so mutex and order are declared before
    // the Turn and outlive it.
    Turn t([&](ChatOrchestrator::Providers& p) {
        p.healthSnapshot = [&] {
            note("health");
            return HealthResponse{};
        };
        p.trackDescriptions = [&] {
            note("descriptions");
            return std::map<std::string, std::string>{};
        };
        p.songSections = [&] {
            note("sections");
            return std::vector<SongSection>{};
        };
        p.attachedCaptures = [&](const std::string&, bool) {
            note("screenshots");
            return QueuedCaptures{};
        };
    });
    t.agent(Turn::calls("r1", {{"c1", "respond", {{"prose", "Done."}}}}));
    // Uses its own observer in place of run, because the thinking event has to land in the same
    // list as the provider calls. The handler for the turn's end is left empty.
    t.orchestrator->handleChatStreaming(t.request(),
                                        {[&](const AgentEvent& e) {
                                             if (std::holds_alternative<AgentEvent::Thinking>(e.value))
                                                 note("thinking");
                                         },
                                         {}});
    t.orchestrator->waitForTurns();
    auto firstThinking = std::find(order.begin(), order.end(), "thinking");
    ASSERT_NE(firstThinking, order.end());
    // Compares everything noted before the first thinking event, so each provider must have been
    // asked exactly once by then and in this order. Calls made later in the turn do not affect the
    // check.
    EXPECT_EQ(std::vector<std::string>(order.begin(), firstThinking),
              (std::vector<std::string>{"health", "descriptions", "sections", "screenshots"}));
}

TEST(AgentTurn, FreeTextIsNudgedOnceThenAccepted) {
    // The three replies take the turn through both nudges: text without a tool call, then nothing
    // at all, then text again, which is accepted as the answer. Each nudge is worded for what the
    // model just did, as the two request bodies show.
    Turn t;
    t.agent(StandInBackend::message("r1", "Thinking out loud"));
    t.agent(StandInBackend::emptyReply("r2"));
    t.agent(StandInBackend::message("r3", "Final words"));
    t.run(t.request());
    // The text of the first reply is not shown as an event; a nudged round leaves only its
    // thinking event behind.
    EXPECT_EQ(t.kinds(), (std::vector<std::string>{"thinking", "thinking", "thinking", "final"}));
    EXPECT_EQ(t.final().assistantMessage, "Final words");
    EXPECT_EQ(t.final().requestCount, 3);
    auto requests = t.backend.requests(StandInBackend::kChatPath);
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_NE(requests[1].body.find("You emitted free text but did not call a tool."), std::string::npos);
    EXPECT_NE(requests[2].body.find("You returned no text and no tool calls."), std::string::npos);
    EXPECT_EQ(t.entries().back().content, "Final words");
}

TEST(AgentTurn, RoundLimitWrapsUpOnceThenAllowsAFewRespondOnlyRounds) {
    Turn t;
    // The loop includes the limit itself, so it queues one reply more than kRoundLimit. The call
    // in that last reply is the one that finds no steps left.
    for (int i = 0; i <= ChatOrchestrator::kRoundLimit; ++i)
        t.agent(Turn::calls("r" + std::to_string(i),
                            {{"c" + std::to_string(i), "update_song_brief", {{"brief", "b"}}}}));
    // The wrap-up's reply: a respond call that is refused, then the model corrects it.
    t.agent(Turn::calls("w", {{"cw", "respond", {{"prose", ""}}}}));
    t.agent(Turn::calls("x", {{"cx", "respond", {{"prose", "Late"}}}}));
    t.run(t.request());

    auto requests = t.backend.requests(StandInBackend::kChatPath);
    // 51 replies with a tool call, then the refused respond, then the corrected one: 51 + 1 + 1 =
    // 53 requests.
    ASSERT_EQ(requests.size(), 53u);
    EXPECT_NE(
        requests[51].body.find("Not run: this turn has used all of its steps. Do not call any more tools. "
                               "No change landed in Logic this turn. Call respond now"),
        std::string::npos);
    auto kinds = t.kinds();
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "error"), 0);
    auto response = t.final();
    EXPECT_EQ(response.assistantMessage, "Late");
    EXPECT_EQ(response.requestCount, 53);
    ASSERT_GE(response.toolsUsed.size(), 51u);
    // Index 50 is the 51st call. It is still recorded, with a summary that says it did not run.
    EXPECT_EQ(response.toolsUsed[50].summary, "Not run: the turn ran out of steps.");
    EXPECT_EQ(t.entries().back().content, "Late");
}

TEST(AgentTurn, AfterTheWrapUpRespondsThatKeepFailingOrOtherCallsEndInTheRoundLimit) {
    struct Case {
        std::string name;
        std::int64_t refusedResponds;  // respond-only replies the respond tool refuses
        bool otherCall;                // then a reply that calls another tool besides respond
    };
    // Taken from the orchestrator so that the replies queued and the requests expected follow the
    // constant if it changes.
    const std::int64_t allowed = ChatOrchestrator::kRespondOnlyRoundsAfterWrapUp;
    // The first row queues one refusal more than is allowed, so the last of them meets the limit.
    // The second row stays within the allowance and fails for another reason: its reply mixes
    // respond with another tool.
    for (const auto& c : std::vector<Case>{{"refused every time", allowed + 1, false},
                                           {"another tool after one refusal", 1, true}}) {
        Turn t;
        for (int i = 0; i <= ChatOrchestrator::kRoundLimit; ++i)
            t.agent(Turn::calls("r" + std::to_string(i),
                                {{"c" + std::to_string(i), "update_song_brief", {{"brief", "b"}}}}));
        for (std::int64_t i = 0; i < c.refusedResponds; ++i)
            t.agent(Turn::calls("w" + std::to_string(i),
                                {{"cw" + std::to_string(i), "respond", {{"prose", ""}}}}));
        if (c.otherCall)
            t.agent(Turn::calls("o", {{"co1", "respond", {{"prose", "Done"}}},
                                      {"co2", "update_song_brief", {{"brief", "b"}}}}));
        t.run(t.request());

        // 51 replies before the wrap-up, then the respond-only rounds that ran, then the refused reply.
        const std::int64_t ran = c.otherCall ? c.refusedResponds : allowed;
        EXPECT_EQ(static_cast<std::int64_t>(t.backend.requests(StandInBackend::kChatPath).size()), 52 + ran)
            << c.name;
        auto kinds = t.kinds();
        ASSERT_GE(kinds.size(), 2u);
        // The error event comes directly before the final response, which carries a friendly text.
        // The technical reason goes to the turn log instead.
        EXPECT_EQ(kinds[kinds.size() - 2], "error") << c.name;
        EXPECT_EQ(t.final().assistantMessage,
                  "That one ran long. Give it a listen and tell me how you want to continue.")
            << c.name;
        EXPECT_EQ(t.turnLog()["agentResponse"],
                  "ERROR: The agent loop reached its round limit before finishing.")
            << c.name;
    }
}

TEST(AgentTurn, BackendErrorGivesTheFallbackReply) {
    Turn t;
    // The text the server sends with the error becomes the reply, both shown and stored, so the
    // user reads the backend's own words and not the general fallback.
    t.agent(sim::ScriptedReply::error(503, "Model overloaded, retry soon"));
    t.run(t.request());
    EXPECT_EQ(t.kinds(), (std::vector<std::string>{"thinking", "error", "final"}));
    EXPECT_EQ(t.final().assistantMessage, "Model overloaded, retry soon");
    // A failed request still counts, and it is not repeated for this error: one thinking event and
    // one request.
    EXPECT_EQ(t.final().requestCount, 1);
    auto entries = t.entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].content, "Model overloaded, retry soon");
}

// An error anywhere in a turn from its start on (a provider that fails, memory that runs out while a
// reply is read) ends the turn through its failure exit: the error is told, the fallback reply is
// stored in the chat and is the final response, what was stored before stays (the user's message is
// stored even when the turn failed before it got that far), and the next turn runs as usual.
TEST(AgentTurn, AnErrorAnywhereInTheTurnEndsItThroughTheFailureExit) {
    // Each row says how the turn is made to fail and what must remain afterwards. A failure can be
    // planted through a provider, at construction, or through arrange, which gets the finished
    // Turn.
    struct Case {
        const char* name;
        bool failsAllocations;  // memory runs out: needs the tests' own operator new
        std::function<void(ChatOrchestrator::Providers&)> providers;
        std::function<void(Turn&)> arrange;
        std::string description;
        std::vector<ConversationRole> stored;
        bool logged;  // the turn got as far as opening its tool log
    };
    const std::vector<Case> cases{
        {"the capture is read before the user's message is stored",
         false,
         [](ChatOrchestrator::Providers& p) {
             // The counter is shared because a std::function may be copied, and all copies have to
             // count the same reads. Only the first read throws, so the follow-up turn in the same
             // Turn can succeed.
             auto reads = std::make_shared<int>(0);
             p.inFlightCapture = [reads]() -> std::optional<PlaybackCaptureInput> {
                 if (++*reads == 1) throw std::runtime_error("the capture could not be read");
                 return std::nullopt;
             };
         },
         [](Turn&) {},
         "the capture could not be read",
         {ConversationRole::user, ConversationRole::assistant},
         false},
        {"memory runs out reading the reply after a tool call",
         true,
         {},
         [](Turn& t) {
             t.agent(Turn::calls("r1", {{"c1", "update_song_brief", {{"brief", "Warm indie"}}}}));
             // A reply of 40000 characters cannot be held in one piece without an allocation above
             // the 16 KiB threshold set below.
             t.agent(StandInBackend::message("r2", std::string(40000, 'a')));
             // From the second request on, the turn's thread cannot get 16 KiB at once.
             auto requests = std::make_shared<int>(0);
             t.hooked.setHook([requests](const HttpRequest&) -> std::optional<HttpResult> {
                 // The first request, answered by the tool call, passes untouched. The shortage
                 // starts as the second one goes out, so the tool call is already stored when the
                 // turn fails.
                 if (++*requests == 2) testing::failAllocationsOnThisThread();
                 return std::nullopt;
             });
         },
         "Velmora ran out of memory.",
         {ConversationRole::user, ConversationRole::toolCall, ConversationRole::assistant},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Skips this row alone where the tests cannot replace operator new; the other row still
        // runs.
        if (c.failsAllocations && !testing::canFailAllocations()) {
            std::cout << "[ SKIPPED  ] " << c.name << ": a sanitizer owns operator new\n";
            continue;
        }
        Turn t(c.providers);
        c.arrange(t);
        {
            // The shortage lasts for this block only. With thoseThatAsk, it hits a thread that has
            // requested it, so the test's own thread and the backend's keep allocating as usual.
            // For the row that does not ask, it changes nothing.
            testing::FailLargeAllocations shortage(16384,
                                                   testing::FailLargeAllocations::Threads::thoseThatAsk);
            t.run(t.request());
        }
        // Takes the hook away before the follow-up turn, which needs plain requests.
        t.hooked.setHook({});
        const std::string fallback = "Something went wrong on my side. Send that again.";
        auto kinds = t.kinds();
        ASSERT_GE(kinds.size(), 2u);
        EXPECT_EQ(kinds[kinds.size() - 2], "error");
        // The event carries the actual reason, while the reply in the chat is the general fallback
        // text.
        EXPECT_EQ(std::get<AgentEvent::Error>(t.events[t.events.size() - 2].value).description,
                  c.description);
        EXPECT_EQ(t.final().assistantMessage, fallback);
        EXPECT_EQ(t.finished, 1);
        auto entries = t.entries();
        std::vector<ConversationRole> roles;
        for (const auto& e : entries) roles.push_back(e.role);
        // In the first row the exception comes before the user's message is stored, so the user
        // entry in this list proves that the failure exit stores it. In the second row the tool
        // call made before the failure must still be there.
        EXPECT_EQ(roles, c.stored);
        ASSERT_FALSE(entries.empty());
        EXPECT_EQ(entries.front().content, "Make the bass warmer");
        EXPECT_EQ(entries.back().content, fallback);
        // The first row fails before a tool log is opened, so there is no file to look at.
        if (c.logged) {
            EXPECT_EQ(t.turnLog()["agentResponse"], "ERROR: " + c.description);
        }

        // The same orchestrator has to take another turn after the failure. It adds two entries,
        // the new message and its reply, and brings finished to 2.
        t.agent(Turn::calls("r3", {{"c3", "respond", {{"prose", "Fine."}}}}));
        t.run(t.request("Once more"));
        EXPECT_EQ(t.final().assistantMessage, "Fine.");
        EXPECT_EQ(t.finished, 2);
        EXPECT_EQ(t.entries().size(), entries.size() + 2);
    }
}

// A callable that starves the thread that copies it, when that is not the thread it was made on: that
// thread's next allocation of 16 KiB or more fails.
struct StarvesTheThreadThatCopiesIt {
    StarvesTheThreadThatCopiesIt() = default;
    // Keeps the original's home thread instead of taking the copying thread's, so a copy of a copy
    // is still judged against the first. Because this constructor is declared, there is no move
    // constructor, and moving the object runs it too.
    StarvesTheThreadThatCopiesIt(const StarvesTheThreadThatCopiesIt& other) : home(other.home) {
        // Copies on the home thread do no harm, so the test can wrap the callable in a
        // std::function before the turn starts. Only one allocation fails, not all that follow.
        if (std::this_thread::get_id() != home) testing::failAllocationsOnThisThread(testing::Failing::once);
    }
    StarvesTheThreadThatCopiesIt& operator=(const StarvesTheThreadThatCopiesIt&) = delete;
    void operator()() const {}
    // Evaluated on the thread that default-constructs the object; the copy constructor overrides
    // it with the original's value.
    std::thread::id home = std::this_thread::get_id();
};

// The turn's thread takes the request and the observer over without copying them, so memory that runs
// short there cannot fail the turn before its failure exit could run: here an observer whose copy on
// that thread would make the next large allocation fail (the copy of a long message) leaves the turn
// to run as usual, its message stored once before the reply.
TEST(AgentTurn, TheTurnsThreadTakesItsRequestOverWithoutACopyThatCanFail) {
    // The whole test depends on failing allocations, so it is skipped as a whole where they cannot
    // be made to fail.
    if (!testing::canFailAllocations()) GTEST_SKIP() << "a sanitizer owns operator new";
    Turn t;
    t.agent(Turn::calls("r1", {{"c1", "respond", {{"prose", "Fine."}}}}));
    // The 20000 extra characters put any copy of the message above the 16384 threshold, so a copy
    // on the starved thread would fail.
    const std::string message = "Make the bass warmer. " + std::string(20000, '~');
    // Built before the shortage begins.
    const auto request = t.request(message);
    {
        testing::FailLargeAllocations shortage(16384, testing::FailLargeAllocations::Threads::thoseThatAsk);
        // The observer is created here on the test's thread, which becomes the callable's home. If
        // the turn's thread copied the observer, the next large allocation there would fail.
        t.orchestrator->handleChatStreaming(request, {[&t](const AgentEvent& e) {
                                                          std::lock_guard lock(t.mutex);
                                                          t.events.push_back(e);
                                                      },
                                                      [&t, starve = StarvesTheThreadThatCopiesIt()] {
                                                          starve();
                                                          std::lock_guard lock(t.mutex);
                                                          ++t.finished;
                                                      }});
        t.orchestrator->waitForTurns();
    }
    ASSERT_FALSE(t.events.empty());
    EXPECT_EQ(t.kinds().back(), "final");
    EXPECT_EQ(t.final().assistantMessage, "Fine.");
    EXPECT_EQ(t.finished, 1);
    const auto entries = t.entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].role, ConversationRole::user);
    // The long message has to arrive whole, which also shows that the turn stored it from the
    // request it took over.
    EXPECT_EQ(entries[0].content, message);
    EXPECT_EQ(entries[1].content, "Fine.");
}

// A turn whose reply is stored has answered: when an error comes after that (here the window fails
// while it takes in the final response), no fallback reply is added after it, no error is told and no
// second final response goes out; the turn still ends its events, and the next turn runs.
TEST(AgentTurn, AnErrorAfterTheReplyWasStoredAddsNoFailedReply) {
    Turn t;
    t.agent(Turn::calls("r1", {{"c1", "respond", {{"prose", "Done."}}}}));
    bool thrown = false;
    // The observer fails on the first final response only. If the turn sent a second one, it would
    // be recorded and not thrown on, and the kinds check below would show it.
    t.orchestrator->handleChatStreaming(
        t.request(), {[&](const AgentEvent& e) {
                          {
                              // The event is recorded and the lock released before the throw, so
                              // the list shows that the final response did go out.
                              std::lock_guard lock(t.mutex);
                              t.events.push_back(e);
                          }
                          if (std::holds_alternative<AgentEvent::FinalResponse>(e.value) && !thrown) {
                              thrown = true;
                              throw std::runtime_error("the window failed");
                          }
                      },
                      [&] {
                          std::lock_guard lock(t.mutex);
                          ++t.finished;
                      }});
    t.orchestrator->waitForTurns();
    ASSERT_TRUE(thrown);
    EXPECT_EQ(t.kinds(), (std::vector<std::string>{"thinking", "final"}));
    EXPECT_EQ(t.final().assistantMessage, "Done.");
    // The end of the turn is reported even though the observer threw.
    EXPECT_EQ(t.finished, 1);
    auto entries = t.entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].content, "Done.");

    t.agent(Turn::calls("r2", {{"c2", "respond", {{"prose", "Fine."}}}}));
    t.run(t.request("Once more"));
    EXPECT_EQ(t.final().assistantMessage, "Fine.");
    // Two entries from each turn: a fallback reply added after "Done." would make it five.
    EXPECT_EQ(t.entries().size(), 4u);
}

// A server message that repeats a token the call sent (the refused one and the refreshed one, over
// a repeat after a lost connection too, as sent or with JSON escapes) is shown and stored with each
// token hidden and every other character kept; the logged reply never holds one either, also where
// the body is cut for the log.
TEST(AgentTurn, AServerMessageNeverRepeatsATokenTheCallSent) {
    const std::string cached = "SECRET-TOKEN-1234";
    const std::string fresh = "FRESH-TOKEN-5678";
    struct Case {
        const char* name;
        bool refused;         // the cached token is refused and a fresh one repeats the request
        bool lost;            // the first repeat with the fresh token loses its connection
        std::string message;  // as the reply's JSON spells it
        std::string reply;
    };
    // The body starts with 12 characters before the message, so 7980 of filler put the
    // 17-character token at positions 7993 to 8009. The row is meant to have the log's cut fall
    // inside the token.
    const std::string filler(7980, 'x');
    const Case cases[] = {
        {"as sent", false, false, "your token SECRET-TOKEN-1234 is bad", "your token <redacted> is bad"},
        {"escaped", false, false, R"(your token SECRET\u002dTOKEN-1234\/x is bad)",
         "your token <redacted>/x is bad"},
        {"after a refresh", true, false, "was SECRET-TOKEN-1234, now FRESH-TOKEN-5678!",
         "was <redacted>, now <redacted>!"},
        {"after a lost connection", true, true, "was SECRET-TOKEN-1234, now FRESH-TOKEN-5678!",
         "was <redacted>, now <redacted>!"},
        {"where the log cuts", false, false, filler + "SECRET-TOKEN-1234", filler + "<redacted>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::ScopedCapturingLog log;
        Turn t;
        // A refused row leaves the cached token unknown to the backend, so the first request fails
        // and the refresher supplies the fresh one.
        if (!c.refused) t.backend.acceptToken(cached);
        t.backend.acceptToken(fresh);
        BackendChatService::Providers p;
        // Gives the cached token each time it is asked; the fresh one comes only from the
        // refresher.
        p.authTokenProvider = [&] { return std::optional<std::string>(cached); };
        p.authTokenRefresher = [&] { return std::optional<std::string>(fresh); };
        t.service.setProviders(p);
        bool lost = false;
        t.hooked.setHook([&](const HttpRequest& request) -> std::optional<HttpResult> {
            // Loses one connection, and only for a request that carries the fresh token, so the
            // loss comes after the refresh. The flag lets the repeat through.
            if (!c.lost || lost || request.headers.get("Authorization") != "Bearer " + fresh)
                return std::nullopt;
            lost = true;
            return HttpError{HttpErrorCode::NetworkConnectionLost, "The network connection was lost."};
        });
        // Sent as raw text so that the escapes in the message reach the parser as written. A JSON
        // library would write the dash and the slash in its own way.
        t.agent(sim::ScriptedReply::raw(500, R"({"message":")" + c.message + R"("})", "application/json"));
        t.run(t.request());

        EXPECT_EQ(t.final().assistantMessage, c.reply);
        const auto entries = t.entries();
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_EQ(entries[1].content, c.reply);
        // Confirms that the connection was lost in the row that asks for it and in no other.
        EXPECT_EQ(lost, c.lost);
        // The reply must have been logged at all; without this check, the absence of the tokens
        // below would prove nothing.
        EXPECT_TRUE(log->contains("[API] API Proxy response"));
        // Looks for the first six and the last nine characters of each token, so a token that the
        // cut left in pieces is found as well as a whole one.
        for (const std::string& token : {cached, fresh})
            for (const std::string& part : {token.substr(0, 6), token.substr(token.size() - 9)})
                EXPECT_FALSE(log->contains(part)) << part;
    }
}

TEST(AgentTurn, TheUsersMessageReachesTheModelOnceAndEarlierTurnsAsHistory) {
    Turn t;
    t.agent(Turn::calls("a1", {{"c1", "respond", {{"prose", "Done."}}}}));
    t.run(t.request("first words"));
    t.agent(Turn::calls("b1", {{"c2", "respond", {{"prose", "Again."}}}}));
    t.run(t.request("second words"));
    auto requests = t.backend.requests(StandInBackend::kChatPath);
    ASSERT_EQ(requests.size(), 2u);
    // Counts the input items with the user role that contain the words, so the same text in an
    // instruction or an assistant item does not count.
    auto userItemsWith = [](const Json& body, const std::string& words) {
        int n = 0;
        for (const auto& item : body["input"])
            if (item.value("role", "") == "user" && item.dump().find(words) != std::string::npos) ++n;
        return n;
    };
    EXPECT_EQ(userItemsWith(requests[0].json(), "first words"), 1);
    // A count of 2 would mean that the new message was sent both as part of the stored history and
    // as the turn's own input.
    EXPECT_EQ(userItemsWith(requests[1].json(), "second words"), 1);
    EXPECT_EQ(userItemsWith(requests[1].json(), "first words"), 1) << "the earlier turn is history";
}

// The per-turn state starts anew with a turn's first tool batch: a turn in another chat that never
// reaches a batch (free text, a backend failure) leaves the first chat's unheard change and the turn
// count alone, and a turn whose first reply was nudged still resets at its first batch.
TEST(AgentTurn, OnlyATurnThatRunsToolsStartsTheToolsTurnState) {
    Turn t;
    const std::string chatA = t.thread;
    t.agent(Turn::calls("a1", {{"c1", "update_song_brief", {{"brief", "b"}}}}));
    t.agent(Turn::calls("a2", {{"c2", "respond", {{"prose", "Done."}}}}));
    t.run(t.request());
    // The executor belongs to the orchestrator and keeps its state from one turn to the next, so
    // one reference serves the whole test.
    auto& executor = t.orchestrator->toolExecutor();
    // Plants a change that no listen has covered yet. It is kept under the lower-case track name,
    // so "Bass" is looked up as "bass".
    executor.noteLogicWrite("set_track_volume", R"({"track_name":"Bass","volume_db":-6})", "{}");
    ASSERT_TRUE(executor.state().unheardChanges.entries.contains("bass"));
    // The turn had two replies with calls and the counter is 1: it counts turns, not batches.
    ASSERT_EQ(executor.state().turnCounter, 1);

    t.thread = t.newThread();
    struct Case {
        const char* what;
        std::vector<sim::ScriptedReply> replies;
    };
    std::vector<Case> cases;
    // Two texts are needed because the first one is only nudged. The second ends the turn without
    // a single tool call.
    cases.push_back({"two free-text replies",
                     {StandInBackend::message("b1", "Hmm"), StandInBackend::message("b2", "All good.")}});
    cases.push_back({"a failed first request", {sim::ScriptedReply::error(503, "Model overloaded")}});
    for (auto& c : cases) {
        for (auto& reply : c.replies) t.agent(std::move(reply));
        t.run(t.request("How is it?"));
        // All three values still describe chat A, although the turn that just ended belonged to
        // the new chat.
        EXPECT_EQ(executor.state().turnCounter, 1) << c.what;
        EXPECT_EQ(executor.state().currentThreadID, chatA) << c.what;
        EXPECT_TRUE(executor.state().unheardChanges.entries.contains("bass")) << c.what;
    }

    // The first reply brings no batch, so the reset has to wait for the second reply of the same
    // turn.
    t.agent(StandInBackend::message("c1", "Let me look"));
    t.agent(Turn::calls("c2", {{"c3", "update_song_brief", {{"brief", "b"}}}}));
    t.agent(Turn::calls("c4", {{"c5", "respond", {{"prose", "Done."}}}}));
    t.run(t.request("Look again"));
    EXPECT_EQ(executor.state().turnCounter, 2) << "the nudged turn resets at its first batch";
    EXPECT_EQ(executor.state().currentThreadID, t.thread);
    EXPECT_EQ(executor.state().currentTurnUserMessage, "Look again");
    EXPECT_TRUE(executor.state().unheardChanges.isEmpty()) << "another chat's changes are forgotten";
}

// Every text of a request body, one after another.
std::string textsOf(const Json& value) {
    // Collects string values as they are, without JSON escaping, so a test can search for text
    // with quotes such as "Beta" in its plain form. For an object only the values are visited, not
    // the keys; numbers, booleans and null add nothing.
    if (value.is_string()) return value.get<std::string>() + "\n";
    std::string out;
    if (value.is_structured())
        for (const auto& member : value) out += textsOf(member);
    return out;
}

// Logic opens another song between two turns: the first turn there is told of the song in front,
// and nothing read of the song before (its Mixer strips) goes with it as if read from this one.
TEST(AgentTurn, TheFirstTurnAfterASongSwitchDescribesOnlyTheSongInFront) {
    Turn t;
    auto alpha = sim::ScenarioBuilder().project("Alpha").track("Kick").track("Bass").build();
    alpha.project.tracks[1].plugins = {"Channel EQ", "Compressor"};
    t.world.logic.project() = alpha.project;
    t.world.logic.refresh();
    // Ends before the age of the reading, which follows in the heading. The same words can thus be
    // searched for with " just now) ==" added, and without any age to show that no such heading is
    // there.
    const std::string strips =
        "== PROJECT STRIPS (every visible track's channel strip, read from Logic's Mixer";
    const std::string bassStrip = "Bass: fader 0.0 dB \u00B7 pan 0 \u00B7 inserts: Channel EQ, Compressor";

    t.thread = t.conversations.createThread(std::string("Alpha")).currentThreadID;
    // This call reads the channel strips, which is what later turns in the same song are shown.
    t.agent(Turn::calls("a1", {{"c1", "get_track_details", Json::object()}}));
    t.agent(Turn::calls("a2", {{"c2", "respond", {{"prose", "Read."}}}}));
    t.run(t.request("What is on the bass?"));
    // The next turn in Alpha is shown the strips as read a moment ago.
    t.agent(Turn::calls("a3", {{"c3", "respond", {{"prose", "Still there."}}}}));
    t.run(t.request("And now?"));
    const auto inAlpha = textsOf(t.backend.requests(StandInBackend::kChatPath).back().json());
    // These two checks prepare the ones for Beta: strips that had not been sent in Alpha could not
    // show that they are dropped after the switch.
    ASSERT_TRUE(text::contains(inAlpha, strips + " just now) ==")) << inAlpha;
    ASSERT_TRUE(text::contains(inAlpha, bassStrip)) << inAlpha;

    auto beta = sim::ScenarioBuilder().project("Beta").track("Vox").track("Gtr").build();
    // The project is replaced while the orchestrator and inspector live on, so anything they
    // remembered about Alpha is still within reach.
    t.world.logic.project() = beta.project;
    t.world.logic.refresh();
    t.thread = t.conversations.createThread(std::string("Beta")).currentThreadID;
    t.agent(Turn::calls("b1", {{"c4", "respond", {{"prose", "Hello."}}}}));
    t.run(t.request("Hi"));
    const auto inBeta = textsOf(t.backend.requests(StandInBackend::kChatPath).back().json());
    EXPECT_TRUE(text::contains(inBeta, "- Project: \"Beta\"")) << inBeta;
    EXPECT_TRUE(text::contains(inBeta, "- #1 Vox")) << inBeta;
    EXPECT_TRUE(text::contains(inBeta, "- #2 Gtr")) << inBeta;
    EXPECT_FALSE(text::contains(inBeta, strips)) << inBeta;
    EXPECT_FALSE(text::contains(inBeta, "Channel EQ")) << inBeta;
    // What the inspector had remembered about buses has to go with the old song.
    EXPECT_TRUE(t.inspector.busToTrackCache.empty());
}

// A call that changed some of its targets stays in the model's record of the chat's changes once its
// talk has left the history in view.
TEST(AgentTurn, ACallThatChangedSomeOfItsTargetsIsInTheLedgerOfLaterTurns) {
    Turn t;
    t.world.logic.project().tracks[1].plugins = {"Channel EQ", "Compressor"};
    t.world.logic.refresh();
    // One plug-in is on the track and the other is not, so the call changes one target and fails
    // for the other.
    const Json plugins = Json::array(
        {{{"plugin_name", "Channel EQ"}, {"bypassed", true}}, {{"plugin_name", "Nope"}, {"bypassed", true}}});
    t.agent(Turn::calls("a1", {{"c1", "set_plugin_bypass", {{"track_name", "Bass"}, {"plugins", plugins}}}}));
    t.agent(Turn::calls("a2", {{"c2", "respond", {{"prose", "Done."}}}}));
    t.run(t.request("Bypass the EQ on the bass"));
    // Pushes the first exchange out of the history, so what the last request says about the bypass
    // must come from the record of changes.
    t.talkPastTheHistory();
    t.agent(Turn::calls("b1", {{"c3", "respond", {{"prose", "The EQ."}}}}));
    t.run(t.request("What did you change?"));
    const auto sent = textsOf(t.backend.requests(StandInBackend::kChatPath).back().json());
    EXPECT_TRUE(text::contains(sent, "[CHANGES YOU MADE EARLIER IN THIS CHAT")) << sent;
    EXPECT_TRUE(text::contains(sent, "- set_plugin_bypass ")) << sent;
    // The entry tells both outcomes: what changed, from enabled to bypassed, and which target
    // failed along with the plug-ins that are there.
    EXPECT_TRUE(text::contains(sent,
                               " | result: Bass: Channel EQ: enabled \u2192 bypassed \u00B7 FAILED: Plugin "
                               "'Nope' not found on Bass. Available: [0] Channel EQ, [1] Compressor"))
        << sent;
}

// Calls that failed for one target and found the other already as asked changed nothing: later turns
// are not told of them as changes made. One that succeeded with nothing to do stays among them.
TEST(AgentTurn, ACallThatChangedNothingIsNotInTheLedgerOfLaterTurns) {
    // Here listed says whether the later turn should be told of the call as a change.
    struct Case {
        std::string tool;
        Json args;
        bool listed;
    };
    const std::vector<Case> cases{
        {"set_track_output", {{"tracks", Json::array({"Bass", "Nope"})}, {"output", "Stereo Out"}}, false},
        {"set_plugin_bypass",
         {{"track_name", "Bass"},
          {"plugins", Json::array({{{"plugin_name", "Channel EQ"}, {"bypassed", false}},
                                   {{"plugin_name", "Nope"}, {"bypassed", true}}})}},
         false},
        {"set_plugin_bypass",
         {{"track_name", "Bass"},
          {"plugins", Json::array({{{"plugin_name", "Channel EQ"}, {"bypassed", false}}})}},
         true},
    };
    for (const auto& c : cases) {
        Turn t;
        t.openKickBassAndVox();
        t.agent(Turn::calls("a1", {{"c1", c.tool, c.args}}));
        t.agent(Turn::calls("a2", {{"c2", "respond", {{"prose", "Done."}}}}));
        t.run(t.request("Tidy the bass"));
        t.talkPastTheHistory();
        t.agent(Turn::calls("b1", {{"c3", "respond", {{"prose", "Nothing."}}}}));
        t.run(t.request("What did you change?"));
        const auto sent = textsOf(t.backend.requests(StandInBackend::kChatPath).back().json());
        // The search includes the dash and the space around the tool's name, the form of an entry
        // in the list of changes, so a bare mention of the tool does not match.
        EXPECT_EQ(text::contains(sent, "- " + c.tool + " "), c.listed) << c.args << "\n" << sent;
    }
}

// Calls that changed some of their targets landed in Logic: the wrap-up at the round limit names them
// as done, and a reply without a plan of its own keeps them as what landed.
TEST(AgentTurn, CallsThatChangedSomeOfTheirTargetsAreAmongTheChangesThatLanded) {
    Turn t;
    t.openKickBassAndVox();
    const Json plugins = Json::array(
        {{{"plugin_name", "Channel EQ"}, {"bypassed", true}}, {{"plugin_name", "Nope"}, {"bypassed", true}}});
    // The two partly successful calls take rounds 0 and 1. The loop fills rounds 2 up to the
    // limit, so 51 replies come before the wrap-up, as in the round limit test.
    t.agent(Turn::calls("r0", {{"c0", "set_plugin_bypass", {{"track_name", "Bass"}, {"plugins", plugins}}}}));
    t.agent(Turn::calls(
        "r1",
        {{"c1", "set_track_output", {{"tracks", Json::array({"Vox", "Cello"})}, {"output", "Bus 4"}}}}));
    for (int i = 2; i <= ChatOrchestrator::kRoundLimit; ++i)
        t.agent(Turn::calls("r" + std::to_string(i),
                            {{"c" + std::to_string(i), "update_song_brief", {{"brief", "b"}}}}));
    t.agent(Turn::calls("w", {{"cw", "respond", {{"prose", "Wrapped up."}}}}));
    t.run(t.request());

    auto response = t.final();
    ASSERT_EQ(response.assistantMessage, "Wrapped up.");
    ASSERT_GE(response.toolsUsed.size(), 2u);
    EXPECT_FALSE(response.toolsUsed[0].succeeded) << "each call's record stays a failure";
    EXPECT_FALSE(response.toolsUsed[1].succeeded);
    // Tracks count from 1 and slots from 0 in this call, so this is the first insert on Bass. The
    // tracks vector in the next check counts from 0, where 2 is Vox.
    EXPECT_TRUE(t.world.logic.pluginWindows().bypassed(2, 0)) << "the bass's Channel EQ";
    EXPECT_EQ(t.world.logic.project().tracks[2].output, "Bus 4") << "the Vox";
    const std::string bypass = "Bass: 1/2 bypass changes applied.";
    const std::string routing = "Routed Vox to Bus 4 ('Aux 1').";
    EXPECT_EQ(response.toolsUsed[1].summary, routing);

    auto requests = t.backend.requests(StandInBackend::kChatPath);
    // 51 replies and the accepted respond make 52, so index 51 is the request that carries the
    // wrap-up.
    ASSERT_EQ(requests.size(), 52u);
    const auto wrapUp = textsOf(requests[51].json());
    EXPECT_TRUE(text::contains(wrapUp,
                               "Do not call any more tools. Changes that actually landed in Logic this "
                               "turn: " +
                                   bypass + " " + routing + " Call respond now"))
        << wrapUp;

    const auto entries = t.entries();
    const auto& reply = entries.back();
    // The respond call had no plan, so this one was put together from the calls that landed.
    ASSERT_TRUE(reply.plan);
    EXPECT_EQ(reply.plan->title, "What landed");
    EXPECT_EQ(reply.plan->state, "landed");
    // The many update_song_brief calls succeeded too, but they are not moves; only the two calls
    // that changed Logic are listed.
    ASSERT_EQ(reply.plan->moves.size(), 2u);
    EXPECT_EQ(reply.plan->moves[0].plugin, ToolCallInfo::displayNameFor("set_plugin_bypass"));
    EXPECT_EQ(reply.plan->moves[0].change, bypass);
    EXPECT_EQ(reply.plan->moves[1].plugin, ToolCallInfo::displayNameFor("set_track_output"));
    EXPECT_EQ(reply.plan->moves[1].change, routing);
    EXPECT_EQ(reply.plan->moves[1].status, "done");
}

TEST(AgentTurn, CancelledTurnStoresNothingAndSendsNoError) {
    Turn t;
    t.agent(Turn::calls("r1", {{"c1", "update_song_brief", {{"brief", "b"}}}}));
    // The cancel arrives while the first batch runs.
    t.orchestrator->toolExecutor().onUpdateSongBrief = [&](const std::string&) {
        // Posted from inside the tool, so the cancel is in place before the turn can send its
        // second request. Just one reply is queued for that reason.
        t.world.notifications.post(ChatOrchestrator::kCancelNotification);
    };
    ChatRequest r = t.request();
    r.includePendingCaptures = true;
    t.run(r);
    // The batch that was running completes and a second thinking event still appears; the cancel
    // then ends the turn with an empty final response and no error event.
    EXPECT_EQ(t.kinds(), (std::vector<std::string>{"thinking", "started update_song_brief",
                                                   "completed update_song_brief", "thinking", "final"}));
    EXPECT_EQ(t.final().assistantMessage, "");
    EXPECT_EQ(t.final().requestCount, 1);
    EXPECT_EQ(t.backend.requests(StandInBackend::kChatPath).size(), 1u) << "no request after the cancel";
    // The user's message and the tool call may stay in the chat; only a reply must not be stored.
    for (const auto& e : t.entries()) EXPECT_NE(e.role, ConversationRole::assistant);
    EXPECT_EQ(t.finished, 1);
    // A cancelled turn still does its closing work, and does it once.
    EXPECT_EQ(std::count(t.hookCalls.begin(), t.hookCalls.end(), "shield down"), 1);
}

TEST(AgentTurn, StopEndsTheTurnWhileTheBackendStillHoldsTheRequest) {
    Turn t;
    testing::Gate held, ended;
    // Opened in advance, so the arrival at the turn's end is counted without blocking the turn's
    // thread.
    ended.open();
    sim::ScriptedReply slow;
    // Runs when the request reaches the backend and keeps the answer back until the test opens the
    // gate.
    slow.fromRequest = [&](const sim::RecordedRequest&) {
        held.arriveAndWait();
        return Turn::calls("r1", {{"c1", "respond", {{"prose", "too late"}}}});
    };
    t.agent(slow);
    t.orchestrator->handleChatStreaming(t.request(), {[&](const AgentEvent& e) {
                                                          std::lock_guard lock(t.mutex);
                                                          t.events.push_back(e);
                                                      },
                                                      [&] { ended.arriveAndWait(); }});
    // The cancel must hit a request that is under way, so the test first waits until the backend
    // has it.
    held.waitForArrivals(1);
    t.world.notifications.post(ChatOrchestrator::kCancelNotification);
    // The bound is generous against a loaded machine; the backend answers only once the door opens.
    const bool endedWhileHeld = ended.waitForArrivals(1, std::chrono::seconds(20));
    // Opened before the result is checked, so the backend can finish and the test can end even
    // when the turn did wait for the answer.
    held.open();
    t.orchestrator->waitForTurns();
    EXPECT_TRUE(endedWhileHeld) << "the turn waited for the backend's answer";
    EXPECT_EQ(t.kinds(), (std::vector<std::string>{"thinking", "final"}));
    EXPECT_EQ(t.final().assistantMessage, "");
    for (const auto& e : t.entries()) EXPECT_NE(e.role, ConversationRole::assistant);
}

TEST(AgentTurn, RefusedToolGoesBackToTheModel) {
    Turn t;
    t.agent(Turn::calls("r1", {{"c1", "set_track_mute", {{"track_name", "Bass"}}}}));
    t.agent(Turn::calls("r2", {{"c2", "respond", {{"prose", "Mute Bass yourself."}}}}));
    ChatRequest r = t.request();
    // The read-only mode goes out with the request and also makes the tool refuse the mute,
    // whatever the model asks for.
    r.chatMode = ChatModePreferences::Mode::readOnly;
    t.run(r);
    auto requests = t.backend.requests(StandInBackend::kChatPath);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].json()["mode"], "read_only");
    EXPECT_NE(requests[1].body.find("read_only"), std::string::npos);
    auto response = t.final();
    EXPECT_EQ(response.assistantMessage, "Mute Bass yourself.");
    // The refusal is recorded as a failed call, and the turn goes on: the model gets a second
    // round to answer in words.
    EXPECT_FALSE(response.toolsUsed[0].succeeded);
    EXPECT_EQ(response.activitySummary, "Ran tools with partial failures; composed a fallback reply.");
    auto entries = t.entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[1].role, ConversationRole::toolCall);
    EXPECT_EQ(entries[1].succeeded, false);
}

TEST(AgentTurn, AVisualIsAnAnalysisCardOfItsOwnBeforeTheReply) {
    Turn t;
    AudioAnalysisToolResult::TrackAnalysisInfo kick, bass;
    kick.trackName = "Kick";
    kick.shortTermLufs = -14;
    bass.trackName = "Bass";
    bass.shortTermLufs = -18;
    // Gives the executor the levels of an earlier listen, so the comparison can be drawn without a
    // capture in this turn.
    t.orchestrator->toolExecutor().noteListenAnalysis(t.thread, {kick, bass});
    const Json respond = {{"prose", "The kick sits 4 dB above the bass."},
                          {"visual", {{"type", "levels_compare"}, {"tracks", "Kick, Bass"}}}};
    t.agent(Turn::calls("r1", {{"v1", "respond", respond}}));
    t.run(t.request());

    // The model called respond only, yet the visual appears as a tool call named show_visual. The
    // prose is not part of that card; it arrives with the final response.
    EXPECT_EQ(t.kinds(), (std::vector<std::string>{"thinking", "started show_visual", "completed show_visual",
                                                   "final"}));
    ASSERT_EQ(t.events.size(), 4u);
    const auto started = std::get<AgentEvent::ToolCallStarted>(t.events[1].value).info;
    const auto card = std::get<AgentEvent::ToolCallCompleted>(t.events[2].value).info;
    // Both events carry the id of the respond call, which lets a view match the finished card to
    // the started one.
    EXPECT_EQ(started.id, card.id);
    EXPECT_EQ(card.id, "v1");
    EXPECT_EQ(card.toolName, "show_visual");
    EXPECT_EQ(card.displayName, "Analysis");
    EXPECT_EQ(Turn::parsed(card.arguments), respond);
    EXPECT_EQ(card.roundIndex, 0);
    EXPECT_EQ(card.status, ToolCallStatus::completed);
    EXPECT_EQ(card.summary, "Level comparison \u2014 Kick, Bass");
    EXPECT_EQ(card.succeeded, true);
    EXPECT_FALSE(card.artifacts);
    ASSERT_TRUE(card.resultJSON);
    const auto data = Turn::parsed(*card.resultJSON);
    EXPECT_EQ(data["diagramType"], "levels_compare");
    EXPECT_EQ(data["tracks"].size(), 2u);
    // The card's data holds only what the diagram needs; the reply's text stays out of it.
    EXPECT_FALSE(data.contains("prose")) << data;
    EXPECT_FALSE(data.contains("diagramSummary")) << data;

    // The card is kept in the thread between the user's message and the reply.
    auto entries = t.entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[1].role, ConversationRole::toolCall);
    EXPECT_EQ(entries[1].toolName, "show_visual");
    EXPECT_EQ(entries[1].toolCallID, "v1");
    EXPECT_EQ(entries[1].summary, "Level comparison \u2014 Kick, Bass");
    EXPECT_EQ(entries[1].resultJSON, card.resultJSON);
    EXPECT_EQ(entries[2].role, ConversationRole::assistant);
    EXPECT_EQ(entries[2].content, "The kick sits 4 dB above the bass.");
    EXPECT_EQ(t.final().assistantMessage, "The kick sits 4 dB above the bass.");
}

TEST(AgentTurn, CaptureIsOfferedOnceItWasDelivered) {
    Turn t;
    PlaybackCaptureInput segment;
    segment.durationSeconds = 7.5;
    segment.trackNames = {"Bass"};
    segment.trackCount = 1;
    segment.endedAt = std::chrono::system_clock::time_point(std::chrono::seconds(1000));
    t.capture = segment;
    // The 7.5 s are shown as 8, and a single track gets the singular word.
    EXPECT_EQ(t.orchestrator->captureNoteForNextMessage(t.thread), "last 8s \u00b7 1 track");

    t.agent(sim::ScriptedReply::error(500, "down"));
    t.run(t.request("first"));
    EXPECT_EQ(t.orchestrator->captureNoteForNextMessage(t.thread), "last 8s \u00b7 1 track")
        << "a failed request did not deliver the capture";
    // Two replies are needed, as the first free text is only nudged.
    t.agent(StandInBackend::message("r", "a"));
    t.agent(StandInBackend::message("r2", "b"));
    t.run(t.request("second"));
    // The capture went out with the second turn, so the same one is not offered again although the
    // provider still returns it.
    EXPECT_EQ(t.orchestrator->captureNoteForNextMessage(t.thread), std::nullopt);
    // The failed turn left a message and a fallback reply at 0 and 1, so index 2 is the second
    // turn's message.
    EXPECT_EQ(t.entries()[2].captureNote, "last 8s \u00b7 1 track");
}

TEST(AgentTurn, AnEndingTurnLeavesTheNewerTurnCancellable) {
    Turn t;
    testing::Gate firstHeld, secondHeld;
    // Holds each turn at its own gate before the request leaves the client, so the test decides
    // which turn goes on first.
    t.hooked.setHook([&](const HttpRequest& request) -> std::optional<HttpResult> {
        // The newer turn's input also carries the older message in its history.
        if (request.body.find("newer turn") != std::string::npos)
            secondHeld.arriveAndWait();
        else if (request.body.find("older turn") != std::string::npos)
            firstHeld.arriveAndWait();
        return std::nullopt;
    });
    // The older turn takes the first two replies, its text and the answer after the nudge, because
    // the newer turn is still held and has not reached the backend.
    t.agent(StandInBackend::message("a1", "older text"));
    t.agent(StandInBackend::message("a2", "older answer"));
    t.agent(StandInBackend::message("b1", "newer answer"));
    std::mutex m;
    std::vector<ChatResponse> finals;
    auto observer = [&] {
        return ChatOrchestrator::TurnObserver{
            [&](const AgentEvent& e) {
                if (auto* f = std::get_if<AgentEvent::FinalResponse>(&e.value)) {
                    std::lock_guard lock(m);
                    finals.push_back(f->response);
                }
            },
            {}};
    };
    t.orchestrator->handleChatStreaming(t.request("older turn"), observer());
    firstHeld.waitForArrivals(1);
    t.orchestrator->handleChatStreaming(t.request("newer turn"), observer());
    // Both turns are now under way, which is the state the test needs before it lets the older one
    // end.
    secondHeld.waitForArrivals(1);
    firstHeld.open();
    for (;;) {
        // The lock is taken anew in each pass and released at its end, so the older turn's
        // observer can add its response in between.
        std::lock_guard lock(m);
        if (!finals.empty()) break;
    }
    EXPECT_EQ(finals[0].assistantMessage, "older answer");
    EXPECT_TRUE(t.orchestrator->isTurnRunning()) << "the older turn did not clear the newer turn's handle";
    // The cancel is posted while the newer turn is still held, so it is in place before that
    // turn's request can go on.
    t.world.notifications.post(ChatOrchestrator::kCancelNotification);
    secondHeld.open();
    t.orchestrator->waitForTurns();
    ASSERT_EQ(finals.size(), 2u);
    EXPECT_EQ(finals[1].assistantMessage, "") << "the cancel reached the newer turn";
    EXPECT_FALSE(t.orchestrator->isTurnRunning());
}

TEST(AgentTurn, TurnFinishPutsLogicAndTheApplicationBack) {
    struct Case {
        std::string tool;
        bool activates;
    };
    // Reading track details drives Logic and storing a memory does not, so only the first turn has
    // to bring the application back to the front.
    for (const auto& c : {Case{"get_track_details", true}, Case{"remember", false}}) {
        Turn t;
        t.agent(Turn::calls("r1", {{"c1", c.tool, Json::object()}, {"c2", "respond", {{"prose", "ok"}}}}));
        t.run(t.request());
        // The flag and the hook have to agree: the application is activated once when the turn
        // drove Logic, and not at all otherwise.
        EXPECT_EQ(t.orchestrator->turnDroveLogic(), c.activates) << c.tool;
        EXPECT_EQ(std::count(t.hookCalls.begin(), t.hookCalls.end(), "activate"), c.activates ? 1 : 0)
            << c.tool;
    }
}

TEST(AgentTurn, PendingCapturesAreClearedOnlyOnceDelivered) {
    Turn t;
    CaptureMetadata capture;
    capture.timestamp = "2026-01-01T00:00:00Z";
    t.conversations.appendPendingCapture(capture, t.thread);
    ChatRequest r = t.request();
    r.includePendingCaptures = true;
    t.agent(sim::ScriptedReply::error(500, "down"));
    // The same request is used for both turns, so the only difference between them is whether the
    // backend accepted it.
    t.run(r);
    EXPECT_EQ(t.conversations.pendingCaptures(t.thread).size(), 1u)
        << "a failed turn keeps them for the next one";
    t.agent(StandInBackend::message("r1", "a"));
    t.agent(StandInBackend::message("r2", "b"));
    t.run(r);
    EXPECT_TRUE(t.conversations.pendingCaptures(t.thread).empty());
}

// An image dropped while a turn runs (after the turn read the queue) is not in that turn's request:
// the turn takes off the queue only what it carried, and the new image waits for the next message.
TEST(AgentTurn, AnImageQueuedWhileATurnRunsStaysForTheNextMessage) {
    const auto capture = [](const std::string& path) {
        CaptureMetadata c;
        c.timestamp = "2026-01-01T00:00:00Z";
        c.filePath = path;
        return c;
    };
    // The provider is handed to the constructor before the Turn exists, so it works through this
    // pointer, which is set before the first turn runs.
    Turn* turn = nullptr;
    Turn t([&](ChatOrchestrator::Providers& p) {
        p.attachedCaptures = [&](const std::string& threadID, bool includePending) {
            QueuedCaptures read;
            // The queue is read before the new image is added, so the turn carries sent.png alone.
            // In the other order, both images would be in its request.
            if (includePending) read.queued = turn->conversations.pendingCaptures(threadID);
            turn->conversations.appendPendingCapture(capture("/captures/dropped-meanwhile.png"), threadID);
            return read;
        };
    });
    turn = &t;
    t.conversations.appendPendingCapture(capture("/captures/sent.png"), t.thread);
    ChatRequest r = t.request();
    r.includePendingCaptures = true;
    t.agent(StandInBackend::message("r1", "a"));
    t.agent(StandInBackend::message("r2", "b"));
    t.run(r);
    const auto left = t.conversations.pendingCaptures(t.thread);
    // One image left means that the sent one was taken off by itself; clearing the whole queue
    // would have lost the new one.
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].filePath, std::optional<std::string>("/captures/dropped-meanwhile.png"));
}

}  // namespace
}  // namespace velmora
