/*
 * Turns a WAV file into float samples and plays a recording to a tap from a thread of its own.
 * start launches play, which hands over one buffer after another until the samples run out, stop
 * is called or the vanish point is reached. mutex_ guards the state flags, the open count and
 * thread_; the recording and the vanish settings are read by the playing thread without it, so
 * they must not change while it runs. play sets done_ as its last step, which is what
 * waitUntilPlayed waits for.
 */
#include "adapters/FileMicrophone.hpp"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "adapters/MicrophoneThread.hpp"

namespace velmora {

namespace {

// Built byte by byte, lowest first, so neither the machine's byte order nor alignment matters: 44
// AC 00 00 gives 44100.
std::uint32_t le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t le16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

}  // namespace

std::optional<PcmBuffer> FileMicrophone::readWav(const std::string& path, std::string* error) {
    auto failed = [error](std::string text) -> std::optional<PcmBuffer> {
        if (error) *error = std::move(text);
        return std::nullopt;
    };
    std::ifstream in(path, std::ios::binary);
    if (!in) return failed("cannot open " + path);
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                           std::istreambuf_iterator<char>());
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
        std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
        return failed("not a WAV file: " + path);

    std::optional<AudioFormat> format;
    std::size_t offset = 12;
    // Walks the chunks, each an eight-byte header of name and size followed by its body; unknown
    // chunks are skipped.
    while (offset + 8 <= bytes.size()) {
        const unsigned char* chunk = bytes.data() + offset;
        const std::size_t size = le32(chunk + 4);
        const std::size_t body = offset + 8;
        // The loop condition keeps body within the file, so the subtraction cannot wrap, and a
        // huge size cannot overflow a sum.
        if (size > bytes.size() - body) return failed("truncated chunk in " + path);
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            // The last field read below, the sample width, ends at byte 16 of the body.
            if (size < 16) return failed("short format chunk in " + path);
            const std::uint16_t encoding = le16(bytes.data() + body);
            const std::uint16_t channels = le16(bytes.data() + body + 2);
            const std::uint32_t rate = le32(bytes.data() + body + 4);
            const std::uint16_t bits = le16(bytes.data() + body + 14);
            if (encoding != 1 || bits != 16 || channels == 0 || rate == 0)
                return failed("only 16-bit PCM WAV is read: " + path);
            format = AudioFormat{static_cast<double>(rate), channels};
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!format) return failed("data before format in " + path);
            PcmBuffer buffer;
            buffer.format = *format;
            // An odd last byte holds no whole sample and is dropped.
            const std::size_t count = size / 2;
            buffer.samples.resize(count);
            for (std::size_t i = 0; i < count; ++i) {
                const auto value = static_cast<std::int16_t>(le16(bytes.data() + body + 2 * i));
                // Dividing by 32768 maps -32768 to exactly -1 and keeps 32767 just below 1.
                buffer.samples[i] = static_cast<float>(value) / 32768.0f;
            }
            // Whole frames only.
            buffer.samples.resize(buffer.frameCount() * static_cast<std::size_t>(format->channels));
            return buffer;
        }
        // Chunks start at even distances, so an odd size has a pad byte: a body at 20 of size 5
        // puts the next chunk at 26.
        offset = body + size + (size & 1);
    }
    return failed("no audio data in " + path);
}

FileMicrophone::FileMicrophone(PcmBuffer recording, double trailingSilenceSeconds)
    : recording_(std::move(recording)) {
    // 1.5 seconds at 16000 Hz in stereo adds 24000 frames, that is 48000 zero samples.
    if (recording_.format.isUsable() && trailingSilenceSeconds > 0) {
        const auto frames = static_cast<std::size_t>(trailingSilenceSeconds * recording_.format.sampleRate);
        recording_.samples.resize(
            recording_.samples.size() + frames * static_cast<std::size_t>(recording_.format.channels), 0.0f);
    }
}

FileMicrophone::~FileMicrophone() {
    // The thread runs play on this object, so it has to end before the members are destroyed.
    stop();
}

void FileMicrophone::setVanishAfter(std::size_t frames, std::string description) {
    vanishAfter_ = frames;
    vanishDescription_ = std::move(description);
}

AudioFormat FileMicrophone::inputFormat() {
    return deviceMissing_ ? AudioFormat{} : recording_.format;
}

std::optional<std::string> FileMicrophone::start(std::size_t bufferFrames, Tap tap,
                                                 InterruptionHandler onInterrupted) {
    if (deviceMissing_ || !recording_.format.isUsable())
        return std::string("No audio input device is connected.");
    // Both refusals return before stop(), so a playback already under way goes on and the open is
    // not counted.
    if (startError_) return startError_;
    // Has to come before the lock, because stop() takes the same non-recursive mutex.
    stop();
    // Held across the launch, so the new thread cannot change the flags before thread_ is set.
    std::lock_guard guard(mutex_);
    running_ = true;
    stopping_ = false;
    done_ = false;
    ++opens_;
    auto failure = startMicrophoneThread(
        thread_, [this, bufferFrames, tap = std::move(tap), onInterrupted = std::move(onInterrupted)] {
            // A size of zero would make each step zero frames long, and play would never advance.
            play(bufferFrames == 0 ? 1024 : bufferFrames, tap, onInterrupted);
        });
    if (failure) {
        running_ = false;
        done_ = true;
    }
    return failure;
}

void FileMicrophone::play(std::size_t bufferFrames, Tap tap, InterruptionHandler onInterrupted) {
    const auto channels = static_cast<std::size_t>(recording_.format.channels);
    const std::size_t frames = recording_.frameCount();
    std::size_t at = 0;
    bool vanished = false;
    while (at < frames) {
        {
            // Released again before the tap is called, so the tap may itself call stop() or
            // isRunning().
            std::lock_guard guard(mutex_);
            if (stopping_) break;
        }
        // A vanish point at or past the end of the recording has no effect, since the loop ends
        // first.
        if (vanishAfter_ && at >= *vanishAfter_) {
            vanished = true;
            break;
        }
        std::size_t count = std::min(bufferFrames, frames - at);
        // Cuts the last buffer at the vanish point: 1500 frames in buffers of 1024 arrive as 1024
        // and 476.
        if (vanishAfter_) count = std::min(count, *vanishAfter_ - at);
        PcmBuffer buffer;
        buffer.format = recording_.format;
        buffer.samples.assign(
            recording_.samples.begin() + static_cast<std::ptrdiff_t>(at * channels),
            recording_.samples.begin() + static_cast<std::ptrdiff_t>((at + count) * channels));
        // A buffer the listener fails to take (memory ran out, say) is lost alone: the capture goes on.
        if (tap) runContained("microphone", "a captured buffer was not taken", [&] { tap(buffer); });
        at += count;
    }
    // Called without the lock and before done_ is set, so a waiter is released only after the
    // handler returns.
    if (vanished && onInterrupted) onInterrupted(vanishDescription_);
    std::lock_guard guard(mutex_);
    // A recording that played to its end leaves running_ true until stop() is called.
    if (vanished) running_ = false;
    done_ = true;
    played_.notify_all();
}

bool FileMicrophone::waitUntilPlayed(std::chrono::milliseconds timeout) {
    std::unique_lock guard(mutex_);
    // The predicate also covers a playback that finished before the call; before a first start it
    // waits out the timeout.
    return played_.wait_for(guard, timeout, [this] { return done_; });
}

int FileMicrophone::openCount() const {
    std::lock_guard guard(mutex_);
    return opens_;
}

void FileMicrophone::stop() {
    std::thread thread;
    {
        std::lock_guard guard(mutex_);
        stopping_ = true;
        running_ = false;
        // Moved out under the lock, so that of two callers only one gets the thread to join.
        thread = std::move(thread_);
    }
    // Joined without the lock, which play needs to finish. A call from the tap or the interruption
    // handler runs on this very thread, which cannot join itself and is detached instead.
    if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
    if (thread.joinable()) thread.detach();
}

bool FileMicrophone::isRunning() const {
    std::lock_guard guard(mutex_);
    return running_;
}

}  // namespace velmora
