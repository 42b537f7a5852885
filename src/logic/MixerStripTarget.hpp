#pragma once

#include <string>

#include "platform/AXTypes.hpp"

namespace velmora {

// A channel strip found in the Mixer window, already scrolled into view, with the track's name as
// the snapshot or the track header gives it. The caller owns the element reference.
struct MixerStripTarget {
    AXElement strip;
    std::string name;
    bool sharedName = false;  // found by number among tracks of one name
};

}  // namespace velmora
