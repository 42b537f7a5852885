/*
 * Builds the JSON body an instance reports for one chunk and sends it over HTTP to the local
 * machine. post gets the body from nextBody and passes it to postBody, which makes the request and
 * times it. In nextBody the audio comes from the hearing callback or the signal, is measured, and,
 * when loud enough, is also packed as attenuated 16-bit PCM in base64. While the transport stands
 * still no audio is requested. The setters and nextBody share a mutex, which is released before
 * the request starts.
 */
#include "sim/plugin/SimCompanionPlugin.hpp"

#include <httplib.h>
#include <sodium.h>

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "base/Json.hpp"
#include "sim/plugin/SimPluginAnalysis.hpp"

namespace velmora::sim {

namespace {

using nlohmann::json;

std::string base64(const std::string& bytes) {
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    // The encoded length counts a terminating null, which must not reach the JSON: 3 bytes reserve
    // 5 characters and leave 4.
    out.resize(out.size() - 1);
    return out;
}

std::string pcm16(const std::vector<float>& samples) {
    std::string bytes;
    bytes.reserve(samples.size() * 2);
    for (float v : samples) {
        // Clamping first keeps the scaled value inside 16 bits. Full scale maps to 32767 and
        // -32767, and 0.5 rounds to 16384.
        auto s = static_cast<std::int16_t>(std::lround(std::clamp(v, -1.0f, 1.0f) * 32767.0f));
        // Going through an unsigned value keeps the shift free of sign bits. Bytes go out low
        // first, so 16384 (0x4000) becomes 00 40.
        auto u = static_cast<std::uint16_t>(s);
        bytes.push_back(static_cast<char>(u & 0xFF));
        bytes.push_back(static_cast<char>(u >> 8));
    }
    return bytes;
}

}  // namespace

// Leaves hearing_ empty, which is how nextBody knows to read from the signal and use its sample
// rate.
SimCompanionPlugin::SimCompanionPlugin(SimPluginConfig config, SimPluginSignal signal)
    : config_(std::move(config)), signal_(std::move(signal)) {}

SimCompanionPlugin::SimCompanionPlugin(SimPluginConfig config, Hearing hearing, int sampleRate)
    : config_(std::move(config)), hearing_(std::move(hearing)), hearingRate_(sampleRate) {}

void SimCompanionPlugin::setPluginVersion(std::string version) {
    std::lock_guard lock(mutex_);
    config_.pluginVersion = std::move(version);
}

void SimCompanionPlugin::setEditorVisible(std::optional<bool> visible) {
    std::lock_guard lock(mutex_);
    config_.editorVisible = visible;
}

void SimCompanionPlugin::setStaleName(std::optional<std::string> name) {
    std::lock_guard lock(mutex_);
    staleName_ = std::move(name);
}

// Holds the lock for the whole build, including the call to hearing_, so a setter on another
// thread takes effect between bodies and never halfway through one.
std::string SimCompanionPlugin::nextBody(const SimTransportState& t) {
    std::lock_guard lock(mutex_);
    // Breaks off right after a key, so the result is not valid JSON and a parser has to reject it.
    if (malformed_) return R"({"instanceID":")" + config_.instanceID + R"(","audioAnalysis":{"peakDbfs":)";

    json body = json::object();
    velmora::json::DismantleOnExit bodyDies(body);
    body["instanceID"] = config_.instanceID;
    body["trackName"] = staleName_.value_or(config_.trackName);
    body["pluginVersion"] = config_.pluginVersion;
    // Left out when unset, so a receiver can tell an unknown state from a hidden editor.
    if (config_.editorVisible) body["editorVisible"] = *config_.editorVisible;

    const int rate = hearing_ ? hearingRate_ : signal_.sampleRate();
    // A chunk of 0.1 seconds at 16000 gives 1600 frames; a very short chunk still gives one.
    const auto frames = static_cast<std::size_t>(std::max(1.0, config_.chunkSeconds * rate));
    // Counted in quarter notes, the unit of the ppq values: 4/4 gives 4 and 6/8 gives 3.
    const double beatsPerBar = t.timeSigNumerator * 4.0 / t.timeSigDenominator;
    auto ppqAt = [&](double seconds) { return seconds * t.bpm / 60.0; };
    // At 120 bpm in 4/4, 5 seconds is ppq 10, so floor(10 / 4) + 1 gives bar 3, and the beat below
    // is 10 mod 4 + 1 = 3.
    auto barAt = [&](double ppq) { return static_cast<int>(std::floor(ppq / beatsPerBar)) + 1; };
    const double startPpq = ppqAt(t.positionSeconds);
    // When stopped, the capture has no length and its end fields equal its start fields.
    const double endSeconds = t.positionSeconds + (t.playing ? config_.chunkSeconds : 0);
    const double endPpq = ppqAt(endSeconds);

    json analysis = json::object();
    velmora::json::DismantleOnExit analysisDies(analysis);
    analysis["source"] = "track";
    analysis["hasTimelineInfo"] = true;
    analysis["transportWasPlaying"] = t.playing;
    analysis["bpm"] = t.bpm;
    analysis["timeSigNumerator"] = t.timeSigNumerator;
    analysis["timeSigDenominator"] = t.timeSigDenominator;
    analysis["captureStartSeconds"] = t.positionSeconds;
    analysis["captureEndSeconds"] = endSeconds;
    analysis["captureStartPpq"] = startPpq;
    analysis["captureEndPpq"] = endPpq;
    analysis["captureStartBar"] = barAt(startPpq);
    // The end is the instant after the chunk, so a chunk that ends exactly on a bar line reports
    // the following bar here.
    analysis["captureEndBar"] = barAt(endPpq);
    analysis["captureStartBeatInBar"] = std::fmod(startPpq, beatsPerBar) + 1;
    analysis["captureEndBeatInBar"] = std::fmod(endPpq, beatsPerBar) + 1;

    if (t.playing) {
        // The callback is asked by song position, so it follows jumps of the transport; the signal
        // is just asked for its next frames.
        std::vector<float> samples = hearing_ ? hearing_(t.positionSeconds, frames) : signal_.next(frames);
        auto m = SimPluginAnalysis::measure(samples, rate);
        analysis["analyzedSeconds"] = config_.chunkSeconds;
        analysis["captureDurationSeconds"] = config_.chunkSeconds;
        analysis["peakDbfs"] = m.peakDbfs;
        analysis["rmsDbfs"] = m.rmsDbfs;
        // Headroom is the distance from the peak to 0 dBFS: a peak of -6 gives 6.
        analysis["headroomDb"] = -m.peakDbfs;
        analysis["crestDb"] = m.crestDb;
        analysis["subBandRatio"] = m.subBandRatio;
        analysis["bassBandRatio"] = m.bassBandRatio;
        analysis["lowBandRatio"] = m.lowBandRatio;
        analysis["lowMidBandRatio"] = m.lowMidBandRatio;
        analysis["highMidBandRatio"] = m.highMidBandRatio;
        analysis["highBandRatio"] = m.highBandRatio;
        analysis["airBandRatio"] = m.airBandRatio;
        analysis["spectralCentroidHz"] = m.spectralCentroidHz;
        analysis["spectralTiltDb"] = m.spectralTiltDb;
        analysis["momentaryLufs"] = m.momentaryLufs;
        // One chunk is all that is measured, so the short-term figure repeats the momentary one.
        analysis["shortTermLufs"] = m.momentaryLufs;
        json bars = json::array();
        velmora::json::DismantleOnExit barsDie(bars);
        json bar = json::object();
        velmora::json::DismantleOnExit barDies(bar);
        // The whole chunk is filed under the bar it starts in, even when it runs over a bar line.
        bar["bar"] = barAt(startPpq);
        bar["peakDbfs"] = m.peakDbfs;
        bar["rmsDbfs"] = m.rmsDbfs;
        bar["crestDb"] = m.crestDb;
        bar["lufs"] = m.momentaryLufs;
        bar["subBandRatio"] = m.subBandRatio;
        bar["bassBandRatio"] = m.bassBandRatio;
        bar["lowMidBandRatio"] = m.lowMidBandRatio;
        bar["highMidBandRatio"] = m.highMidBandRatio;
        bar["airBandRatio"] = m.airBandRatio;
        bar["spectralTiltDb"] = m.spectralTiltDb;
        json beatRms = json::array();
        beatRms.push_back(m.rmsDbfs);
        bar["beatRms"] = std::move(beatRms);
        bars.push_back(std::move(bar));
        body["barAnalysisMap"] = std::move(bars);
        // At a peak of -100 dBFS or below, the chunk carries just its rate and the flag, with no
        // samples.
        const bool hasSignal = m.peakDbfs > -100;
        json chunk = json::object();
        velmora::json::DismantleOnExit chunkDies(chunk);
        chunk["sampleRate"] = rate;
        chunk["hasSignal"] = hasSignal;
        if (hasSignal) {
            // The streamed samples carry the instance's attenuation, and the chunk says how much it is,
            // so the snapshot store can restore the level the instance heard.
            const auto attenuation = static_cast<float>(std::pow(10.0, -config_.streamHeadroomDb / 20.0));
            // Scales a copy made after measuring, so the levels reported describe the sound as
            // heard. With 6 dB of headroom a peak of 1.5 becomes about 0.75 and survives the clamp
            // in pcm16 instead of being cut to 1.
            std::vector<float> streamed(samples);
            for (auto& v : streamed) v *= attenuation;
            chunk["samples"] = base64(pcm16(streamed));
            chunk["headroomDb"] = config_.streamHeadroomDb;
            chunk["truePeakDbfs"] = m.peakDbfs;
        }
        body["audioChunk"] = std::move(chunk);
    } else {
        // A heartbeat: the instance is alive, the transport stands still and nothing was heard.
        json chunk = json::object();
        velmora::json::DismantleOnExit chunkDies(chunk);
        chunk["sampleRate"] = rate;
        chunk["hasSignal"] = false;
        body["audioChunk"] = std::move(chunk);
    }
    body["audioAnalysis"] = std::move(analysis);
    return body.dump();
}

SimCompanionPlugin::PostResult SimCompanionPlugin::post(std::uint16_t port,
                                                        const SimTransportState& transport) {
    // Checked before nextBody, so an instance that isn't posting takes no frames from its signal.
    // postBody checks again because it can be called with a ready-made body.
    if (!posting_) return {};
    return postBody(port, nextBody(transport));
}

SimCompanionPlugin::PostResult SimCompanionPlugin::postBody(std::uint16_t port, const std::string& body) {
    PostResult result;
    if (!posting_) return result;
    httplib::Client client("127.0.0.1", port);
    client.set_keep_alive(false);
    // The call blocks its thread, so these limits bound the wait: 2 seconds to connect and 5 for a
    // read.
    client.set_connection_timeout(2, 0);
    client.set_read_timeout(5, 0);
    auto started = std::chrono::steady_clock::now();
    auto response = client.Post("/analysis", body, "application/json");
    // Taken before the response is examined, so failed requests have a latency too, and it
    // includes the time to connect.
    result.latency = std::chrono::steady_clock::now() - started;
    // Without a response, status and body keep their defaults; an HTTP error still counts as a
    // response and passes its status on.
    if (response) {
        result.status = response->status;
        result.body = response->body;
    }
    return result;
}

}  // namespace velmora::sim
