/*
 * Reads loosely shaped JSON into a short list of targets and holds the fixed names, phrases and
 * frequency ranges of the qualities. parse() passes the argument through candidates(), which gives
 * pointers to the JSON objects, then lower-cases and looks up the fields of each. One static table
 * serves the quality lookups in both directions, so raw text, phrase and ranges for a quality stay
 * in one row. The views and references handed out point into that table and remain valid while the
 * program runs.
 */
#include "audio/AskTarget.hpp"

#include <algorithm>
#include <array>

#include "base/Json.hpp"
#include "base/Text.hpp"

namespace velmora {

namespace {

struct QualityRow {
    AskTarget::Quality quality;
    std::string_view raw;
    std::string_view phrase;
    std::vector<std::size_t> ranges;
};

const std::vector<QualityRow>& qualityTable() {
    using Q = AskTarget::Quality;
    // Rows must stand in the order of the Quality enumerators, since rowOf() uses the enum value
    // as the index; a row out of place would give another quality's text and ranges.
    static const std::vector<QualityRow> table{
        {Q::lowEnd, "low_end", "low end (sub and bass)", {0, 1}},
        {Q::lowMids, "low_mids", "low mids (warmth and body)", {2}},
        {Q::mids, "mids", "mids", {3}},
        {Q::presence, "presence", "presence (upper mids)", {4}},
        {Q::top, "top", "top end (highs and air)", {5, 6}},
        {Q::level, "level", "level in the mix", {}},
        {Q::width, "width", "width", {}},
        {Q::punch, "punch", "punch (attack against sustain)", {}},
        {Q::space, "space", "space (reverb and delay)", {}},
    };
    return table;
}

const QualityRow& rowOf(AskTarget::Quality quality) {
    return qualityTable().at(static_cast<std::size_t>(quality));
}

// The candidate objects of the argument, or nothing.
std::vector<const nlohmann::json*> candidates(const nlohmann::json& value,
                                              std::optional<nlohmann::json>& parsed) {
    // One element that is not an object rejects the whole list; an empty list passes and gives no
    // candidates.
    const auto listOfObjects = [](const nlohmann::json& v) {
        return v.is_array() && std::all_of(v.begin(), v.end(), [](const auto& e) { return e.is_object(); });
    };
    const auto pointers = [](const nlohmann::json& list) {
        std::vector<const nlohmann::json*> out;
        for (const auto& e : list) out.push_back(&e);
        return out;
    };
    if (listOfObjects(value)) return pointers(value);
    if (value.is_string()) {
        // The parsed document goes into the caller's optional because the returned pointers refer
        // to its elements and would dangle if it were local. A single object inside the text is
        // not taken, only a list.
        parsed = json::parse(value.get_ref<const std::string&>());
        if (parsed && listOfObjects(*parsed)) return pointers(*parsed);
        return {};
    }
    if (value.is_object()) return {&value};
    return {};
}

std::optional<std::string> loweredText(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    // The lookups match exactly, so lower-casing here is what lets "Low_End" find low_end.
    return text::lowercaseFull(it->get_ref<const std::string&>());
}

}  // namespace

std::vector<AskTarget> AskTarget::parse(const nlohmann::json& value) {
    std::optional<nlohmann::json> parsed;
    std::vector<AskTarget> out;
    for (const nlohmann::json* candidate : candidates(value, parsed)) {
        const auto q = loweredText(*candidate, "quality");
        const auto quality = q ? AskTarget::qualityFrom(*q) : std::nullopt;
        if (!quality) continue;
        const auto d = loweredText(*candidate, "direction");
        const auto direction = d ? AskTarget::directionFrom(*d) : std::nullopt;
        if (!direction) continue;
        // Checked after the direction, so an entry with an unusable one does not claim its
        // quality: mids with "up" followed by mids with "less" keeps the second.
        if (std::any_of(out.begin(), out.end(), [&](const AskTarget& t) { return t.quality == *quality; })) {
            continue;
        }
        out.push_back(AskTarget{*quality, *direction});
        if (out.size() == kMaxTargets) break;
    }
    return out;
}

std::string AskTarget::phrase() const {
    if (direction == Direction::hold) return std::string(phrase(quality)) + ": HOLD where it is";
    return text::uppercase(rawValue(direction)) + " " + std::string(phrase(quality));
}

const std::vector<AskTarget::Quality>& AskTarget::allQualities() {
    static const std::vector<Quality> all = [] {
        std::vector<Quality> out;
        for (const auto& row : qualityTable()) out.push_back(row.quality);
        return out;
    }();
    return all;
}

std::string_view AskTarget::rawValue(Quality quality) {
    return rowOf(quality).raw;
}

std::string_view AskTarget::rawValue(Direction direction) {
    switch (direction) {
        case Direction::more:
            return "more";
        case Direction::less:
            return "less";
        case Direction::hold:
            return "hold";
    }
    return "hold";
}

std::optional<AskTarget::Quality> AskTarget::qualityFrom(std::string_view raw) {
    for (const auto& row : qualityTable()) {
        if (row.raw == raw) return row.quality;
    }
    return std::nullopt;
}

std::optional<AskTarget::Direction> AskTarget::directionFrom(std::string_view raw) {
    for (Direction d : {Direction::more, Direction::less, Direction::hold}) {
        // Searching through rawValue() keeps the direction words in one place.
        if (rawValue(d) == raw) return d;
    }
    return std::nullopt;
}

std::string_view AskTarget::phrase(Quality quality) {
    return rowOf(quality).phrase;
}

const std::vector<std::size_t>& AskTarget::ranges(Quality quality) {
    return rowOf(quality).ranges;
}

}  // namespace velmora
