/*
 * Builds JSON and plain-text responses and turns them into the bytes sent back to the client. The
 * factories only fill the struct; serialize adds the head later and takes the status words from
 * reasonPhrase.
 */
#include "app/HTTPResponse.hpp"

#include <fmt/format.h>

namespace velmora {

HTTPResponse HTTPResponse::json(const json::Json& value, int statusCode) {
    std::string body = json::dumpPretty(value);
    // A JSON response is not sent without a body: an empty dump becomes an empty object.
    if (body.empty()) body = "{}";
    return HTTPResponse{statusCode, "application/json", std::move(body)};
}

HTTPResponse HTTPResponse::text(int statusCode, std::string body) {
    return HTTPResponse{statusCode, "text/plain", std::move(body)};
}

std::string HTTPResponse::serialize() const {
    // The length counts bytes, not characters: a body holding only "é" in UTF-8 gives
    // Content-Length 2.
    std::string out =
        fmt::format("HTTP/1.1 {} {}\r\nContent-Type: {}\r\nContent-Length: {}\r\nConnection: close\r\n\r\n",
                    statusCode, reasonPhrase(statusCode), contentType, body.size());
    out += body;
    return out;
}

std::string_view reasonPhrase(int statusCode) {
    switch (statusCode) {
        case 400:
            return "Bad Request";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        // The server's own limits answer these; without them "OK" would be written after an error.
        case 408:
            return "Request Timeout";
        case 413:
            return "Payload Too Large";
        case 431:
            return "Request Header Fields Too Large";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        default:
            return "OK";
    }
}

}  // namespace velmora
