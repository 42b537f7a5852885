#pragma once

#include <string_view>

namespace velmora {

// True for names of Logic's main output ("Stereo Out", "Output 1-2", "Master-Bus"). Kept in one
// place so the strip reader, the analysis table and the plug-in link agree.
bool isMasterTrackName(std::string_view name);

}  // namespace velmora
