#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Json.hpp"

namespace velmora {

// The one-line record a tool call leaves in the turn's list of tools used.
struct ToolExecution {
    std::string tool;
    std::string summary;
    bool succeeded = false;
    // The call the record belongs to. Kept in memory only (never written), so that the records of
    // a round are paired with their calls by id rather than by position.
    std::string callID;

    // Keys "tool", "summary", "succeeded".
    json::Json encode() const;
    static std::optional<ToolExecution> decode(const json::Json& j, std::string* error = nullptr);

    // The record a call left: the last one carrying its id; nothing when the call left none.
    static const ToolExecution* lastRecordFor(const std::vector<ToolExecution>& records,
                                              std::string_view callID);
};

}  // namespace velmora
