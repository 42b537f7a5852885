/*
 * Maps a finished chat turn to a JSON object and parses such an object back. Both directions spell
 * out the member names by hand, so a renamed or added field has to be changed in encode and decode
 * together.
 */
#include "chat/ChatResponse.hpp"

#include "base/RecordCoding.hpp"

namespace velmora {

using json::Json;

Json ChatResponse::encode() const {
    Json j = {{"ok", ok},
              {"assistantMessage", assistantMessage},
              {"toolsUsed", coding::encodeList(toolsUsed)},
              {"threadID", threadID},
              {"threadTitle", threadTitle},
              {"availableThreads", coding::encodeList(availableThreads)},
              {"requestCount", requestCount},
              {"modelTier", rawValue(modelTier)}};
    // Kept out of the initializer list because it may be absent; decode reads it as optional too.
    coding::putOptional(j, "activitySummary", activitySummary);
    return j;
}

std::optional<ChatResponse> ChatResponse::decode(const Json& j, std::string* error) {
    // Member reads need an object, so any other JSON value ends here, before a reader is made.
    if (!coding::isObject(j, error)) return std::nullopt;
    json::Reader r{j, {}};
    ChatResponse c;
    c.ok = r.requireBool("ok");
    c.assistantMessage = r.requireString("assistantMessage");
    c.toolsUsed = coding::requireList<ToolExecution>(r, "toolsUsed");
    c.activitySummary = r.optionalString("activitySummary");
    c.threadID = r.requireString("threadID");
    c.threadTitle = r.requireString("threadTitle");
    c.availableThreads = coding::requireList<ConversationSummary>(r, "availableThreads");
    c.requestCount = r.requireInt("requestCount", coding::kIntMin, coding::kIntMax);
    auto tier = r.requireString("modelTier");
    if (r.ok() && !modelTierFromRaw(tier)) r.fail("modelTier", "not a known tier");
    return coding::finish(r, std::move(c), error);
}

}  // namespace velmora
