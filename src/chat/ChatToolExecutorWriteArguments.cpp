/*
 * Reads single values out of a tool call's JSON arguments, accepting the looser forms a model may
 * write. A missing key, a wrong type or arguments that are not an object give an empty result, or
 * false for a flag.
 */
#include <cmath>
#include <cstdint>
#include <limits>

#include "base/Text.hpp"
#include "chat/ChatToolExecutor.hpp"

namespace velmora {

using json::Json;

// Takes a number or a number in a string, such as " -3.5 ". Infinity and NaN are refused, so
// callers can calculate without checking again.
std::optional<double> ChatToolExecutor::numberArgument(const Json& args, const char* key) {
    if (!args.is_object()) return std::nullopt;
    auto it = args.find(key);
    if (it == args.end()) return std::nullopt;
    std::optional<double> value;
    if (it->is_number()) value = it->get<double>();
    if (it->is_string()) value = text::parseDouble(text::trimSpaces(it->get<std::string>()));
    if (!value || !std::isfinite(*value)) return std::nullopt;
    return value;
}

// Besides a real boolean, the text "true" counts in any letter case. It is not trimmed, and a
// number such as 1 reads as false.
bool ChatToolExecutor::flagArgument(const Json& args, const char* key) {
    if (!args.is_object()) return false;
    auto it = args.find(key);
    if (it == args.end()) return false;
    if (it->is_boolean()) return it->get<bool>();
    return it->is_string() && text::lowercase(it->get<std::string>()) == "true";
}

std::optional<std::string> ChatToolExecutor::textArgument(const Json& args, const char* key) {
    if (!args.is_object()) return std::nullopt;
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<std::int64_t> ChatToolExecutor::indexArgument(const Json& args, const char* key) {
    if (!args.is_object()) return std::nullopt;
    auto it = args.find(key);
    if (it == args.end()) return std::nullopt;
    // Unsigned values go first because the integer test below accepts them too, and a value above
    // the signed maximum would not fit.
    if (it->is_number_unsigned()) {
        const auto u = it->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (it->is_number_integer()) return it->get<std::int64_t>();
    if (!it->is_number_float()) return std::nullopt;
    // Fractions are cut toward zero: 2.9 gives 2 and -2.9 gives -2.
    const double cut = std::trunc(it->get<double>());
    // -2^63 is the lowest value; 2^63 itself is already out of range.
    if (!std::isfinite(cut) || cut < -9223372036854775808.0 || cut >= 9223372036854775808.0)
        return std::nullopt;
    return static_cast<std::int64_t>(cut);
}

}  // namespace velmora
