#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Json.hpp"
#include "capture/AnalysisUpdate.hpp"

// Forgiving decoder for plug-in posts. It cannot fail: mistyped values are treated as absent and
// absent measurements fall back to fixed defaults.
namespace velmora::DidadiradRequestDecoding {

// Names the plug-in sends (instance id, track name, version) are cut to this many characters.
inline constexpr std::size_t kMaxNameCharacters = 256;

AnalysisUpdate decodeAnalysisUpdate(std::string_view body);
AudioAnalysisSummary decodeAudioAnalysisSummary(const json::Json& object);
std::optional<BarAnalysisEntry> decodeBarAnalysisEntry(const json::Json& object);
// A non-empty array of numbers, else nothing (never a partial array).
std::optional<std::vector<double>> decodeBeatRms(const json::Json* value);
AudioChunkPayload decodeAudioChunk(const json::Json& object);

// A name from the plug-in made safe for logs and records: invalid UTF-8 replaced, control
// characters removed, cut to kMaxNameCharacters characters.
std::string cleanName(std::string_view name);

}  // namespace velmora::DidadiradRequestDecoding
