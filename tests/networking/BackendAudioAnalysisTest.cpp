#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "adapters/CurlHttpClient.hpp"
#include "networking/BackendChatService.hpp"
#include "sim/standins/StandInBackend.hpp"
#include "testing/CapturingLog.hpp"
#include "testing/HookedHttpClient.hpp"

namespace velmora {
namespace {

using sim::ScriptedReply;
using sim::StandInBackend;
using Json = nlohmann::json;
using namespace std::chrono_literals;

// The audio is filler: its length is what the batch limits count, and the default of 8 is what
// makes "AAAAAAAA" the expected audio_data further down.
AudioAnalysisItemRequest clip(std::string track, std::size_t base64Length = 8) {
    AudioAnalysisItemRequest item;
    item.trackName = std::move(track);
    item.audioBase64 = std::string(base64Length, 'A');
    item.durationSeconds = 4.5;
    item.bar = 9;
    return item;
}

class BackendAudioAnalysisTest : public ::testing::Test {
  protected:
    BackendAudioAnalysisTest() : service(backend.chatURL(), backend.audioURL(), http) {
        backend.acceptToken("good");
        BackendChatService::Providers p;
        p.authTokenProvider = [] { return std::optional<std::string>("good"); };
        p.versionHeadersProvider = [] {
            return std::map<std::string, std::string>{{"X-Velmora-Version", "1.4.0"},
                                                      {"X-Velmora-Plugin-Version", "0.9.1"}};
        };
        service.setProviders(p);
        backend.requireHeaderOn(StandInBackend::kAudioPath, "X-Velmora-Plugin-Version");
        // The cost given here counts per echoed clip, not per request: three clips in one request
        // add up to 3 x 1.5 = 4.5 cents.
        backend.setDefaultReply(StandInBackend::kAudioPath, StandInBackend::echoAudio(1.5));
    }

    AudioAnalysisRequest request(std::vector<AudioAnalysisItemRequest> items) {
        AudioAnalysisRequest r;
        r.threadID = "t-1";
        r.items = std::move(items);
        r.songBrief = "dark";
        // Left empty on purpose, so a test can check that an empty message is omitted from the
        // body instead of being sent as "".
        r.userMessage = "";
        return r;
    }

    // The order of these members matters. The service is built from the backend's URLs and from
    // the client, so both must be declared before it; they are then also destroyed after it.
    StandInBackend backend;
    CurlHttpClient http;
    BackendChatService service;
    testing::ScopedCapturingLog log;
};

TEST(AudioBatchesTest, AtMostThreeClipsAndThreePointTwoMillionCharacters) {
    struct Case {
        std::vector<std::size_t> lengths;
        std::vector<std::vector<std::size_t>> batches;
    };
    // Batches are filled in clip order and hold indices into the input. Two clips of 1.6 million
    // make exactly 3.2 million and still fit, while 2 + 2 million do not. A clip over the limit is
    // not refused but goes alone. In {10, 5'000'000, 10} the last clip does not go back to join
    // the first, since that would break the order. No clips give no batches.
    for (const auto& c : std::vector<Case>{
             {{100'000, 100'000, 100'000, 100'000}, {{0, 1, 2}, {3}}},
             {{2'000'000, 2'000'000}, {{0}, {1}}},
             {{1'600'000, 1'600'000}, {{0, 1}}},
             {{5'000'000}, {{0}}},
             {{10, 5'000'000, 10}, {{0}, {1}, {2}}},
             {{}, {}},
         }) {
        std::vector<AudioAnalysisItemRequest> items;
        for (auto n : c.lengths) items.push_back(clip("t", n));
        EXPECT_EQ(audioAnalysisBatches(items), c.batches);
    }
}

TEST_F(BackendAudioAnalysisTest, ThreeClipsGoInOneRequestWithTheirKeys) {
    auto items = std::vector{clip("Vox"), clip("Bass"), clip("Mix")};
    items[0].focus = "sibilance";
    // The lift is sent rounded to one decimal: 2.25 becomes 2.3 and 2.24 becomes 2.2. The -1 on
    // the second clip must not reach the body at all.
    items[0].liftDb = 2.25;
    items[1].focus = "";
    items[1].liftDb = -1;
    items[2].isMix = true;
    items[2].liftDb = 2.24;
    auto result = service.analyzeAudio(request(items));
    ASSERT_TRUE(result.ok()) << result.error().errorDescription();
    auto seen = backend.requests(StandInBackend::kAudioPath);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].header("X-Velmora-Version"), "1.4.0");
    Json body = seen[0].json();
    EXPECT_EQ(body["tier"], "standard");
    EXPECT_EQ(body["song_brief"], "dark");
    EXPECT_FALSE(body.contains("user_message"));
    EXPECT_FALSE(body.contains("global_focus"));
    // Comparing the whole object also proves what is absent: a clip that is not the mix carries no
    // is_mix key. The order of the keys plays no part in the comparison.
    EXPECT_EQ(body["items"][0], (Json{{"track_name", "Vox"},
                                      {"audio_data", "AAAAAAAA"},
                                      {"duration_seconds", 4.5},
                                      {"bar", 9},
                                      {"focus", "sibilance"},
                                      {"lift_db", 2.3}}));
    EXPECT_FALSE(body["items"][1].contains("focus"));
    EXPECT_FALSE(body["items"][1].contains("lift_db"));
    EXPECT_EQ(body["items"][2]["is_mix"], true);
    EXPECT_EQ(body["items"][2]["lift_db"], 2.2);
    ASSERT_EQ(result.value().results.size(), 3u);
    EXPECT_EQ(result.value().results[1].description, "heard Bass");
    EXPECT_DOUBLE_EQ(result.value().totalCostCents, 4.5);
}

TEST_F(BackendAudioAnalysisTest, SevenClipsGoOutAsThreeParallelRequestsAndComeBackInClipOrder) {
    // Whichever batch arrives first waits longest, so the batches finish out of order. Each batch's
    // arrival is noted: the three go out together when every one of them arrives before the first
    // answer leaves (one after another, each would arrive only after the one before was answered).
    std::mutex mutex;
    std::vector<std::pair<std::chrono::steady_clock::time_point, std::chrono::milliseconds>> arrivals;
    for (auto wait : {1200ms, 600ms, 900ms}) {
        auto reply = StandInBackend::echoAudio(1);
        // The init-capture copies the echo function before the assignment replaces it; calling
        // reply.fromRequest from inside the lambda would make it call itself. The wait is copied
        // because the loop variable is gone by the time a request arrives.
        reply.fromRequest = [&, wait, echo = reply.fromRequest](const sim::RecordedRequest& r) {
            {
                // Batches can arrive at the same time on different server threads, so the list
                // needs the lock. The inner block releases it before the echo is built.
                std::lock_guard lock(mutex);
                arrivals.emplace_back(std::chrono::steady_clock::now(), wait);
            }
            return echo(r);
        };
        backend.enqueue(StandInBackend::kAudioPath, reply.after(wait));
    }
    std::vector<AudioAnalysisItemRequest> items;
    for (int i = 1; i <= 7; ++i) items.push_back(clip("T" + std::to_string(i)));
    auto result = service.analyzeAudio(request(items));
    ASSERT_TRUE(result.ok()) << result.error().errorDescription();
    ASSERT_EQ(arrivals.size(), 3u);
    auto lastArrival = arrivals.front().first;
    // An answer leaves at its arrival plus its wait. With arrivals at 0, 10 and 20 ms and waits of
    // 1200, 600 and 900 ms, the first answer leaves at 610 ms, well after the last arrival at 20
    // ms. Sent one by one, the second batch could not arrive before 1200 ms, and the check would
    // fail.
    auto firstAnswer = arrivals.front().first + arrivals.front().second;
    for (const auto& [at, wait] : arrivals) {
        lastArrival = std::max(lastArrival, at);
        firstAnswer = std::min(firstAnswer, at + wait);
    }
    EXPECT_LT(lastArrival, firstAnswer) << "a batch went out only after another was answered";
    ASSERT_EQ(result.value().results.size(), 7u);
    // The waits make the batches finish out of order, so this holds only if results are put
    // together by batch position and not by time of completion.
    for (int i = 0; i < 7; ++i) EXPECT_EQ(result.value().results[i].trackName, "T" + std::to_string(i + 1));
    EXPECT_DOUBLE_EQ(result.value().totalCostCents, 7);
    std::vector<std::size_t> sizes;
    for (const auto& r : backend.requests(StandInBackend::kAudioPath))
        sizes.push_back(r.json()["items"].size());
    // The arrival order of parallel requests is not fixed, so the sizes are sorted before
    // comparing: 7 clips split as 3 + 3 + 1.
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, (std::vector<std::size_t>{1, 3, 3}));
}

TEST_F(BackendAudioAnalysisTest, PluginBelowMinimumAndFailedBatchesFailTheWholeAnalysis) {
    backend.enqueue(StandInBackend::kAudioPath, ScriptedReply::error(426, "upgrade the plug-in"));
    auto old = service.analyzeAudio(request({clip("Vox")}));
    ASSERT_FALSE(old.ok());
    EXPECT_EQ(old.error().kind, BackendChatError::Kind::InvalidResponse);
    // A 426 is turned into a fixed message that callers can compare against; the server's own text
    // does not appear in it.
    EXPECT_EQ(old.error().message, "plugin_below_minimum");

    backend.enqueue(StandInBackend::kAudioPath, ScriptedReply::error(500, "boom"));
    // Four clips make two batches, but only one 500 is queued. Whichever batch arrives first takes
    // it and the other gets the default echo, so a success beside a failure must still fail the
    // whole analysis.
    auto failed = service.analyzeAudio(request({clip("1"), clip("2"), clip("3"), clip("4")}));
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().status, 500);
}

// The batches of one analysis over a client that answers each batch as a test says.
struct HookedAudio {
    HookedAudio() : hooked(curl), service(backend.chatURL(), backend.audioURL(), hooked) {
        BackendChatService::Providers p;
        p.authTokenProvider = [] { return std::optional<std::string>("good"); };
        service.setProviders(p);
    }
    static AudioAnalysisRequest request(std::vector<AudioAnalysisItemRequest> items) {
        AudioAnalysisRequest r;
        r.threadID = "t-1";
        r.items = std::move(items);
        return r;
    }
    // Each of these is used by a later one: hooked wraps curl, and the service takes the backend's
    // URLs and hooked. Reordering them would hand out references to members not yet built.
    StandInBackend backend;
    CurlHttpClient curl;
    testing::HookedHttpClient hooked;
    BackendChatService service;
};

// One batch fails while another is still waiting for its answer: the waiting one is given up, and
// the analysis reports the failure once both have ended, without the other batch being sent again.
TEST(AudioBatchFailure, OneFailedBatchCancelsTheOthersAndWaitsForThem) {
    HookedAudio a;
    // The hook runs for both batches, possibly at once on different threads, so what it shares
    // with the test is atomic.
    std::atomic<int> heldSends{0};
    std::atomic<bool> heldWasCancelled{false};
    a.hooked.setHook([&](const HttpRequest& request) -> std::optional<HttpResult> {
        // Clip 4 is alone in the second batch, so a body without it is the first batch. The search
        // relies on the JSON being written without spaces.
        if (request.body.find("\"track_name\":\"4\"") == std::string::npos) {
            // The first batch (clips 1 to 3) waits for its answer until it is given up; the bound only
            // keeps a failing run from hanging.
            ++heldSends;
            // 4000 rounds of 5 ms give a bound of about 20 seconds.
            for (int i = 0; i < 4000; ++i) {
                if (request.cancelled && request.cancelled()) {
                    heldWasCancelled = true;
                    return HttpError{HttpErrorCode::Cancelled, "cancelled"};
                }
                std::this_thread::sleep_for(5ms);
            }
            return HttpError{HttpErrorCode::TimedOut, "The request timed out."};
        }
        // The other batch fails once the first is on the wire.
        for (int i = 0; i < 4000 && heldSends == 0; ++i) std::this_thread::sleep_for(5ms);
        return HttpResponse{500, "boom"};
    });
    auto result = a.service.analyzeAudio(HookedAudio::request({clip("1"), clip("2"), clip("3"), clip("4")}));
    ASSERT_FALSE(result.ok());
    // The error that caused the cancellation must win over the Cancelled result it brought about
    // in the other batch.
    EXPECT_EQ(result.error().status, 500);
    EXPECT_TRUE(heldWasCancelled) << "the batch still under way was not given up";
    EXPECT_EQ(heldSends, 1) << "a given-up batch is not sent again";
}

// A time-out is tried once more; a second time-out is the caller's.
TEST(AudioBatchFailure, ATimeOutIsRetriedOnce) {
    for (int timeOuts : {1, 2}) {
        SCOPED_TRACE(timeOuts);
        // A fresh log for each pass, so the retry line of the first pass cannot satisfy the check
        // in the second.
        testing::ScopedCapturingLog log;
        HookedAudio a;
        a.backend.acceptToken("good");
        a.backend.setDefaultReply(StandInBackend::kAudioPath, StandInBackend::echoAudio(1.5));
        std::atomic<int> sends{0};
        a.hooked.setHook([&](const HttpRequest&) -> std::optional<HttpResult> {
            // With timeOuts at 1, the first send times out and the second goes through to the
            // backend. With 2, both time out, and the count of 2 below shows that no third send
            // follows.
            if (++sends <= timeOuts) return HttpError{HttpErrorCode::TimedOut, "The request timed out."};
            return std::nullopt;
        });
        auto result = a.service.analyzeAudio(HookedAudio::request({clip("Vox")}));
        EXPECT_TRUE(log->contains("[audio] request failed (URLError -1001) — retrying once"));
        EXPECT_EQ(sends, 2);
        if (timeOuts == 1) {
            ASSERT_TRUE(result.ok()) << result.error().errorDescription();
            ASSERT_EQ(result.value().results.size(), 1u);
            EXPECT_EQ(result.value().results[0].trackName, "Vox");
        } else {
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error().kind, BackendChatError::Kind::Transport);
        }
    }
}

TEST_F(BackendAudioAnalysisTest, LostConnectionIsRetriedOnceAndOddRepliesAreLenient) {
    // The dropped reply is used by the first send and the JSON reply by its repeat, so the order
    // of these two calls matters.
    backend.enqueue(StandInBackend::kAudioPath, ScriptedReply::dropped());
    backend.enqueue(
        StandInBackend::kAudioPath,
        ScriptedReply::json({{"results", Json::array({Json::object(), {{"error", "clipped"}}})}}));
    auto result = service.analyzeAudio(request({clip("Vox")}));
    ASSERT_TRUE(result.ok()) << result.error().errorDescription();
    EXPECT_TRUE(log->contains("[audio] request failed (URLError -1005) — retrying once"));
    // The results follow the reply, not the request: one clip was sent and two entries come back.
    // The empty object gets the name "unknown", and the missing cost counts as 0.
    ASSERT_EQ(result.value().results.size(), 2u);
    EXPECT_EQ(result.value().results[0].trackName, "unknown");
    EXPECT_EQ(result.value().results[1].error, "clipped");
    EXPECT_EQ(result.value().totalCostCents, 0);

    // Forgets the two sends above, so the last check can show that an analysis without clips
    // succeeds without touching the network.
    backend.clearRequests();
    auto none = service.analyzeAudio(request({}));
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none.value().results.empty());
    EXPECT_TRUE(backend.requests().empty());
}

}  // namespace
}  // namespace velmora
