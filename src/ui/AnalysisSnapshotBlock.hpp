#pragma once

#include <string>
#include <vector>

#include "ui/TrackAnalysisState.hpp"

namespace velmora {

// The block of live plug-in readings that goes to the agent with each user message: a fixed header
// telling the model the readings are neither the user's words nor a listen, one line per track with
// analysis, and a closing rule. Written for the model, so always English with a full stop as the
// decimal separator. Track names lose their control characters so a name cannot break the block's
// lines or forge a header of its own.
struct AnalysisSnapshotBlock {
    // The block for the given states (any order); the empty text when there are none.
    static std::string make(std::vector<TrackAnalysisState> states);

    // One track's reading line, without the trailing line feed; the state must carry analysis.
    static std::string line(const TrackAnalysisState& state);

    // The name without Unicode control characters (category Cc), as it enters the block.
    static std::string cleanName(const std::string& name);
};

}  // namespace velmora
