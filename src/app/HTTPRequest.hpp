#pragma once

#include <optional>
#include <string>

namespace velmora {

// One request as the local server hands it to its handler.
struct HTTPRequest {
    std::string method;               // request-line verb, case preserved
    std::string path;                 // request target including any query string
    std::optional<std::string> host;  // trimmed value of the last Host line
    std::string body;                 // exactly Content-Length bytes after the blank line
};

}  // namespace velmora
