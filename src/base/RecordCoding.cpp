/*
 * Reads string maps and string lists out of the JSON object a reader holds. Both map readers hand
 * the value they find to one shared check, and one entry of the wrong type rejects the whole
 * value. Failures are recorded on the reader under the key, so the reader's state, not the
 * returned value, tells a failed field from an absent or empty one.
 */
#include "base/RecordCoding.hpp"

namespace velmora::coding {

namespace {
std::optional<std::map<std::string, std::string>> stringMap(json::Reader& r, const char* key, const Json& v) {
    if (!v.is_object()) {
        r.fail(key, "not an object");
        return std::nullopt;
    }
    std::map<std::string, std::string> out;
    for (auto it = v.begin(); it != v.end(); ++it) {
        if (!it.value().is_string()) {
            r.fail(key, ("value of \"" + it.key() + "\" is not a string").c_str());
            return std::nullopt;
        }
        out.emplace(it.key(), it.value().get<std::string>());
    }
    return out;
}
}  // namespace

std::optional<std::map<std::string, std::string>> optionalStringMap(json::Reader& r, const char* key) {
    if (!r.has(key)) return std::nullopt;
    return stringMap(r, key, r.object.at(key));
}

std::map<std::string, std::string> requireStringMap(json::Reader& r, const char* key) {
    // Looked up with find, so a null that is present reaches stringMap and fails as "not an
    // object", not as "missing".
    auto it = r.object.find(key);
    if (it == r.object.end()) {
        r.fail(key, "missing");
        return {};
    }
    auto out = stringMap(r, key, *it);
    // An empty map here may stand for a failure, which stringMap has already recorded.
    return out ? std::move(*out) : std::map<std::string, std::string>{};
}

std::optional<std::vector<std::string>> optionalStringList(json::Reader& r, const char* key) {
    if (!r.has(key)) return std::nullopt;
    const auto& v = r.object.at(key);
    if (!v.is_array()) {
        r.fail(key, "not an array");
        return std::nullopt;
    }
    std::vector<std::string> out;
    for (const auto& item : v) {
        if (!item.is_string()) {
            r.fail(key, "holds a value that is not a string");
            return std::nullopt;
        }
        out.push_back(item.get<std::string>());
    }
    return out;
}

}  // namespace velmora::coding
