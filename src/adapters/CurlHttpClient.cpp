#include "adapters/CurlHttpClient.hpp"

#include <curl/curl.h>
#include <ifaddrs.h>
#include <net/if.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <new>
#include <sstream>
#include <string>
#include <string_view>

#include "base/HttpUrl.hpp"

namespace velmora {

namespace {

std::once_flag globalInit;

struct ReplyBody {
    std::string bytes;
    std::size_t limit = 0;
    bool tooLong = false;
    bool outOfMemory = false;
};

std::size_t appendBody(char* data, std::size_t size, std::size_t count, void* target) {
    auto* body = static_cast<ReplyBody*>(target);
    const std::size_t n = size * count;
    if (n > body->limit - body->bytes.size()) {
        body->tooLong = true;
        return 0;  // any other count makes libcurl end the transfer with CURLE_WRITE_ERROR
    }
    try {
        body->bytes.append(data, n);
    } catch (const std::bad_alloc&) {
        // No exception may cross libcurl: the transfer ends here, and the shortage is raised once
        // libcurl has returned.
        body->outOfMemory = true;
        return 0;
    }
    return n;
}

// libcurl calls this while the transfer runs, also when no byte moves; a non-zero answer aborts it.
int checkCancelled(void* target, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* cancelled = static_cast<const std::function<bool()>*>(target);
    return (*cancelled)() ? 1 : 0;
}

// CR or LF would end the header line early and let the rest pose as another header (or the body);
// libcurl takes C strings, so a NUL would silently cut the header.
bool isSafeHeaderText(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

HttpErrorCode mapError(CURLcode code) {
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
            return HttpErrorCode::TimedOut;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return HttpErrorCode::CannotFindHost;
        case CURLE_COULDNT_CONNECT:
            return HttpErrorCode::CannotConnectToHost;
        // The peer went away after the connection was made: nothing or only part of a reply came.
        case CURLE_GOT_NOTHING:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_PARTIAL_FILE:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            return HttpErrorCode::NetworkConnectionLost;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
            return HttpErrorCode::SecureConnectionFailed;
        case CURLE_URL_MALFORMAT:
            return HttpErrorCode::BadURL;
        case CURLE_UNSUPPORTED_PROTOCOL:
            return HttpErrorCode::UnsupportedURL;
        case CURLE_ABORTED_BY_CALLBACK:
            return HttpErrorCode::Cancelled;
        default:
            return HttpErrorCode::Unknown;
    }
}

}  // namespace

HttpErrorCode CurlHttpClient::errorCodeFor(int curlCode, long osError,
                                           const std::function<MachineNetwork()>& network) {
    const auto code = static_cast<CURLcode>(curlCode);
    const HttpErrorCode mapped = mapError(code);
    if (mapped != HttpErrorCode::CannotFindHost && mapped != HttpErrorCode::CannotConnectToHost)
        return mapped;
    // A refusal is an answer: the host was reached (a local one, on a machine with no network).
    if (osError == ECONNREFUSED) return mapped;
    const MachineNetwork machine = network();
    if (!machine.interfaceUp || (osError == ENETUNREACH && !machine.defaultRoute))
        return HttpErrorCode::NotConnectedToInternet;
    return mapped;
}

CurlHttpClient::MachineNetwork CurlHttpClient::MachineNetwork::read() {
    MachineNetwork machine;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) == 0) {
        machine.interfaceUp = false;
        for (const ifaddrs* i = list; i; i = i->ifa_next) {
            if (!i->ifa_addr || (i->ifa_flags & IFF_LOOPBACK) || !(i->ifa_flags & IFF_UP)) continue;
            const int family = i->ifa_addr->sa_family;
            if (family == AF_INET || family == AF_INET6) machine.interfaceUp = true;
        }
        ::freeifaddrs(list);
    }
    // The kernel's route tables: an IPv4 default has destination 00000000; an IPv6 default has an
    // all-zero destination of length 0 on an interface other than loopback (where the kernel keeps
    // its unreachable entries).
    machine.defaultRoute = false;
    bool routesRead = false;
    if (std::ifstream v4("/proc/net/route"); v4) {
        routesRead = true;
        std::string line;
        std::getline(v4, line);  // the column names
        while (std::getline(v4, line)) {
            std::istringstream row(line);
            std::string device, destination;
            if (row >> device >> destination && destination == "00000000") machine.defaultRoute = true;
        }
    }
    if (std::ifstream v6("/proc/net/ipv6_route"); v6) {
        routesRead = true;
        std::string line;
        while (std::getline(v6, line)) {
            std::istringstream row(line);
            std::string destination, length, source, sourceLength, next, metric, refs, use, flags, device;
            if (row >> destination >> length >> source >> sourceLength >> next >> metric >> refs >> use >>
                    flags >> device &&
                destination == std::string(32, '0') && length == "00" && device != "lo")
                machine.defaultRoute = true;
        }
    }
    if (!routesRead) machine.defaultRoute = true;  // unknown: never taken for no network
    return machine;
}

CurlHttpClient::CurlHttpClient(std::size_t maxReplyBytes) : maxReplyBytes_(maxReplyBytes) {
    std::call_once(globalInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CurlHttpClient::~CurlHttpClient() {
    for (void* h : idle_) curl_easy_cleanup(static_cast<CURL*>(h));
}

void* CurlHttpClient::takeHandle() {
    {
        std::lock_guard lock(mutex_);
        if (!idle_.empty()) {
            void* h = idle_.back();
            idle_.pop_back();
            return h;
        }
    }
    return curl_easy_init();
}

void CurlHttpClient::giveBack(void* handle) {
    std::lock_guard lock(mutex_);
    idle_.push_back(handle);
}

HttpResult CurlHttpClient::send(const HttpRequest& request) {
    for (const auto& [name, value] : request.headers.entries()) {
        if (name.empty() || !isSafeHeaderText(name) || name.find(':') != std::string::npos)
            return HttpError{HttpErrorCode::Unknown, "invalid HTTP header name"};
        if (!isSafeHeaderText(value))
            return HttpError{HttpErrorCode::Unknown, "the value of header " + name + " holds a line break"};
    }
    const auto deadline = std::chrono::steady_clock::now() + request.timeout;
    std::string url = request.url;
    std::string target;
    HttpResult result = exchange(request, url, request.timeout, &target);
    // A hop away from the request as it was made carries nothing of it but the address.
    HttpRequest bare;
    bare.method = "GET";
    bare.cancelled = request.cancelled;
    const HttpRequest* repeated = &request;
    int sameOriginLeft = request.sameOriginRedirects;
    int openLeft = request.openRedirects;
    while (result.ok()) {
        const int status = result.response().status;
        const bool repeatable = status == 307 || status == 308;
        auto from = HttpUrl::parse(url);
        auto to = HttpUrl::parse(target);
        if (!to) break;
        if (repeated == &request && repeatable && sameOriginLeft > 0 && from && from->sameOrigin(*to)) {
            --sameOriginLeft;
        } else if (openLeft > 0 && (repeatable || status == 301 || status == 302 || status == 303)) {
            --openLeft;
            repeated = &bare;
        } else {
            break;
        }
        // The hops share the request's time limit.
        const auto left =
            std::chrono::duration_cast<Clock::Duration>(deadline - std::chrono::steady_clock::now());
        if (left <= Clock::Duration::zero())
            return HttpError{HttpErrorCode::TimedOut, "the request timed out"};
        url = std::move(target);
        target.clear();
        result = exchange(*repeated, url, left, &target);
    }
    return result;
}

HttpResult CurlHttpClient::exchange(const HttpRequest& request, const std::string& url,
                                    Clock::Duration timeout, std::string* redirectTarget) {
    CURL* curl = static_cast<CURL*>(takeHandle());
    if (!curl) return HttpError{HttpErrorCode::Unknown, "could not create an HTTP handle"};
    // A reset keeps the handle's connection cache, so the next request to the same host reuses it.
    curl_easy_reset(curl);

    ReplyBody body;
    body.limit = maxReplyBytes_;
    char errorBuffer[CURL_ERROR_SIZE] = {0};
    curl_slist* headers = nullptr;
    for (const auto& [name, value] : request.headers.entries())
        headers = curl_slist_append(headers, (name + ": " + value).c_str());
    // libcurl would otherwise add "Expect: 100-continue" to large bodies and wait for the server.
    headers = curl_slist_append(headers, "Expect:");

    auto timeoutMs = std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(timeoutMs, 1)));
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (request.method == "POST" || !request.body.empty()) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    if (request.cancelled) {
        if (request.cancelled()) {
            curl_slist_free_all(headers);
            curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
            curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
            giveBack(curl);
            return HttpError{HttpErrorCode::Cancelled, "cancelled"};
        }
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, checkCancelled);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &request.cancelled);
    }

    CURLcode code = curl_easy_perform(curl);
    long status = 0;
    if (code == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // Where the answer's Location points, made absolute against the address asked.
    char* location = nullptr;
    if (code == CURLE_OK && curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location)
        *redirectTarget = location;
    curl_slist_free_all(headers);
    // The handle must not point at this call's buffers once it is back in the pool.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, nullptr);
    giveBack(curl);

    if (body.outOfMemory) throw std::bad_alloc();
    if (code == CURLE_ABORTED_BY_CALLBACK) return HttpError{HttpErrorCode::Cancelled, "cancelled"};
    if (body.tooLong)
        return HttpError{HttpErrorCode::DataLengthExceedsMaximum,
                         "the reply is larger than " + std::to_string(maxReplyBytes_) + " bytes"};
    if (code != CURLE_OK) {
        std::string description = errorBuffer[0] ? errorBuffer : curl_easy_strerror(code);
        long osError = 0;
        curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &osError);
        return HttpError{errorCodeFor(code, osError, &MachineNetwork::read), description};
    }
    return HttpResponse{static_cast<int>(status), std::move(body.bytes)};
}

}  // namespace velmora
