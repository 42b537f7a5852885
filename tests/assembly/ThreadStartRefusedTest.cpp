// The system may have no thread to give (a process or memory limit). Each start the program makes is
// refused in turn: the work it was for fails as that work's own failure, a log line says why, and the
// application goes on.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "AssembledApplication.hpp"
#include "adapters/AsioLoopbackListener.hpp"
#include "adapters/CurlHttpClient.hpp"
#include "adapters/FileMicrophone.hpp"
#include "base/ThreadStart.hpp"
#include "chat/ToolLogger.hpp"
#include "networking/AuthService.hpp"
#include "networking/KeychainStore.hpp"
#include "sim/QueuedMainExecutor.hpp"
#include "sim/VirtualClock.hpp"
#include "sim/standins/StandInSignIn.hpp"
#include "testing/CapturingLog.hpp"
#include "testing/TempDir.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
constexpr const char* kReason = "Resource temporarily unavailable";

bool folderHoldsFiles(const fs::path& folder) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file()) return true;
    return false;
}

TEST(ThreadStartRefused, EachStartFailsItsOwnWorkWithALogLineAndTheApplicationGoesOn) {
    struct Case {
        const char* start;
        const char* logged;  // what the log line says failed
        // Runs the work with every start refused where the test says; true when the work failed as its
        // own failure and what it serves still works.
        std::function<bool()> run;
    };
    const std::vector<Case> cases{
        {"the demo account's sign-in", "[App] The demo account's sign-in did not start",
         [] {
             testing::AssembledApplication a;
             {
                 ThreadStartRefusal refused;
                 a.launch();
             }
             auto* auth = a.delegate().authService();
             // Signed out, and a sign-in by hand still works.
             if (auth->state().isAuthenticated) return false;
             auth->signIn(std::string(sim::DemoSession::kDemoEmail), a.demo().demoPassword());
             return auth->state().isAuthenticated;
         }},
        {"every start of a launch", "[loopback] the event loop did not start",
         [] {
             // Built and launched with no thread to be had: the window is up, signed out, and the
             // loopback server does not listen; quitting still ends it.
             std::unique_ptr<testing::AssembledApplication> a;
             {
                 ThreadStartRefusal refused;
                 a = std::make_unique<testing::AssembledApplication>();
                 a->launch();
             }
             const bool signedOut = !a->delegate().authService()->state().isAuthenticated;
             const bool notListening = !a->graph().link().server().boundPort();
             a.reset();
             return signedOut && notListening;
         }},
        {"the quit's wait for the turns", "[ServiceGraph] waiting for the chat's turns did not start",
         [] {
             testing::AssembledApplication a;
             a.launch();
             if (!a.graph().chatOrchestrator()) return false;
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
             signIn.setAccessTokenLifetime(Clock::seconds(-3600));
             const auto tokens = signIn.issueTokens("ana@example.com");
             KeychainStore::save(tokens.access, KeychainStore::kAccessTokenKey);
             KeychainStore::save(tokens.refresh, KeychainStore::kRefreshTokenKey);
             signIn.setAccessTokenLifetime(Clock::seconds(3600));
             CurlHttpClient http;
             AuthServiceConfig config;
             config.supabaseURL = signIn.baseURL();
             config.supabaseAnonKey = sim::StandInSignIn::kApiKey;
             std::unique_ptr<AuthService> auth;
             {
                 ThreadStartRefusal refused;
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
             ThreadStartRefusal refused;
             ToolLogger logger(dir.path() / "tool-logs", clock);
             logger.beginTurn("Turn the kick down", std::nullopt);
             ToolCallLog call;
             call.tool = "set_track_volume";
             call.succeeded = true;
             logger.logToolCall(call);
             logger.endTurn(1, "Done.");
             logger.flush();
             return !folderHoldsFiles(dir.path());
         }},
        {"the microphone", "[microphone] The microphone could not be started",
         [] {
             PcmBuffer recording;
             recording.format = {16000, 1};
             recording.samples.assign(16000, 0.1f);
             FileMicrophone microphone(recording, 0.0);
             ThreadStartRefusal refused;
             const auto error = microphone.start(1000, [](const PcmBuffer&) {}, {});
             return error && error->find(kReason) != std::string::npos && !microphone.isRunning();
         }},
        {"the loopback listener's loop", "[loopback] the event loop did not start",
         [] {
             std::unique_ptr<AsioLoopbackListener> listener;
             {
                 ThreadStartRefusal refused;
                 listener = std::make_unique<AsioLoopbackListener>();
             }
             // Not listening, and nothing posted to it waits for a loop that never runs.
             bool ran = false;
             listener->post([&] { ran = true; });
             const auto result = listener->listen(0);
             return ran && result.status != LoopbackListener::ListenStatus::Listening &&
                    listener->boundPort() == 0;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        testing::ScopedCapturingLog log;
        EXPECT_TRUE(c.run());
        EXPECT_TRUE(log->contains(std::string(c.logged) + ": " + kReason));
    }
}

}  // namespace
}  // namespace velmora
