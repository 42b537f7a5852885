#pragma once

#include <optional>
#include <string>

namespace velmora {

// One request as the local server hands it to its handler.
struct HTTPRequest {
    std::string method;               // first word of the request line, as sent
    std::string path;                 // second word of the request line, query included
    std::optional<std::string> host;  // trimmed value of the last Host line
    std::string body;                 // exactly Content-Length bytes after the blank line
};

}  // namespace velmora
