/*
 * Converts the measured features to JSON objects and back. Writing replaces non-finite numbers and
 * leaves out unset optionals; reading goes through a json::Reader per object, whose ok() is asked
 * after the fields have been fetched, and one bad field or list element rejects the whole record.
 * The dynamics part has its own pair of helpers, used both for a standalone record and for the one
 * nested in the features. Key names are spelled out separately on the two sides, so a renamed key
 * has to change in both.
 */
#include <cmath>
#include <limits>

#include "audio/AudioFeatureExtractor.hpp"
#include "base/Json.hpp"

namespace velmora {

namespace {

using Json = nlohmann::json;
using Features = AudioFeatureExtractor::Features;

// Every figure of a record made by the extractor is finite; one set by hand that is not would be
// written as null, which no reader accepts, so it is written as 0 instead.
double finite(double v) {
    // NaN and both infinities become 0, so a record holding one of them doesn't compare equal to
    // itself after being written and read back.
    return std::isfinite(v) ? v : 0.0;
}

Json dynamicsJson(const AudioFeatureExtractor::Dynamics& d) {
    Json j = {{"peakRmsDb", finite(d.peakRmsDb)},
              {"meanRmsDb", finite(d.meanRmsDb)},
              {"hitsPerSecond", finite(d.hitsPerSecond)},
              {"character", d.character}};
    // An unset figure leaves its key out instead of writing null, which keeps "not measured"
    // distinct from a measured 0.
    if (d.attackDb) j["attackDb"] = finite(*d.attackDb);
    if (d.decayMs) j["decayMs"] = finite(*d.decayMs);
    if (d.bodyDb) j["bodyDb"] = finite(*d.bodyDb);
    return j;
}

std::optional<AudioFeatureExtractor::Dynamics> readDynamics(const Json& j) {
    if (!j.is_object()) return std::nullopt;
    json::Reader r{j, {}};
    AudioFeatureExtractor::Dynamics d;
    d.peakRmsDb = r.requireDouble("peakRmsDb");
    d.meanRmsDb = r.requireDouble("meanRmsDb");
    d.hitsPerSecond = r.requireDouble("hitsPerSecond");
    d.attackDb = r.optionalDouble("attackDb");
    d.decayMs = r.optionalDouble("decayMs");
    d.bodyDb = r.optionalDouble("bodyDb");
    d.character = r.requireString("character");
    // The fields above are filled before this test, so d must not be used until it has passed.
    if (!r.ok()) return std::nullopt;
    return d;
}

// Reads every element of an array with `read`; nothing when one of them fails.
template <typename T, typename ReadOne>
std::optional<std::vector<T>> readList(const Json* array, ReadOne readOne) {
    // A null pointer means there was no array to read and fails the list, whereas an empty array
    // gives an empty vector and succeeds.
    if (!array) return std::nullopt;
    std::vector<T> out;
    for (const Json& item : *array) {
        if (!item.is_object()) return std::nullopt;
        // Each element gets its own reader, so ok() below speaks for this element alone, and the
        // loop stops at the first failure without returning a partial list.
        json::Reader r{item, {}};
        T value = readOne(r);
        if (!r.ok()) return std::nullopt;
        out.push_back(std::move(value));
    }
    return out;
}

}  // namespace

nlohmann::json AudioFeatureExtractor::Dynamics::toJson() const {
    return dynamicsJson(*this);
}

std::optional<AudioFeatureExtractor::Dynamics> AudioFeatureExtractor::Dynamics::fromJson(
    const nlohmann::json& j) {
    return readDynamics(j);
}

Json Features::toJson() const {
    // Starting from an explicit array makes an empty list come out as [], where a
    // default-constructed value would stay null and not be read back as an array.
    Json bands = Json::array();
    for (const auto& b : octaveSpectrum) {
        bands.push_back({{"centerHz", finite(b.centerHz)},
                         {"energyDb", finite(b.energyDb)},
                         {"stability", finite(b.stability)}});
    }
    Json peaks = Json::array();
    for (const auto& p : resonantPeaks) {
        peaks.push_back({{"centerHz", finite(p.centerHz)},
                         {"prominenceDb", finite(p.prominenceDb)},
                         {"qApprox", finite(p.qApprox)},
                         {"sustain", finite(p.sustain)}});
    }
    Json seconds = Json::array();
    for (const auto& s : timeline) {
        Json j = {{"secondIndex", s.secondIndex},
                  {"rmsDb", finite(s.rmsDb)},
                  {"sibilancePeakDb", finite(s.sibilancePeakDb)},
                  {"subBandDb", finite(s.subBandDb)}};
        if (s.dominantPeakHz) j["dominantPeakHz"] = finite(*s.dominantPeakHz);
        if (s.dominantPeakDb) j["dominantPeakDb"] = finite(*s.dominantPeakDb);
        seconds.push_back(std::move(j));
    }
    Json out = {{"octaveSpectrum", std::move(bands)},
                {"resonantPeaks", std::move(peaks)},
                {"timeline", std::move(seconds)},
                {"sibilancePeakDb", finite(sibilancePeakDb)},
                {"subBandDb", finite(subBandDb)},
                {"crestDb", finite(crestDb)},
                {"pumpingScore", finite(pumpingScore)},
                {"spectralFlatness", finite(spectralFlatness)},
                {"transientsPerSecond", finite(transientsPerSecond)}};
    // Inside Features the name dynamics means the optional member, which hides the static function
    // of the enclosing class.
    if (dynamics) out["dynamics"] = dynamicsJson(*dynamics);
    return out;
}

std::optional<Features> Features::fromJson(const Json& j) {
    if (!j.is_object()) return std::nullopt;
    json::Reader r{j, {}};
    auto bands =
        readList<AudioFeatureExtractor::OctaveBand>(r.requireArray("octaveSpectrum"), [](json::Reader& b) {
            // The values are matched to the struct by position, not by name. All members are
            // doubles, so reordering them in OctaveBand would swap figures without a compile
            // error; the same holds for Peak below.
            return AudioFeatureExtractor::OctaveBand{b.requireDouble("centerHz"), b.requireDouble("energyDb"),
                                                     b.requireDouble("stability")};
        });
    auto peaks = readList<AudioFeatureExtractor::Peak>(r.requireArray("resonantPeaks"), [](json::Reader& p) {
        return AudioFeatureExtractor::Peak{p.requireDouble("centerHz"), p.requireDouble("prominenceDb"),
                                           p.requireDouble("qApprox"), p.requireDouble("sustain")};
    });
    auto seconds =
        readList<AudioFeatureExtractor::TimelineSecond>(r.requireArray("timeline"), [](json::Reader& s) {
            AudioFeatureExtractor::TimelineSecond t;
            // The requested range ends at the largest int, so the cast can't change an accepted
            // index.
            t.secondIndex = static_cast<int>(s.requireInt("secondIndex", 0, std::numeric_limits<int>::max()));
            t.rmsDb = s.requireDouble("rmsDb");
            t.dominantPeakHz = s.optionalDouble("dominantPeakHz");
            t.dominantPeakDb = s.optionalDouble("dominantPeakDb");
            t.sibilancePeakDb = s.requireDouble("sibilancePeakDb");
            t.subBandDb = s.requireDouble("subBandDb");
            return t;
        });
    Features f;
    f.sibilancePeakDb = r.requireDouble("sibilancePeakDb");
    f.subBandDb = r.requireDouble("subBandDb");
    f.crestDb = r.requireDouble("crestDb");
    f.pumpingScore = r.requireDouble("pumpingScore");
    f.spectralFlatness = r.requireDouble("spectralFlatness");
    f.transientsPerSecond = r.requireDouble("transientsPerSecond");
    // One test covers the scalars and the three lists. The lists need their own checks because a
    // failure inside an element is recorded in that element's reader, not in r.
    if (!r.ok() || !bands || !peaks || !seconds) return std::nullopt;
    if (r.has("dynamics")) {
        // A clip without dynamics is valid, so the key may be missing. Once it is found, though,
        // an unreadable value fails the whole record instead of passing for an absent one.
        f.dynamics = readDynamics(j.at("dynamics"));
        if (!f.dynamics) return std::nullopt;
    }
    f.octaveSpectrum = std::move(*bands);
    f.resonantPeaks = std::move(*peaks);
    f.timeline = std::move(*seconds);
    return f;
}

}  // namespace velmora
