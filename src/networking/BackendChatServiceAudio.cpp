/*
 * Splits an audio analysis into small batches, sends them in parallel and joins the replies in
 * clip order. Batches hold indices into the request's items, not copies, so the request must stay
 * unchanged until the call returns. The batch tasks share one record of the first error and a
 * failed flag; the flag feeds the cancellation check that each exchange is given. All tasks are
 * waited for before that record is read or goes out of scope.
 */
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <future>
#include <mutex>

#include <fmt/format.h>

#include "base/Json.hpp"
#include "base/Text.hpp"
#include "base/ThreadStart.hpp"
#include "networking/BackendChatService.hpp"
#include "platform/Log.hpp"

namespace velmora {

namespace {

using Json = nlohmann::json;

constexpr std::size_t kMaxItemsPerBatch = 3;
// Counted in base64 characters, four for every three bytes: 3,200,000 characters carry about
// 2,400,000 bytes of audio.
constexpr std::size_t kMaxBase64PerBatch = 3'200'000;

bool present(const std::optional<std::string>& s) {
    return s && !s->empty();
}

// Absent or empty optional texts are left out of the object, while is_mix is sent whenever it is
// set, false included. A duration that is not finite goes as 0, since JSON has no form for it. A
// lift that is zero, negative or not finite is omitted.
Json itemObject(const AudioAnalysisItemRequest& item) {
    Json o{{"track_name", item.trackName},
           {"audio_data", item.audioBase64},
           {"duration_seconds", std::isfinite(item.durationSeconds) ? item.durationSeconds : 0.0},
           {"bar", item.bar}};
    if (present(item.focus)) o["focus"] = *item.focus;
    if (present(item.dsp)) o["dsp"] = *item.dsp;
    if (item.isMix) o["is_mix"] = *item.isMix;
    // One decimal, halves away from zero: 2.25 is 2.3.
    if (std::isfinite(item.liftDb) && item.liftDb > 0) o["lift_db"] = std::round(item.liftDb * 10) / 10;
    return o;
}

// Tolerant of gaps: a missing or mistyped field gets a default, and a reply without a results
// array gives an empty list, not an error.
AudioAnalysisResponse readBatchReply(const Json& reply) {
    AudioAnalysisResponse out;
    if (auto cost = reply.find("total_cost_cents"); cost != reply.end())
        out.totalCostCents = json::finiteNumber(*cost).value_or(0);
    auto results = reply.find("results");
    if (results == reply.end() || !results->is_array()) return out;
    // A single entry that is not an object discards the whole list but keeps the cost. Checking
    // all entries first means no partial list is built.
    for (const auto& r : *results)
        if (!r.is_object()) return AudioAnalysisResponse{{}, out.totalCostCents};
    for (const auto& r : *results) {
        AudioAnalysisItemResult item;
        auto str = [&](const char* key) -> std::optional<std::string> {
            auto it = r.find(key);
            return it != r.end() && it->is_string() ? std::optional(it->get<std::string>()) : std::nullopt;
        };
        item.trackName = str("track_name").value_or("unknown");
        item.description = str("description").value_or("");
        if (auto d = r.find("duration_seconds"); d != r.end())
            item.durationSeconds = json::finiteNumber(*d).value_or(0);
        item.error = str("error");
        out.results.push_back(std::move(item));
    }
    return out;
}

}  // namespace

// Fills batches greedily in item order, so reading them one after another gives the clips back in
// order. Lengths of 1,000,000, 1,500,000 and 900,000 give {0, 1} and {2}: the third would bring
// the total to 3,400,000, over the limit. No items give no batches.
std::vector<std::vector<std::size_t>> audioAnalysisBatches(
    const std::vector<AudioAnalysisItemRequest>& items) {
    std::vector<std::vector<std::size_t>> batches;
    std::vector<std::size_t> current;
    std::size_t total = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        std::size_t length = items[i].audioBase64.size();
        // The test for an empty batch lets a clip that is over the limit by itself go out alone,
        // and keeps an empty batch from being pushed.
        if (!current.empty() &&
            (current.size() >= kMaxItemsPerBatch || total + length > kMaxBase64PerBatch)) {
            batches.push_back(std::move(current));
            // A moved-from vector has no specified content, so it is cleared before being filled
            // again.
            current.clear();
            total = 0;
        }
        current.push_back(i);
        total += length;
    }
    if (!current.empty()) batches.push_back(std::move(current));
    return batches;
}

BackendResult<AudioAnalysisResponse> BackendChatService::analyzeAudio(const AudioAnalysisRequest& request) {
    auto batches = audioAnalysisBatches(request.items);
    // Nothing to analyse succeeds at once, without a token or a request.
    if (batches.empty()) return AudioAnalysisResponse{};
    if (batches.size() == 1) return analyzeAudioBatch(request, batches[0], request.cancelled);

    // Every batch runs on its own thread at once; the first failure to come in is the analysis's.
    // It gives up the batches still under way (their exchanges end as cancelled, and are not sent
    // again), and the analysis ends once every batch has.
    struct Shared {
        std::mutex mutex;
        std::optional<BackendChatError> firstError;
        std::atomic<bool> failed{false};
    } shared;
    // Polled from several threads at once, so the caller's own cancelled function must allow
    // concurrent calls. The flag is atomic because it is read here without the mutex.
    const std::function<bool()> cancelled = [&shared, &request] {
        return shared.failed.load() || (request.cancelled && request.cancelled());
    };
    std::vector<std::future<std::optional<AudioAnalysisResponse>>> running;
    running.reserve(batches.size());
    // A batch the system gives no thread for runs here, once the others are under way.
    const auto refused = [](const std::system_error& e) {
        logTaggedIfPossible("BackendChatService", [&] {
            return "an analysis batch runs in turn: no thread for it: " + std::string(e.what());
        });
    };
    for (const auto& batch : batches)
        running.push_back(startTaskOrDefer(
            [this, &request, &shared, &cancelled, batch] {
                // A batch that starts after another has failed, such as one deferred for lack of a
                // thread, sends nothing.
                if (shared.failed.load()) return std::optional<AudioAnalysisResponse>();
                auto result = analyzeAudioBatch(request, batch, cancelled);
                if (result.ok()) return std::optional(std::move(result.value()));
                std::lock_guard lock(shared.mutex);
                if (!shared.firstError) {
                    shared.firstError = result.error();
                    // Set after the error is stored and under the same lock. A batch that stops
                    // because of this flag therefore finds firstError taken, and its cancellation
                    // error does not replace the real cause.
                    shared.failed = true;
                }
                return std::optional<AudioAnalysisResponse>();
            },
            refused));
    AudioAnalysisResponse merged;
    std::vector<std::optional<AudioAnalysisResponse>> results;
    // Collected in batch order, whatever order the replies came in; this is what keeps the merged
    // results in clip order.
    for (auto& f : running) results.push_back(f.get());
    // Read without the lock, as no task is left running to write it.
    if (shared.firstError) return *shared.firstError;
    for (auto& r : results) {
        // Each result holds a value here: a task returns an empty one only when an error has been
        // recorded, and that case has already returned.
        for (auto& item : r->results) merged.results.push_back(std::move(item));
        merged.totalCostCents += r->totalCostCents;
    }
    return merged;
}

BackendResult<AudioAnalysisResponse> BackendChatService::analyzeAudioBatch(
    const AudioAnalysisRequest& request, const std::vector<std::size_t>& indices,
    const std::function<bool()>& cancelled) {
    if (indices.empty()) return AudioAnalysisResponse{};
    Json items = Json::array();
    for (std::size_t i : indices) items.push_back(itemObject(request.items[i]));
    Json body{{"tier", request.tier}, {"thread_id", request.threadID}, {"items", std::move(items)}};
    if (present(request.songBrief)) body["song_brief"] = *request.songBrief;
    if (present(request.userMessage)) body["user_message"] = *request.userMessage;
    if (present(request.globalFocus)) body["global_focus"] = *request.globalFocus;
    auto reply = sendAudioRequest(body, cancelled);
    if (!reply.ok()) return reply.error();
    return readBatchReply(reply.value());
}

// Follows the chat request's path with three differences: a time-out is retried as well as a lost
// connection, a 426 has its own message, and no request or response trace is written. With the 401
// retry inside each attempt, one batch makes at most four exchanges.
BackendResult<BackendChatService::Json> BackendChatService::sendAudioRequest(
    const Json& body, const std::function<bool()>& cancelled) {
    Providers wired = providers();
    if (!wired.authTokenProvider) return BackendChatError::notAuthenticated();
    std::optional<std::string> token = wired.authTokenProvider();
    if (!token) return BackendChatError::notAuthenticated();
    HttpRequest request =
        authorisedJsonPost(audioEndpoint_, Clock::seconds(kAudioTimeoutSeconds), *token, wired);
    request.body = json::dumpCompact(body);
    request.cancelled = cancelled;

    std::vector<std::string> sentTokens;  // over every exchange of the call: each may be echoed
    HttpResult result = sendWithAuthRetry(request, "audio", &sentTokens);
    if (!result.ok()) {
        const HttpError& error = result.error();
        // Once cancelled, by the caller or by another batch's failure, even a retryable error ends
        // the batch.
        const bool stopped = cancelled && cancelled();
        if (stopped ||
            (error.code != HttpErrorCode::TimedOut && error.code != HttpErrorCode::NetworkConnectionLost))
            return BackendChatError::transportFailure(error);
        logLine(fmt::format(
            "[audio] request failed (URLError {}) — retrying once (the ear going blind mid-mix is "
            "worse than the wait)",
            error.numericCode()));
        result = sendWithAuthRetry(request, "audio", &sentTokens);
        if (!result.ok()) return BackendChatError::transportFailure(result.error());
    }
    const HttpResponse& response = result.response();
    if (response.status < 100) return BackendChatError::invalidResponse("missing HTTP response");
    if (response.status == 401) return BackendChatError::invalidResponse(kNotAuthenticatedReplyMessage);
    // Told apart from other failures by this exact message, as the kind is the general
    // InvalidResponse.
    if (response.status == 426) return BackendChatError::invalidResponse("plugin_below_minimum");
    // A body that is not valid UTF-8 is replaced, because it would otherwise end up in the error's
    // text.
    if (response.status < 200 || response.status > 299)
        return BackendChatError::http(
            response.status, text::isValidUtf8(response.body) ? response.body : "unknown error", sentTokens);
    auto parsed = Json::parse(response.body, nullptr, false);
    if (parsed.is_discarded()) return BackendChatError::replyNotJson("the reply is not valid JSON");
    if (!parsed.is_object()) return BackendChatError::invalidResponse("response was not a JSON object");
    return parsed;
}

}  // namespace velmora
