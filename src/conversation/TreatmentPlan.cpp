/*
 * Carries a treatment plan between the arguments of a respond call, the in-memory value and the
 * stored JSON. The stored form nests: a plan encodes its moves and a move its writes, and decoding
 * follows the same path back. Reading arguments is a separate, lenient path, where each move and
 * write is either converted or dropped and gaps are filled with defaults. The two readers expect
 * different keys, such as "sendBus" in storage and "send_bus" in arguments, so neither can replace
 * the other.
 */
#include "conversation/TreatmentPlan.hpp"

#include "base/RecordCoding.hpp"
#include "base/ScopeExit.hpp"
#include "base/Text.hpp"

namespace velmora {

using json::Json;

// Each part is built member by member and taken apart on a throw: a stored entry holds the plan,
// and the store encodes entries where memory may run short.
Json TreatmentPlan::Write::encode() const {
    Json j = Json::object();
    // The guard must be released before the return: left armed, it would take apart the finished
    // value on the normal path too.
    ScopeExit takenApart([&] { json::dismantle(j); });
    j["parameterName"] = parameterName;
    j["value"] = value;
    takenApart.release();
    return j;
}

std::optional<TreatmentPlan::Write> TreatmentPlan::Write::decode(const Json& j, std::string* error) {
    if (!coding::isObject(j, error)) return std::nullopt;
    json::Reader r{j, {}};
    Write w;
    w.parameterName = r.requireString("parameterName");
    w.value = r.requireString("value");
    return coding::finish(r, std::move(w), error);
}

Json TreatmentPlan::Move::encode() const {
    Json j = Json::object();
    ScopeExit takenApart([&] { json::dismantle(j); });
    j["plugin"] = plugin;
    j["change"] = change;
    j["why"] = why;
    j["status"] = status;
    coding::putOptional(j, "slot", slot);
    coding::putOptional(j, "track", track);
    coding::putOptionalList(j, "writes", writes);
    coding::putOptional(j, "sendBus", sendBus);
    takenApart.release();
    return j;
}

std::optional<TreatmentPlan::Move> TreatmentPlan::Move::decode(const Json& j, std::string* error) {
    if (!coding::isObject(j, error)) return std::nullopt;
    json::Reader r{j, {}};
    Move m;
    m.plugin = r.requireString("plugin");
    m.slot = r.optionalInt("slot", coding::kIntMin, coding::kIntMax);
    m.change = r.requireString("change");
    m.why = r.requireString("why");
    m.status = r.requireString("status");
    m.track = r.optionalString("track");
    m.writes = coding::optionalList<Write>(r, "writes");
    m.sendBus = r.optionalString("sendBus");
    return coding::finish(r, std::move(m), error);
}

Json TreatmentPlan::encode() const {
    Json j = Json::object();
    ScopeExit takenApart([&] { json::dismantle(j); });
    j["title"] = title;
    j["state"] = state;
    coding::put(j, "moves", coding::encodeList(moves));
    takenApart.release();
    return j;
}

// Title and state are read as required here, whereas fromRespondArguments fills in defaults for
// them.
std::optional<TreatmentPlan> TreatmentPlan::decode(const Json& j, std::string* error) {
    if (!coding::isObject(j, error)) return std::nullopt;
    json::Reader r{j, {}};
    TreatmentPlan p;
    p.title = r.requireString("title");
    p.state = r.requireString("state");
    p.moves = coding::requireList<Move>(r, "moves");
    return coding::finish(r, std::move(p), error);
}

namespace {

// A missing key and a value of another type both give null, so callers treat them alike. The
// pointer refers into the object and must not outlive it.
const std::string* stringAt(const Json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

// Every element must be an object, or the whole array counts as missing.
const Json* arrayOfObjects(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_array()) return nullptr;
    // An empty array passes. One stray number among the moves costs the whole plan, but among a
    // move's writes it costs only the writes and the move stays.
    for (const auto& e : *it)
        if (!e.is_object()) return nullptr;
    return &*it;
}

std::optional<TreatmentPlan::Write> writeFromArguments(const Json& w) {
    const auto* name = stringAt(w, "parameter_name");
    const auto* value = stringAt(w, "value");
    // Only the name is trimmed: " Gain " with value " 3 " is kept as "Gain" and " 3 ". A value of
    // spaces alone therefore passes, while an empty one drops the write.
    if (!name || !value || value->empty()) return std::nullopt;
    auto trimmedName = text::trimSpaces(*name);
    if (trimmedName.empty()) return std::nullopt;
    return TreatmentPlan::Write{trimmedName, *value};
}

std::optional<TreatmentPlan::Move> moveFromArguments(const Json& m) {
    const auto* plugin = stringAt(m, "plugin");
    const auto* change = stringAt(m, "change");
    if (!plugin || !change) return std::nullopt;
    TreatmentPlan::Move move;
    move.plugin = text::trimSpaces(*plugin);
    if (move.plugin.empty()) return std::nullopt;
    move.change = text::trimSpaces(*change);
    // Emptiness is judged before the backticks go, so a change of only backticks stays as "".
    if (move.change.empty()) return std::nullopt;
    // No second trim follows, so "` cut`" ends up as " cut" with its leading space.
    move.change = text::replaceAll(move.change, "`", "");
    if (const auto* writes = arrayOfObjects(m, "writes")) {
        std::vector<TreatmentPlan::Write> kept;
        for (const auto& w : *writes)
            if (auto write = writeFromArguments(w)) kept.push_back(std::move(*write));
        // When no write survives, the list stays unset rather than becoming an empty one.
        if (!kept.empty()) move.writes = std::move(kept);
    }
    // From here on nothing drops the move: the remaining fields stay unset or take a default when
    // the arguments do not supply them.
    if (auto it = m.find("slot"); it != m.end())
        move.slot = json::integerInRange(*it, coding::kIntMin, coding::kIntMax);
    const auto* why = stringAt(m, "why");
    move.why = why ? text::trimSpaces(*why) : std::string();
    const auto* status = stringAt(m, "status");
    // The default covers only a missing or non-string status; an empty string is kept, and the
    // text is not trimmed as why is.
    move.status = status ? *status : std::string("planned");
    // A track of spaces alone becomes an empty string, which still counts as set; the bus below
    // behaves the same.
    if (const auto* track = stringAt(m, "track")) move.track = text::trimSpaces(*track);
    if (const auto* bus = stringAt(m, "send_bus")) move.sendBus = text::trimSpaces(*bus);
    return move;
}

}  // namespace

std::optional<TreatmentPlan> TreatmentPlan::fromRespondArguments(std::string_view argumentsJSON) {
    auto root = json::parse(argumentsJSON);
    if (!root || !root->is_object()) return std::nullopt;
    auto planIt = root->find("plan");
    if (planIt == root->end() || !planIt->is_object()) return std::nullopt;
    // This reference, the moves pointer and the strings found below all refer into root, so root
    // has to stay alive and unchanged until the result has its copies.
    const Json& plan = *planIt;
    const Json* moves = arrayOfObjects(plan, "moves");
    if (!moves) return std::nullopt;
    TreatmentPlan result;
    for (const auto& m : *moves)
        if (auto move = moveFromArguments(m)) result.moves.push_back(std::move(*move));
    // If one of three moves lacks its change text, the other two are kept in order; if all three
    // do, there is no plan, whatever its title or state.
    if (result.moves.empty()) return std::nullopt;
    const auto* title = stringAt(plan, "title");
    result.title = title ? *title : std::string("Treatment");
    const auto* state = stringAt(plan, "state");
    result.state = state ? *state : std::string("proposed");
    return result;
}

}  // namespace velmora
