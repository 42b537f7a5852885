#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/ClipSpectra.hpp"

namespace velmora {

// Renders a clip into a 512 × 256 JPEG for the model: log-frequency spectrogram coloured with
// magma, a loudness strip on top, time labelled in bars/beats (seconds as fallback), frequency
// labels and the track name. A global mutex serialises renders.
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

    // Image-space rectangle; (0, 0) is bottom-left and y increases upwards.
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
    // Axis label anchored at (x, y), the lower-left of its text line.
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

    // Encodes mono s16le PCM as a JPEG. nullopt for a clip under one frame, a rate under 1 Hz, or
    // a drawing/encoding error. Uses a bar axis if given a start bar and a finite tempo above 0 BPM,
    // else a seconds axis.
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

    // Magma approximated by a degree-6 polynomial; t is clamped to [0, 1].
    static Rgb magmaColor(float t);

    // Where the title, the frequency axis and the time axis go on a plot rectangle.
    static AxisLayout axisLayout(const Rect& plot, double durationSeconds, std::optional<int> startBar,
                                 std::optional<double> tempoBpm, int timeSignatureNumerator, double minHz,
                                 double maxHz, const std::optional<std::string>& trackName,
                                 double imageHeight, bool drawYAxis, bool drawTitle);

    // Area left for the spectrogram after the margins (left 60, right 12, bottom 32, top 78).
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
