#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/Microphone.hpp"

struct pa_simple;

namespace velmora {

// The default input of the PulseAudio (or PipeWire) sound server, recorded as 16 kHz mono float
// audio (the server converts from the device's own format). The connection is opened when the
// format is first asked for and closed by stop(); a server or device that goes away during capture
// is reported through the interruption handler.
class PulseAudioMicrophone final : public Microphone {
  public:
    static constexpr double kSampleRate = 16000;

    // `applicationName` is what the sound server's mixer shows for the stream.
    explicit PulseAudioMicrophone(std::string applicationName = "Velmora");
    ~PulseAudioMicrophone() override;
    PulseAudioMicrophone(const PulseAudioMicrophone&) = delete;
    PulseAudioMicrophone& operator=(const PulseAudioMicrophone&) = delete;

    AudioFormat inputFormat() override;
    std::optional<std::string> start(std::size_t bufferFrames, Tap tap,
                                     InterruptionHandler onInterrupted) override;
    void stop() override;
    bool isRunning() const override;

  private:
    std::optional<std::string> connect();
    void capture(std::size_t bufferFrames, Tap tap, InterruptionHandler onInterrupted);

    std::string applicationName_;
    std::mutex mutex_;
    pa_simple* stream_ = nullptr;
    std::atomic<bool> running_{false};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace velmora
