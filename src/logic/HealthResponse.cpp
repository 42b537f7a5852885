/*
 * Converts the health payload and its permission part to JSON and back. Decoding fills a local
 * record through a json::Reader, hands nested objects to their own decoders and turns a failure
 * there into one on the outer reader. A single check at the end returns either the whole record or
 * nothing, so callers never get a half-filled one.
 */
#include "logic/HealthResponse.hpp"

#include "base/RecordCoding.hpp"

namespace velmora {

namespace {

// Whether an object reads as a capture record: its time stamp, one of the three capture modes, an
// optional file path and the Logic context it was taken in.
bool readsAsCaptureRecord(const json::Json& c, std::string* error) {
    json::Reader r{c, {}};
    r.requireString("timestamp");
    const std::string mode = r.requireString("mode");
    // Checked only while the reader holds no failure, so an earlier failure is not followed by a
    // second one about the mode.
    if (r.ok() && mode != "logicWindow" && mode != "display" && mode != "unavailable")
        r.fail("mode", "not a known capture mode");
    r.optionalString("filePath");
    coding::requireRecord<LogicContextSnapshot>(r, "logicContext");
    return coding::finish(r, true, error).has_value();
}

}  // namespace

json::Json PermissionSnapshot::encode() const {
    return json::Json{{"accessibilityTrusted", accessibilityTrusted},
                      {"screenRecordingGranted", screenRecordingGranted}};
}

std::optional<PermissionSnapshot> PermissionSnapshot::decode(const json::Json& j, std::string* error) {
    if (!j.is_object()) {
        if (error) *error = "not an object";
        return std::nullopt;
    }
    json::Reader r{j, {}};
    PermissionSnapshot p;
    p.accessibilityTrusted = r.requireBool("accessibilityTrusted");
    p.screenRecordingGranted = r.requireBool("screenRecordingGranted");
    if (!r.ok()) {
        if (error) *error = r.error;
        return std::nullopt;
    }
    return p;
}

json::Json HealthResponse::encode() const {
    json::Json j{{"appName", appName},
                 {"appVersion", appVersion},
                 {"serverPort", serverPort},
                 {"permissions", permissions.encode()},
                 {"logic", logic.encode()}};
    if (lastCapture) j["lastCapture"] = *lastCapture;
    return j;
}

std::optional<HealthResponse> HealthResponse::decode(const json::Json& j, std::string* error) {
    if (!j.is_object()) {
        if (error) *error = "not an object";
        return std::nullopt;
    }
    json::Reader r{j, {}};
    HealthResponse h;
    h.appName = r.requireString("appName");
    h.appVersion = r.requireString("appVersion");
    // The bounds are those of a 16-bit port, which keeps the cast lossless: 65535 fits, while
    // 65536 would wrap to 0.
    h.serverPort = static_cast<std::uint16_t>(r.requireInt("serverPort", 0, UINT16_MAX));
    std::string partError;
    if (const json::Json* p = r.requireObject("permissions")) {
        if (auto decoded = PermissionSnapshot::decode(*p, &partError))
            h.permissions = *decoded;
        else
            r.fail("permissions", "invalid");
    }
    if (const json::Json* l = r.requireObject("logic")) {
        if (auto decoded = LogicContextSnapshot::decode(*l, &partError))
            h.logic = *decoded;
        else
            r.fail("logic", "invalid");
    }
    if (r.has("lastCapture")) {
        if (const json::Json* c = r.requireObject("lastCapture")) {
            // The record is only checked here and then kept as the JSON it came in, so encode()
            // writes it back with members this check does not look at.
            if (readsAsCaptureRecord(*c, &partError))
                h.lastCapture = *c;
            else
                r.fail("lastCapture", "invalid");
        }
    }
    if (!r.ok()) {
        // partError holds the nested decoder's reason and is added in brackets; it stays empty
        // when only a plain field of this object failed.
        if (error) *error = partError.empty() ? r.error : r.error + " (" + partError + ")";
        return std::nullopt;
    }
    return h;
}

}  // namespace velmora
