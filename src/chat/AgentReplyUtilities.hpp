#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "conversation/AgentToolCall.hpp"
#include "conversation/AgentToolOutputPayload.hpp"
#include "conversation/ConversationEntry.hpp"

namespace velmora {

// The small rules the agent loop applies to a reply's tool calls and to the outputs of a batch:
// finding the respond call, pairing calls with outputs, answering calls that will not run, and the
// quick-reply options of a respond call. Names and call ids compare exactly.
namespace AgentReplyUtilities {

const AgentToolCall* firstRespondCall(const std::vector<AgentToolCall>& calls);
// True for an empty list.
bool allCallsAreRespond(const std::vector<AgentToolCall>& calls);
std::vector<AgentToolCall> callsWithOutputs(const std::vector<AgentToolCall>& calls,
                                            const std::vector<AgentToolOutputPayload>& outputs);
const AgentToolOutputPayload* outputForCallID(std::string_view callID,
                                              const std::vector<AgentToolOutputPayload>& outputs);
// {"status":"error","message":…} for every call, in order, without images.
std::vector<AgentToolOutputPayload> notRunOutputs(const std::vector<AgentToolCall>& calls,
                                                  const std::string& message);
// At most four options with a non-blank label; nothing when none.
std::optional<std::vector<ResponseOption>> responseOptions(std::string_view respondArguments);

}  // namespace AgentReplyUtilities

}  // namespace velmora
