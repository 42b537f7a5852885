#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velmora {

// Compressor arithmetic against the track's most recent capture: peak/RMS of the capture, parsers
// for the displayed threshold and ratio, expected gain reduction on that peak, the threshold that
// yields roughly 3 dB of reduction, and recognition of "target reduction" parameter names.
class CompressorMath {
  public:
    // Levels of a capture, corrected by its level offset.
    struct Levels {
        double peakDbfs = 0;
        double rmsDbfs = 0;
    };

    // Peak and RMS of a capture's mono signed 16-bit little-endian samples plus `levelOffsetDb`;
    // nothing for fewer than 101 samples, an all-zero capture or a non-finite offset.
    static std::optional<Levels> levels(std::span<const std::uint8_t> pcm, double levelOffsetDb);

    // The first signed number of a displayed threshold ("-18.0 dB" → −18); a Unicode minus or an
    // en dash directly before a digit reads as a minus sign.
    static std::optional<double> parseDb(std::optional<std::string_view> text);
    // The first unsigned number of a displayed ratio ("4.0:1" → 4).
    static std::optional<double> parseRatio(std::optional<std::string_view> text);

    // The figures and the note merged into a compressor's read result: "capturePeakDbfs",
    // "captureRmsDbfs", "captureAgeSeconds", "note", and with a readable threshold and ratio
    // "estimatedReductionDb" and "thresholdForAbout3dB".
    static nlohmann::json estimateNote(const Levels& levels, std::optional<double> thresholdDb,
                                       std::optional<double> ratio, double snapshotAgeSeconds);

    // Whether a parameter name asks for a target gain reduction rather than a threshold.
    static bool isTargetReductionLabel(std::string_view label);
};

}  // namespace velmora
