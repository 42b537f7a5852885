#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/AXTypes.hpp"
#include "platform/Geometry.hpp"

namespace velmora {

// Modifier flags of keyboard and mouse events, with the platform's bit values.
namespace EventFlags {
inline constexpr std::uint64_t AlphaShift = 0x00010000;
inline constexpr std::uint64_t Shift = 0x00020000;
inline constexpr std::uint64_t Control = 0x00040000;
inline constexpr std::uint64_t Option = 0x00080000;
inline constexpr std::uint64_t Command = 0x00100000;
inline constexpr std::uint64_t NumericPad = 0x00200000;
inline constexpr std::uint64_t Function = 0x00800000;
}  // namespace EventFlags

enum class EventType {
    KeyDown,
    KeyUp,
    FlagsChanged,
    MouseMoved,
    LeftMouseDown,
    LeftMouseUp,
    LeftMouseDragged,
    RightMouseDown,
    RightMouseUp,
    ScrollWheel,
    TapDisabledByTimeout,
    TapDisabledByUserInput,
};

// One input event as posted or seen by an event tap. `userData` is the source-user-data field
// (integer field 42): the application writes its marker there into the key events it posts.
struct InputEvent {
    EventType type = EventType::KeyDown;
    std::uint16_t keyCode = 0;  // keyboard events (integer field 9)
    std::uint64_t flags = 0;    // modifier flags
    std::u16string unicode;     // keyboard events that carry text
    Point location;             // mouse and scroll events
    int clickCount = 0;
    std::int32_t scrollDeltaY = 0;  // pixels
    std::int32_t scrollDeltaX = 0;
    std::int64_t userData = 0;
};

inline bool isKeyboardEvent(EventType t) {
    return t == EventType::KeyDown || t == EventType::KeyUp || t == EventType::FlagsChanged;
}

}  // namespace velmora
