#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/Microphone.hpp"

namespace velmora {

// A microphone that plays a recording instead of listening: 16-bit PCM WAV audio (or samples given
// directly), followed by a stretch of silence as a quiet room would give, delivered as fast as the
// tap takes it. Knobs reproduce a missing device, a device that refuses to open and one that
// vanishes part-way through.
class FileMicrophone final : public Microphone {
  public:
    // The recording of a 16-bit PCM WAV file; none when the file cannot be read as one.
    static std::optional<PcmBuffer> readWav(const std::string& path, std::string* error = nullptr);

    explicit FileMicrophone(PcmBuffer recording, double trailingSilenceSeconds = 1.5);
    ~FileMicrophone() override;
    FileMicrophone(const FileMicrophone&) = delete;
    FileMicrophone& operator=(const FileMicrophone&) = delete;

    // --- knobs (before start) ---
    void setDeviceMissing(bool missing) { deviceMissing_ = missing; }
    void setStartError(std::optional<std::string> error) { startError_ = std::move(error); }
    // The device goes away after this many frames, with this description.
    void setVanishAfter(std::size_t frames, std::string description);

    // Waits until the whole recording and its silence were delivered, capture stopped or the device
    // vanished; false when that did not happen within the timeout.
    bool waitUntilPlayed(std::chrono::milliseconds timeout);
    // How many times the device was opened.
    int openCount() const;

    AudioFormat inputFormat() override;
    std::optional<std::string> start(std::size_t bufferFrames, Tap tap,
                                     InterruptionHandler onInterrupted) override;
    void stop() override;
    bool isRunning() const override;

  private:
    void play(std::size_t bufferFrames, Tap tap, InterruptionHandler onInterrupted);

    PcmBuffer recording_;
    bool deviceMissing_ = false;
    std::optional<std::string> startError_;
    std::optional<std::size_t> vanishAfter_;
    std::string vanishDescription_;

    mutable std::mutex mutex_;
    std::condition_variable played_;
    bool running_ = false;
    bool stopping_ = false;
    bool done_ = false;
    int opens_ = 0;
    std::thread thread_;
};

}  // namespace velmora
