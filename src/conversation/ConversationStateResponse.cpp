/*
 * Turns the chat window's snapshot of a thread into a JSON record and back, handing the thread
 * summaries and entries to their own encoders and decoders. Both directions spell out the same
 * keys, so they have to change together.
 */
#include "conversation/ConversationStateResponse.hpp"

#include "base/RecordCoding.hpp"

namespace velmora {

using json::Json;

Json ConversationStateResponse::encode() const {
    Json j = {{"ok", ok},
              {"currentThreadID", currentThreadID},
              {"currentThreadTitle", currentThreadTitle},
              {"threads", coding::encodeList(threads)},
              {"entries", coding::encodeList(entries)},
              {"pendingCaptureCount", pendingCaptureCount}};
    coding::putOptional(j, "songBrief", songBrief);
    return j;
}

std::optional<ConversationStateResponse> ConversationStateResponse::decode(const Json& j,
                                                                           std::string* error) {
    if (!coding::isObject(j, error)) return std::nullopt;
    json::Reader r{j, {}};
    ConversationStateResponse s;
    // Every field but songBrief is required, which matches encode: it writes them even when there
    // is no current thread and the lists are empty.
    s.ok = r.requireBool("ok");
    s.currentThreadID = r.requireString("currentThreadID");
    s.currentThreadTitle = r.requireString("currentThreadTitle");
    s.threads = coding::requireList<ConversationSummary>(r, "threads");
    s.entries = coding::requireList<ConversationEntry>(r, "entries");
    s.pendingCaptureCount = r.requireInt("pendingCaptureCount", coding::kIntMin, coding::kIntMax);
    s.songBrief = r.optionalString("songBrief");
    return coding::finish(r, std::move(s), error);
}

}  // namespace velmora
