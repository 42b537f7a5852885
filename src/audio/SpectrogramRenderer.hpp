#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/ClipSpectra.hpp"

namespace velmora {

// Draws a captured clip as a picture for the language model: a log-frequency spectrogram in the
// magma colour map, a level strip above it, a time axis in bars and beats (or in seconds), a
// frequency axis and the track name, encoded as a 512 × 256 JPEG. Renders run one at a time under
// one process-wide lock.
class SpectrogramRenderer {
  public:
    // The settings of one render.
    struct Options {
        double width = 512;
        double height = 256;
        int fftSize = 1024;
        int hopSize = 256;
        float dbFloor = -80;  // drawn as the darkest colour
        double minHz = 30;
        double maxHz = 16000;
    };

    // A rectangle in picture coordinates: origin at the bottom-left corner, y growing upward.
    struct Rect {
        double x = 0, y = 0, width = 0, height = 0;
    };

    struct Rgb {
        std::uint8_t r = 0, g = 0, b = 0;
        bool operator==(const Rgb&) const = default;
    };

    // A straight stroke of the axes, in picture coordinates.
    struct Stroke {
        double x0, y0, x1, y1;
        double lineWidth;
        double alpha;  // of white
    };
    // A text of the axes; (x, y) is the bottom-left corner of its line box.
    struct Label {
        std::string text;
        double x, y;
        double fontSize;
        double grey;
        bool semibold = false;
    };
    // Everything the axes draw: title, frequency ticks and labels, time ticks and labels.
    struct AxisLayout {
        std::vector<Stroke> strokes;
        std::vector<Label> labels;
    };

    // The JPEG of a clip (mono signed 16-bit little-endian samples); nothing when the clip is
    // shorter than one frame, the rate is below 1 Hz, or drawing or encoding fails. The bar axis is
    // drawn when a start bar and a tempo of 20 to 999 BPM are given, the seconds axis otherwise.
    static std::optional<std::vector<std::uint8_t>> renderClipJPEG(
        std::span<const std::uint8_t> pcm, int sampleRate, double durationSeconds,
        std::optional<int> startBar, std::optional<double> tempoBpm,
        const std::optional<std::string>& trackName);

    // The same from a clip's spectra computed beforehand (ClipSpectra::forClip), the same picture;
    // nothing when they are not of the frame length and hop of optionsFor(sampleRate).
    static std::optional<std::vector<std::uint8_t>> renderClipJPEG(
        const ClipSpectra& spectra, double durationSeconds, std::optional<int> startBar,
        std::optional<double> tempoBpm, const std::optional<std::string>& trackName);

    // The options of the entry operation at a sample rate.
    static Options optionsFor(int sampleRate);

    // The 6th-degree polynomial fit of the magma colour map, t limited to 0 … 1.
    static Rgb magmaColor(float t);

    // Where the title, the frequency axis and the time axis go on a plot rectangle.
    static AxisLayout axisLayout(const Rect& plot, double durationSeconds, std::optional<int> startBar,
                                 std::optional<double> tempoBpm, int timeSignatureNumerator, double minHz,
                                 double maxHz, const std::optional<std::string>& trackName,
                                 double imageHeight, bool drawYAxis, bool drawTitle);

    // The plot (spectrogram) rectangle of a picture: margins 60 left, 12 right, 32 below, 78 above.
    static Rect plotRect(double width, double height) { return {60, 32, width - 72, height - 110}; }
    // The level strip: over the plot, 4 above it, 46 high.
    static Rect levelStripRect(const Rect& plot) {
        return {plot.x, plot.y + plot.height + 4, plot.width, 46};
    }

  private:
    // The render itself; the caller holds the render lock.
    static std::optional<std::vector<std::uint8_t>> renderUnlocked(
        const ClipSpectra& spectra, double durationSeconds, std::optional<int> startBar,
        std::optional<double> tempoBpm, const std::optional<std::string>& trackName);
};

}  // namespace velmora
