/*
 * Translates rectangles, windows and the whole Logic snapshot between structs and JSON, each level
 * calling the one below it. Encoders build an object under a guard that takes it apart if a step
 * throws. Decoders first insist on an object, then read the fields through a json::Reader and let
 * finish() choose between the value and an error text.
 */
#include "logic/LogicContextSnapshot.hpp"

#include "base/RecordCoding.hpp"
#include "base/ScopeExit.hpp"

namespace velmora {

namespace {
// Shared last step of the decoders: the reader's state alone decides, so a filled value is dropped
// if a failure was recorded. A null `error` is allowed.
template <class T>
std::optional<T> finish(json::Reader& r, T value, std::string* error) {
    if (r.ok()) return value;
    if (error) *error = r.error;
    return std::nullopt;
}

bool requireObject(const json::Json& j, std::string* error) {
    if (j.is_object()) return true;
    if (error) *error = "not an object";
    return false;
}
}  // namespace

// The records below are built member by member and taken apart when a step throws (see
// json::dismantle): a value that dies holding members allocates in its destructor.
json::Json RectDTO::encode() const {
    json::Json j = json::Json::object();
    // Declared after `j` because locals are destroyed in reverse order: the guard must run while
    // `j` still exists.
    ScopeExit takenApart([&] { json::dismantle(j); });
    j["x"] = x;
    j["y"] = y;
    j["width"] = width;
    j["height"] = height;
    // Must come before the return. `j` may be the caller's result object itself, and a guard still
    // armed would dismantle it on normal exit too.
    takenApart.release();
    return j;
}

std::optional<RectDTO> RectDTO::decode(const json::Json& j, std::string* error) {
    if (!requireObject(j, error)) return std::nullopt;
    json::Reader r{j, {}};
    RectDTO d;
    d.x = r.requireDouble("x");
    d.y = r.requireDouble("y");
    d.width = r.requireDouble("width");
    d.height = r.requireDouble("height");
    return finish(r, d, error);
}

json::Json WindowSummary::encode() const {
    json::Json j = json::Json::object();
    ScopeExit takenApart([&] { json::dismantle(j); });
    j["title"] = title;
    coding::put(j, "frame", frame.encode());
    j["isFocused"] = isFocused;
    takenApart.release();
    return j;
}

std::optional<WindowSummary> WindowSummary::decode(const json::Json& j, std::string* error) {
    if (!requireObject(j, error)) return std::nullopt;
    json::Reader r{j, {}};
    WindowSummary w;
    w.title = r.requireString("title");
    w.isFocused = r.requireBool("isFocused");
    if (auto* f = r.requireObject("frame")) {
        std::string inner;
        if (auto rect = RectDTO::decode(*f, &inner)) {
            w.frame = *rect;
        } else {
            r.fail("frame", inner.c_str());
        }
    }
    return finish(r, w, error);
}

json::Json LogicContextSnapshot::encode() const {
    json::Json j = json::Json::object();
    ScopeExit takenApart([&] { json::dismantle(j); });
    j["logicIsRunning"] = logicIsRunning;
    j["logicIsFrontmost"] = logicIsFrontmost;
    if (bundleIdentifier) j["bundleIdentifier"] = *bundleIdentifier;
    // Tests presence, not value, so a process identifier of 0 is still written.
    if (processIdentifier) j["processIdentifier"] = *processIdentifier;
    if (appName) j["appName"] = *appName;
    if (focusedWindowTitle) j["focusedWindowTitle"] = *focusedWindowTitle;
    coding::put(j, "windows", coding::encodeList(windows));
    if (logicVersion) j["logicVersion"] = *logicVersion;
    takenApart.release();
    return j;
}

std::optional<LogicContextSnapshot> LogicContextSnapshot::decode(const json::Json& j, std::string* error) {
    if (!requireObject(j, error)) return std::nullopt;
    json::Reader r{j, {}};
    LogicContextSnapshot s;
    s.logicIsRunning = r.requireBool("logicIsRunning");
    s.logicIsFrontmost = r.requireBool("logicIsFrontmost");
    s.bundleIdentifier = r.optionalString("bundleIdentifier");
    // The limits match the 32-bit field, so the cast below cannot change a number: 2147483647 is
    // the largest accepted.
    if (auto pid = r.optionalInt("processIdentifier", INT32_MIN, INT32_MAX))
        s.processIdentifier = static_cast<std::int32_t>(*pid);
    s.appName = r.optionalString("appName");
    s.focusedWindowTitle = r.optionalString("focusedWindowTitle");
    if (auto* list = r.requireArray("windows")) {
        // An empty array is valid and leaves `windows` empty.
        for (const auto& w : *list) {
            std::string inner;
            auto summary = WindowSummary::decode(w, &inner);
            if (!summary) {
                // One bad window rejects the whole snapshot: its reason is recorded under
                // "windows", the loop stops, and finish() discards the windows already collected.
                r.fail("windows", inner.c_str());
                break;
            }
            s.windows.push_back(std::move(*summary));
        }
    }
    s.logicVersion = r.optionalString("logicVersion");
    return finish(r, s, error);
}

}  // namespace velmora
