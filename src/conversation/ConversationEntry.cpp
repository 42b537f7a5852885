/*
 * Turns chat entries, with their quick replies and image references, into JSON records and back,
 * and works out from a stored tool result whether a partial call still changed something. Each
 * encode builds an object field by field under a guard and nests the encodings of the records it
 * holds. Each decode passes one Reader through its fields in turn and leaves the verdict to
 * coding::finish. The two halves share nothing but the key names, so a key renamed in one must be
 * renamed in the other.
 */
#include "conversation/ConversationEntry.hpp"

#include <algorithm>
#include <string_view>

#include "base/RecordCoding.hpp"
#include "base/ScopeExit.hpp"
#include "base/Text.hpp"

namespace velmora {

using json::Json;

Json ResponseOption::encode() const {
    // Member by member, and taken apart on a throw, as the entry that holds it is.
    Json j = Json::object();
    ScopeExit takenApart([&] { json::dismantle(j); });
    j["label"] = label;
    j["detail"] = detail;
    coding::putOptional(j, "url", url);
    // The guard has to be disarmed before the return, or it would take apart the finished object
    // as the scope closes.
    takenApart.release();
    return j;
}

std::optional<ResponseOption> ResponseOption::decode(const Json& j, std::string* error) {
    if (!coding::isObject(j, error)) return std::nullopt;
    json::Reader r{j, {}};
    ResponseOption o;
    o.label = r.requireString("label");
    o.detail = r.requireString("detail");
    o.url = r.optionalString("url");
    return coding::finish(r, std::move(o), error);
}

Json ArtifactRef::encode() const {
    Json j = Json::object();
    ScopeExit takenApart([&] { json::dismantle(j); });
    j["kind"] = kind;
    j["trackName"] = trackName;
    j["path"] = path;
    takenApart.release();
    return j;
}

std::optional<ArtifactRef> ArtifactRef::decode(const Json& j, std::string* error) {
    if (!coding::isObject(j, error)) return std::nullopt;
    json::Reader r{j, {}};
    ArtifactRef a;
    a.kind = r.requireString("kind");
    a.trackName = r.requireString("trackName");
    a.path = r.requireString("path");
    return coding::finish(r, std::move(a), error);
}

Json ConversationEntry::encode() const {
    // Member by member, and taken apart on a throw (see json::dismantle): the store writes entries
    // where memory may run short.
    Json j = Json::object();
    ScopeExit takenApart([&] { json::dismantle(j); });
    j["timestamp"] = timestamp;
    // Stored as text rather than as a number, so reordering the enum leaves stored entries
    // readable.
    j["role"] = rawValue(role);
    j["content"] = content;
    // An absent list gets no key at all, while a present but empty one is still written.
    if (options) coding::put(j, "options", coding::encodeList(*options));
    if (plan) coding::put(j, "plan", plan->encode());
    coding::putOptional(j, "toolCallID", toolCallID);
    coding::putOptional(j, "toolName", toolName);
    coding::putOptional(j, "arguments", arguments);
    coding::putOptional(j, "roundIndex", roundIndex);
    coding::putOptional(j, "succeeded", succeeded);
    coding::putOptional(j, "summary", summary);
    coding::putOptional(j, "resultJSON", resultJSON);
    if (artifacts) coding::put(j, "artifacts", coding::encodeList(*artifacts));
    coding::putOptional(j, "userEntryIndex", userEntryIndex);
    coding::putOptional(j, "captureNote", captureNote);
    takenApart.release();
    return j;
}

std::optional<ConversationEntry> ConversationEntry::decode(const Json& j, std::string* error) {
    if (!coding::isObject(j, error)) return std::nullopt;
    json::Reader r{j, {}};
    ConversationEntry e;
    e.timestamp = r.requireString("timestamp");
    auto roleText = r.requireString("role");
    // The lookup runs only while nothing has failed, so a missing role or timestamp is not
    // reported as an unknown role.
    if (r.ok()) {
        if (auto role = conversationRoleFromRaw(roleText)) {
            e.role = *role;
        } else {
            // Without this failure the entry would keep its default role, and an unrecognised
            // record would pass for a user message.
            r.fail("role", "not a known role");
        }
    }
    e.content = r.requireString("content");
    e.options = coding::optionalList<ResponseOption>(r, "options");
    e.plan = coding::optionalRecord<TreatmentPlan>(r, "plan");
    e.toolCallID = r.optionalString("toolCallID");
    e.toolName = r.optionalString("toolName");
    e.arguments = r.optionalString("arguments");
    e.roundIndex = r.optionalInt("roundIndex", coding::kIntMin, coding::kIntMax);
    e.succeeded = r.optionalBool("succeeded");
    e.summary = r.optionalString("summary");
    e.resultJSON = r.optionalString("resultJSON");
    e.artifacts = coding::optionalList<ArtifactRef>(r, "artifacts");
    e.userEntryIndex = r.optionalInt("userEntryIndex", coding::kIntMin, coding::kIntMax);
    e.captureNote = r.optionalString("captureNote");
    return coding::finish(r, std::move(e), error);
}

namespace {

// A line of the bypass tool's message for a switch it pressed: "<plug-in>: enabled → bypassed", or
// the other way, with or without the note that the new state could not be read back.
bool isPressedBypassLine(std::string_view line) {
    static constexpr std::string_view kUnread = " (pressed; the new state could not be read back)";
    // The note has to go first because both tests below look at the end of the line: "EQ: enabled
    // → bypassed (pressed; ...)" is cut to "EQ: enabled → bypassed", which then matches.
    if (text::endsWith(line, kUnread)) line.remove_suffix(kUnread.size());
    return text::endsWith(line, ": enabled \u2192 bypassed") ||
           text::endsWith(line, ": bypassed \u2192 enabled");
}

}  // namespace

// Judges by role, tool name and result text alone and does not consult `succeeded`. A missing
// field, unparsable JSON or a value of the wrong type answers false.
bool ConversationEntry::changedSomeTargets() const {
    if (role != ConversationRole::toolCall || !toolName || !resultJSON) return false;
    if (*toolName != "set_plugin_bypass" && *toolName != "set_track_output") return false;
    auto result = json::parse(*resultJSON);
    if (!result || !result->is_object()) return false;
    auto status = result->find("status");
    // The type is tested before get, which throws on a value that is not a string.
    if (status == result->end() || !status->is_string() || status->get<std::string>() != "partial")
        return false;
    // Here the list itself is the evidence: "partial" with an empty `changed` answers false, with
    // one element true.
    if (*toolName == "set_track_output") {
        auto changed = result->find("changed");
        return changed != result->end() && changed->is_array() && !changed->empty();
    }
    auto message = result->find("message");
    if (message == result->end() || !message->is_string()) return false;
    // "EQ: enabled → bypassed · Comp: already bypassed" gives two lines, and the first is enough
    // for true. A plug-in name that holds the separator is cut as well, but its last part still
    // ends in the state change.
    const auto lines = text::split(message->get<std::string>(), " \u00B7 ");
    return std::any_of(lines.begin(), lines.end(),
                       [](const std::string& line) { return isPressedBypassLine(line); });
}

}  // namespace velmora
