#pragma once

#include <filesystem>
#include <string_view>

#include "platform/Clock.hpp"

namespace velmora {

// The diagnostics file "playhead-trace.log" in the support folder: one time-stamped line per posted
// key, playhead move and arrangement calibration step, for people investigating a run. Nothing in
// the application reads it back; it only grows.
namespace PlayheadDebug {

// The file's location in the support folder.
std::filesystem::path url();

// Appends "[<ISO 8601 UTC time>] <message>\n". Every failure is swallowed: tracing never changes the
// caller's path.
void log(std::string_view message, Clock::WallTime now);

}  // namespace PlayheadDebug

}  // namespace velmora
