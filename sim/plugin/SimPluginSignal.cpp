/*
 * Produces a continuous stream of mono samples from a sine, noise, silence or the decoded contents
 * of a WAV file. The factory functions fix the kind and its parameters, and next() then hands out
 * chunk after chunk. Phase, random generator and read position live in the object, so consecutive
 * chunks join up and a copy continues independently from the same point.
 */
#include "sim/plugin/SimPluginSignal.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <numbers>

namespace velmora::sim {

namespace {

double fromDb(double db) {
    return std::pow(10.0, db / 20.0);
}

// Going through unsigned char keeps bytes of 0x80 and above from sign-extending where char is
// signed. The bytes 44 AC 00 00 (hex) give 44100. The caller makes sure that four bytes are
// readable.
std::uint32_t le32(const char* p) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(p[0])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(p[1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(p[2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(p[3])) << 24;
}
std::uint16_t le16(const char* p) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(p[0]) | static_cast<unsigned char>(p[1])
                                                                             << 8);
}

}  // namespace

SimPluginSignal SimPluginSignal::sine(double frequency, double peakDbfs, int sampleRate) {
    SimPluginSignal s;
    s.kind_ = Kind::Sine;
    s.sampleRate_ = sampleRate;
    s.frequency_ = frequency;
    s.amplitude_ = fromDb(peakDbfs);
    return s;
}

SimPluginSignal SimPluginSignal::noise(double rmsDbfs, int sampleRate, std::uint32_t seed) {
    SimPluginSignal s;
    s.kind_ = Kind::Noise;
    s.sampleRate_ = sampleRate;
    // For zero-mean Gaussian noise the standard deviation equals the RMS, so this value serves
    // directly as the spread in next(): -20 dB gives 0.1.
    s.amplitude_ = fromDb(rmsDbfs);
    s.rng_.seed(seed);
    return s;
}

SimPluginSignal SimPluginSignal::silence(int sampleRate) {
    SimPluginSignal s;
    s.sampleRate_ = sampleRate;
    return s;
}

std::optional<SimPluginSignal> SimPluginSignal::fromWav(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that cannot be opened leaves data empty and ends here too.
    if (data.size() < 12 || data.compare(0, 4, "RIFF") != 0 || data.compare(8, 4, "WAVE") != 0)
        return std::nullopt;
    int format = 0, channels = 0, rate = 0, bits = 0;
    std::size_t at = 12;
    while (at + 8 <= data.size()) {
        std::string id = data.substr(at, 4);
        std::size_t size = le32(data.data() + at + 4);
        std::size_t body = at + 8;
        // A declared size that runs past the end of the file is cut to what is there, which keeps
        // the later reads inside data. The loop condition ensures body <= data.size(), so the
        // subtraction cannot wrap.
        if (size > data.size() - body) size = data.size() - body;
        if (id == "fmt " && size >= 16) {
            format = le16(data.data() + body);
            channels = le16(data.data() + body + 2);
            rate = static_cast<int>(le32(data.data() + body + 4));
            bits = le16(data.data() + body + 14);
        } else if (id == "data" && channels > 0) {
            // Samples can be decoded only after a fmt chunk has set the channel count; a data
            // chunk that comes earlier is stepped over like an unknown one.
            SimPluginSignal s;
            s.kind_ = Kind::Samples;
            s.sampleRate_ = rate;
            const std::size_t bytesPerSample = static_cast<std::size_t>(bits / 8);
            const bool pcm16 = format == 1 && bits == 16;
            const bool float32 = format == 3 && bits == 32;
            if ((!pcm16 && !float32) || rate <= 0) return std::nullopt;
            const std::size_t frameBytes = bytesPerSample * static_cast<std::size_t>(channels);
            // Only whole frames are read; an incomplete one at the end is dropped.
            for (std::size_t f = 0; f + frameBytes <= size; f += frameBytes) {
                float sum = 0;
                for (int c = 0; c < channels; ++c) {
                    const char* p = data.data() + body + f + static_cast<std::size_t>(c) * bytesPerSample;
                    if (pcm16) {
                        // Dividing by 32768 maps -32768 to exactly -1.0 and 32767 to just below
                        // 1.0.
                        sum += static_cast<float>(static_cast<std::int16_t>(le16(p))) / 32768.0f;
                    } else {
                        std::uint32_t raw = le32(p);
                        float v;
                        std::memcpy(&v, &raw, sizeof v);
                        sum += v;
                    }
                }
                // The mean, not the sum, keeps the mix within the range of its channels: 1.0 and
                // 0.0 give 0.5.
                s.samples_.push_back(sum / static_cast<float>(channels));
            }
            if (s.samples_.empty()) return std::nullopt;
            return s;
        }
        // RIFF chunks are padded to an even length, and the pad byte is not part of the size: a
        // size of 5 advances by 6.
        at = body + size + (size & 1);
    }
    return std::nullopt;
}

std::vector<float> SimPluginSignal::next(std::size_t frames) {
    std::vector<float> out(frames, 0.0f);
    switch (kind_) {
        case Kind::Sine: {
            // At 1000 Hz and 48000 samples per second the step is about 0.131 radians, or 48
            // samples per cycle.
            const double step = 2 * std::numbers::pi * frequency_ / sampleRate_;
            for (auto& v : out) {
                v = static_cast<float>(amplitude_ * std::sin(phase_));
                // The phase carries over to the next call, so chunks join without a jump, and
                // wrapping it keeps precision steady over long runs.
                phase_ = std::fmod(phase_ + step, 2 * std::numbers::pi);
            }
            break;
        }
        case Kind::Noise: {
            std::normal_distribution<double> gauss(0.0, amplitude_);
            // Rare peaks beyond full scale are clipped, so at high levels the measured RMS falls
            // below the requested one.
            for (auto& v : out) v = static_cast<float>(std::clamp(gauss(rng_), -1.0, 1.0));
            break;
        }
        case Kind::Samples:
            for (auto& v : out) {
                v = samples_[position_];
                // fromWav() returns no signal without samples, so the modulus is never zero here.
                position_ = (position_ + 1) % samples_.size();
            }
            break;
        case Kind::Silence:
            break;
    }
    return out;
}

}  // namespace velmora::sim
