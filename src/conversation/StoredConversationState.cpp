/*
 * Turns conversation threads and the state that holds them into JSON and back, and reads a single
 * conversation on its own. The decoders share one path: refuse anything but an object, fill a
 * value through a json::Reader, then let coding::finish settle the result from the reader, the
 * value and the error pointer. A state encodes and decodes its threads through the list helpers.
 */
#include "conversation/StoredConversationState.hpp"

#include "base/RecordCoding.hpp"
#include "base/ScopeExit.hpp"

namespace velmora {

using json::Json;

Json StoredConversationThread::encode() const {
    // Member by member, and taken apart on a throw (see json::dismantle): the store writes threads
    // where memory may run short.
    Json j = Json::object();
    // Armed before the first member is added, so a throw at any later step finds it in place.
    ScopeExit takenApart([&] { json::dismantle(j); });
    j["threadID"] = threadID;
    j["title"] = title;
    j["createdAt"] = createdAt;
    j["updatedAt"] = updatedAt;
    coding::put(j, "entries", coding::encodeList(entries));
    // Without a capture the member is left out altogether, and decode reads it as optional.
    if (latestCapture) coding::put(j, "latestCapture", latestCapture->encode());
    coding::putOptionalList(j, "pendingCaptures", pendingCaptures);
    coding::putOptional(j, "songBrief", songBrief);
    coding::putOptional(j, "projectName", projectName);
    // Must come last before the return: a guard still armed would run on the way out and could
    // take apart the very object being returned.
    takenApart.release();
    return j;
}

std::optional<StoredConversationThread> StoredConversationThread::decode(const Json& j, std::string* error) {
    if (!coding::isObject(j, error)) return std::nullopt;
    json::Reader r{j, {}};
    StoredConversationThread t;
    // The names here must stay the same as those encode writes, or threads already saved would no
    // longer read.
    t.threadID = r.requireString("threadID");
    t.title = r.requireString("title");
    t.createdAt = r.requireString("createdAt");
    t.updatedAt = r.requireString("updatedAt");
    t.entries = coding::requireList<ConversationEntry>(r, "entries");
    t.latestCapture = coding::optionalRecord<CaptureMetadata>(r, "latestCapture");
    t.pendingCaptures = coding::optionalList<CaptureMetadata>(r, "pendingCaptures");
    t.songBrief = r.optionalString("songBrief");
    t.projectName = r.optionalString("projectName");
    return coding::finish(r, std::move(t), error);
}

Json StoredConversationState::encode() const {
    Json j = {{"threads", coding::encodeList(threads)}};
    // Tests presence, not size: an empty map is still written, so it stays distinct from none.
    if (briefsByProject) j["briefsByProject"] = *briefsByProject;
    return j;
}

std::optional<StoredConversationState> StoredConversationState::decode(const Json& j, std::string* error) {
    if (!coding::isObject(j, error)) return std::nullopt;
    json::Reader r{j, {}};
    StoredConversationState s;
    s.threads = coding::requireList<StoredConversationThread>(r, "threads");
    s.briefsByProject = coding::optionalStringMap(r, "briefsByProject");
    return coding::finish(r, std::move(s), error);
}

// Looks for the content members of a thread under the same names, but for no threadID, title,
// times or projectName.
std::optional<StoredConversation> StoredConversation::decode(const Json& j, std::string* error) {
    if (!coding::isObject(j, error)) return std::nullopt;
    json::Reader r{j, {}};
    StoredConversation c;
    c.entries = coding::requireList<ConversationEntry>(r, "entries");
    c.latestCapture = coding::optionalRecord<CaptureMetadata>(r, "latestCapture");
    c.pendingCaptures = coding::optionalList<CaptureMetadata>(r, "pendingCaptures");
    c.songBrief = r.optionalString("songBrief");
    return coding::finish(r, std::move(c), error);
}

}  // namespace velmora
