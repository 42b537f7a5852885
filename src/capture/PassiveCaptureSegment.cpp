/*
 * Derives the texts that describe a captured segment: its track names without repeats and a label
 * for its bars.
 */
#include "capture/PassiveCaptureSegment.hpp"

#include <set>

#include "base/Text.hpp"

namespace velmora {

std::vector<std::string> PassiveCaptureSegment::trackNames() const {
    std::vector<std::string> names;
    std::set<std::string> seen;
    for (const auto& track : tracks) {
        if (seen.insert(text::lowercase(track.name)).second) names.push_back(track.name);
    }
    return names;
}

std::optional<std::string> PassiveCaptureSegment::barRangeLabel() const {
    if (!startBar) return std::nullopt;
    // A missing end bar or one equal to the start gives the single form.
    if (!endBar || *endBar == *startBar) return "bar " + std::to_string(*startBar);
    return "bars " + std::to_string(*startBar) + "\u2013" + std::to_string(*endBar);
}

}  // namespace velmora
