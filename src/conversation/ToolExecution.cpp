/*
 * Stores tool records as JSON and finds the record of a given call. Since callID and
 * changedSomeTargets are not written, a decoded record has them at their defaults and
 * lastRecordFor cannot find it.
 */
#include "conversation/ToolExecution.hpp"

#include "base/RecordCoding.hpp"

namespace velmora {

json::Json ToolExecution::encode() const {
    return {{"tool", tool}, {"summary", summary}, {"succeeded", succeeded}};
}

std::optional<ToolExecution> ToolExecution::decode(const json::Json& j, std::string* error) {
    if (!coding::isObject(j, error)) return std::nullopt;
    json::Reader r{j, {}};
    ToolExecution t;
    t.tool = r.requireString("tool");
    t.summary = r.requireString("summary");
    t.succeeded = r.requireBool("succeeded");
    return coding::finish(r, std::move(t), error);
}

const ToolExecution* ToolExecution::lastRecordFor(const std::vector<ToolExecution>& records,
                                                  std::string_view callID) {
    // A record without an id holds an empty callID, which an empty search would match.
    if (callID.empty()) return nullptr;
    // Searching from the back lets the latest win: with ids a, b, a, looking for a gives the
    // third. The result points into records, so it lasts only while that vector is unchanged.
    for (auto it = records.rbegin(); it != records.rend(); ++it)
        if (it->callID == callID) return &*it;
    return nullptr;
}

}  // namespace velmora
