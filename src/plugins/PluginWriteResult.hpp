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
};

}  // namespace velmora
