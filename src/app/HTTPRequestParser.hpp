#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "app/HTTPRequest.hpp"

namespace velmora {

// Reads one HTTP/1.1 request from the bytes of a connection as they arrive. The header block is
// found and parsed once; later reads only add body bytes, so a slow upload costs linear time.
class HTTPRequestParser {
  public:
    struct Limits {
        std::size_t maxHeaderBytes = 16 * 1024;      // request line and headers, blank line included
        std::size_t maxBodyBytes = 4 * 1024 * 1024;  // largest Content-Length accepted
    };

    enum class Status {
        NeedMore,        // no complete request yet
        Complete,        // `request()` holds the request
        Malformed,       // the header block can never give a request (bad request line, not UTF-8,
                         // a Content-Length that is not all digits, an empty Transfer-Encoding, a
                         // folded line, white space before a header's colon)
        Unsupported,     // a Transfer-Encoding body, which this server does not decode
        HeaderTooLarge,  // no blank line within the header limit
        BodyTooLarge,    // Content-Length above the body limit
    };

    HTTPRequestParser();
    explicit HTTPRequestParser(Limits limits);

    // Adds received bytes; once the status is no longer NeedMore, further bytes are ignored.
    Status feed(std::string_view bytes);
    Status status() const { return status_; }

    const HTTPRequest& request() const { return request_; }
    // Whether the request carried an Origin header (a web page's request).
    bool hasOrigin() const { return hasOrigin_; }

    // The host name of a Host value: the text in brackets, else the text before the first colon.
    static std::string hostname(std::string_view hostValue);
    // Whether a Host value names the loopback host (checked only when the value is not empty).
    static bool isLoopbackHost(std::string_view hostValue);

  private:
    Status parseHead(std::string_view head);
    Status takeBody();

    Limits limits_;
    Status status_ = Status::NeedMore;
    std::string buffer_;       // the header block while it is incomplete
    std::size_t scanned_ = 0;  // bytes of buffer_ already searched for the blank line
    bool headParsed_ = false;
    std::size_t bodyNeeded_ = 0;
    bool hasOrigin_ = false;
    HTTPRequest request_;
};

}  // namespace velmora
