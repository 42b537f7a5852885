#pragma once

#include <set>
#include <string>
#include <vector>

namespace velmora {

// Which plug-in instances the user cannot hear (their tracks are muted in Logic), so that captures
// leave them out, and at most one note for the language model about duplicated track names.
struct AudibilityReport {
    std::set<std::string> inaudible;
    std::vector<std::string> notes;

    bool operator==(const AudibilityReport&) const = default;
    static AudibilityReport empty() { return {}; }
};

}  // namespace velmora
