/*
 * Converts a target to and from a JSON object, writing only the fields that are set, so an absent
 * field differs from an empty string.
 */
#include "kernel/AXTarget.hpp"

namespace velmora {

json::Json AXTarget::encode() const {
    json::Json j = json::Json::object();
    if (role) j["role"] = *role;
    if (identifier) j["identifier"] = *identifier;
    if (title) j["title"] = *title;
    if (helpPrefix) j["helpPrefix"] = *helpPrefix;
    return j;
}

std::optional<AXTarget> AXTarget::decode(const json::Json& j, std::string* error) {
    if (!j.is_object()) {
        if (error) *error = "not an object";
        return std::nullopt;
    }
    json::Reader r{j, {}};
    AXTarget t;
    t.role = r.optionalString("role");
    t.identifier = r.optionalString("identifier");
    t.title = r.optionalString("title");
    t.helpPrefix = r.optionalString("helpPrefix");
    // Checked once after all four reads: one bad field rejects the whole target instead of
    // yielding a partial one.
    if (!r.ok()) {
        if (error) *error = r.error;
        return std::nullopt;
    }
    return t;
}

}  // namespace velmora
