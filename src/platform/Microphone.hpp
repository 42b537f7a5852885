#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/AudioBuffer.hpp"

namespace velmora {

// The audio input device (the platform's audio engine with its input node). One object serves one
// capture: it is started with a tap, then stopped; the tap and the interruption handler run on the
// capture thread.
class Microphone {
  public:
    // Receives each captured buffer (about `bufferFrames` frames) on the capture thread.
    using Tap = std::function<void(const PcmBuffer&)>;
    // Told once, on the capture thread, when the device goes away during capture; capture has ended.
    using InterruptionHandler = std::function<void(const std::string& description)>;

    virtual ~Microphone() = default;

    // The input format of the device; not usable when there is no input device.
    virtual AudioFormat inputFormat() = 0;
    // Opens the device and starts delivering buffers to `tap`. The error's description on failure.
    virtual std::optional<std::string> start(std::size_t bufferFrames, Tap tap,
                                             InterruptionHandler onInterrupted) = 0;
    // Closes the device; no tap call begins after it returns. Harmless when not running.
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
};

}  // namespace velmora
