/*
 * Holds the transport state as plain values, with the JSON conversion declared beside them.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/Json.hpp"

namespace velmora {

// The successful output of `get_transport`.
struct TransportResult {
    std::string status = "ok";
    // Tempo and time signature are kept as text, not parsed into numbers.
    std::optional<std::string> tempo;
    std::optional<std::string> timeSignature;
    std::optional<std::int64_t> playheadBar;
    bool isPlaying = false;
    bool isRecording = false;
    bool cycleEnabled = false;
    // The cycle bars are optional independently of cycleEnabled; nothing here ties them together.
    std::optional<std::int64_t> cycleStartBar;
    std::optional<std::int64_t> cycleEndBar;
    bool globalSolo = false;

    json::Json encode() const;
    static std::optional<TransportResult> decode(const json::Json& j, std::string* error = nullptr);
};

}  // namespace velmora
