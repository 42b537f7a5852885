/*
 * Turns a clip's spectra and samples into JPEG bytes. Both public entry points take one
 * process-wide lock and end in the same private render, which picks options from the sample rate,
 * builds a pixel grid and a level per frame, and paints them on a Cairo canvas with the axes on
 * top. Layout works in bottom-up coordinates and returns plain strokes and labels; the painter
 * flips them to Cairo's top-down ones. An unusable input or a failed surface, context or encoder
 * ends in an empty optional.
 */
#include "audio/SpectrogramRenderer.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <memory>
#include <mutex>

#include <cairo.h>
#include <fmt/format.h>
#include <pango/pangocairo.h>
#include <turbojpeg.h>

#include "audio/Pcm16.hpp"
#include "audio/RealFft.hpp"
#include "base/Text.hpp"

namespace velmora {

namespace {

constexpr double kJpegQuality = 0.75;
// The render passes this to the axis layout, so its bar axis counts four beats to a bar whatever
// the track's real metre.
constexpr int kTimeSignatureNumerator = 4;
// The axis layout skips ticks outside the range shown: at a 16 kHz sample rate maxHz is 7800, so
// 10000 and 15000 are left out.
constexpr std::array<double, 9> kFrequencyTicksHz = {50, 100, 250, 500, 1000, 2500, 5000, 10000, 15000};
constexpr const char* kFontFamily = "DejaVu Sans Mono, monospace";
// A picture surface is at most 32767 pixels wide, and the spectrogram has one column per frame.
constexpr std::size_t kMaxFrames = 32767;

// The STFT frames of a clip of `sampleCount` samples; 0 when it is shorter than one frame.
std::size_t frameCountOf(std::size_t sampleCount, std::size_t fftSize, std::size_t hopSize) {
    // The sizes are unsigned, so a clip shorter than a frame would wrap to a huge count; a zero
    // hop would divide by zero.
    if (sampleCount < fftSize || hopSize == 0) return 0;
    // A tail too short for a whole frame is dropped: 4096 samples with frames of 2048 and hop 512
    // give 2048 / 512 + 1 = 5.
    return (sampleCount - fftSize) / hopSize + 1;
}

// A function-local static is initialised on first use, even when threads race to it. The mutex is
// not recursive, so code running under it must not call renderClipJPEG again.
std::mutex& renderLock() {
    static std::mutex lock;
    return lock;
}

// The spectrogram as ARGB pixels (one column per frame, row 0 on top) and the level of each frame.
struct ClipData {
    // Row-major: row k, column f is at k × columns + f. A Cairo surface is later laid directly
    // over this memory, so the vector must neither be resized nor destroyed while that surface is
    // in use.
    std::vector<std::uint32_t> pixels;
    int columns = 0;
    int rows = 0;
    std::vector<float> envelope;  // dB
};

// The level of each of `count` frames of `size` samples, `hop` apart: 20 × log10 of the frame's
// RMS, at least −120 dB. Each frame's sum runs in sample order; four frames run side by side, as
// they do not depend on each other.
std::vector<float> frameLevelsDb(std::span<const float> samples, std::size_t count, std::size_t size,
                                 std::size_t hop) {
    // The caller guarantees that (count − 1) × hop + size samples exist; nothing here checks the
    // index.
    std::vector<double> sums(count);
    constexpr std::size_t kLanes = 4;
    std::size_t f = 0;
    for (; f + kLanes <= count; f += kLanes) {
        // Doubles keep the rounding error of a sum over thousands of squares small. Each lane adds
        // in the same order as the single-frame loop below, so a frame's level does not depend on
        // which loop handled it.
        double sum[kLanes] = {};
        for (std::size_t i = 0; i < size; ++i)
            for (std::size_t l = 0; l < kLanes; ++l) {
                const double v = samples[(f + l) * hop + i];
                sum[l] += v * v;
            }
        for (std::size_t l = 0; l < kLanes; ++l) sums[f + l] = sum[l];
    }
    // The zero to three frames left after the groups of four.
    for (; f < count; ++f) {
        double sum = 0;
        for (std::size_t i = 0; i < size; ++i) {
            const double v = samples[f * hop + i];
            sum += v * v;
        }
        sums[f] = sum;
    }
    std::vector<float> levels(count);
    for (std::size_t i = 0; i < count; ++i) {
        const double rms = std::sqrt(sums[i] / static_cast<double>(size));
        // The floor keeps digital silence from reaching log10(0): 20 × log10(1e-6) = −120.
        levels[i] = static_cast<float>(20.0 * std::log10(std::max(rms, 1e-6)));
    }
    return levels;
}

// Each pixel is the magnitude in dB (20 × log10(|2·X_k| / N), limited to dbFloor … 0) of the bin
// its row stands for, in the spectrum of its column's frame.
std::optional<ClipData> renderClipData(const ClipSpectra& clip, const SpectrogramRenderer::Options& options) {
    // Checked before the casts below, since a negative int would become an enormous size_t.
    if (options.fftSize < 4 || options.hopSize < 1) return std::nullopt;
    const auto fftSize = static_cast<std::size_t>(options.fftSize);
    const auto hopSize = static_cast<std::size_t>(options.hopSize);
    // Spectra made with another frame length or hop would be scaled by the wrong N and paired with
    // levels of different frames, so they are refused.
    if (clip.fftSize() != fftSize || clip.hop() != hopSize) return std::nullopt;
    const std::size_t frameCount = clip.frameCount();
    const std::size_t binCount = clip.binCount();
    if (frameCount == 0 || binCount == 0) return std::nullopt;
    // The entry point that takes finished spectra has not checked the length, so the limit is
    // enforced here too; it also keeps the cast to int in range.
    if (frameCount > kMaxFrames) return std::nullopt;

    ClipData data;
    data.columns = static_cast<int>(frameCount);
    // At the default height of 256 the difference is 176, so the grid gets the minimum of 200
    // rows; the painter then shrinks these to the plot's height of 146.
    data.rows = options.height - 80 > 200 ? static_cast<int>(options.height - 80) : 200;
    const auto rows = static_cast<std::size_t>(data.rows);
    const double logMin = std::log10(options.minHz);
    const double logMax = std::log10(options.maxHz);
    // The bins span zero to half the sample rate: 1024 bins at 44100 Hz are about 21.53 Hz apart.
    const double hzPerBin = static_cast<double>(clip.sampleRate()) * 0.5 / static_cast<double>(binCount);
    std::vector<std::size_t> rowBins(rows);
    for (std::size_t k = 0; k < rows; ++k) {
        // Row 0 maps to maxHz and the last row to minHz, evenly spaced in the logarithm. The axis
        // layout uses the same mapping, so a change here must be made there as well or the ticks
        // will no longer match the picture.
        const double f =
            std::pow(10.0, logMin + (logMax - logMin) *
                                        (1.0 - static_cast<double>(k) / static_cast<double>(rows - 1)));
        // Clamping to 1 keeps bin 0 out of the picture, which in RealFft's packing mixes DC and
        // Nyquist. With 21.53 Hz bins, 30 Hz gives 1.39 and rounds to bin 1.
        const double bin = std::clamp(std::round(f / hzPerBin), 1.0, static_cast<double>(binCount - 1));
        rowBins[k] = static_cast<std::size_t>(bin);
    }

    // Only the bins that rows show are turned into decibels and colours.
    const float range = -options.dbFloor;
    const auto n = static_cast<float>(fftSize);
    data.pixels.resize(rows * frameCount);
    for (std::size_t f = 0; f < frameCount; ++f) {
        const auto power = clip.power(f);
        // No row can map to binCount, so the first row of each column always computes its colour.
        // After that, neighbouring rows that share a bin, common at low frequencies, reuse the
        // pixel.
        std::size_t lastBin = binCount;
        std::uint32_t pixel = 0;
        for (std::size_t k = 0; k < rows; ++k) {
            if (rowBins[k] != lastBin) {
                lastBin = rowBins[k];
                // The spectra hold squared magnitudes; the root brings them back to |2·X_k| before
                // the division by N.
                const float magnitude = std::sqrt(power[lastBin]);
                const float value =
                    std::clamp(20.0f * std::log10(std::max(magnitude / n, 1e-10f)), options.dbFloor, 0.0f);
                // With a floor of −80 dB, −80 maps to 0, −40 to 0.5 and 0 dB to 1.
                const float t = std::clamp((value - options.dbFloor) / range, 0.0f, 1.0f);
                // Much of a picture sits at the floor.
                static const auto kFloorColor = SpectrogramRenderer::magmaColor(0.0f);
                const auto c = t == 0.0f ? kFloorColor : SpectrogramRenderer::magmaColor(t);
                // Cairo's ARGB32 expects colours premultiplied by alpha; at full alpha the plain
                // values are already that.
                pixel =
                    0xFF000000u | (std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | std::uint32_t{c.b};
            }
            data.pixels[k * frameCount + f] = pixel;
        }
    }

    // One level per frame: the frames are exactly those that fit in the clip.
    data.envelope = frameLevelsDb(clip.samples(), frameCount, fftSize, hopSize);
    return data;
}

// Cairo draws top-down; the layout is bottom-up. These draw in layout coordinates.
class Painter {
  public:
    Painter(cairo_t* cr, double height) : cr_(cr), height_(height) {}

    void fillRect(const SpectrogramRenderer::Rect& r, double red, double green, double blue,
                  double alpha = 1) {
        cairo_set_source_rgba(cr_, red, green, blue, alpha);
        // Cairo wants the top edge, so the height is subtracted too: on a 256-high picture a
        // rectangle at y 32, 146 high, starts at 78 from the top.
        cairo_rectangle(cr_, r.x, height_ - r.y - r.height, r.width, r.height);
        cairo_fill(cr_);
    }

    void stroke(const SpectrogramRenderer::Stroke& s) {
        cairo_set_source_rgba(cr_, 1, 1, 1, s.alpha);
        cairo_set_line_width(cr_, s.lineWidth);
        cairo_move_to(cr_, s.x0, height_ - s.y0);
        cairo_line_to(cr_, s.x1, height_ - s.y1);
        cairo_stroke(cr_);
    }

    void moveTo(double x, double y) { cairo_move_to(cr_, x, height_ - y); }
    void lineTo(double x, double y) { cairo_line_to(cr_, x, height_ - y); }

    void fillPath(double red, double green, double blue, double alpha) {
        // Joins the last point to the first, so callers give only the outline through moveTo and
        // lineTo. The fill then consumes the path and leaves none for the next shape.
        cairo_close_path(cr_);
        cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_WINDING);
        cairo_set_source_rgba(cr_, red, green, blue, alpha);
        cairo_fill(cr_);
    }

    // Plain text (never markup) on one line, its line box's bottom-left corner at (x, y).
    void text(const SpectrogramRenderer::Label& label) {
        PangoLayout* layout = pango_cairo_create_layout(cr_);
        if (!layout) return;
        PangoFontDescription* font = pango_font_description_from_string(kFontFamily);
        // An absolute size is in device units, so the text does not grow or shrink with the font
        // map's resolution setting.
        pango_font_description_set_absolute_size(font, label.fontSize * PANGO_SCALE);
        pango_font_description_set_weight(font, label.semibold ? PANGO_WEIGHT_SEMIBOLD : PANGO_WEIGHT_NORMAL);
        pango_layout_set_font_description(layout, font);
        // Line breaks inside a track name are then shown as characters and do not start a second
        // line.
        pango_layout_set_single_paragraph_mode(layout, TRUE);
        // Pango requires valid UTF-8, and a label can hold a track name supplied by the caller.
        const std::string safe = text::sanitizeUtf8(label.text);
        pango_layout_set_text(layout, safe.c_str(), static_cast<int>(safe.size()));
        PangoRectangle logical;
        pango_layout_get_pixel_extents(layout, nullptr, &logical);
        cairo_set_source_rgb(cr_, label.grey, label.grey, label.grey);
        // Pango draws from the top-left corner of the layout, while a label is anchored at its
        // lower left, so the measured height is needed before the position can be set.
        cairo_move_to(cr_, label.x, height_ - label.y - logical.height);
        pango_cairo_show_layout(cr_, layout);
        pango_font_description_free(font);
        g_object_unref(layout);
    }

    // The clip image scaled (not tiled) into a rectangle.
    void image(cairo_surface_t* surface, int columns, int rows, const SpectrogramRenderer::Rect& r) {
        // The clip, translation and scale below would distort everything drawn later; the matching
        // restore removes them.
        cairo_save(cr_);
        const double top = height_ - r.y - r.height;
        cairo_rectangle(cr_, r.x, top, r.width, r.height);
        cairo_clip(cr_);
        cairo_translate(cr_, r.x, top);
        // One unit now equals one clip pixel: 500 columns on a plot 440 wide scale by 0.88. The
        // translation must come first, or the offset itself would be scaled.
        cairo_scale(cr_, r.width / columns, r.height / rows);
        cairo_set_source_surface(cr_, surface, 0, 0);
        // Filter and extend belong to the pattern that setting the source has just created, so
        // they cannot be set earlier.
        cairo_pattern_t* pattern = cairo_get_source(cr_);
        cairo_pattern_set_filter(pattern, CAIRO_FILTER_GOOD);
        // Sampling past the border repeats the edge pixels, so the picture's rim does not fade
        // into transparency.
        cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
        cairo_paint(cr_);
        cairo_restore(cr_);
    }

  private:
    cairo_t* cr_;
    double height_;
};

// Fills the area under the level curve in the strip, mapping −55 dB to the bottom and −5 dB to the
// top. The outline runs from the lower left along the levels to the lower right.
void drawEnvelope(Painter& painter, const std::vector<float>& envelope, const SpectrogramRenderer::Rect& r,
                  bool label) {
    const std::size_t n = envelope.size();
    // A single point has no width to span, and the division by n − 1 below would be by zero.
    if (n < 2) return;
    painter.fillRect(r, 0.09, 0.09, 0.12);
    painter.moveTo(r.x, r.y);
    for (std::size_t i = 0; i < n; ++i) {
        // −20 dB gives 35 / 50 = 0.7 and −40 dB gives 15 / 50 = 0.3. The guide lines and their
        // labels below repeat these shares, so they must change together with 55 and 50.
        const double level = std::min(1.0, std::max(0.0, (static_cast<double>(envelope[i]) + 55.0) / 50.0));
        painter.lineTo(r.x + static_cast<double>(i) / static_cast<double>(n - 1) * r.width,
                       r.y + r.height * level);
    }
    painter.lineTo(r.x + r.width, r.y);
    painter.fillPath(0.55, 0.85, 0.75, 0.85);
    for (double share : {0.7, 0.3}) {
        const double y = r.y + share * r.height;
        painter.stroke({r.x, y, r.x + r.width, y, 1, 0.18});
    }
    if (label) {
        painter.text({"level", 6, r.y + r.height / 2 - 6, 9, 0.7});
        painter.text({"-20", r.x - 22, r.y + 0.7 * r.height - 5, 8, 0.5});
        painter.text({"-40", r.x - 22, r.y + 0.3 * r.height - 5, 8, 0.5});
    }
}

struct SurfaceDeleter {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextDeleter {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;
using Context = std::unique_ptr<cairo_t, ContextDeleter>;

std::optional<std::vector<std::uint8_t>> encodeJpeg(cairo_surface_t* surface) {
    // Pending drawing must reach the pixel memory before it is read directly.
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    if (!data) return std::nullopt;
    const int width = cairo_image_surface_get_width(surface);
    const int height = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    tjhandle handle = tjInitCompress();
    if (!handle) return std::nullopt;
    // Cairo keeps each pixel as a native-endian 32-bit ARGB word.
    const int format = std::endian::native == std::endian::little ? TJPF_BGRA : TJPF_ARGB;
    // Starting from null lets TurboJPEG allocate the buffer, which therefore has to go back
    // through tjFree.
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    const int quality = static_cast<int>(std::lround(kJpegQuality * 100));
    const int status =
        tjCompress2(handle, data, width, stride, height, format, &jpeg, &size, TJSAMP_420, quality, 0);
    std::optional<std::vector<std::uint8_t>> out;
    // The bytes are copied out before the buffer is freed. A failed compression leaves the result
    // empty but still runs both cleanup calls.
    if (status == 0 && jpeg && size > 0) out.emplace(jpeg, jpeg + size);
    tjFree(jpeg);
    tjDestroy(handle);
    return out;
}

}  // namespace

// Longer frames above 24 kHz keep the bins similarly narrow: 24000 / 1024 and 48000 / 2048 are
// both 23.4 Hz. The top frequency stays just under Nyquist, as at 16000 Hz, where it is 7800, and
// is capped at 16000, which applies at 44100 Hz.
SpectrogramRenderer::Options SpectrogramRenderer::optionsFor(int sampleRate) {
    Options o;
    const bool high = sampleRate > 24000;
    o.fftSize = high ? 2048 : 1024;
    o.hopSize = high ? 512 : 256;
    o.maxHz = std::min(static_cast<double>(sampleRate) * 0.5 * 0.975, 16000.0);
    return o;
}

SpectrogramRenderer::Rgb SpectrogramRenderer::magmaColor(float t) {
    static constexpr double kRed[] = {-0.002136485053939582, 0.2516605407371642, 8.353717279216625,
                                      -27.66873308576866,    52.17613981234068,  -50.76852536473588,
                                      18.65570506591883};
    static constexpr double kGreen[] = {-0.000749655052795221, 0.6775232436837668, -3.577719514958484,
                                        14.26473078096533,     -27.94360607168351, 29.04658282127291,
                                        -11.48977351997711};
    static constexpr double kBlue[] = {-0.005386127855323933, 2.494026954801573, 0.3144679030132573,
                                       -13.64921318813922,    12.94416944238394, 4.23415299384295,
                                       -5.601961508734096};
    // A NaN would pass through clamp unchanged, so it is mapped to the darkest colour first.
    const double x = std::isnan(t) ? 0.0 : std::clamp(static_cast<double>(t), 0.0, 1.0);
    auto channel = [x](const double(&c)[7]) {
        double v = c[6];
        // Horner's scheme, from the highest coefficient down.
        for (int i = 5; i >= 0; --i) v = v * x + c[i];
        // The fit strays slightly outside 0 … 1, for instance to −0.002 in red at x = 0, and
        // converting an out-of-range double to a byte is undefined, hence the clamp.
        return static_cast<std::uint8_t>(std::clamp(v * 255.0, 0.0, 255.0));
    };
    return {channel(kRed), channel(kGreen), channel(kBlue)};
}

// Computes positions only and draws nothing. The title and frequency ticks are added before the
// duration is checked, so an unusable duration still returns those. A usable one adds either a bar
// axis or a seconds axis.
SpectrogramRenderer::AxisLayout SpectrogramRenderer::axisLayout(
    const Rect& plot, double durationSeconds, std::optional<int> startBar, std::optional<double> tempoBpm,
    int timeSignatureNumerator, double minHz, double maxHz, const std::optional<std::string>& trackName,
    double imageHeight, bool drawYAxis, bool drawTitle) {
    AxisLayout layout;
    const double x = plot.x, y = plot.y, w = plot.width, h = plot.height;
    if (drawTitle && trackName) layout.labels.push_back({*trackName, x, imageHeight - 22, 12, 0.85, true});

    const double logMin = std::log10(minHz);
    const double logSpan = std::log10(maxHz) - logMin;
    // A zero, negative or reversed frequency range yields a logarithm or span that cannot place a
    // tick, so the axis is left out.
    if (drawYAxis && std::isfinite(logSpan) && logSpan > 0) {
        for (double f : kFrequencyTicksHz) {
            if (f < minHz || f > maxHz) continue;
            // On the default plot with 30 … 16000 Hz, 1000 Hz lies at 1.523 / 2.727 = 0.558 of the
            // height, so at 32 + 0.558 × 146, about 113.5.
            const double ty = y + (std::log10(f) - logMin) / logSpan * h;
            layout.strokes.push_back({x - 4, ty, x, ty, 1, 0.35});
            const std::string text =
                f < 1000 ? fmt::format("{} Hz", static_cast<int>(f)) : fmt::format("{:g}k", f / 1000.0);
            layout.labels.push_back({text, 6, ty - 6, 9, 0.85});
        }
    }

    // No duration that is not a finite, non-negative number reaches a loop bound, and no axis has
    // more ticks than the plot has points.
    if (!std::isfinite(durationSeconds) || durationSeconds < 0) return layout;
    const auto maxTicks = static_cast<long long>(std::max(1.0, std::floor(w)));
    // A duration of zero is allowed, so the divisor gets a small minimum.
    const double span = std::max(durationSeconds, 0.0001);

    // Any tempo above 0 draws bars; one that is not a finite number cannot place a tick.
    const bool barAxis = startBar && tempoBpm && std::isfinite(*tempoBpm) && *tempoBpm > 0;
    if (barAxis) {
        const double beat = 60.0 / *tempoBpm;
        const long long beatsPerBar = std::max(1, timeSignatureNumerator);
        // The last beat as a fraction of beats, with a little slack so that rounding does not lose
        // a beat falling right at the end.
        const double last = durationSeconds / beat + 0.001;
        // Every beat gets a tick while they fit on the plot's points; beyond that only bar starts,
        // every so many bars, so that the ticks still run the whole length of the axis.
        long long stride = 1;
        if (last >= static_cast<double>(maxTicks) + 1) {
            const double bars = std::ceil(last / static_cast<double>(beatsPerBar));
            const double barsPerTick = std::max(1.0, std::ceil(bars / static_cast<double>(maxTicks)));
            // For 4000 beats on 440 points: 1001 bars, 1001 / 440 rounded up is 3 bars per tick,
            // so the stride is 12 beats. Being a multiple of the bar length, it lands on bar
            // starts only. The cap keeps the conversion to an integer in range.
            stride = beatsPerBar * static_cast<long long>(std::min(barsPerTick, 1e15));
        }
        for (long long n = 0; static_cast<double>(n) * static_cast<double>(stride) <= last && n <= maxTicks;
             ++n) {
            const long long i = n * stride;
            // A tempo so slow that a beat has no finite length still draws its first bar.
            const double fraction = i == 0 ? 0.0 : beat * static_cast<double>(i) / span;
            // The slack above can admit a beat beyond the right edge: at 120 BPM and 3.9999 s,
            // beat 8 falls at 4.0 s and is dropped here.
            if (fraction > 1) break;
            const double tx = x + fraction * w;
            const long long position = i % beatsPerBar;
            // With start bar 9 and four beats to a bar, i = 5 is bar 10, position 1, labelled
            // 10.2. The start bar is widened first so that the sum cannot overflow an int.
            const long long bar = static_cast<long long>(*startBar) + i / beatsPerBar;
            if (position == 0) {
                layout.strokes.push_back({tx, y, tx, y - 8, 1.2, 0.55});
                layout.labels.push_back({std::to_string(bar), tx - 6, y - 22, 10, 0.85});
            } else {
                layout.strokes.push_back({tx, y, tx, y - 4, 0.8, 0.35});
                layout.labels.push_back({fmt::format("{}.{}", bar, position + 1), tx - 8, y - 18, 8, 0.55});
            }
        }
        return layout;
    }

    // Exactly 6 s still gets half-second ticks, 13 of them.
    const double step = durationSeconds > 6 ? 1.0 : 0.5;
    for (long long i = 0; i <= maxTicks; ++i) {
        const double t = step * static_cast<double>(i);
        if (t > durationSeconds + 0.001) break;
        const double tx = x + t / span * w;
        layout.strokes.push_back({tx, y, tx, y - 5, 0.8, 0.35});
        layout.labels.push_back({fmt::format("{:g}s", t), tx - 8, y - 18, 9, 0.85});
    }
    return layout;
}

std::optional<std::vector<std::uint8_t>> SpectrogramRenderer::renderClipJPEG(
    std::span<const std::uint8_t> pcm, int sampleRate, double durationSeconds, std::optional<int> startBar,
    std::optional<double> tempoBpm, const std::optional<std::string>& trackName) {
    // Taken before the conversion, so the sample and spectrum buffers of only one such call exist
    // at a time.
    std::lock_guard guard(renderLock());
    if (sampleRate < 1) return std::nullopt;
    const Options options = optionsFor(sampleRate);
    // A clip too long to draw is refused before its samples are converted or transformed: a
    // ten-minute clip would otherwise take hundreds of megabytes first.
    if (frameCountOf(pcm.size() / 2, static_cast<std::size_t>(options.fftSize),
                     static_cast<std::size_t>(options.hopSize)) > kMaxFrames)
        return std::nullopt;
    auto spectra =
        ClipSpectra::compute(pcm16::toFloat(pcm), sampleRate, static_cast<std::size_t>(options.fftSize),
                             static_cast<std::size_t>(options.hopSize));
    if (!spectra) return std::nullopt;
    return renderUnlocked(*spectra, durationSeconds, startBar, tempoBpm, trackName);
}

std::optional<std::vector<std::uint8_t>> SpectrogramRenderer::renderClipJPEG(
    const ClipSpectra& spectra, double durationSeconds, std::optional<int> startBar,
    std::optional<double> tempoBpm, const std::optional<std::string>& trackName) {
    std::lock_guard guard(renderLock());
    return renderUnlocked(spectra, durationSeconds, startBar, tempoBpm, trackName);
}

// Paints back to front: background, spectrogram, level strip, then axes. The clip data is declared
// before the surface that wraps it, so it is destroyed after it.
std::optional<std::vector<std::uint8_t>> SpectrogramRenderer::renderUnlocked(
    const ClipSpectra& spectra, double durationSeconds, std::optional<int> startBar,
    std::optional<double> tempoBpm, const std::optional<std::string>& trackName) {
    const int sampleRate = spectra.sampleRate();
    if (sampleRate < 1) return std::nullopt;
    const Options options = optionsFor(sampleRate);
    auto clip = renderClipData(spectra, options);
    if (!clip) return std::nullopt;
    const std::vector<float>& samples = spectra.samples();

    const int width = static_cast<int>(options.width);
    const int height = static_cast<int>(options.height);
    Surface canvas(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    if (cairo_surface_status(canvas.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
    Context cr(cairo_create(canvas.get()));
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
    Painter painter(cr.get(), options.height);
    painter.fillRect({0, 0, options.width, options.height}, 0.05, 0.05, 0.07);

    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, clip->columns);
    // The pixels are packed with no padding between rows; if Cairo wanted another stride, or
    // rejected the width with −1, it would misread them.
    if (stride != clip->columns * 4) return std::nullopt;
    // The surface borrows the pixels and neither copies nor frees them.
    Surface image(cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(clip->pixels.data()),
                                                      CAIRO_FORMAT_ARGB32, clip->columns, clip->rows,
                                                      stride));
    if (cairo_surface_status(image.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;

    const Rect plot = plotRect(options.width, options.height);
    painter.image(image.get(), clip->columns, clip->rows, plot);
    drawEnvelope(painter, clip->envelope, levelStripRect(plot), true);

    // A stated duration that is not a finite, non-negative number is replaced by the clip's own.
    const double duration = std::isfinite(durationSeconds) && durationSeconds >= 0
                                ? durationSeconds
                                : static_cast<double>(samples.size()) / static_cast<double>(sampleRate);
    const AxisLayout axes = axisLayout(plot, duration, startBar, tempoBpm, kTimeSignatureNumerator,
                                       options.minHz, options.maxHz, trackName, options.height, true, true);
    for (const Stroke& s : axes.strokes) painter.stroke(s);
    for (const Label& l : axes.labels) painter.text(l);
    // A Cairo context keeps its first error and ignores later drawing, so one check here covers
    // all the painting above.
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
    // The painter holds this context as a raw pointer, so it must not be used from here on. The
    // canvas has its own owner and stays alive for encoding.
    cr.reset();
    return encodeJpeg(canvas.get());
}

}  // namespace velmora
