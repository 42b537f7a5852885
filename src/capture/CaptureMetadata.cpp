/*
 * Turns the metadata of an attached image into JSON and back. The mode travels as text through
 * rawValue and captureModeFromRaw, which must agree on each spelling, and the Logic context uses
 * its own record coding.
 */
#include "capture/CaptureMetadata.hpp"

#include "base/RecordCoding.hpp"
#include "base/ScopeExit.hpp"

namespace velmora {

using json::Json;

const char* rawValue(CaptureMode mode) {
    switch (mode) {
        case CaptureMode::logicWindow:
            return "logicWindow";
        case CaptureMode::unavailable:
            return "unavailable";
        case CaptureMode::display:
            break;
    }
    // Display leaves the switch to end here, and a value outside the enumeration would also be
    // written as "display".
    return "display";
}

std::optional<CaptureMode> captureModeFromRaw(std::string_view text) {
    if (text == "logicWindow") return CaptureMode::logicWindow;
    if (text == "display") return CaptureMode::display;
    if (text == "unavailable") return CaptureMode::unavailable;
    return std::nullopt;
}

Json CaptureMetadata::encode() const {
    // Member by member, and taken apart when a step throws (see json::dismantle).
    Json j = Json::object();
    ScopeExit takenApart([&] { json::dismantle(j); });
    j["timestamp"] = timestamp;
    j["mode"] = rawValue(mode);
    coding::put(j, "logicContext", logicContext.encode());
    coding::putOptional(j, "filePath", filePath);
    // The object is complete, so the guard must let go, or it would take the result apart on the
    // normal way out too.
    takenApart.release();
    return j;
}

std::optional<CaptureMetadata> CaptureMetadata::decode(const Json& j, std::string* error) {
    if (!coding::isObject(j, error)) return std::nullopt;
    json::Reader r{j, {}};
    CaptureMetadata c;
    c.timestamp = r.requireString("timestamp");
    auto modeText = r.requireString("mode");
    // Skipped after an earlier failure, so a missing mode is not also reported as an unknown one.
    if (r.ok()) {
        if (auto mode = captureModeFromRaw(modeText)) {
            c.mode = *mode;
        } else {
            r.fail("mode", "not a known capture mode");
        }
    }
    c.filePath = r.optionalString("filePath");
    if (auto context = coding::requireRecord<LogicContextSnapshot>(r, "logicContext"))
        c.logicContext = *context;
    return coding::finish(r, std::move(c), error);
}

}  // namespace velmora
