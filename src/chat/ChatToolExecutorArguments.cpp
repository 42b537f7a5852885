/*
 * Turns loosely shaped tool-call JSON into typed values: an argument object, string lists, a
 * decibel number and the track names a write call touches. Shapes are checked before a value is
 * taken out, and input that does not fit comes back as nullopt or an empty list, so the caller
 * decides what a missing value means. The work depends only on the input and touches no executor
 * state.
 */
#include "chat/ChatToolExecutor.hpp"

#include <cctype>
#include <cmath>

#include "base/Text.hpp"
#include "kernel/NumberText.hpp"

namespace velmora {

using json::Json;

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isArrayOfStrings(const Json& j) {
    if (!j.is_array()) return false;
    for (const auto& item : j)
        if (!item.is_string()) return false;
    return true;
}

std::vector<std::string> cleaned(const std::vector<std::string>& items) {
    std::vector<std::string> out;
    for (const auto& item : items) {
        auto t = text::trim(item);
        if (!t.empty()) out.push_back(std::move(t));
    }
    return out;
}

std::vector<std::string> cleanedArray(const Json& array) {
    std::vector<std::string> items;
    for (const auto& item : array) items.push_back(item.get<std::string>());
    return cleaned(items);
}

}  // namespace

std::optional<Json> ChatToolExecutor::parseArgs(std::string_view argumentsJSON) {
    auto parsed = json::parse(argumentsJSON);
    // Valid JSON that is an array or a bare value is turned away too, so callers may use find() on
    // the result.
    if (!parsed || !parsed->is_object()) return std::nullopt;
    return parsed;
}

std::vector<std::string> ChatToolExecutor::decodeStringList(const Json* value) {
    if (!value) return {};
    if (isArrayOfStrings(*value)) return cleanedArray(*value);
    if (!value->is_string()) return {};
    auto trimmed = text::trim(value->get<std::string>());
    if (trimmed.empty()) return {};
    // A list may arrive as JSON inside a string. Text that starts with a bracket but is not an
    // array of strings goes on to the comma split below.
    if (trimmed.front() == '[') {
        if (auto parsed = json::parse(trimmed); parsed && isArrayOfStrings(*parsed))
            return cleanedArray(*parsed);
    }
    return cleaned(text::split(trimmed, ","));
}

std::optional<double> ChatToolExecutor::parseDbNumber(std::string_view raw) {
    // The minus sign U+2212 of measurement texts reads as a minus.
    std::string s = text::replaceAll(NumberText::normalized(text::trim(raw)), "\u2212", "-");
    if (text::contains(s, "\u221E")) return std::nullopt;  // "-∞": a fader at its bottom has no number
    // Takes the first number in the text: "Peak -6.5 dB" starts at the minus, runs over 6, then
    // .5, and yields -6.5.
    for (std::size_t i = 0; i < s.size(); ++i) {
        std::size_t start = i;
        std::size_t p = i;
        // A sign counts only directly before a digit, so the hyphen in "L - 3" is skipped and 3 is
        // read.
        if ((s[p] == '+' || s[p] == '-') && p + 1 < s.size() && isDigit(s[p + 1])) ++p;
        if (!isDigit(s[p])) continue;
        while (p < s.size() && isDigit(s[p])) ++p;
        if (p + 1 < s.size() && s[p] == '.' && isDigit(s[p + 1])) {
            ++p;
            while (p < s.size() && isDigit(s[p])) ++p;
        }
        auto value = text::parseDouble(std::string_view(s).substr(start, p - start));
        if (!value || !std::isfinite(*value)) return std::nullopt;
        return value;
    }
    return std::nullopt;
}

std::vector<std::string> ChatToolExecutor::trackNames(const Json* writeArgs) {
    std::vector<std::string> names;
    if (!writeArgs || !writeArgs->is_object()) return names;
    if (auto it = writeArgs->find("track_name"); it != writeArgs->end() && it->is_string()) {
        auto name = it->get<std::string>();
        if (!name.empty()) names.push_back(std::move(name));
    }
    auto tracks = writeArgs->find("tracks");
    if (tracks == writeArgs->end() || !tracks->is_array()) return names;
    bool allObjects = true;
    // Entries must be all objects or all strings; a mixed array adds nothing beyond track_name.
    for (const auto& t : *tracks) allObjects = allObjects && t.is_object();
    if (allObjects) {
        for (const auto& t : *tracks) {
            auto n = t.find("track_name");
            if (n != t.end() && n->is_string() && !n->get_ref<const std::string&>().empty())
                names.push_back(n->get<std::string>());
        }
    } else if (isArrayOfStrings(*tracks)) {
        for (const auto& t : *tracks)
            if (!t.get_ref<const std::string&>().empty()) names.push_back(t.get<std::string>());
    }
    return names;
}

}  // namespace velmora
