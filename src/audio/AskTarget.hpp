#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmora {

// One thing the user asked for on a track: a quality and which way it should go. The study tool
// reads the list of targets from its "targets" argument; every measurement and verdict text names
// a target by its phrase.
struct AskTarget {
    enum class Quality { lowEnd, lowMids, mids, presence, top, level, width, punch, space };
    enum class Direction { more, less, hold };

    Quality quality = Quality::lowEnd;
    Direction direction = Direction::more;

    bool operator==(const AskTarget&) const = default;

    static constexpr std::size_t kMaxTargets = 3;

    // Reads the "targets" argument (a JSON null when absent): a list of objects, a text holding a
    // JSON list of objects, or one object. Unknown or incomplete entries are skipped, the first
    // entry for a quality wins and at most three targets are kept. Never fails.
    static std::vector<AskTarget> parse(const nlohmann::json& value);

    // "MORE low end (sub and bass)", "mids: HOLD where it is".
    std::string phrase() const;

    static const std::vector<Quality>& allQualities();
    static std::string_view rawValue(Quality quality);
    static std::string_view rawValue(Direction direction);
    // Exact, case-sensitive matches of the raw values.
    static std::optional<Quality> qualityFrom(std::string_view raw);
    static std::optional<Direction> directionFrom(std::string_view raw);
    static std::string_view phrase(Quality quality);
    // The indices of the frequency ranges a quality covers; empty for level, width, punch and space.
    static const std::vector<std::size_t>& ranges(Quality quality);
};

}  // namespace velmora
