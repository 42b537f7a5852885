/*
 * Records from the sound server with PulseAudio's blocking simple API and hands each filled buffer
 * to a listener on a dedicated thread. The mutex serialises opening and closing the stream; the
 * capture loop takes no lock and is steered by the atomic flags. The listener's callbacks run on
 * that thread, so they must not call stop(), which joins it.
 */
#include "adapters/PulseAudioMicrophone.hpp"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <vector>

#include "adapters/MicrophoneThread.hpp"
#include "platform/Log.hpp"

namespace velmora {

PulseAudioMicrophone::PulseAudioMicrophone(std::string applicationName)
    : applicationName_(std::move(applicationName)) {}

PulseAudioMicrophone::~PulseAudioMicrophone() {
    stop();
}

// Call with mutex_ held. An empty result means success, including when a stream is already open.
std::optional<std::string> PulseAudioMicrophone::connect() {
    if (stream_) return std::nullopt;
    pa_sample_spec sampleFormat{};
    sampleFormat.format = PA_SAMPLE_FLOAT32LE;
    sampleFormat.rate = static_cast<std::uint32_t>(kSampleRate);
    sampleFormat.channels = 1;
    // Small fragments keep the latency of partial results low.
    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    // In bytes: 1024 floats are 4096 bytes, or 64 ms at 16 kHz.
    attributes.fragsize = static_cast<std::uint32_t>(1024 * sizeof(float));
    int error = 0;
    stream_ = pa_simple_new(nullptr, applicationName_.c_str(), PA_STREAM_RECORD, nullptr, "Dictation",
                            &sampleFormat, nullptr, &attributes, &error);
    if (!stream_) {
        // The engine only learns that there is no input; the sound server's reason goes to the log.
        std::string reason = pa_strerror(error);
        logTagged("Dictation", "no microphone from the sound server: " + reason, LogLevel::Error);
        return reason;
    }
    return std::nullopt;
}

AudioFormat PulseAudioMicrophone::inputFormat() {
    std::lock_guard guard(mutex_);
    if (connect()) return {};
    return {kSampleRate, 1};
}

std::optional<std::string> PulseAudioMicrophone::start(std::size_t bufferFrames, Tap tap,
                                                       InterruptionHandler onInterrupted) {
    // Must precede the guard, since stop() locks the same non-recursive mutex. It also closes a
    // stream opened by inputFormat(), so capture begins on a new one.
    stop();
    std::lock_guard guard(mutex_);
    if (auto error = connect()) return error;
    stopping_ = false;
    // Set before the thread exists, so that a read failing at once can clear it without being
    // overwritten.
    running_ = true;
    auto failure = startMicrophoneThread(
        thread_, [this, bufferFrames, tap = std::move(tap), onInterrupted = std::move(onInterrupted)] {
            capture(bufferFrames == 0 ? 1024 : bufferFrames, tap, onInterrupted);
        });
    if (failure) {
        running_ = false;
    }
    return failure;
}

void PulseAudioMicrophone::capture(std::size_t bufferFrames, Tap tap, InterruptionHandler onInterrupted) {
    PcmBuffer buffer;
    buffer.format = {kSampleRate, 1};
    buffer.samples.resize(bufferFrames);
    while (!stopping_) {
        int error = 0;
        // Blocks until the whole buffer is filled, so stopping_ is noticed only between reads.
        if (pa_simple_read(stream_, buffer.samples.data(), buffer.samples.size() * sizeof(float), &error) <
            0) {
            running_ = false;
            if (!stopping_ && onInterrupted) onInterrupted(pa_strerror(error));
            return;
        }
        // A buffer the listener fails to take (memory ran out, say) is lost alone: the capture goes on.
        if (tap) runContained("microphone", "a captured buffer was not taken", [&] { tap(buffer); });
    }
}

void PulseAudioMicrophone::stop() {
    std::lock_guard guard(mutex_);
    stopping_ = true;
    // Join before freeing: the thread may still be reading from stream_. After a failed read the
    // ended thread is still joinable.
    if (thread_.joinable()) thread_.join();
    running_ = false;
    if (stream_) {
        pa_simple_free(stream_);
        stream_ = nullptr;
    }
}

bool PulseAudioMicrophone::isRunning() const {
    return running_;
}

}  // namespace velmora
