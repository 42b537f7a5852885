/*
 * Converts between little-endian bytes and 16-bit samples, one byte at a time, so the result does
 * not depend on the byte order or alignment rules of the machine.
 */
#include "audio/Pcm16.hpp"

#include <cstdlib>

namespace velmora::pcm16 {

namespace {

// The caller must make sure that byte 2i + 1 exists; the loops here do so by running to half the
// byte count. Bytes FE FF form 0xFFFE, which reads as −2.
std::int16_t sampleAt(std::span<const std::uint8_t> bytes, std::size_t i) {
    const auto lo = static_cast<std::uint16_t>(bytes[2 * i]);
    const auto hi = static_cast<std::uint16_t>(bytes[2 * i + 1]);
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8)));
}

}  // namespace

std::vector<std::int16_t> decode(std::span<const std::uint8_t> bytes) {
    std::vector<std::int16_t> out(bytes.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = sampleAt(bytes, i);
    return out;
}

std::vector<std::uint8_t> encode(std::span<const std::int16_t> samples) {
    std::vector<std::uint8_t> out(samples.size() * 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const auto u = static_cast<std::uint16_t>(samples[i]);
        out[2 * i] = static_cast<std::uint8_t>(u & 0xFF);
        out[2 * i + 1] = static_cast<std::uint8_t>(u >> 8);
    }
    return out;
}

std::vector<float> toFloat(std::span<const std::uint8_t> bytes) {
    std::vector<float> out(bytes.size() / 2);
    // Every 16-bit value divided by this power of two is exact in a float.
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<float>(sampleAt(bytes, i)) / 32768.0f;
    return out;
}

std::uint32_t peakMagnitude(std::span<const std::int16_t> samples) {
    std::uint32_t peak = 0;
    for (std::int16_t s : samples) {
        // Widening to 32 bits first matters because 32768 does not fit in 16 signed bits.
        const auto m = static_cast<std::uint32_t>(std::abs(static_cast<std::int32_t>(s)));
        if (m > peak) peak = m;
    }
    return peak;
}

}  // namespace velmora::pcm16
