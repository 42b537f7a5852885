#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "conversation/ToolCallInfo.hpp"

namespace velmora {

// The tool calls of one agent round, shown as one transcript row.
struct ToolCallGroup {
    std::string id;  // given by the chat view model
    std::int64_t roundIndex = 0;
    std::vector<ToolCallInfo> toolCalls;  // in the order the model listed them
};

}  // namespace velmora
