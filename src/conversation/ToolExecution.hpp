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
    // Some of the call's targets changed, whatever became of the others: set by the tools whose call
    // fails as a whole when one target fails (a switch or a routing that went through for some of
    // what it was given). Kept in memory only, like `callID`.
    bool changedSomeTargets = false;

    // The call did what it was asked, all of it or some: it succeeded, or changed some of its targets.
    bool tookEffect() const { return succeeded || changedSomeTargets; }

    // Keys "tool", "summary", "succeeded".
    json::Json encode() const;
    static std::optional<ToolExecution> decode(const json::Json& j, std::string* error = nullptr);

    // The record a call left: the last one carrying its id; nothing when the call left none.
    static const ToolExecution* lastRecordFor(const std::vector<ToolExecution>& records,
                                              std::string_view callID);
};

}  // namespace velmora
