#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

// Strict and lenient readers of JSON fields and the one way the system writes JSON. Readers never
// throw: a missing or mistyped required field sets `error` and answers nothing; numbers are checked
// finite and integers range-checked before conversion.
namespace velmora::json {

using Json = nlohmann::json;

// Pretty-printed (2 spaces), keys sorted, invalid UTF-8 replaced: never throws.
std::string dumpPretty(const Json& value);
// Compact, keys sorted, invalid UTF-8 replaced: never throws.
std::string dumpCompact(const Json& value);
// One string as both writers write it, quotes included (invalid UTF-8 replaced).
std::string quoted(std::string_view text);
// Parses without exceptions; nothing when the text is not JSON.
std::optional<Json> parse(std::string_view text);

// Field readers. `present` is false when the key is missing or null.
struct Reader {
    const Json& object;
    std::string error;  // the first failure, as "<key>: <what>"

    bool ok() const { return error.empty(); }
    bool has(const char* key) const;

    std::string requireString(const char* key);
    bool requireBool(const char* key);
    double requireDouble(const char* key);
    std::int64_t requireInt(const char* key, std::int64_t min, std::int64_t max);
    const Json* requireObject(const char* key);
    const Json* requireArray(const char* key);

    std::optional<std::string> optionalString(const char* key);
    std::optional<bool> optionalBool(const char* key);
    std::optional<double> optionalDouble(const char* key);
    std::optional<std::int64_t> optionalInt(const char* key, std::int64_t min, std::int64_t max);

    void fail(const char* key, const char* what);
};

// A finite double from a JSON number; nothing otherwise.
std::optional<double> finiteNumber(const Json& v);
// An integer in [min, max] from a JSON number (a float must be integral); nothing otherwise.
std::optional<std::int64_t> integerInRange(const Json& v, std::int64_t min, std::int64_t max);

}  // namespace velmora::json
