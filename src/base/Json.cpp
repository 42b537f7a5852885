#include "base/Json.hpp"

#include <cmath>

namespace velmora::json {

std::string dumpPretty(const Json& value) {
    return value.dump(2, ' ', false, Json::error_handler_t::replace);
}
std::string dumpCompact(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<Json> parse(std::string_view text) {
    auto v = Json::parse(text.begin(), text.end(), nullptr, false);
    if (v.is_discarded()) return std::nullopt;
    return v;
}

std::optional<double> finiteNumber(const Json& v) {
    if (!v.is_number()) return std::nullopt;
    double d = v.get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    return d;
}

std::optional<std::int64_t> integerInRange(const Json& v, std::int64_t min, std::int64_t max) {
    if (v.is_number_integer()) {
        if (v.is_number_unsigned()) {
            auto u = v.get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
            auto i = static_cast<std::int64_t>(u);
            if (i < min || i > max) return std::nullopt;
            return i;
        }
        auto i = v.get<std::int64_t>();
        if (i < min || i > max) return std::nullopt;
        return i;
    }
    if (v.is_number_float()) {
        double d = v.get<double>();
        if (!std::isfinite(d) || d != std::floor(d)) return std::nullopt;
        if (d < static_cast<double>(min) || d > static_cast<double>(max)) return std::nullopt;
        // Guard the conversion at the top of the 64-bit range, where max itself does not round-trip.
        if (d >= 9223372036854775807.0) return std::nullopt;
        return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

bool Reader::has(const char* key) const {
    auto it = object.find(key);
    return it != object.end() && !it->is_null();
}

void Reader::fail(const char* key, const char* what) {
    if (error.empty()) error = std::string(key) + ": " + what;
}

std::string Reader::requireString(const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) {
        fail(key, it == object.end() ? "missing" : "not a string");
        return {};
    }
    return it->get<std::string>();
}

bool Reader::requireBool(const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_boolean()) {
        fail(key, it == object.end() ? "missing" : "not a boolean");
        return false;
    }
    return it->get<bool>();
}

double Reader::requireDouble(const char* key) {
    auto it = object.find(key);
    if (it == object.end()) {
        fail(key, "missing");
        return 0;
    }
    auto d = finiteNumber(*it);
    if (!d) {
        fail(key, "not a finite number");
        return 0;
    }
    return *d;
}

std::int64_t Reader::requireInt(const char* key, std::int64_t min, std::int64_t max) {
    auto it = object.find(key);
    if (it == object.end()) {
        fail(key, "missing");
        return 0;
    }
    auto i = integerInRange(*it, min, max);
    if (!i) {
        fail(key, "not an integer in range");
        return 0;
    }
    return *i;
}

const Json* Reader::requireObject(const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_object()) {
        fail(key, it == object.end() ? "missing" : "not an object");
        return nullptr;
    }
    return &*it;
}

const Json* Reader::requireArray(const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_array()) {
        fail(key, it == object.end() ? "missing" : "not an array");
        return nullptr;
    }
    return &*it;
}

std::optional<std::string> Reader::optionalString(const char* key) {
    if (!has(key)) return std::nullopt;
    const auto& v = object.at(key);
    if (!v.is_string()) {
        fail(key, "not a string");
        return std::nullopt;
    }
    return v.get<std::string>();
}

std::optional<bool> Reader::optionalBool(const char* key) {
    if (!has(key)) return std::nullopt;
    const auto& v = object.at(key);
    if (!v.is_boolean()) {
        fail(key, "not a boolean");
        return std::nullopt;
    }
    return v.get<bool>();
}

std::optional<double> Reader::optionalDouble(const char* key) {
    if (!has(key)) return std::nullopt;
    auto d = finiteNumber(object.at(key));
    if (!d) fail(key, "not a finite number");
    return d;
}

std::optional<std::int64_t> Reader::optionalInt(const char* key, std::int64_t min, std::int64_t max) {
    if (!has(key)) return std::nullopt;
    auto i = integerInRange(object.at(key), min, max);
    if (!i) fail(key, "not an integer in range");
    return i;
}

}  // namespace velmora::json
