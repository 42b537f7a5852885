#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "audio/AudioFeatureExtractor.hpp"

namespace velmora {
namespace {

using Dynamics = AudioFeatureExtractor::Dynamics;

constexpr double kStep = 1.0 / 64;  // exact in binary: windows of 3, 19 and 38 frames, onsets 8 frames apart

std::optional<Dynamics> describe(const std::vector<double>& levels, double step = kStep) {
    std::vector<double> starts(levels.size());
    for (std::size_t i = 0; i < starts.size(); ++i) starts[i] = double(i) * step;
    return AudioFeatureExtractor::dynamics(levels, starts, double(levels.size()) * step);
}

// Two quiet lead-in frames, then `hits` repetitions of one 32-frame hit pattern.
std::vector<double> hits(const std::vector<double>& pattern, int count, double leadIn = -30) {
    std::vector<double> out = {leadIn, leadIn};
    for (int i = 0; i < count; ++i) out.insert(out.end(), pattern.begin(), pattern.end());
    return out;
}

std::vector<double> pattern(std::initializer_list<std::pair<int, double>> runs) {
    std::vector<double> out;
    for (auto [length, level] : runs) out.insert(out.end(), std::size_t(length), level);
    return out;
}

TEST(DynamicsTest, NamesTheLevelShape) {
    struct Case {
        const char* name;
        std::vector<double> levels;
        const char* character;
    };
    std::vector<double> decaying = {-10};
    for (int l = 1; l < 32; ++l) decaying.push_back(-10 - 0.6 * l);
    const std::vector<Case> cases = {
        {"constant", std::vector<double>(40, -20), "steady, sustained"},
        {"one hit", pattern({{20, -40}, {1, -10}, {40, -40}}), "sparse hits over a low bed"},
        {"short body", hits(pattern({{1, -10}, {1, -20}, {29, -30}, {1, -60}}), 6),
         "punchy attack, short body"},
        {"slow fall", hits(decaying, 6), "strong attack, falls away"},
        {"body exactly -12, decay 297 ms", hits(pattern({{1, -10}, {18, -15}, {13, -22}}), 6),
         "strong attack, falls away"},
        {"body exactly -12, decay 234 ms", hits(pattern({{1, -10}, {14, -15}, {17, -22}}), 6),
         "punchy attack, short body"},
        {"hard attack", hits(pattern({{1, -10}, {29, -15}, {2, -30}}), 6), "hard attack with sustained body"},
        {"dense", hits(pattern({{16, -10}, {16, -16}}), 6, -16), "dense and even (little dynamic movement)"},
        {"moderate", hits(pattern({{4, -10}, {28, -18}}), 6, -18), "moderate attack, sustained body"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto d = describe(c.levels);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->character, c.character);
    }
}

TEST(DynamicsTest, MeasuresEachHitAndTakesMedians) {
    const auto d = describe(hits(pattern({{1, -10}, {1, -20}, {29, -30}, {1, -60}}), 6));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->peakRmsDb, -10);
    EXPECT_NEAR(d->hitsPerSecond, 6 / ((2 + 6 * 32) * kStep), 1e-12);
    ASSERT_TRUE(d->attackDb && d->decayMs && d->bodyDb);
    EXPECT_EQ(*d->attackDb, 50);  // five hits rise 50 dB from the −60 frame, the first only 20 dB
    EXPECT_DOUBLE_EQ(*d->decayMs, kStep * 1000);  // 10 dB down one frame after the peak
    EXPECT_NEAR(*d->bodyDb, (12 * -30.0 + -60) / 13 + 10, 1e-9);
}

TEST(DynamicsTest, ConstantLevelHasNoHitFigures) {
    const auto d = describe(std::vector<double>(10, -24));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->hitsPerSecond, 0);
    EXPECT_EQ(d->peakRmsDb, -24);
    EXPECT_EQ(d->meanRmsDb, -24);
    EXPECT_FALSE(d->attackDb);
    EXPECT_FALSE(d->decayMs);
    EXPECT_FALSE(d->bodyDb);
}

TEST(DynamicsTest, HitsCloseTogetherCutEachOthersWindows) {
    // 1024-sample frames at 48 kHz; two hits 12 frames (0.256 s) apart.
    const double step = 1024.0 / 48000;
    std::vector<double> levels(60, -40);
    levels[2] = -10;  // rises 30 dB
    levels[3] = -14;
    levels[14] = -6;  // rises 34 dB: the larger of two attacks is the median
    for (std::size_t i = 15; i < 60; ++i) levels[i] = -12;
    const auto d = describe(levels, step);
    ASSERT_TRUE(d);
    ASSERT_TRUE(d->attackDb && d->bodyDb && d->decayMs);
    EXPECT_EQ(*d->attackDb, 34);
    // Only the second hit has a body: the first one's window starts after the second onset.
    EXPECT_NEAR(*d->bodyDb, -6, 1e-9);
    // The first hit is 10 dB down at frame 4; the second never falls 10 dB.
    EXPECT_NEAR(*d->decayMs, 2 * step * 1000, 1e-9);
}

TEST(DynamicsTest, TooFewFramesOrBadInputGivesNothing) {
    EXPECT_FALSE(describe({-10, -20, -30}));
    const std::vector<double> levels = {-10, -20, -30, -40};
    EXPECT_FALSE(AudioFeatureExtractor::dynamics(levels, std::vector<double>{0, 0.1, 0.2}, 1));
    EXPECT_FALSE(AudioFeatureExtractor::dynamics(levels, std::vector<double>{0, 0.1, 0.2, NAN}, 1));
    EXPECT_FALSE(AudioFeatureExtractor::dynamics(std::vector<double>{-10, INFINITY, -30, -40},
                                                 std::vector<double>{0, 0.1, 0.2, 0.3}, 1));
}

TEST(DynamicsTest, BoundariesOfTheClassesAndOfOnsets) {
    // Three one-frame hits over a −30 dB bed in 640 frames of 1/64 s.
    std::vector<double> bed(640, -30);
    for (std::size_t i : {10, 200, 400}) bed[i] = -10;
    std::vector<double> starts(bed.size());
    for (std::size_t i = 0; i < starts.size(); ++i) starts[i] = double(i) * kStep;
    // Exactly 0.3 hits a second is no longer "sparse"; a little under it is.
    EXPECT_EQ(AudioFeatureExtractor::dynamics(bed, starts, 10)->character, "punchy attack, short body");
    EXPECT_EQ(AudioFeatureExtractor::dynamics(bed, starts, 10.01)->character, "sparse hits over a low bed");

    // Peaks exactly 6 dB over the mean without hits: not steady.
    EXPECT_EQ(describe({0, -8, -8, -8})->character, "sparse hits over a low bed");
    EXPECT_EQ(describe({-1, -8, -8, -8})->character, "steady, sustained");

    // Frames 0 and 1 are never onsets; a rise counts against the quieter of the two frames before.
    EXPECT_EQ(describe({-10, -40, -40, -40, -40})->hitsPerSecond, 0);
    EXPECT_EQ(describe({-40, -10, -40, -40, -40})->hitsPerSecond, 0);
    const auto rise = describe({-40, -12, -8, -20, -20, -20});
    ASSERT_TRUE(rise && rise->attackDb);
    EXPECT_EQ(*rise->attackDb, 32);

    // At 1024 samples per frame at 48 kHz a second onset needs 6 frames after the first.
    const double step = 1024.0 / 48000;
    for (auto [gap, onsets] : {std::pair{5, 1}, std::pair{6, 2}}) {
        std::vector<double> levels(40, -40);
        levels[2] = levels[std::size_t(2 + gap)] = -10;
        const auto d = describe(levels, step);
        ASSERT_TRUE(d);
        EXPECT_NEAR(d->hitsPerSecond * double(levels.size()) * step, onsets, 1e-9) << gap;
    }
}

TEST(DynamicsTest, RecordKeysAreTheFieldNames) {
    const auto d = describe(hits(pattern({{1, -10}, {1, -20}, {29, -30}, {1, -60}}), 6));
    ASSERT_TRUE(d);
    const auto j = d->toJson();
    EXPECT_EQ(j.at("character"), "punchy attack, short body");
    EXPECT_TRUE(j.contains("attackDb") && j.contains("decayMs") && j.contains("bodyDb"));
    EXPECT_EQ(Dynamics::fromJson(j), d);

    const auto steady = describe(std::vector<double>(10, -24));
    const auto k = steady->toJson();
    EXPECT_FALSE(k.contains("attackDb") || k.contains("decayMs") || k.contains("bodyDb"));
    EXPECT_EQ(Dynamics::fromJson(k), steady);
    auto missing = k;
    missing.erase("character");
    EXPECT_FALSE(Dynamics::fromJson(missing));
}

}  // namespace
}  // namespace velmora
