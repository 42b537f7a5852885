/*
 * Turns a thread-list entry into a JSON object and back. Both directions spell out the same six
 * key strings, so a key changed in one must be changed in the other, or saved entries no longer
 * read back.
 */
#include "conversation/ConversationSummary.hpp"

#include "base/RecordCoding.hpp"

namespace velmora {

using json::Json;

Json ConversationSummary::encode() const {
    Json j = {
        {"threadID", threadID}, {"title", title}, {"updatedAt", updatedAt}, {"messageCount", messageCount}};
    coding::putOptional(j, "projectName", projectName);
    coding::putOptional(j, "lastMessagePreview", lastMessagePreview);
    return j;
}

std::optional<ConversationSummary> ConversationSummary::decode(const Json& j, std::string* error) {
    if (!coding::isObject(j, error)) return std::nullopt;
    // One reader goes through all six fields before `coding::finish` gets it together with the
    // filled struct.
    json::Reader r{j, {}};
    ConversationSummary s;
    s.threadID = r.requireString("threadID");
    s.title = r.requireString("title");
    s.updatedAt = r.requireString("updatedAt");
    s.messageCount = r.requireInt("messageCount", coding::kIntMin, coding::kIntMax);
    s.projectName = r.optionalString("projectName");
    s.lastMessagePreview = r.optionalString("lastMessagePreview");
    return coding::finish(r, std::move(s), error);
}

}  // namespace velmora
