#pragma once

#include <string>

namespace velmora {

// One function call of a model reply, as handed to the tool dispatch.
struct AgentToolCall {
    std::string callID;
    std::string name;           // the tool's snake_case name
    std::string argumentsJSON;  // exactly as the model sent it
};

}  // namespace velmora
