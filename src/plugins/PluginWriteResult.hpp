#pragma once

#include <optional>
#include <string>

#include "kernel/LogicAXError.hpp"

namespace velmora {

// The outcome of writing one plug-in parameter, by any route; kept in memory, never serialised.
struct PluginWriteResult {
    bool success = false;
    std::string message;  // model-facing outcome naming the control and old/new values
    std::optional<std::string> beforeDisplay;
    std::optional<LogicAXError> error;
    // The control was operated but what it shows now could not be read back: not a success, and not
    // known to have failed either.
    bool unverified = false;
};

}  // namespace velmora
