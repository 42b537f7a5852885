/*
 * Measures how far the level and each frequency range moved between two clips of the same bar.
 * measure() rejects unsuitable pairs, cuts both clips to their common length with head(), turns
 * each head into per-frame range powers, and checks through alignment() that they hold the same
 * material before it takes any ratio. compare() is the same without the reason for a refusal, and
 * line() words a result for display. No state is kept between calls.
 */
#include "audio/ChangeMeasure.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "audio/Pcm16.hpp"
#include "audio/RealFft.hpp"

namespace velmora {

namespace {

constexpr double kBandFloor = 0.00031622776601683794;  // 35 dB under the loudest range
constexpr double kSamePassSeconds = 1.5;
constexpr double kSamePassDurationSeconds = 0.25;

// The default span has first above last, so a loop over it adds nothing.
struct BinSpan {
    std::size_t first = 1;
    std::size_t last = 0;
};

// Gives the FFT bins whose centre frequency, bin times rate over n, lies within each range. At
// 48000 Hz and n = 2048 a bin is 23.4375 Hz wide, so 20 to 70 Hz takes bins 1 to 2 and 70 to 225
// Hz takes bins 3 to 9.
std::array<BinSpan, FrequencyRange::kCount> binSpans(int sampleRate, std::size_t n) {
    std::array<BinSpan, FrequencyRange::kCount> spans{};
    const double width = static_cast<double>(sampleRate) / static_cast<double>(n);
    // RealFft::power gives n/2 values, so this is the last valid index. Bin 0 is left out of all
    // ranges because it mixes DC with the Nyquist power.
    const std::size_t top = n / 2 - 1;
    for (std::size_t r = 0; r < FrequencyRange::kCount; ++r) {
        const auto& range = FrequencyRange::all()[r];
        const double first = std::max(1.0, std::ceil(range.lowerHz / width));
        // A range that starts above the last bin gets an empty span and so zero power. At 16000 Hz
        // and n = 1024 the air range would start at bin 704, past the top bin 511.
        spans[r].first = first > static_cast<double>(top) ? top + 1 : static_cast<std::size_t>(first);
        // The infinite upper edge is handled apart, since casting infinity to an integer is
        // undefined.
        spans[r].last = std::isinf(range.upperHz)
                            ? top
                            : std::min(top, static_cast<std::size_t>(std::floor(range.upperHz / width)));
    }
    return spans;
}

}  // namespace

std::optional<ChangeMeasure::Result::Band> ChangeMeasure::Result::biggest() const {
    std::optional<Band> best;
    for (const auto& band : bands) {
        if (!best || std::abs(band.deltaDb) > std::abs(best->deltaDb)) best = band;
    }
    return best;
}

std::size_t ChangeMeasure::frameLength(int sampleRate) {
    return sampleRate <= 24000 ? 1024 : 2048;
}

// Frames overlap by half, and a tail shorter than a frame is dropped. Eight seconds at 48000 Hz
// are 384000 samples, which give (384000 − 2048) / 1024 + 1 = 374 rows. The powers are not
// normalised, so they mean something only relative to each other.
std::vector<ChangeMeasure::RangePowers> ChangeMeasure::framePowers(std::span<const std::uint8_t> pcm,
                                                                   int sampleRate) {
    std::vector<RangePowers> out;
    const std::size_t n = frameLength(sampleRate);
    const std::vector<float> samples = pcm16::toFloat(pcm);
    if (sampleRate <= 0 || samples.size() < n) return out;
    auto fft = RealFft::create(n);
    if (!fft) return out;
    const std::vector<float> window = RealFft::hannWindow(n);
    const auto spans = binSpans(sampleRate, n);
    std::vector<float> frame(n);
    std::vector<float> power(n / 2);
    for (std::size_t start = 0; start + n <= samples.size(); start += n / 2) {
        for (std::size_t i = 0; i < n; ++i) frame[i] = samples[start + i] * window[i];
        fft->power(frame, power);
        RangePowers row{};
        for (std::size_t r = 0; r < FrequencyRange::kCount; ++r) {
            double sum = 0;
            for (std::size_t b = spans[r].first; b <= spans[r].last; ++b) sum += power[b];
            row[r] = sum;
        }
        out.push_back(row);
    }
    return out;
}

std::optional<ChangeMeasure::RangePowers> ChangeMeasure::rangePowers(std::span<const std::uint8_t> pcm,
                                                                     int sampleRate) {
    return rangePowers(framePowers(pcm, sampleRate));
}

// This is a sum and not a mean, so two results compare fairly only over like numbers of frames;
// measure() cuts both clips to one duration first.
std::optional<ChangeMeasure::RangePowers> ChangeMeasure::rangePowers(const std::vector<RangePowers>& frames) {
    if (frames.empty()) return std::nullopt;
    RangePowers sum{};
    for (const auto& row : frames) {
        for (std::size_t r = 0; r < FrequencyRange::kCount; ++r) sum[r] += row[r];
    }
    return sum;
}

double ChangeMeasure::rmsDb(std::span<const std::uint8_t> pcm) {
    const std::vector<float> samples = pcm16::toFloat(pcm);
    if (samples.empty()) return -180;
    double sum = 0;
    for (float x : samples) sum += static_cast<double>(x) * x;
    // Full scale is 1, so a mean square of 1 gives 0 dB and one of 0.25 gives about −6 dB.
    const double meanSquare = sum / static_cast<double>(samples.size());
    return meanSquare > 0 ? 10 * std::log10(meanSquare) : -180;
}

bool ChangeMeasure::samePass(const Snapshot& a, const Snapshot& b) {
    if (a.origin != SnapshotOrigin::Listen || b.origin != SnapshotOrigin::Listen || a.bar != b.bar)
        return false;
    // The absolute value makes the order of the two snapshots irrelevant. Both limits are strict:
    // captures 1.2 s apart with lengths of 8.0 and 8.2 s are one pass, captures exactly 1.5 s
    // apart are not.
    const double apart = std::abs(std::chrono::duration<double>(a.capturedAt - b.capturedAt).count());
    return apart < kSamePassSeconds &&
           std::abs(a.durationSeconds - b.durationSeconds) < kSamePassDurationSeconds;
}

std::optional<std::vector<std::uint8_t>> ChangeMeasure::head(const Snapshot& snapshot, double seconds) {
    const double n = std::trunc(seconds * snapshot.sampleRate);
    // The negated test rejects NaN as well, before anything is cast to an integer.
    if (!(n >= 1)) return std::nullopt;
    // The cap is taken in double, so a very large duration cannot overflow the cast below.
    const double bytes = std::min(2 * n, static_cast<double>(snapshot.pcm.size()));
    // Clearing the lowest bit keeps whole 16-bit samples: a clip of 101 bytes yields at most 100.
    const auto count = static_cast<std::size_t>(bytes) & ~std::size_t{1};
    if (count < 2) return std::nullopt;
    return std::vector<std::uint8_t>(snapshot.pcm.begin(),
                                     snapshot.pcm.begin() + static_cast<std::ptrdiff_t>(count));
}

std::variant<ChangeMeasure::Result, ChangeMeasure::Unmeasurable> ChangeMeasure::measure(
    const Snapshot& before, const Snapshot& after, double minSameMaterial) {
    if (before.bar != after.bar || before.bar < 1) return Unmeasurable::differentBars;
    if (before.origin != SnapshotOrigin::Listen || after.origin != SnapshotOrigin::Listen) {
        return Unmeasurable::notListens;
    }
    // This has to come before the comparisons below, because NaN compares false and would slip
    // past both the length and the material checks.
    if (!std::isfinite(before.durationSeconds) || !std::isfinite(after.durationSeconds) ||
        !std::isfinite(before.levelOffsetDb) || !std::isfinite(after.levelOffsetDb) ||
        !std::isfinite(minSameMaterial)) {
        return Unmeasurable::notFinite;
    }
    if (before.sampleRate <= 0 || before.sampleRate != after.sampleRate)
        return Unmeasurable::sampleRatesDiffer;
    const double seconds = std::min(before.durationSeconds, after.durationSeconds);
    if (seconds < kMinSeconds) return Unmeasurable::tooShort;

    const auto headBefore = head(before, seconds);
    const auto headAfter = head(after, seconds);
    if (!headBefore || !headAfter) return Unmeasurable::silent;  // no audio at all
    // Each head's frames serve both its range powers and the alignment.
    const auto framesBefore = framePowers(*headBefore, before.sampleRate);
    const auto framesAfter = framePowers(*headAfter, after.sampleRate);
    const auto powersBefore = rangePowers(framesBefore);
    const auto powersAfter = rangePowers(framesAfter);
    // The stated durations can reach the minimum while the PCM itself holds less than one frame.
    if (!powersBefore || !powersAfter) return Unmeasurable::tooShort;
    const double rmsBefore = rmsDb(*headBefore);
    const double rmsAfter = rmsDb(*headAfter);
    if (rmsBefore <= kSilenceDb || rmsAfter <= kSilenceDb) return Unmeasurable::silent;

    // Only the score is used. The lag is not applied to the clips, because the powers are summed
    // over the whole head.
    const auto alike = alignment(framesBefore, framesAfter, before.sampleRate, kMaxLagSeconds).alike;
    if (alike < minSameMaterial) return Unmeasurable::differentMaterial;

    // Offsets are added to measured levels, so if the later clip measures 6 dB lower but its
    // offset is 6 dB higher, the change comes out as 0.
    const double offset = after.levelOffsetDb - before.levelOffsetDb;
    double peak = 0;
    for (std::size_t r = 0; r < FrequencyRange::kCount; ++r) {
        // One peak serves both clips, so a range is judged against the loudest range of either.
        peak = std::max({peak, (*powersBefore)[r], (*powersAfter)[r]});
    }
    if (!(peak > 0)) return Unmeasurable::silent;

    Result result;
    for (std::size_t r = 0; r < FrequencyRange::kCount; ++r) {
        const double b = (*powersBefore)[r];
        const double a = (*powersAfter)[r];
        // The louder of the two clips decides whether a range counts, so one that was cut hard is
        // still reported: with a peak of 1, going from 0.01 to 0.0001 is kept as −20 dB. The
        // second test keeps zero out of the division and the logarithm.
        if (std::max(a, b) >= peak * kBandFloor && std::min(a, b) > 0) {
            result.bands.push_back({std::string(ranges()[r].label), offset + 10 * std::log10(a / b)});
        }
    }
    result.levelDb = offset + (rmsAfter - rmsBefore);
    result.seconds = seconds;
    return result;
}

std::optional<ChangeMeasure::Result> ChangeMeasure::compare(const Snapshot& before, const Snapshot& after,
                                                            double minSameMaterial) {
    auto measured = measure(before, after, minSameMaterial);
    if (auto* result = std::get_if<Result>(&measured)) return std::move(*result);
    return std::nullopt;
}

std::string ChangeMeasure::signedDb(double value) {
    return (value >= 0 ? "+" : "\u2212") + fmt::format("{:.1f}", std::abs(value));
}

std::string ChangeMeasure::line(std::string_view track, const Result& result, int bar, double noiseDb) {
    std::vector<std::string> moved;
    for (const auto& band : result.bands) {
        if (std::abs(band.deltaDb) >= noiseDb)
            moved.push_back(band.name + " " + signedDb(band.deltaDb) + " dB");
    }
    // The overall level has half the threshold of a range: with noiseDb at 2, a level change of 1
    // dB is reported but a range has to move by 2 dB.
    const std::string level = std::abs(result.levelDb) >= noiseDb / 2
                                  ? "level " + signedDb(result.levelDb) + " dB"
                                  : std::string("level unchanged");
    std::string bands;
    if (moved.empty()) {
        bands = fmt::format("no range moved by {:g} dB or more", noiseDb);
    } else {
        for (std::size_t i = 0; i < moved.size(); ++i) bands += (i ? ", " : "") + moved[i];
    }
    // The length is cut down, not rounded, so 8.7 s reads as 8 s.
    const double whole = std::isfinite(result.seconds) ? std::trunc(result.seconds) : 0.0;
    return fmt::format("- {}, bar {} on, {:.0f} s before against after: {}; {}.", track, bar, whole, level,
                       bands);
}

}  // namespace velmora
