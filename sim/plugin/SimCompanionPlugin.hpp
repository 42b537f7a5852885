#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "sim/plugin/SimPluginSignal.hpp"

namespace velmora::sim {

// Where the simulated transport stands when an instance captures its chunk.
struct SimTransportState {
    bool playing = false;
    double positionSeconds = 0;  // song position at the start of the chunk
    double bpm = 120;
    int timeSigNumerator = 4;
    int timeSigDenominator = 4;
};

// Who a simulated instance is and how it reports.
struct SimPluginConfig {
    std::string instanceID;
    std::string trackName;
    std::string pluginVersion = "1.0.0";
    double chunkSeconds = 0.1;  // length of the audio chunk of each post
    std::optional<bool> editorVisible;
    // Attenuation the instance applies to the audio it streams, reported with each chunk.
    double streamHeadroomDb = 0;
};

// One simulated companion plug-in instance: measures the next chunk of its signal and posts the
// analysis to the local server over real loopback HTTP (its own client, not the server's code), as
// the real plug-in does. Fault switches reproduce an instance that stops posting, one that reports a
// stale track name and one that sends a malformed body.
class SimCompanionPlugin {
  public:
    // What the instance hears at its place in the simulated mix: mono samples from a song position.
    using Hearing = std::function<std::vector<float>(double positionSeconds, std::size_t frames)>;

    SimCompanionPlugin(SimPluginConfig config, SimPluginSignal signal);
    SimCompanionPlugin(SimPluginConfig config, Hearing hearing, int sampleRate);

    const SimPluginConfig& config() const { return config_; }

    // Faults.
    void setPosting(bool posting) { posting_ = posting; }
    bool isPosting() const { return posting_; }
    void setStaleName(std::optional<std::string> name);
    void setMalformedBody(bool malformed) { malformed_ = malformed; }
    // The instance's editor window opened or closed; reported with the next post.
    void setEditorVisible(std::optional<bool> visible);
    // The plug-in's version as loaded by its host (a newer one after an update and a restart of
    // the host); reported with the next post.
    void setPluginVersion(std::string version);

    // The body of the next post; consumes one chunk of the signal while the transport plays.
    std::string nextBody(const SimTransportState& transport);

    struct PostResult {
        int status = 0;  // 0 when the connection failed
        std::string body;
        std::chrono::nanoseconds latency{};
    };
    // Sends the next post to 127.0.0.1:port (nothing is sent while posting is off: status 0).
    PostResult post(std::uint16_t port, const SimTransportState& transport);
    // Sends a body built earlier with nextBody() (nothing is sent while posting is off: status 0).
    PostResult postBody(std::uint16_t port, const std::string& body);

  private:
    SimPluginConfig config_;
    std::mutex mutex_;
    SimPluginSignal signal_;
    Hearing hearing_;
    int hearingRate_ = 0;
    std::optional<std::string> staleName_;
    std::atomic<bool> posting_{true};
    std::atomic<bool> malformed_{false};
};

}  // namespace velmora::sim
