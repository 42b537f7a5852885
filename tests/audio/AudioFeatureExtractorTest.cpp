/*
 * Checks the audio figures AudioFeatureExtractor derives from 16-bit mono samples. The main test
 * recomputes them with Reference, a slow direct transform, and compares band by band and second by
 * second. The other tests use signals whose answers are known beforehand, such as a sine, silence
 * or a single frame, and cover rejected input and the JSON round trip. Reference repeats the frame
 * size, overlap, window and floors that the extractor is expected to use, so a change to one of
 * these there has to be made here as well.
 */
#include "audio/AudioFeatureExtractor.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "testing/AudioSignals.hpp"

namespace velmora {
namespace {

using Features = AudioFeatureExtractor::Features;

// The result has the length of a, so b must be at least as long.
std::vector<double> mix(std::vector<double> a, const std::vector<double>& b) {
    for (std::size_t i = 0; i < a.size(); ++i) a[i] += b[i];
    return a;
}

// The figures of a clip computed the slow, obvious way: a windowed DFT by direct sums in double
// precision per frame, then plain loops over the frames and bins.
struct Reference {
    // One level per frame, in dB relative to full scale.
    std::vector<double> levels;
    // Averages the dB values of the frames, not their powers, so a single loud frame weighs less
    // than it would in a power mean.
    std::vector<double> meanSpectrum;
    std::vector<std::vector<double>> spectra;  // per frame, dB
    std::size_t n = 0;
    double binWidth = 0;
    double crestDb = 0;

    Reference(const std::vector<std::uint8_t>& pcm, int sampleRate) {
        std::vector<double> x(pcm.size() / 2);
        for (std::size_t i = 0; i < x.size(); ++i) {
            // Joins the low byte and the high byte; the cast restores the sign before scaling to
            // -1 up to just under 1.
            x[i] = static_cast<std::int16_t>(pcm[2 * i] | (pcm[2 * i + 1] << 8)) / 32768.0;
        }
        // The longer frame above 24 kHz limits how coarse the bins get: 15.6 Hz wide at 16 kHz and
        // 23.4 Hz at 48 kHz.
        n = sampleRate <= 24000 ? 1024 : 2048;
        binWidth = double(sampleRate) / double(n);
        std::vector<double> cosTable(n), sinTable(n), window(n);
        for (std::size_t m = 0; m < n; ++m) {
            cosTable[m] = std::cos(2 * std::numbers::pi * double(m) / double(n));
            sinTable[m] = std::sin(2 * std::numbers::pi * double(m) / double(n));
            // A Hann shape scaled to a mean square of one, since 1 - cos has a mean square of 1.5.
            // Windowing thus keeps the average power of a steady signal.
            window[m] = (1 - cosTable[m]) / std::sqrt(1.5);
        }
        double peak = 0, sumSquares = 0;
        std::size_t covered = 0;
        // Frames overlap by half and only whole ones count, so a tail that fills no frame enters
        // none of the levels or spectra.
        for (std::size_t start = 0; start + n <= x.size(); start += n / 2) {
            double s = 0;
            for (std::size_t i = start; i < start + n; ++i) {
                s += x[i] * x[i];
                peak = std::max(peak, std::fabs(x[i]));
            }
            const double rms = std::sqrt(s / double(n));
            // The floor keeps silence from reaching the logarithm of zero.
            levels.push_back(rms <= 1e-9 ? -180 : 20 * std::log10(rms));
            covered = start + n;
            std::vector<double> db(n / 2);
            std::vector<double> re(n / 2 + 1, 0.0), im(n / 2 + 1, 0.0);
            for (std::size_t k = 0; k <= n / 2; ++k) {
                for (std::size_t i = 0; i < n; ++i) {
                    const double v = x[start + i] * window[i];
                    // The angle repeats every n steps, so the remainder picks the right table
                    // entry.
                    re[k] += v * cosTable[(k * i) % n];
                    im[k] -= v * sinTable[(k * i) % n];
                }
            }
            for (std::size_t k = 0; k < n / 2; ++k) {
                // Bin 0 carries both the constant part and the half-sample-rate term, whose
                // imaginary parts vanish for real input. This is why the band, sub and flatness
                // sums below begin at bin 1.
                const double power = k == 0 ? 4 * (re[0] * re[0] + re[n / 2] * re[n / 2])
                                            : 4 * (re[k] * re[k] + im[k] * im[k]);
                // The added 1e-12 puts an empty bin at -120 dB.
                db[k] = 10 * std::log10(power + 1e-12);
            }
            spectra.push_back(db);
        }
        // Summed once over the covered samples; adding up the frame sums would count the
        // overlapped halves twice. The clip must hold at least one whole frame and some sound, or
        // the ratio below divides by zero.
        for (std::size_t i = 0; i < covered; ++i) sumSquares += x[i] * x[i];
        crestDb = 20 * std::log10(peak / std::sqrt(sumSquares / double(covered)));
        meanSpectrum.assign(n / 2, 0.0);
        for (const auto& s : spectra) {
            for (std::size_t k = 0; k < n / 2; ++k) meanSpectrum[k] += s[k] / double(spectra.size());
        }
    }

    std::vector<double> smoothed(const std::vector<double>& m) const {
        std::vector<double> out(m.size());
        for (std::size_t i = 0; i < m.size(); ++i) {
            // Averages eleven bins, fewer at the ends: bin 0 uses bins 0 to 5. The test on i
            // avoids unsigned wrap-around.
            const std::size_t from = i >= 5 ? i - 5 : 0, to = std::min(m.size() - 1, i + 5);
            double sum = 0;
            for (std::size_t k = from; k <= to; ++k) sum += m[k];
            out[i] = sum / double(to - from + 1);
        }
        return out;
    }
};

TEST(AudioFeatureExtractorTest, AgreesWithADirectComputation) {
    struct Case {
        int sampleRate;
        std::vector<double> signal;
    };
    // One rate on each side of the frame size switch. The bursts and clicks make the level move,
    // so that the transient and pumping figures have something to measure.
    const std::vector<Case> cases = {
        {16000, mix(mix(testing::pinkNoise(0.1, 36000), testing::sine(1000, 0.2, 36000, 16000)),
                    testing::bursts(0.6, 4000, 1500, 36000))},
        {48000, mix(mix(testing::whiteNoise(0.01, 80000), testing::clicks(0.9, 9000, 80000)),
                    testing::bursts(0.3, 12000, 3000, 80000))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sampleRate);
        const auto pcm = testing::toPcm(c.signal);
        const auto features = AudioFeatureExtractor::extract(pcm, c.sampleRate);
        ASSERT_TRUE(features);
        const Reference ref(pcm, c.sampleRate);
        const std::size_t frames = ref.levels.size();

        // Bands: energy and stability over the bins each band spans.
        std::size_t listed = 0;
        for (double centre : AudioFeatureExtractor::kThirdOctaveCentersHz) {
            // Each band reaches a sixth of an octave either way from its centre, rounded down to
            // bins. At 16 kHz the 25 Hz band gets bin 1 at both ends and is skipped, while 31.5 Hz
            // spans bins 1 to 2 and is listed.
            const std::size_t lo =
                std::max<std::size_t>(1, std::size_t(centre / std::pow(2, 1.0 / 6) / ref.binWidth));
            const std::size_t hi =
                std::min(ref.n / 2 - 1, std::size_t(centre * std::pow(2, 1.0 / 6) / ref.binWidth));
            if (hi <= lo) continue;
            ASSERT_LT(listed, features->octaveSpectrum.size());
            const auto& band = features->octaveSpectrum[listed++];
            EXPECT_EQ(band.centerHz, centre);
            double energy = 0, p10 = 0, p90 = 0;
            for (std::size_t b = lo; b <= hi; ++b) {
                energy += ref.meanSpectrum[b];
                std::vector<double> column;
                for (const auto& s : ref.spectra) column.push_back(s[b]);
                std::sort(column.begin(), column.end());
                // Percentiles are taken per bin over time and only then averaged over the band.
                // With 69 frames the sorted positions are 6 and 62.
                p10 += column[std::size_t(0.1 * double(frames))];
                p90 += column[std::min(frames - 1, std::size_t(0.9 * double(frames)))];
            }
            const double k = double(hi - lo + 1);
            EXPECT_NEAR(band.energyDb, energy / k, 0.01) << centre;
            // A spread of 5 dB gives 0.75, and 20 dB or more gives 0.
            EXPECT_NEAR(band.stability, std::clamp(1 - std::max(p90 / k - p10 / k, 0.0) / 20, 0.0, 1.0),
                        0.001)
                << centre;
        }
        EXPECT_EQ(listed, features->octaveSpectrum.size());

        // Sub band, sibilance and flatness of the mean spectrum.
        const std::size_t subLimit = std::min(ref.n / 2, std::size_t(60 / ref.binWidth));
        double sub = 0;
        for (std::size_t b = 1; b < subLimit; ++b) sub += std::pow(10, ref.meanSpectrum[b] / 10);
        EXPECT_NEAR(features->subBandDb, 10 * std::log10(sub + 1e-12), 0.01);
        const auto smooth = ref.smoothed(ref.meanSpectrum);
        // At 16 kHz the upper end is 7600 Hz, at 48 kHz it is 10 kHz.
        const double sibTop = std::min(0.95 * c.sampleRate / 2, 10000.0);
        // Stays as the result if the search range holds no bin.
        double sibilance = -100;
        for (std::size_t b = std::size_t(5000 / ref.binWidth);
             b < std::min(ref.n / 2, std::size_t(sibTop / ref.binWidth)); ++b) {
            sibilance = std::max(sibilance, ref.meanSpectrum[b] - smooth[b]);
        }
        EXPECT_NEAR(features->sibilancePeakDb, sibilance, 0.01);
        // Flatness is the geometric mean of the powers over their arithmetic mean, which is 1 when
        // all bins are equal.
        double logSum = 0, sum = 0;
        for (std::size_t b = 1; b < ref.n / 2; ++b) {
            const double p = std::pow(10, ref.meanSpectrum[b] / 10);
            logSum += std::log(p);
            sum += p;
        }
        const double bins = double(ref.n / 2 - 1);
        EXPECT_NEAR(features->spectralFlatness, std::exp(logSum / bins) / (sum / bins), 0.002);

        // Whole-clip level figures from the frame levels.
        EXPECT_NEAR(features->crestDb, ref.crestDb, 0.01);
        double mean = 0;
        for (double l : ref.levels) mean += l / double(frames);
        double variance = 0;
        for (double l : ref.levels) variance += (l - mean) * (l - mean) / double(frames);
        // A standard deviation of 12 dB or more in frame level scores the full 1.
        EXPECT_NEAR(features->pumpingScore, std::min(1.0, std::sqrt(variance) / 12), 1e-4);
        int transients = 0;
        for (std::size_t i = 1; i + 1 < frames; ++i) {
            // Counts a dip followed by a rise of more than 2 dB: levels of -20, -25, -22 make one.
            // The first and last frames cannot be the dip, as both neighbours are needed.
            if (ref.levels[i] - ref.levels[i - 1] < 0 && ref.levels[i + 1] - ref.levels[i] > 2) ++transients;
        }
        // Uses the whole clip, including the tail that no frame covers.
        const double duration = double(pcm.size() / 2) / c.sampleRate;
        EXPECT_GT(transients, 0);
        EXPECT_NEAR(features->transientsPerSecond, transients / duration, 1e-9);

        // Timeline levels: the mean frame level of each second.
        ASSERT_FALSE(features->timeline.empty());
        for (const auto& second : features->timeline) {
            double sumLevels = 0;
            int count = 0;
            for (std::size_t f = 0; f < frames; ++f) {
                // A frame belongs to the second in which it starts, even if it runs on into the
                // next.
                const double start = double(f * ref.n / 2) / c.sampleRate;
                if (start >= second.secondIndex && start < second.secondIndex + 1) {
                    sumLevels += ref.levels[f];
                    ++count;
                }
            }
            ASSERT_GT(count, 0);
            EXPECT_NEAR(second.rmsDb, sumLevels / count, 1e-3);
        }
    }
}

TEST(AudioFeatureExtractorTest, GeometryFollowsTheSampleRate) {
    struct Case {
        int sampleRate;
        double firstBandHz;
        double lastBandHz;
        bool subBandEmpty;
        bool sibilanceEmpty;
    };
    // Once the frame size stops growing, bins widen with the rate, so the lowest band with two
    // bins moves up. From 96 kHz no bin from 1 up lies below the 60 Hz limit, and at 8 kHz the
    // sibilance range would end at 3800 Hz, below its 5 kHz start.
    const Case cases[] = {
        {8000, 25, 4000, false, true},    {16000, 31.5, 8000, false, false},
        {44100, 40, 16000, false, false}, {48000, 50, 16000, false, false},
        {96000, 100, 16000, true, false}, {192000, 200, 16000, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sampleRate);
        const std::size_t n = AudioFeatureExtractor::fftSizeFor(c.sampleRate);
        const double hz = testing::binCentreHz(40, n, c.sampleRate);
        const auto pcm =
            testing::toPcm(testing::sine(hz, 0.5, std::size_t(3.0 * c.sampleRate), c.sampleRate));
        const auto f = AudioFeatureExtractor::extract(pcm, c.sampleRate);
        ASSERT_TRUE(f);
        ASSERT_FALSE(f->octaveSpectrum.empty());
        EXPECT_EQ(f->octaveSpectrum.front().centerHz, c.firstBandHz);
        EXPECT_EQ(f->octaveSpectrum.back().centerHz, c.lastBandHz);
        if (c.subBandEmpty) {
            EXPECT_NEAR(f->subBandDb, -120, 1e-4);
        }
        if (c.sibilanceEmpty) {
            EXPECT_EQ(f->sibilancePeakDb, -100);
        }

        // A steady sine on a bin centre: the strongest resonance sits on it in every frame, and
        // each second reads its level and names it as the dominant peak.
        ASSERT_FALSE(f->resonantPeaks.empty());
        EXPECT_DOUBLE_EQ(f->resonantPeaks.front().centerHz, hz);
        EXPECT_DOUBLE_EQ(f->resonantPeaks.front().sustain, 1.0);
        EXPECT_GT(f->resonantPeaks.front().prominenceDb, 3.0);
        ASSERT_EQ(f->timeline.size(), 3u);
        for (const auto& second : f->timeline) {
            // A sine of amplitude 0.5 has an RMS of 0.354, about -9.03 dB.
            EXPECT_NEAR(second.rmsDb, 20 * std::log10(0.5 / std::sqrt(2.0)), 0.05);
            ASSERT_TRUE(second.dominantPeakHz);
            EXPECT_DOUBLE_EQ(*second.dominantPeakHz, hz);
            if (c.subBandEmpty) {
                EXPECT_NEAR(second.subBandDb, -120, 1e-4);
            }
        }
    }
}

TEST(AudioFeatureExtractorTest, PeakAtTheLowEndOfTheSearchRangeCounts) {
    // At 30,720 Hz the bin width is exactly 15 Hz, so bin 4 lies on 60 Hz.
    const auto pcm = testing::toPcm(testing::sine(60, 0.5, 30720, 30720));
    const auto f = AudioFeatureExtractor::extract(pcm, 30720);
    ASSERT_TRUE(f);
    ASSERT_FALSE(f->resonantPeaks.empty());
    EXPECT_DOUBLE_EQ(f->resonantPeaks.front().centerHz, 60.0);
}

TEST(AudioFeatureExtractorTest, FullScaleSineReadsItsTruePeakToRmsRatio) {
    const auto pcm = testing::toPcm(testing::sine(1000, 1.0, 48000, 48000));
    const auto f = AudioFeatureExtractor::extract(pcm, 48000);
    ASSERT_TRUE(f);
    EXPECT_NEAR(f->crestDb, 20 * std::log10(std::sqrt(2.0)), 0.02);
}

TEST(AudioFeatureExtractorTest, ShortOrInvalidInputGivesNothing) {
    // One sample less than the 2048 a frame needs at this rate.
    const auto oneFrameShort = testing::toPcm(testing::sine(440, 0.5, 2047, 48000));
    EXPECT_FALSE(AudioFeatureExtractor::extract(oneFrameShort, 48000));
    // Long enough for several frames, so the two rejections that follow come from the sample rate
    // alone.
    const auto clip = testing::toPcm(testing::sine(440, 0.5, 4096, 48000));
    EXPECT_FALSE(AudioFeatureExtractor::extract(clip, 0));
    EXPECT_FALSE(AudioFeatureExtractor::extract(clip, -48000));
    EXPECT_FALSE(AudioFeatureExtractor::extract({}, 48000));
}

TEST(AudioFeatureExtractorTest, OneFrameClipIsSteadyAndHasNoDynamics) {
    auto pcm = testing::toPcm(mix(testing::sine(testing::binCentreHz(100, 1024, 16000), 0.4, 1024, 16000),
                                  testing::whiteNoise(0.01, 1024)));
    pcm.push_back(0x7F);  // an odd trailing byte is not a sample
    const auto f = AudioFeatureExtractor::extract(pcm, 16000);
    ASSERT_TRUE(f);
    // With one frame the low and high percentiles are the same value, so the spread is zero.
    for (const auto& band : f->octaveSpectrum) EXPECT_EQ(band.stability, 1.0) << band.centerHz;
    ASSERT_FALSE(f->resonantPeaks.empty());
    for (const auto& peak : f->resonantPeaks) EXPECT_EQ(peak.sustain, 1.0);
    EXPECT_EQ(f->pumpingScore, 0.0);
    EXPECT_FALSE(f->dynamics);
    ASSERT_EQ(f->timeline.size(), 1u);
}

TEST(AudioFeatureExtractorTest, SilenceReadsTheFloors) {
    // Two bytes a sample: 8192 zero samples, enough for seven overlapping frames.
    const std::vector<std::uint8_t> pcm(2 * 8192, 0);
    const auto f = AudioFeatureExtractor::extract(pcm, 48000);
    ASSERT_TRUE(f);
    EXPECT_TRUE(f->resonantPeaks.empty());
    for (const auto& band : f->octaveSpectrum) EXPECT_NEAR(band.energyDb, -120, 1e-4);
    // Peak and RMS are both zero here, so the ratio needs a defined answer instead of 0 / 0.
    EXPECT_EQ(f->crestDb, 0);
    EXPECT_NEAR(f->spectralFlatness, 1.0, 1e-6);
    EXPECT_EQ(f->transientsPerSecond, 0);
    EXPECT_EQ(f->sibilancePeakDb, 0);  // a flat spectrum stands nowhere above its smoothed self
    ASSERT_EQ(f->timeline.size(), 1u);
    // Levels have their own floor, lower than the -120 dB of the spectrum.
    EXPECT_EQ(f->timeline[0].rmsDb, -180);
    EXPECT_FALSE(f->timeline[0].dominantPeakHz);
    ASSERT_TRUE(f->dynamics);
    EXPECT_EQ(f->dynamics->character, "steady, sustained");
}

TEST(AudioFeatureExtractorTest, TimelineHasNoEntryForASecondWithoutAFrameStart) {
    // The last whole frame starts at sample 478208, or 9.96 s. The final hundredth of a second
    // therefore adds no entry, which a count rounded up from the duration would.
    const auto pcm = testing::toPcm(testing::whiteNoise(0.2, 480480));  // 10.01 s at 48 kHz
    const auto f = AudioFeatureExtractor::extract(pcm, 48000);
    ASSERT_TRUE(f);
    ASSERT_EQ(f->timeline.size(), 10u);
    EXPECT_EQ(f->timeline.back().secondIndex, 9);
}

TEST(AudioFeatureExtractorTest, RecordRoundTripsThroughJsonAndRejectsMissingKeys) {
    const auto pcm = testing::toPcm(mix(testing::pinkNoise(0.3, 48000), testing::clicks(0.9, 6000, 48000)));
    const auto f = AudioFeatureExtractor::extract(pcm, 16000);
    // The dynamics must be present, because their record is damaged further down.
    ASSERT_TRUE(f && f->dynamics);
    const auto json = f->toJson();
    // Compares with exact equality, so the JSON form may not round the figures.
    EXPECT_EQ(Features::fromJson(json), f);
    // Absent optionals are left out rather than written as null.
    for (const auto& second : json["timeline"]) {
        EXPECT_EQ(second.contains("dominantPeakHz"), second.contains("dominantPeakDb"));
        for (const auto& [key, value] : second.items()) EXPECT_FALSE(value.is_null()) << key;
    }
    for (const char* key : {"crestDb", "octaveSpectrum", "timeline"}) {
        // A fresh copy for each key, so that one missing key alone causes the rejection.
        auto broken = json;
        broken.erase(key);
        EXPECT_FALSE(Features::fromJson(broken)) << key;
    }
    auto badDynamics = json;
    // A damaged nested record rejects the whole result instead of being read as absent dynamics.
    badDynamics["dynamics"].erase("character");
    EXPECT_FALSE(Features::fromJson(badDynamics));
}

}  // namespace
}  // namespace velmora
