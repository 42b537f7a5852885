#pragma once

#include <cstddef>
#include <string_view>

namespace velmora {

// The next position at or after a point where a marker starts, for scanners that only move
// forward. The answer is remembered and searched again only once the scanner has passed it, so all
// the searches of one scan together read the text once: a scan stays linear however many unmatched
// markers the text holds. `Matches(text, position)` says whether a marker starts at a position.
template <class Matches>
class NextOccurrence {
  public:
    NextOccurrence(std::string_view text, Matches matches) : text_(text), matches_(matches) {}

    // The first position >= from where a marker starts, or npos. `from` never decreases between calls.
    std::size_t from(std::size_t from) {
        if (searched_ && (cached_ == std::string_view::npos || cached_ >= from)) return cached_;
        searched_ = true;
        cached_ = std::string_view::npos;
        for (std::size_t i = from; i < text_.size(); ++i) {
            if (matches_(text_, i)) {
                cached_ = i;
                break;
            }
        }
        return cached_;
    }

  private:
    std::string_view text_;
    Matches matches_;
    bool searched_ = false;
    std::size_t cached_ = std::string_view::npos;
};

// A marker that is a fixed text.
inline auto literalMarker(std::string_view marker) {
    return [marker](std::string_view text, std::size_t i) { return text.substr(i, marker.size()) == marker; };
}

}  // namespace velmora
