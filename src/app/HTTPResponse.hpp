#pragma once

#include <string>
#include <string_view>

#include "base/Json.hpp"

namespace velmora {

// One response of the local server: status, content type and body; the server adds the rest.
struct HTTPResponse {
    int statusCode = 200;
    std::string contentType;
    std::string body;

    // A JSON response: pretty-printed with sorted keys (invalid UTF-8 replaced, so it never fails).
    static HTTPResponse json(const json::Json& value, int statusCode = 200);
    static HTTPResponse text(int statusCode, std::string body);

    // The bytes on the wire: status line, Content-Type, Content-Length, "Connection: close", body.
    std::string serialize() const;
};

// The reason phrase the server writes after a status code.
std::string_view reasonPhrase(int statusCode);

}  // namespace velmora
