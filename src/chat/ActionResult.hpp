#pragma once

#include <optional>
#include <string>

#include "base/Json.hpp"

namespace velmora {

// The successful output of the simple write tools: "ok", or "partial" when a write over several
// targets did only part of its work, and what was done, for the model.
struct ActionResult {
    std::string status = "ok";
    std::string message;

    json::Json encode() const;
    static std::optional<ActionResult> decode(const json::Json& j, std::string* error = nullptr);
};

}  // namespace velmora
