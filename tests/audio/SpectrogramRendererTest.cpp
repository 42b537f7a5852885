#include "audio/SpectrogramRenderer.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <thread>

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include "testing/AudioSignals.hpp"
#include "testing/Gate.hpp"

// The largest single allocation made on a thread while it is watched: this program's operator new
// stands in front of the library's (whose operator delete frees with free()).
// An allocation of exactly `heldAllocationSize` bytes, on any thread, first waits at
// `heldAllocations`: a way to hold a render half-way.
namespace {
thread_local bool watchingAllocations = false;
thread_local std::size_t largestAllocation = 0;
std::atomic<std::size_t> heldAllocationSize{0};
velmora::testing::Gate* heldAllocations = nullptr;
}  // namespace

void* operator new(std::size_t size) {
    if (watchingAllocations) largestAllocation = std::max(largestAllocation, size);
    if (size != 0 && size == heldAllocationSize.load()) heldAllocations->arriveAndWait();
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

namespace velmora {
namespace {

using Renderer = SpectrogramRenderer;

// The largest single allocation `work` makes on this thread.
template <class Work>
std::size_t largestAllocationOf(Work&& work) {
    largestAllocation = 0;
    watchingAllocations = true;
    work();
    watchingAllocations = false;
    return largestAllocation;
}

struct Picture {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;

    // Pixel at column x and row y counted from the top, as a viewer shows it.
    std::array<int, 3> at(int x, int y) const {
        const std::size_t i = (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3;
        return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }
    int brightness(int x, int y) const {
        const auto p = at(x, y);
        return p[0] + p[1] + p[2];
    }
    // Pixels of a box (top-down, end exclusive) that stand clearly apart from `background`.
    int differing(int x0, int y0, int x1, int y1, std::array<int, 3> background) const {
        int count = 0;
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) {
                const auto p = at(x, y);
                if (std::abs(p[0] - background[0]) + std::abs(p[1] - background[1]) +
                        std::abs(p[2] - background[2]) >
                    60) {
                    ++count;
                }
            }
        }
        return count;
    }
};

std::optional<Picture> decode(const std::vector<std::uint8_t>& jpeg) {
    tjhandle handle = tjInitDecompress();
    Picture p;
    int subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(handle, jpeg.data(), jpeg.size(), &p.width, &p.height, &subsampling,
                            &colorspace) != 0) {
        tjDestroy(handle);
        return std::nullopt;
    }
    p.rgb.resize(std::size_t(p.width) * std::size_t(p.height) * 3);
    const int status =
        tjDecompress2(handle, jpeg.data(), jpeg.size(), p.rgb.data(), p.width, 0, p.height, TJPF_RGB, 0);
    tjDestroy(handle);
    if (status != 0) return std::nullopt;
    return p;
}

constexpr std::array<int, 3> kCanvas = {13, 13, 18};  // RGB (0.05, 0.05, 0.07)
// The plot in top-down rows: x 60 … 500, rows 78 … 224 at 512 × 256.
constexpr int kPlotLeft = 60, kPlotRight = 500, kPlotTop = 78, kPlotBottom = 224;

// The top-down row of a frequency on the plot's log axis.
int rowOf(double hz, double maxHz) {
    const double fromBottom =
        (std::log10(hz) - std::log10(30.0)) / (std::log10(maxHz) - std::log10(30.0)) * 146;
    return int(std::lround(256 - (32 + fromBottom)));
}

TEST(SpectrogramRendererTest, SilenceDrawsABlackPlotAndAFlatLevelStrip) {
    const std::vector<std::uint8_t> silence(2 * 96000, 0);
    const auto jpeg = Renderer::renderClipJPEG(silence, 48000, 2.0, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(jpeg);
    const auto picture = decode(*jpeg);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 512);
    EXPECT_EQ(picture->height, 256);
    int brightest = 0;
    // Inset from the frequency ticks, whose edges the JPEG blurs into the plot.
    for (int y = kPlotTop + 2; y < kPlotBottom - 2; ++y) {
        for (int x = kPlotLeft + 4; x < kPlotRight - 2; ++x)
            brightest = std::max(brightest, picture->brightness(x, y));
    }
    EXPECT_LT(brightest, 30);
    // The level strip (rows 28 … 74) shows its background between the −20 and −40 lines (rows 42
    // and 60): −120 dB lies flat on its bottom.
    for (auto [top, bottom] : {std::pair{30, 39}, {45, 57}, {63, 70}}) {
        EXPECT_EQ(picture->differing(kPlotLeft + 2, top, kPlotRight - 2, bottom, {23, 23, 31}), 0) << top;
    }
}

TEST(SpectrogramRendererTest, SineDrawsABrightLineAtItsRow) {
    for (int sampleRate : {16000, 44100, 48000, 96000}) {
        SCOPED_TRACE(sampleRate);
        const double hz = 1000;
        const auto pcm = testing::toPcm(testing::sine(hz, 0.5, std::size_t(sampleRate) * 2, sampleRate));
        const auto jpeg = Renderer::renderClipJPEG(pcm, sampleRate, 2.0, std::nullopt, std::nullopt, "Sine");
        ASSERT_TRUE(jpeg);
        const auto picture = decode(*jpeg);
        ASSERT_TRUE(picture);
        const double maxHz = Renderer::optionsFor(sampleRate).maxHz;
        const int row = rowOf(hz, maxHz);
        for (int x : {kPlotLeft + 20, (kPlotLeft + kPlotRight) / 2, kPlotRight - 20}) {
            int lineBrightness = 0;
            for (int y = row - 1; y <= row + 1; ++y)
                lineBrightness = std::max(lineBrightness, picture->brightness(x, y));
            EXPECT_GT(lineBrightness, 350) << x;
            EXPECT_LT(picture->brightness(x, row - 25), 40) << x;
            EXPECT_LT(picture->brightness(x, row + 25), 40) << x;
        }
    }
}

TEST(SpectrogramRendererTest, DrawsTitleAxisLabelsAndLevelStrip) {
    const auto pcm = testing::toPcm(testing::groove(4.0, 48000));
    const auto titled = Renderer::renderClipJPEG(pcm, 48000, 4.0, 9, 120.0, "Drum Bus");
    const auto untitled = Renderer::renderClipJPEG(pcm, 48000, 4.0, 9, 120.0, std::nullopt);
    ASSERT_TRUE(titled && untitled);
    const auto withTitle = decode(*titled);
    const auto withoutTitle = decode(*untitled);
    ASSERT_TRUE(withTitle && withoutTitle);
    // Title: above the level strip, starting at the plot's left edge.
    EXPECT_GT(withTitle->differing(kPlotLeft, 4, 200, 24, kCanvas), 20);
    EXPECT_EQ(withoutTitle->differing(kPlotLeft, 4, 200, 24, kCanvas), 0);
    // Frequency labels left of the plot, at the 1 kHz tick.
    const int row1k = rowOf(1000, 16000);
    EXPECT_GT(withTitle->differing(4, row1k - 8, 56, row1k + 4, kCanvas), 5);
    // Bar and beat labels under the plot.
    EXPECT_GT(withTitle->differing(kPlotLeft - 8, kPlotBottom + 4, kPlotRight + 8, 252, kCanvas), 40);
    // The level strip's label and curve.
    EXPECT_GT(withTitle->differing(4, 40, 40, 60, kCanvas), 5);
    EXPECT_GT(withTitle->differing(kPlotLeft + 2, 30, kPlotRight - 2, 72, {23, 23, 31}), 500);
}

TEST(SpectrogramRendererTest, OneFrameClipStretchesOverThePlotWithoutALevelStrip) {
    const auto pcm = testing::toPcm(testing::whiteNoise(0.5, 2048));
    const auto jpeg =
        Renderer::renderClipJPEG(pcm, 48000, 2048 / 48000.0, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(jpeg);
    const auto picture = decode(*jpeg);
    ASSERT_TRUE(picture);
    // Loud noise colours the whole plot; the strip's area is bare canvas, without labels.
    EXPECT_GT(picture->brightness(kPlotLeft + 5, (kPlotTop + kPlotBottom) / 2), 150);
    EXPECT_GT(picture->brightness(kPlotRight - 5, (kPlotTop + kPlotBottom) / 2), 150);
    EXPECT_EQ(picture->differing(0, 28, 512, 74, kCanvas), 0);
}

TEST(SpectrogramRendererTest, RefusesClipsItCannotDraw) {
    const auto shortClip = testing::toPcm(testing::whiteNoise(0.5, 2047));
    EXPECT_FALSE(Renderer::renderClipJPEG(shortClip, 48000, 1, std::nullopt, std::nullopt, std::nullopt));
    const auto shortLowRate = testing::toPcm(testing::whiteNoise(0.5, 1023));
    EXPECT_FALSE(Renderer::renderClipJPEG(shortLowRate, 16000, 1, std::nullopt, std::nullopt, std::nullopt));
    const auto clip = testing::toPcm(testing::whiteNoise(0.5, 4096));
    EXPECT_FALSE(Renderer::renderClipJPEG(clip, 0, 1, std::nullopt, std::nullopt, std::nullopt));
    EXPECT_FALSE(Renderer::renderClipJPEG(clip, -44100, 1, std::nullopt, std::nullopt, std::nullopt));
}

TEST(SpectrogramRendererTest, OverLongClipIsRefusedBeforeItIsConvertedOrTransformed) {
    // At 16 kHz a frame is 1024 samples and the hop 256: 32767 frames, the widest picture, end here.
    const std::size_t longest = 32766 * 256 + 1024;
    const std::vector<std::uint8_t> tooLong((longest + 256) * 2, 0);
    std::optional<std::vector<std::uint8_t>> refused;
    const std::size_t largest = largestAllocationOf([&] {
        refused = Renderer::renderClipJPEG(tooLong, 16000, 1, std::nullopt, std::nullopt, std::nullopt);
    });
    EXPECT_FALSE(refused);
    EXPECT_LT(largest, tooLong.size() / 4) << "the clip was copied or transformed before it was refused";

    const std::vector<std::uint8_t> longestClip(longest * 2, 0);
    EXPECT_TRUE(Renderer::renderClipJPEG(longestClip, 16000, 1, std::nullopt, std::nullopt, std::nullopt));
}

TEST(SpectrogramRendererTest, OddTimingInputStillRendersWithoutHanging) {
    const auto clip = testing::toPcm(testing::whiteNoise(0.5, 48000));
    const double durations[] = {NAN, INFINITY, -1, 1e300};
    const std::optional<double> tempos[] = {NAN, INFINITY, -120, 0, 5, 1e9, 999};
    for (double duration : durations) {
        for (const auto& tempo : tempos) {
            const auto jpeg = Renderer::renderClipJPEG(clip, 48000, duration, INT32_MAX, tempo, "x");
            ASSERT_TRUE(jpeg);
            EXPECT_TRUE(decode(*jpeg));
        }
    }
}

TEST(SpectrogramRendererTest, ConcurrentRendersRunOneAtATimeAndGiveTheSamePicture) {
    const auto pcm = testing::toPcm(testing::groove(2.0, 44100));
    const auto expected = Renderer::renderClipJPEG(pcm, 44100, 2.0, 1, 100.0, "Keys");
    ASSERT_TRUE(expected);

    // Every render converts the clip to floats first: that allocation holds each render there.
    testing::Gate converting;
    heldAllocations = &converting;
    heldAllocationSize = pcm.size() / 2 * sizeof(float);
    std::vector<std::optional<std::vector<std::uint8_t>>> results(4);
    std::vector<std::thread> threads;
    threads.emplace_back([&] { results[0] = Renderer::renderClipJPEG(pcm, 44100, 2.0, 1, 100.0, "Keys"); });
    converting.waitForArrivals(1);
    for (std::size_t i = 1; i < results.size(); ++i) {
        threads.emplace_back(
            [&, i] { results[i] = Renderer::renderClipJPEG(pcm, 44100, 2.0, 1, 100.0, "Keys"); });
    }
    // While the first render is held, no other may get as far. (The wait only bounds how long a
    // broken lock has to show itself; a working one never lets a second render arrive.)
    const bool overlapped = converting.waitForArrivals(2, std::chrono::milliseconds(300));
    converting.open();
    for (auto& t : threads) t.join();
    heldAllocationSize = 0;

    EXPECT_FALSE(overlapped) << "a second render ran while the first was still drawing";
    for (const auto& result : results) EXPECT_EQ(result, expected);
}

TEST(SpectrogramRendererTest, WritesAPictureOfAGrooveForReview) {
    const auto pcm = testing::toPcm(testing::groove(8.0, 48000));
    const auto jpeg = Renderer::renderClipJPEG(pcm, 48000, 8.0, 17, 120.0, "Groove (kick, hat, chord)");
    ASSERT_TRUE(jpeg);
    const std::filesystem::path folder = VELMORA_TEST_OUTPUT_DIR;
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "spectrogram-groove.jpg", std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg->data()), std::streamsize(jpeg->size()));
    EXPECT_EQ(std::filesystem::file_size(folder / "spectrogram-groove.jpg"), jpeg->size());
}

// --- axis layout

std::vector<std::string> labelTexts(const Renderer::AxisLayout& layout, double fontSize) {
    std::vector<std::string> out;
    for (const auto& l : layout.labels) {
        if (l.fontSize == fontSize) out.push_back(l.text);
    }
    return out;
}

const Renderer::Rect kPlot = Renderer::plotRect(512, 256);

TEST(SpectrogramAxisTest, BarsAndBeatsFromTheStartBar) {
    const auto layout =
        Renderer::axisLayout(kPlot, 4.0, 9, 120.0, 4, 30, 16000, std::nullopt, 256, false, false);
    EXPECT_EQ(labelTexts(layout, 10), (std::vector<std::string>{"9", "10", "11"}));
    EXPECT_EQ(labelTexts(layout, 8), (std::vector<std::string>{"9.2", "9.3", "9.4", "10.2", "10.3", "10.4"}));
    // The bar 11 tick lies exactly on the plot's right edge.
    ASSERT_FALSE(layout.strokes.empty());
    EXPECT_DOUBLE_EQ(layout.strokes.back().x0, kPlot.x + kPlot.width);
    EXPECT_DOUBLE_EQ(layout.strokes.back().y1, kPlot.y - 8);
}

TEST(SpectrogramAxisTest, SecondsWhenThereIsNoUsableTempo) {
    struct Case {
        std::optional<int> startBar;
        std::optional<double> tempo;
        double duration;
        std::vector<std::string> labels;
    };
    const std::vector<std::string> halves = {"0s",   "0.5s", "1s",   "1.5s", "2s",   "2.5s", "3s",
                                             "3.5s", "4s",   "4.5s", "5s",   "5.5s", "6s"};
    const std::vector<std::string> wholes = {"0s", "1s", "2s", "3s", "4s", "5s", "6s"};
    const Case cases[] = {
        {1, std::nullopt, 6.0, halves}, {1, 0.0, 6.5, wholes},    {std::nullopt, 120.0, 6.5, wholes},
        {1, NAN, 6.0, halves},          {1, -120.0, 6.0, halves}, {1, INFINITY, 6.0, halves},
    };
    for (const auto& c : cases) {
        const auto layout = Renderer::axisLayout(kPlot, c.duration, c.startBar, c.tempo, 4, 30, 16000,
                                                 std::nullopt, 256, false, false);
        EXPECT_EQ(labelTexts(layout, 9), c.labels);
    }
}

TEST(SpectrogramAxisTest, AnyTempoAboveZeroDrawsBars) {
    struct Case {
        double tempo;
        std::vector<std::string> bars, beats;
    };
    // 19 BPM: a beat lasts 3.16 s, so 6 s hold the downbeat and one more beat. A tempo whose beat is
    // longer than any number still marks where the clip's bar starts.
    for (const auto& c : std::vector<Case>{{19.0, {"1"}, {"1.2"}}, {1e-320, {"1"}, {}}}) {
        const auto layout =
            Renderer::axisLayout(kPlot, 6.0, 1, c.tempo, 4, 30, 16000, std::nullopt, 256, false, false);
        EXPECT_EQ(labelTexts(layout, 10), c.bars) << c.tempo;
        EXPECT_EQ(labelTexts(layout, 8), c.beats) << c.tempo;
        EXPECT_TRUE(labelTexts(layout, 9).empty()) << c.tempo << ": no seconds";
        for (const auto& stroke : layout.strokes) EXPECT_TRUE(std::isfinite(stroke.x0)) << c.tempo;
    }
    // A million BPM: far more beats than points, so only every so many bar starts is drawn.
    const auto fast = Renderer::axisLayout(kPlot, 6.0, 1, 1e6, 4, 30, 16000, std::nullopt, 256, false, false);
    EXPECT_FALSE(labelTexts(fast, 10).empty());
    EXPECT_LE(fast.strokes.size(), std::size_t(kPlot.width) + 1);
}

TEST(SpectrogramAxisTest, TicksNeverOutnumberThePlotsPoints) {
    const auto bars =
        Renderer::axisLayout(kPlot, 1e12, 1, 999.0, 4, 30, 16000, std::nullopt, 256, false, false);
    EXPECT_LE(bars.labels.size(), std::size_t(kPlot.width) + 1);
    EXPECT_FALSE(bars.labels.empty());
    const auto seconds = Renderer::axisLayout(kPlot, 1e12, std::nullopt, std::nullopt, 4, 30, 16000,
                                              std::nullopt, 256, false, false);
    EXPECT_LE(seconds.labels.size(), std::size_t(kPlot.width) + 1);
    const auto none =
        Renderer::axisLayout(kPlot, NAN, 1, 120.0, 4, 30, 16000, std::nullopt, 256, false, false);
    EXPECT_TRUE(none.labels.empty());
}

TEST(SpectrogramAxisTest, FastTempoThinsBarTicksAcrossTheWholeAxis) {
    struct Case {
        double duration, tempo;
    };
    // More beats than the plot has points: 999 BPM for a minute, 600 BPM for ten minutes, and a
    // duration far beyond any clip.
    for (const Case c : {Case{60, 999}, Case{600, 600}, Case{1e12, 999}}) {
        const auto layout = Renderer::axisLayout(kPlot, c.duration, 1, c.tempo, 4, 30, 16000, std::nullopt,
                                                 256, false, false);
        ASSERT_GE(layout.strokes.size(), 2u) << c.duration;
        EXPECT_LE(layout.strokes.size(), std::size_t(kPlot.width) + 1) << c.duration;
        EXPECT_TRUE(labelTexts(layout, 8).empty()) << "only bar starts are drawn";
        const double spacing = layout.strokes[1].x0 - layout.strokes[0].x0;
        EXPECT_GE(spacing, 1.0) << c.duration;
        EXPECT_GT(layout.strokes.back().x0, kPlot.x + kPlot.width - spacing - 1e-9)
            << "the ticks reach the end of the axis";
    }
}

TEST(SpectrogramAxisTest, FrequencyTicksWithinTheDrawnRange) {
    const std::vector<std::string> all = {"50 Hz", "100 Hz", "250 Hz", "500 Hz", "1k",
                                          "2.5k",  "5k",     "10k",    "15k"};
    EXPECT_EQ(Renderer::optionsFor(44100).maxHz, 16000);
    EXPECT_EQ(Renderer::optionsFor(22050).maxHz, 10749.375);
    const auto wide =
        Renderer::axisLayout(kPlot, 1, std::nullopt, std::nullopt, 4, 30, 16000, "T", 256, true, true);
    auto frequency = labelTexts(wide, 9);
    frequency.resize(all.size());
    EXPECT_EQ(frequency, all);
    const auto narrow = Renderer::axisLayout(kPlot, 1, std::nullopt, std::nullopt, 4, 30, 10749.375,
                                             std::nullopt, 256, true, true);
    auto narrowLabels = labelTexts(narrow, 9);
    EXPECT_EQ(std::count(narrowLabels.begin(), narrowLabels.end(), "15k"), 0);
    EXPECT_EQ(std::count(narrowLabels.begin(), narrowLabels.end(), "10k"), 1);
    // The title sits 22 points under the top edge, at the plot's left.
    ASSERT_FALSE(wide.labels.empty());
    EXPECT_EQ(wide.labels.front().text, "T");
    EXPECT_EQ(wide.labels.front().y, 256 - 22);
    EXPECT_TRUE(wide.labels.front().semibold);
}

TEST(SpectrogramAxisTest, MagmaRunsFromBlackToPaleYellow) {
    EXPECT_EQ(Renderer::magmaColor(0), (Renderer::Rgb{0, 0, 0}));
    EXPECT_EQ(Renderer::magmaColor(-5), (Renderer::Rgb{0, 0, 0}));
    EXPECT_EQ(Renderer::magmaColor(NAN), (Renderer::Rgb{0, 0, 0}));
    const auto top = Renderer::magmaColor(1);
    EXPECT_GT(top.r, 240);
    EXPECT_GT(top.g, 240);
    EXPECT_GT(top.b, 170);
    EXPECT_EQ(Renderer::magmaColor(7), top);
}

}  // namespace
}  // namespace velmora
