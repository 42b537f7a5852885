#pragma once

#include <optional>
#include <string>

#include "base/Json.hpp"

namespace velmora {

// Success payload of the simple write tools: status "ok" (or "partial" if a multi-target write
// only got through some targets) plus a model-facing summary of what happened.
struct ActionResult {
    std::string status = "ok";
    std::string message;

    json::Json encode() const;
    static std::optional<ActionResult> decode(const json::Json& j, std::string* error = nullptr);
};

}  // namespace velmora
