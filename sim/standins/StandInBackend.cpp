/*
 * Plays the application's backend over local HTTP with scripted answers. Each request passes
 * through answer(), which records it, checks its token and headers, and then asks nextReply() for
 * a queued, looked-up or default reply. The static functions build reply bodies, while the setters
 * change the script and may be called while the server runs, since one mutex guards the shared
 * state. Requests are recorded before the checks, so refused ones show up in requests() too.
 */
#include "sim/standins/StandInBackend.hpp"
#include <algorithm>

namespace velmora::sim {

using Json = nlohmann::json;

// Packs the calls into a single reply in the given order. The arguments travel as JSON text inside
// a string, not as a nested object: {"db":3} is sent as "{\"db\":3}", which the client has to
// parse a second time.
ScriptedReply StandInBackend::functionCalls(const std::string& responseId,
                                            const std::vector<FunctionCall>& calls) {
    Json output = Json::array();
    for (const auto& call : calls)
        output.push_back({{"type", "function_call"},
                          {"call_id", call.callId},
                          {"name", call.name},
                          {"arguments", call.arguments.dump()}});
    return ScriptedReply::json({{"id", responseId}, {"output", output}});
}

ScriptedReply StandInBackend::message(const std::string& responseId, const std::string& text) {
    // nlohmann reads a braced list of pairs that start with a string as an object. Json::array
    // around it makes the content an array with one such object.
    Json content = Json::array({{{"type", "output_text"}, {"text", text}}});
    return ScriptedReply::json(
        {{"id", responseId}, {"output", Json::array({{{"type", "message"}, {"content", content}}})}});
}

ScriptedReply StandInBackend::emptyReply(const std::string& responseId) {
    return ScriptedReply::json({{"id", responseId}, {"output", Json::array()}});
}

// The same argument is sent as `text` when the skill was found and as `message` when it was not.
ScriptedReply StandInBackend::skill(bool found, const std::string& textOrMessage) {
    return found ? ScriptedReply::json({{"ok", true}, {"text", textOrMessage}})
                 : ScriptedReply::json({{"ok", false}, {"message", textOrMessage}});
}

// Same body as message(), with a fixed response id for callers that have no use for one.
ScriptedReply StandInBackend::outputText(const std::string& text) {
    Json content = Json::array({{{"type", "output_text"}, {"text", text}}});
    return ScriptedReply::json(
        {{"id", "resp-text"}, {"output", Json::array({{{"type", "message"}, {"content", content}}})}});
}

ScriptedReply StandInBackend::audioResults(const std::vector<AudioResult>& results, double costCents) {
    Json list = Json::array();
    for (const auto& r : results) {
        Json o{{"track_name", r.trackName},
               {"description", r.description},
               {"duration_seconds", r.durationSeconds}};
        // The error key appears only on clips that failed; the others carry no key at all instead
        // of a null.
        if (r.error) o["error"] = *r.error;
        list.push_back(o);
    }
    return ScriptedReply::json({{"results", list}, {"total_cost_cents", costCents}});
}

// Makes a reply whose body is worked out when the request arrives, with one result per item in the
// order sent. Three items at 0.5 cents each give a total of 1.5; a body without an `items` array
// gives an empty list and a cost of 0.
ScriptedReply StandInBackend::echoAudio(double costCentsPerClip) {
    ScriptedReply reply;
    // The cost is captured by value because the function runs long after echoAudio() has returned.
    reply.fromRequest = [costCentsPerClip](const RecordedRequest& request) {
        std::vector<AudioResult> results;
        Json body = request.json();
        if (body.is_object() && body.contains("items") && body["items"].is_array())
            for (const auto& item : body["items"]) {
                // An item that is not an object still yields a result, with an empty track name
                // and a duration of 0, so results and items stay matched by position.
                std::string track = item.is_object() ? item.value("track_name", "") : "";
                double duration = item.is_object() ? item.value("duration_seconds", 0.0) : 0.0;
                results.push_back({track, "heard " + track, duration, std::nullopt});
            }
        return audioResults(results, costCentsPerClip * static_cast<double>(results.size()));
    };
    return reply;
}

StandInBackend::StandInBackend() {
    defaults_[kChatPath] = message("resp-default", "Done.");
    defaults_[kTurnLogPath] = ScriptedReply::json({{"ok", true}, {"message_id", "msg-1"}});
    defaults_[kValidateEmailPath] = ScriptedReply::json({{"ok", true}});
    defaults_[kTrackEventPath] = ScriptedReply::json({{"ok", true}});
    skills_["vocal-chain"] =
        "Vocal chain: clean up first (high-pass near 80 Hz, narrow cuts on resonances), then level "
        "(compression around 3-6 dB of reduction), then tone (broad shelves), then space (sends, not "
        "inserts).";
    skills_["low-end"] =
        "Low end: decide which of kick and bass owns the lowest octave; carve the other around it, and "
        "check the balance on the full mix, never soloed.";
    skills_["bus-compression"] =
        "Bus compression: slow attack, auto or fast release, 1-2 dB of reduction on the loudest parts; "
        "judge it at matched loudness.";
    // The server comes last because its handler reads the tables filled above.
    server_ = std::make_unique<StandInServer>([this](const RecordedRequest& r) { return answer(r); });
}

StandInBackend::~StandInBackend() {
    // The server holds a handler that captures `this`, so it goes before the maps and the mutex
    // that handler uses.
    server_.reset();
}

std::string StandInBackend::baseURL() const {
    return server_->baseURL();
}

void StandInBackend::acceptToken(const std::string& token) {
    std::lock_guard lock(mutex_);
    acceptedTokens_.insert(token);
}

// Affects only the list of accepted tokens: a validator that approves the token still lets it
// through.
void StandInBackend::revokeToken(const std::string& token) {
    std::lock_guard lock(mutex_);
    acceptedTokens_.erase(token);
}

// Consulted only for a non-empty token that is not in the accepted list. An empty function turns
// the validator off again.
void StandInBackend::setTokenValidator(std::function<bool(const std::string&)> validator) {
    std::lock_guard lock(mutex_);
    validator_ = std::move(validator);
}

// Only the header's presence is checked, not its value. Public paths skip the check, and a request
// with a bad token gets its 401 first.
void StandInBackend::requireHeader(const std::string& name) {
    std::lock_guard lock(mutex_);
    requiredHeaders_.push_back(name);
}

void StandInBackend::requireHeaderOn(const std::string& path, const std::string& name) {
    std::lock_guard lock(mutex_);
    requiredHeadersByPath_[path].push_back(name);
}

// An existing name, including a built-in one, has its text replaced.
void StandInBackend::addSkill(const std::string& name, const std::string& text) {
    std::lock_guard lock(mutex_);
    skills_[name] = text;
}

// Replies queued for a kind are used before the skill texts and before anything queued for the
// chat path as a whole. Each serves one request.
void StandInBackend::enqueueChatKind(const std::string& kind, ScriptedReply reply) {
    std::lock_guard lock(mutex_);
    chatKindQueues_[kind].push_back(std::move(reply));
}

void StandInBackend::enqueue(const std::string& path, ScriptedReply reply) {
    std::lock_guard lock(mutex_);
    queues_[path].push_back(std::move(reply));
}

// A default is copied for each request and never used up, and it applies only while the queues
// have nothing for that request.
void StandInBackend::setDefaultReply(const std::string& path, ScriptedReply reply) {
    std::lock_guard lock(mutex_);
    defaults_[path] = std::move(reply);
}

std::vector<RecordedRequest> StandInBackend::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<RecordedRequest> StandInBackend::requests(const std::string& path) const {
    std::lock_guard lock(mutex_);
    std::vector<RecordedRequest> out;
    for (const auto& r : requests_)
        if (r.path == path) out.push_back(r);
    return out;
}

// Trims the record now and leaves the limit in force for later requests. Arrival counts are
// untouched, so waitForRequests() still counts requests that were dropped.
void StandInBackend::keepNewestRequests(std::size_t perPath) {
    std::lock_guard lock(mutex_);
    keptPerPath_ = perPath;
    std::map<std::string, std::size_t> kept;
    std::vector<RecordedRequest> newest;
    // Walking from the newest back keeps the first perPath requests met on each path. With a limit
    // of 2, A1 A2 B1 A3 is collected as A3 B1 A2.
    for (auto it = requests_.rbegin(); it != requests_.rend(); ++it)
        if (kept[it->path]++ < perPath) newest.push_back(std::move(*it));
    // The collected list runs backwards, so reading it in reverse restores arrival order: A2 B1
    // A3.
    requests_.assign(std::make_move_iterator(newest.rbegin()), std::make_move_iterator(newest.rend()));
}

// Waits on the arrival count, not on the stored requests, so trimming cannot make it miss any.
// Returns false when the bound passes first.
bool StandInBackend::waitForRequests(const std::string& path, std::size_t count,
                                     std::chrono::steady_clock::duration bound) const {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, bound, [&] {
        auto it = arrivals_.find(path);
        return it != arrivals_.end() && it->second >= count;
    });
}

void StandInBackend::clearRequests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
    // Counts restart along with the record, so a later waitForRequests() looks only at requests
    // that arrive after this call.
    arrivals_.clear();
}

ScriptedReply StandInBackend::answer(const RecordedRequest& request) {
    std::unique_lock lock(mutex_);
    requests_.push_back(request);
    const std::size_t arrived = ++arrivals_[request.path];
    // The arrival count is a cheap first test; the stored requests are counted only once the path
    // has passed its limit. With a limit of 2, the third request makes three stored and the oldest
    // is erased. After an erase the path is back at its limit, so one removal per arrival is
    // enough.
    if (keptPerPath_ && arrived > *keptPerPath_) {
        // The oldest of this path goes; the others keep their order.
        std::size_t ofPath = 0;
        for (const auto& r : requests_) ofPath += r.path == request.path ? 1 : 0;
        if (ofPath > *keptPerPath_)
            requests_.erase(std::find_if(requests_.begin(), requests_.end(),
                                         [&](const RecordedRequest& r) { return r.path == request.path; }));
    }
    // Waiters are told on arrival, before the reply is chosen, so a test can see a request whose
    // answer is still being held back.
    arrived_.notify_all();
    // The pre-check, the versions document and product events are public, as on the real backend.
    bool isPublic = request.path == kValidateEmailPath || request.path == kVersionsPath ||
                    request.path == kTrackEventPath;
    if (!isPublic) {
        std::string authorization = request.header("Authorization").value_or("");
        const std::string prefix = "Bearer ";
        // The header has to start with exactly "Bearer "; anything else leaves the token empty,
        // which ends in a 401 without asking the validator.
        std::string token = authorization.rfind(prefix, 0) == 0 ? authorization.substr(prefix.size()) : "";
        bool known = !token.empty() && acceptedTokens_.count(token) > 0;
        // A copy, because setTokenValidator() may replace the member while the lock is released
        // below.
        auto validator = validator_;
        if (!known && validator && !token.empty()) {
            // The validator may call into the sign-in stand-in; don't hold this lock meanwhile.
            lock.unlock();
            known = validator(token);
            lock.lock();
        }
        if (!known) return ScriptedReply::error(401, "Invalid or expired token");
        for (const auto& name : requiredHeaders_)
            if (!request.header(name)) return ScriptedReply::error(400, "Missing header " + name);
        for (const auto& name : requiredHeadersByPath_[request.path])
            if (!request.header(name)) return ScriptedReply::error(400, "Missing header " + name);
    }
    // Chosen only after the checks, so a refused request uses up no queued reply.
    ScriptedReply reply = nextReply(request);
    if (reply.fromRequest) {
        // Runs with the lock still held, so other calls on this object wait until the body is
        // made.
        ScriptedReply made = reply.fromRequest(request);
        // Timing comes from the scripted reply, so a delay or release condition set on it also
        // holds for the generated body.
        made.delay = reply.delay;
        made.releasedWhen = reply.releasedWhen;
        return made;
    }
    return reply;
}

// Picks the first match in a fixed order: the queue for the chat kind, a skill text, the queue for
// the path, the path's default, and finally a plain ok. Called with the lock held, since it takes
// entries out of the queues.
ScriptedReply StandInBackend::nextReply(const RecordedRequest& request) {
    if (request.path == kChatPath) {
        Json body = request.json();
        // A chat body without a usable kind counts as "agent", so replies queued under that name
        // also serve requests that state none.
        std::string kind = body.is_object() && body.contains("kind") && body["kind"].is_string()
                               ? body["kind"].get<std::string>()
                               : "agent";
        auto& kindQueue = chatKindQueues_[kind];
        if (!kindQueue.empty()) {
            ScriptedReply reply = std::move(kindQueue.front());
            kindQueue.pop_front();
            return reply;
        }
        // A known skill is answered here without touching the path queue, so a reply queued there
        // waits for a later request. An unknown name falls through to that queue and then to the
        // default.
        if (kind == "skill" && body.contains("name") && body["name"].is_string()) {
            auto skill = skills_.find(body["name"].get<std::string>());
            if (skill != skills_.end()) return StandInBackend::skill(true, skill->second);
        }
    }
    auto& queue = queues_[request.path];
    if (!queue.empty()) {
        ScriptedReply reply = std::move(queue.front());
        queue.pop_front();
        return reply;
    }
    auto it = defaults_.find(request.path);
    // A path with neither queue nor default still gets a success, so only the replies a test cares
    // about need scripting.
    return it != defaults_.end() ? it->second : ScriptedReply::json({{"ok", true}});
}

}  // namespace velmora::sim
