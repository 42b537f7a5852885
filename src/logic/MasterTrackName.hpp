#pragma once

#include <string_view>

namespace velmora {

// Whether a track name denotes Logic's master output ("Stereo Out", "Output 1-2", "Master-Bus"):
// the one rule shared by the strip reader, the analysis table and the companion plug-in's link.
bool isMasterTrackName(std::string_view name);

}  // namespace velmora
