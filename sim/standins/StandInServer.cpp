/*
 * Runs an HTTP server on a loopback port in its own thread and plays out scripted replies. Each
 * request, whatever its path, is copied into a RecordedRequest and passed to the handler. The
 * ScriptedReply that comes back decides how long to wait, then which status, headers and body go
 * out, or whether the connection breaks. Handler calls can overlap on the server's workers, so a
 * handler must guard its own state.
 */
#include "sim/standins/StandInServer.hpp"

#include <httplib.h>

#include <stdexcept>
#include <thread>

#include "adapters/SteadyClock.hpp"
#include "base/Json.hpp"

namespace velmora::sim {

// Lower-cases the asked name because serve stores its keys that way: "ApiKey" finds "apikey".
std::optional<std::string> RecordedRequest::header(const std::string& name) const {
    std::string key = name;
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto it = headers.find(key);
    if (it == headers.end()) return std::nullopt;
    return it->second;
}

nlohmann::json RecordedRequest::json() const {
    return json::parse(body).value_or(nlohmann::json());
}

ScriptedReply ScriptedReply::json(const nlohmann::json& body, int status) {
    ScriptedReply r;
    r.status = status;
    r.body = json::dumpCompact(body);
    return r;
}

ScriptedReply ScriptedReply::error(int status, const std::string& message) {
    return json(nlohmann::json{{"message", message}}, status);
}

ScriptedReply ScriptedReply::raw(int status, std::string body, std::string contentType) {
    ScriptedReply r;
    r.status = status;
    r.body = std::move(body);
    r.contentType = std::move(contentType);
    return r;
}

ScriptedReply ScriptedReply::dropped() {
    ScriptedReply r;
    r.dropConnection = true;
    return r;
}

// Works on a copy, so one scripted reply can be reused with different waits. A second call
// replaces the wait instead of adding to it.
ScriptedReply ScriptedReply::after(Clock::Duration wait) const {
    ScriptedReply r = *this;
    r.delay = wait;
    return r;
}

// The longest wait is stored in delay, which serve reads as a deadline once releasedWhen is set.
ScriptedReply ScriptedReply::heldUntil(std::function<bool()> release, Clock::Duration longest) const {
    ScriptedReply r = after(longest);
    r.releasedWhen = std::move(release);
    return r;
}

struct StandInServer::Impl {
    httplib::Server server;
    Handler handler;
    SteadyClock clock;  // the stand-ins serve real sockets in real time
    std::thread thread;
    int port = 0;

    void serve(const httplib::Request& req, httplib::Response& res) {
        RecordedRequest recorded;
        recorded.method = req.method;
        recorded.path = req.path;
        // The path comes without its query, so the query is cut from the raw target: "/a?x=1"
        // gives "x=1".
        if (auto q = req.target.find('?'); q != std::string::npos) recorded.query = req.target.substr(q + 1);
        for (const auto& [name, value] : req.headers) {
            std::string key = name;
            for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            // A header sent more than once keeps only the last value stored here.
            recorded.headers[key] = value;
        }
        recorded.body = req.body;

        ScriptedReply reply = handler(recorded);
        // The release is polled every 10 ms, so one that turns true after 35 ms is noticed at
        // about 40 ms. With a zero delay it is not asked at all.
        if (reply.releasedWhen) {
            const auto end = clock.now() + reply.delay;
            while (clock.now() < end && !reply.releasedWhen()) clock.sleep(std::chrono::milliseconds(10));
        } else {
            clock.sleep(reply.delay);
        }
        res.status = reply.status;
        for (const auto& [name, value] : reply.headers) res.set_header(name, value);
        if (reply.dropConnection) {
            // Announce a body, then end the connection before any of it: the client loses the
            // connection in the middle of the exchange.
            res.set_content_provider(64, "application/json",
                                     [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
            return;
        }
        res.set_content(reply.body, reply.contentType);
    }
};

StandInServer::StandInServer(Handler handler) : impl_(std::make_unique<Impl>()) {
    impl_->handler = std::move(handler);
    auto route = [this](const httplib::Request& req, httplib::Response& res) { impl_->serve(req, res); };
    impl_->server.Post(".*", route);
    impl_->server.Get(".*", route);
    impl_->server.Put(".*", route);
    impl_->server.Delete(".*", route);
    // Without it the split writes of a reply wait on delayed acknowledgements (tens of milliseconds).
    impl_->server.set_tcp_nodelay(true);
    impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
    // Thrown before the thread starts, so a failed construction leaves nothing to join.
    if (impl_->port <= 0) throw std::runtime_error("stand-in server: no free port on 127.0.0.1");
    // The socket listens from here on; connections made before the loop runs wait in the backlog.
    impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
}

StandInServer::~StandInServer() {
    // stop() only acts once the loop runs; wait for it briefly so the thread cannot be left behind.
    for (int i = 0; i < 2000 && !impl_->server.is_running(); ++i)
        impl_->clock.sleep(std::chrono::milliseconds(1));
    // Joining after the stop lets requests in progress finish while impl_ still exists; a reply
    // still waiting out its delay holds up destruction.
    impl_->server.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

int StandInServer::port() const {
    return impl_->port;
}

std::string StandInServer::baseURL() const {
    return "http://127.0.0.1:" + std::to_string(impl_->port);
}

}  // namespace velmora::sim
