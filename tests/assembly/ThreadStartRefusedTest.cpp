// The system may have no thread to give (a process or memory limit). Each start the program makes is
// refused in turn: the work it was for fails as that work's own failure, a log line says why, and the
// application goes on.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "AssembledApplication.hpp"
#include "adapters/AsioLoopbackListener.hpp"
#include "adapters/CurlHttpClient.hpp"
#include "adapters/FileMicrophone.hpp"
#include "adapters/X11GlobalKeyMonitor.hpp"
#include "base/ThreadStart.hpp"
#include "chat/ChatAttachmentLoader.hpp"
#include "chat/ToolLogger.hpp"
#include "conversation/ConversationStore.hpp"
#include "networking/AuthService.hpp"
#include "networking/BackendChatService.hpp"
#include "networking/KeychainStore.hpp"
#include "sim/QueuedMainExecutor.hpp"
#include "sim/VirtualClock.hpp"
#include "sim/standins/StandInBackend.hpp"
#include "sim/standins/StandInSignIn.hpp"
#include "speech/DictationController.hpp"
#include "testing/CapturingLog.hpp"
#include "testing/Gate.hpp"
#include "testing/TempDir.hpp"
#include "testing/XDisplay.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
// The text that ends each expected log line, and that the microphone and dictation cases also look
// for in the error they are given. It is the usual system message for EAGAIN, so it depends on the
// platform's wording.
constexpr const char* kReason = "Resource temporarily unavailable";

// True as soon as one regular file is found at any depth; folders alone do not count. A folder
// that is missing sets the error code, the loop never runs and the answer is false, so "never
// created" and "created but empty" look the same to the caller.
bool folderHoldsFiles(const fs::path& folder) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file()) return true;
    return false;
}

// One second of sound: 16000 samples at 16000 a second in one channel, all zero.
PcmBuffer silence() {
    PcmBuffer recording;
    recording.format = {16000, 1};
    recording.samples.assign(16000, 0.0f);
    return recording;
}

// Each case does its own set-up and gives one verdict, while the loop at the end checks the log. A
// refusal lasts as long as its ThreadStartRefusal object, so the braces around it in a case decide
// which starts fail and which go through again.
TEST(ThreadStartRefused, EachStartFailsItsOwnWorkWithALogLineAndTheApplicationGoesOn) {
    struct Case {
        const char* start;
        const char* logged;  // what the log line says failed
        // Runs the work with every start refused where the test says; true when the work failed as its
        // own failure and what it serves still works.
        std::function<bool()> run;
    };
    // The lambdas capture nothing, so no case can lean on what another one left behind. A new case
    // needs the log line's text up to, but not including, the colon and the reason.
    const std::vector<Case> cases{
        {"the demo account's sign-in", "[App] The demo account's sign-in did not start",
         [] {
             testing::AssembledApplication a;
             {
                 // The application is built before this, so only the starts made during the launch
                 // are refused.
                 ThreadStartRefusal refused;
                 a.launch();
             }
             auto* auth = a.delegate().authService();
             // Signed out, and a sign-in by hand still works.
             if (auth->state().isAuthenticated) return false;
             // The state is read on the next line without running the event loop, so this case
             // relies on the sign-in being finished when the call returns.
             auth->signIn(std::string(sim::DemoSession::kDemoEmail), a.demo().demoPassword());
             return auth->state().isAuthenticated;
         }},
        {"every start of a launch", "[loopback] the event loop did not start",
         [] {
             // Built and launched with no thread to be had: the window is up, signed out, and the
             // loopback server does not listen; quitting still ends it.
             std::unique_ptr<testing::AssembledApplication> a;
             {
                 // Here the refusal covers the construction as well, which is why the application
                 // sits in a pointer declared outside the block.
                 ThreadStartRefusal refused;
                 a = std::make_unique<testing::AssembledApplication>();
                 a->launch();
             }
             const bool signedOut = !a->delegate().authService()->state().isAuthenticated;
             const bool notListening = !a->graph().link().server().boundPort();
             // Both answers are taken before this, as the application is gone afterwards. A
             // shutdown that waited for a loop that never ran would hang here.
             a.reset();
             return signedOut && notListening;
         }},
        {"the quit's wait for the turns", "[ServiceGraph] waiting for the chat's turns did not start",
         [] {
             testing::AssembledApplication a;
             a.launch();
             // Without an orchestrator there would be no turns to wait for, so the case fails
             // rather than passing on nothing.
             if (!a.graph().chatOrchestrator()) return false;
             // Starts as true so that only an answer of false from the refused wait can pass.
             bool ended = true;
             {
                 ThreadStartRefusal refused;
                 ended = a.graph().endChatTurns({}, std::chrono::seconds(5));
             }
             // Answered as a wait whose budget ran out; the next wait ends the turns.
             return !ended && a.graph().endChatTurns({}, std::chrono::seconds(5));
         }},
        {"the start-up refresh", "[AuthService] The start-up refresh did not start",
         [] {
             testing::ScopedSupportDir support;
             sim::VirtualClock clock;
             sim::QueuedMainExecutor main(clock);
             sim::StandInSignIn signIn(clock);
             signIn.addUser("ana@example.com", "correct horse");
             // A lifetime of minus 3600 seconds makes the tokens issued next an hour past their
             // expiry already, which gives the service a reason to refresh as it starts.
             signIn.setAccessTokenLifetime(Clock::seconds(-3600));
             const auto tokens = signIn.issueTokens("ana@example.com");
             KeychainStore::save(tokens.access, KeychainStore::kAccessTokenKey);
             KeychainStore::save(tokens.refresh, KeychainStore::kRefreshTokenKey);
             // Back to an hour ahead, so the token that the later refresh brings is a valid one.
             signIn.setAccessTokenLifetime(Clock::seconds(3600));
             CurlHttpClient http;
             AuthServiceConfig config;
             config.supabaseURL = signIn.baseURL();
             config.supabaseAnonKey = sim::StandInSignIn::kApiKey;
             std::unique_ptr<AuthService> auth;
             {
                 ThreadStartRefusal refused;
                 // Only the construction is refused. The checks after the block run in order: no
                 // exchange has reached the sign-in server yet, then the refresh by hand succeeds,
                 // and then exactly one exchange is counted.
                 auth = std::make_unique<AuthService>(http, clock, main, config);
             }
             // Signed in on the stored token; the next request that needs one refreshes it.
             return auth->state().isAuthenticated && signIn.refreshExchangeCount() == 0 &&
                    auth->refreshTokenIfNeeded().has_value() && signIn.refreshExchangeCount() == 1;
         }},
        {"the tool log's writer",
         "[ToolLogger] The tool log's writer did not start; tool logs are not written",
         [] {
             testing::TempDir dir;
             sim::VirtualClock clock;
             // Declared before the logger and so destroyed after it: the logger is built, used and
             // ended with no thread to be had.
             ThreadStartRefusal refused;
             ToolLogger logger(dir.path() / "tool-logs", clock);
             logger.beginTurn("Turn the kick down", std::nullopt);
             ToolCallLog call;
             call.tool = "set_track_volume";
             call.succeeded = true;
             logger.logToolCall(call);
             logger.endTurn(1, "Done.");
             // Has to return although no writer will ever empty the queue. It also comes before
             // the folder is looked at, so a late write could not be missed.
             logger.flush();
             return !folderHoldsFiles(dir.path());
         }},
        {"the microphone", "[microphone] The microphone could not be started",
         [] {
             PcmBuffer recording;
             recording.format = {16000, 1};
             recording.samples.assign(16000, 0.1f);
             FileMicrophone microphone(recording, 0.0);
             // The microphone is already built, so the refusal meets its start alone.
             ThreadStartRefusal refused;
             // The start hands back its error as a value, and the case wants the system's reason
             // inside it as well as a microphone that does not claim to be running.
             const auto error = microphone.start(1000, [](const PcmBuffer&) {}, {});
             return error && error->find(kReason) != std::string::npos && !microphone.isRunning();
         }},
        {"the loopback listener's loop", "[loopback] the event loop did not start",
         [] {
             // Kept outside the block because the listener is used once starts are allowed again.
             // Its loop was refused at construction, and the case expects that to hold for good.
             std::unique_ptr<AsioLoopbackListener> listener;
             {
                 ThreadStartRefusal refused;
                 listener = std::make_unique<AsioLoopbackListener>();
             }
             // Not listening, and nothing posted to it waits for a loop that never runs.
             bool ran = false;
             // The flag is a local captured by reference and is checked below without any waiting,
             // so the work must have run by then.
             listener->post([&] { ran = true; });
             // Port 0 conventionally asks for any free port, so a port already in use cannot be
             // what makes this fail.
             const auto result = listener->listen(0);
             return ran && result.status != LoopbackListener::ListenStatus::Listening &&
                    listener->boundPort() == 0;
         }},
        {"the global hot key", "[hotkey] watching the keyboard did not start; the hot key is off",
         [] {
             testing::XDisplay x;
             if (!x.started()) {
                 // Without a display the case fails with the display's own explanation instead of
                 // being skipped.
                 ADD_FAILURE() << "no X display for the test: " << x.problem();
                 return false;
             }
             std::unique_ptr<X11GlobalKeyMonitor> off;
             {
                 ThreadStartRefusal refused;
                 off = X11GlobalKeyMonitor::open(x.name());
             }
             // Opened once starts are allowed again, this one reports the press; the one without a
             // thread reports none, and both end.
             auto on = X11GlobalKeyMonitor::open(x.name());
             if (!off || !on) return false;
             // Each press passes its monitor's open gate, counted there.
             testing::Gate offPresses, onPresses;
             // Opened before anything subscribes, so a key callback is counted and passes straight
             // through instead of blocking its monitor's thread.
             offPresses.open();
             onPresses.open();
             auto offSubscription = off->addKeyDownMonitor([&](const auto&) { offPresses.arriveAndWait(); });
             auto onSubscription = on->addKeyDownMonitor([&](const auto&) { onPresses.arriveAndWait(); });
             // Waiting for the working monitor's arrival shows that the press went through the
             // display, which gives the zero count expected of the other monitor its meaning.
             const bool reported = testing::pressControlAltL(x.name()) &&
                                   onPresses.waitForArrivals(1, std::chrono::seconds(10));
             // The callbacks hold references to the local gates, so each subscription is cancelled
             // and its monitor ended before the gates go out of scope.
             offSubscription.cancel();
             off.reset();
             onSubscription.cancel();
             on.reset();
             return reported && offPresses.arrived() == 0;
         }},
        {"dictation", "[Dictation] warming up the speech model did not start",
         [] {
             testing::AssembledApplication a([](Application::Options& o) {
                 o.microphone = [] { return std::make_unique<FileMicrophone>(silence()); };
             });
             using Status = DictationController::Status;
             DictationController* dictation = nullptr;
             {
                 // The window builds the dictation as it opens: its warm-up has no thread either.
                 ThreadStartRefusal refused;
                 a.launch();
                 dictation = a.graph().dictationController();
                 if (!dictation) return false;
                 dictation->toggle({});
                 // Checked straight after the toggle: the status must first leave idle, or the
                 // wait for idle that follows would pass at once without a start having been
                 // tried.
                 if (dictation->status() != Status::starting() ||
                     !a.runUntil([&] { return dictation->status() == Status::idle(); }))
                     return false;
             }
             // Unavailable, with its reason; once starts are allowed again the next dictation records.
             if (dictation->lastErrorMessage() !=
                 std::string("Couldn't start the microphone: The microphone could not be started: ") +
                     kReason)
                 return false;
             dictation->toggle({});
             // Kept in a variable so that the toggle that stops the dictation runs whether or not
             // recording was reached.
             const bool records = a.runUntil([&] { return dictation->status() == Status::recording(); });
             dictation->toggle({});
             // The earlier error must be gone as well, so a successful dictation has to clear the
             // message.
             return records && a.runUntil([&] { return dictation->status() == Status::idle(); }) &&
                    dictation->lastErrorMessage().empty();
         }},
        {"the audio analysis's batches",
         "[BackendChatService] an analysis batch runs in turn: no thread for it",
         [] {
             sim::StandInBackend backend;
             backend.acceptToken("good");
             backend.setDefaultReply(sim::StandInBackend::kAudioPath, sim::StandInBackend::echoAudio(1));
             CurlHttpClient http;
             BackendChatService service(backend.chatURL(), backend.audioURL(), http);
             BackendChatService::Providers providers;
             providers.authTokenProvider = [] { return std::optional<std::string>("good"); };
             service.setProviders(providers);
             AudioAnalysisRequest request;
             request.threadID = "t-1";
             // Seven clips are sent as three requests, the count checked below, so there are
             // several batches to run in turn. The names T1 to T7 all differ, so answers put
             // together in the wrong order would show.
             for (int i = 1; i <= 7; ++i) {
                 AudioAnalysisItemRequest clip;
                 clip.trackName = "T" + std::to_string(i);
                 clip.audioBase64 = "AAAAAAAA";
                 clip.durationSeconds = 4.5;
                 request.items.push_back(clip);
             }
             // Every batch is still sent and answered, each clip's answer in its place.
             const auto answered = [&](const BackendResult<AudioAnalysisResponse>& result) {
                 // The sizes are compared first, which keeps the indexing below within both lists.
                 if (!result.ok() || result.value().results.size() != request.items.size()) return false;
                 for (std::size_t i = 0; i < request.items.size(); ++i)
                     if (result.value().results[i].trackName != request.items[i].trackName) return false;
                 return true;
             };
             bool inTurn = false;
             {
                 ThreadStartRefusal refused;
                 inTurn = answered(service.analyzeAudio(request));
             }
             // The requests are counted before the second analysis on the right of the && is sent,
             // as that one adds requests of its own.
             return inTurn && backend.requests(sim::StandInBackend::kAudioPath).size() == 3 &&
                    answered(service.analyzeAudio(request));
         }},
        {"the attachments' reading",
         "[ChatAttachmentLoader] attachments are read on the window's thread: no thread for them",
         [] {
             testing::ScopedSupportDir support;
             sim::VirtualClock clock;
             ConversationStore store(clock);
             sim::QueuedMainExecutor main(clock);
             const fs::path root = support.path() / "captures";
             fs::create_directories(root);
             // The temporary stream closes at the end of the statement, so the bytes are in the
             // file before the loader reads it.
             std::ofstream(root / "a.png", std::ios::binary) << "PNGDATA";
             ChatAttachmentLoader loader(store, main, {root}, 4'000'000);
             const auto thread = store.createThread(std::nullopt).currentThreadID;
             CaptureMetadata capture;
             capture.filePath = (root / "a.png").string();
             store.appendPendingCapture(capture, thread);
             // Read on the window's thread instead: the capture is attached all the same.
             const auto attached = [&] {
                 // Run twice on the same thread, refused and then allowed, and each load must give
                 // the one capture with nothing refused. A load that used up the pending capture
                 // would fail the second time.
                 const auto result = loader.loadAttachedCaptureInput(thread, true);
                 return result.input && result.input->captures.size() == 1 && result.refused.empty();
             };
             bool read = false;
             {
                 ThreadStartRefusal refused;
                 // Confirms first that the test itself is on the executor's main thread, the one
                 // the reading is to fall back to.
                 read = main.isMainThread() && attached();
             }
             return read && attached();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        // A fresh log for each case, so a line from an earlier one cannot satisfy a later one. Two
        // cases expect the same "[loopback]" line.
        testing::ScopedCapturingLog log;
        // An expectation rather than an assertion, so a failed case still has its log checked and
        // the remaining cases still run.
        EXPECT_TRUE(c.run());
        // For the microphone this looks for "[microphone] The microphone could not be started:
        // Resource temporarily unavailable".
        EXPECT_TRUE(log->contains(std::string(c.logged) + ": " + kReason));
    }
}

}  // namespace
}  // namespace velmora
