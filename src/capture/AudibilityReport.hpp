#pragma once

#include <set>
#include <string>
#include <vector>

namespace velmora {

// Instances on tracks muted in Logic (captures skip these), plus an optional single model note
// when several tracks share a name.
struct AudibilityReport {
    std::set<std::string> inaudible;
    std::vector<std::string> notes;

    bool operator==(const AudibilityReport&) const = default;
    static AudibilityReport empty() { return {}; }
};

}  // namespace velmora
