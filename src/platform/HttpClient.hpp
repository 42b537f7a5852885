#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/Clock.hpp"

namespace velmora {

// Request or response headers in the order they were set; names compare ignoring ASCII case, as
// HTTP header names do.
class HttpHeaders {
  public:
    using Entry = std::pair<std::string, std::string>;

    // Sets `name` to `value`, replacing every header of the same name.
    void set(std::string_view name, std::string_view value) {
        remove(name);
        entries_.emplace_back(std::string(name), std::string(value));
    }
    void remove(std::string_view name) {
        std::erase_if(entries_, [&](const Entry& e) { return sameName(e.first, name); });
    }
    std::optional<std::string> get(std::string_view name) const {
        for (const auto& e : entries_)
            if (sameName(e.first, name)) return e.second;
        return std::nullopt;
    }
    const std::vector<Entry>& entries() const { return entries_; }
    bool empty() const { return entries_.empty(); }

    static bool sameName(std::string_view a, std::string_view b) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            char x = a[i], y = b[i];
            if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
            if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
            if (x != y) return false;
        }
        return true;
    }

  private:
    std::vector<Entry> entries_;
};

// One HTTP exchange to make. A 3xx answer comes back as it is, except that up to
// `sameOriginRedirects` 307 or 308 redirects to the same origin (scheme, host and port) are followed,
// repeating the method, body and headers: credentials in the headers only ever go to that origin.
// Beyond those, up to `openRedirects` redirects (301, 302, 303, 307 or 308) to any http or https
// address are followed, each as a GET with no headers and no body, so that they carry nothing of the
// request but the address; this is for fetching an address the user gave.
struct HttpRequest {
    std::string method = "POST";
    std::string url;
    HttpHeaders headers;
    std::string body;
    int sameOriginRedirects = 0;
    int openRedirects = 0;
    // The whole exchange must finish within this time.
    Clock::Duration timeout = Clock::seconds(60);
    // Asked again and again while the exchange runs (at least about once a second, also while
    // nothing arrives); once it answers true the exchange is given up and fails as `Cancelled`.
    std::function<bool()> cancelled;
};

// The answer of a server: status and body (any bytes).
struct HttpResponse {
    int status = 0;
    std::string body;
};

// Why an exchange produced no answer. The numeric values are the platform's URL-loading codes that
// the rest of the system (logs, user-facing texts) speaks of.
enum class HttpErrorCode : int {
    Unknown = -1,
    Cancelled = -999,
    BadURL = -1000,
    TimedOut = -1001,
    UnsupportedURL = -1002,
    CannotFindHost = -1003,
    CannotConnectToHost = -1004,
    NetworkConnectionLost = -1005,
    NotConnectedToInternet = -1009,
    DataLengthExceedsMaximum = -1103,
    SecureConnectionFailed = -1200,
};

// A transport failure: no HTTP answer at all.
struct HttpError {
    HttpErrorCode code = HttpErrorCode::Unknown;
    std::string description;
    int numericCode() const { return static_cast<int>(code); }
};

// The outcome of one exchange: an answer (of any status) or a transport failure.
class HttpResult {
  public:
    HttpResult(HttpResponse response) : value_(std::move(response)) {}
    HttpResult(HttpError error) : value_(std::move(error)) {}

    bool ok() const { return std::holds_alternative<HttpResponse>(value_); }
    const HttpResponse& response() const { return std::get<HttpResponse>(value_); }
    const HttpError& error() const { return std::get<HttpError>(value_); }

  private:
    std::variant<HttpResponse, HttpError> value_;
};

// HTTP for the whole system (backend, sign-in service, downloads). Implementations are safe to call
// from several threads at once; each call blocks its thread until the exchange ends. TLS peer and
// host verification are always on.
class HttpClient {
  public:
    virtual ~HttpClient() = default;
    virtual HttpResult send(const HttpRequest& request) = 0;
};

}  // namespace velmora
