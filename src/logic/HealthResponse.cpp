#include "logic/HealthResponse.hpp"

namespace velmora {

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
        if (const json::Json* c = r.requireObject("lastCapture")) h.lastCapture = *c;
    }
    if (!r.ok()) {
        if (error) *error = partError.empty() ? r.error : r.error + " (" + partError + ")";
        return std::nullopt;
    }
    return h;
}

}  // namespace velmora
