#pragma once

#include <cstdint>
#include <span>
#include <vector>

// Reading and writing of the mono signed 16-bit little-endian PCM that every captured clip holds.
// An odd trailing byte is not a sample and is ignored.
namespace velmora::pcm16 {

std::vector<std::int16_t> decode(std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> encode(std::span<const std::int16_t> samples);
// Each sample divided by 32768, so −32768 reads as exactly −1.
std::vector<float> toFloat(std::span<const std::uint8_t> bytes);
// The largest sample magnitude, −32768 counting as 32768; 0 for no samples.
std::uint32_t peakMagnitude(std::span<const std::int16_t> samples);

}  // namespace velmora::pcm16
