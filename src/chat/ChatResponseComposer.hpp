#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "conversation/ToolExecution.hpp"
#include "conversation/TreatmentPlan.hpp"
#include "networking/BackendChatError.hpp"

namespace velmora {

// User-facing text produced without the model: failure fallback reply, single-line activity
// summary, list of applied changes and their plan card. Always English regardless of chat
// language. Pure functions.
namespace ChatResponseComposer {

// The tools whose successful calls changed the project.
const std::set<std::string>& projectChangeTools();

// The reply after a failed turn; it depends on the error alone. `otherErrorDescription` is used
// for errors that are not backend errors (the round limit).
std::string makeFallbackAssistantReply(const BackendChatError& error);
std::string makeFallbackAssistantReply(const std::string& otherErrorDescription);
std::string makeActivitySummary(const std::vector<ToolExecution>& toolsUsed);
std::vector<std::string> landedChanges(const std::vector<ToolExecution>& toolsUsed);
std::optional<TreatmentPlan> landedPlanFallback(const std::vector<ToolExecution>& toolsUsed);
// The non-empty String "message" of the JSON object that starts at the body's first "{".
std::optional<std::string> extractServerMessage(const std::string& body);

}  // namespace ChatResponseComposer

}  // namespace velmora
