#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Json.hpp"
#include "capture/AnalysisUpdate.hpp"

// The lenient reader of the companion plug-in's post body: it never fails, a value of the wrong
// type counts as missing and every missing measurement takes a fixed default.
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
