/*
 * Turns the result into a two-field JSON object and back; decoding turns down a non-object at once
 * and reads both fields through one reader before coding::finish settles the outcome.
 */
#include "chat/ActionResult.hpp"

#include "base/RecordCoding.hpp"

namespace velmora {

json::Json ActionResult::encode() const {
    return {{"status", status}, {"message", message}};
}

std::optional<ActionResult> ActionResult::decode(const json::Json& j, std::string* error) {
    if (!coding::isObject(j, error)) return std::nullopt;
    json::Reader r{j, {}};
    ActionResult a;
    a.status = r.requireString("status");
    a.message = r.requireString("message");
    return coding::finish(r, std::move(a), error);
}

}  // namespace velmora
