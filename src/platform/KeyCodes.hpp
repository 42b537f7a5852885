#pragma once

#include <cstdint>

// The desktop's virtual key codes (positions on the keyboard, not characters) that the application
// posts, recognises or simulates: one table for every layer above the ports.
namespace velmora::keycode {

inline constexpr std::uint16_t S = 1;
inline constexpr std::uint16_t C = 8;   // Logic's Cycle key command
inline constexpr std::uint16_t Q = 12;  // with Command: quits the application
inline constexpr std::uint16_t I = 34;
inline constexpr std::uint16_t Return = 36;
inline constexpr std::uint16_t M = 46;
inline constexpr std::uint16_t Tab = 48;
inline constexpr std::uint16_t Space = 49;
inline constexpr std::uint16_t Delete = 51;
inline constexpr std::uint16_t Escape = 53;
inline constexpr std::uint16_t KeypadEnter = 76;
inline constexpr std::uint16_t Keypad0 = 82;
inline constexpr std::uint16_t LeftArrow = 123;
inline constexpr std::uint16_t RightArrow = 124;
inline constexpr std::uint16_t DownArrow = 125;
inline constexpr std::uint16_t UpArrow = 126;

}  // namespace velmora::keycode
