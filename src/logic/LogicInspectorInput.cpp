/*
 * Sends keys, text and mouse gestures to Logic. Keys, text and clicks in PostToProcess mode are
 * posted to its process id, so they do not wait for it to be frontmost. The other gestures move
 * the real pointer and post to the system, so they first bring Logic forward and are given up if
 * that fails. Each of these holds a MouseBlockingSuspension while it runs and posts its moves,
 * press and release in a fixed order with pauses between.
 */
#include <cmath>

#include <fmt/format.h>
#include <utf8proc.h>

#include "base/Text.hpp"
#include "kernel/PostedKeys.hpp"
#include "logic/LogicInspector.hpp"
#include "logic/MouseBlockingSuspension.hpp"
#include "logic/PlayheadDebug.hpp"
#include "platform/AXBackend.hpp"
#include "platform/EventPoster.hpp"
#include "platform/Events.hpp"
#include "platform/KeyCodes.hpp"
#include "platform/Log.hpp"
#include "platform/Workspace.hpp"

namespace velmora {

namespace {

// Only a press or a release carries a click count of 1; moves and drags keep the default.
InputEvent mouseEvent(EventType type, Point at) {
    InputEvent e;
    e.type = type;
    e.location = at;
    if (type == EventType::LeftMouseDown || type == EventType::LeftMouseUp) e.clickCount = 1;
    return e;
}

// A t of 0 gives a and 1 gives b: from (0, 0) to (10, 20), 0.25 gives (2.5, 5).
Point lerp(Point a, Point b, double t) {
    return Point{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
}

// Looks at the first code point only. A carriage return with its line feed forms one grapheme, so
// the pair is recognised by its first half. Text that cannot be decoded counts as no control
// character.
bool isControlCharacter(std::string_view grapheme) {
    utf8proc_int32_t cp = 0;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(grapheme.data()),
                              static_cast<utf8proc_ssize_t>(grapheme.size()), &cp);
    return n > 0 && utf8proc_category(cp) == UTF8PROC_CATEGORY_CC;
}

// Text typed into Logic never carries control characters: a Return, Tab or Escape typed that way
// would act on Logic instead of entering the field.
std::string withoutControlCharacters(std::string_view s) {
    std::string out;
    for (const auto& g : text::graphemes(text::sanitizeUtf8(s)))
        if (!isControlCharacter(g)) out += g;
    return out;
}

}  // namespace

// A code that is not listed gives "vk" and its number, so 200 becomes "vk200".
std::string LogicInspector::keyCodeName(std::uint16_t virtualKey) {
    switch (virtualKey) {
        case 0:
            return "A";
        case 1:
            return "S";
        case 5:
            return "G";
        case 34:
            return "I";
        case keycode::Return:
            return "Return";
        case keycode::M:
            return "M";
        case keycode::Tab:
            return "Tab";
        case keycode::Space:
            return "Space";
        case keycode::Delete:
            return "Delete";
        case keycode::Escape:
            return "Escape";
        case keycode::KeypadEnter:
            return "KeypadEnter";
        case keycode::Keypad0:
            return "Keypad0";
        case keycode::LeftArrow:
            return "Left";
        case keycode::RightArrow:
            return "Right";
        case keycode::DownArrow:
            return "Down";
        case keycode::UpArrow:
            return "Up";
        default:
            return "vk" + std::to_string(virtualKey);
    }
}

void LogicInspector::pressKey(std::uint16_t virtualKey, bool* posting) {
    postMarkedKey(virtualKey, 0, false, posting);
}

void LogicInspector::pressKeyChord(std::uint16_t virtualKey, std::uint64_t modifiers) {
    postMarkedKey(virtualKey, modifiers, true);
}

// Serves both key methods; chord changes only the wording of the log line, not what is posted. If
// Logic is not running the key is dropped, posting is left as it was, and only the log tells of
// it.
void LogicInspector::postMarkedKey(std::uint16_t virtualKey, std::uint64_t modifiers, bool chord,
                                   bool* posting) {
    auto logic = logicApplication();
    if (!logic) {
        PlayheadDebug::log(
            chord ? fmt::format("pressKeyChord DROP vk={} mods={} (Logic not running)", virtualKey, modifiers)
                  : fmt::format("pressKey DROP vk={} (Logic not running)", virtualKey),
            s_.clock.wallNow());
        return;
    }
    PlayheadDebug::log(chord ? fmt::format("pressKeyChord {} mods=0x{:X}", keyCodeName(virtualKey), modifiers)
                             : fmt::format("pressKey vk={} ({})", virtualKey, keyCodeName(virtualKey)),
                       s_.clock.wallNow());
    PostedKeys::press(s_.events, s_.clock, logic->pid, virtualKey, modifiers, 0.02, posting);
}

// Posts one key down and one key up for each grapheme, so a letter with its combining marks
// arrives in a single event. True means that Logic was running, not that each event was accepted.
bool LogicInspector::typeStringIntoLogic(const std::string& typed, double perCharDelay) {
    auto logic = logicApplication();
    if (!logic) return false;
    // A negative, infinite or NaN delay becomes 0 before it reaches the sleep.
    if (!std::isfinite(perCharDelay) || perCharDelay < 0) perCharDelay = 0;
    for (const auto& character : text::graphemes(withoutControlCharacters(typed))) {
        InputEvent down = PostedKeys::event(EventType::KeyDown, 0);
        down.unicode = text::toUtf16(character);
        // Copied after the text is set, so the release carries the same characters as the press.
        InputEvent up = down;
        up.type = EventType::KeyUp;
        s_.events.postToPid(logic->pid, down);
        s_.events.postToPid(logic->pid, up);
        s_.clock.sleepSeconds(perCharDelay);
    }
    return true;
}

// Sends the whole text in a single pair of events, without pauses. True needs both posts to
// succeed, or nothing to be left after cleaning.
bool LogicInspector::postUnicodeStringToLogic(const std::string& typed) {
    auto logic = logicApplication();
    if (!logic) return false;
    const std::string cleaned = withoutControlCharacters(typed);
    // A key event without text would be read as its bare key code 0: the A key.
    if (cleaned.empty()) return true;
    InputEvent down = PostedKeys::event(EventType::KeyDown, 0);
    down.unicode = text::toUtf16(cleaned);
    InputEvent up = down;
    up.type = EventType::KeyUp;
    bool posted = s_.events.postToPid(logic->pid, down);
    // The post stands before the &&, so the key up goes out even when the key down failed.
    return s_.events.postToPid(logic->pid, up) && posted;
}

namespace {

// Tries `attempts` times, `interval` apart, to have Logic frontmost, activating it between checks.
bool bringLogicForward(LogicInspector& inspector, Clock& clock, int attempts) {
    // Checks before sleeping, so it returns at once when Logic is already in front. With 8
    // attempts the sleeps add up to 0.8 s at most, and the check after the loop covers the last
    // activation.
    for (int i = 0; i < attempts; ++i) {
        if (inspector.logicIsFrontmost()) return true;
        clock.sleepSeconds(0.1);
        inspector.activateLogic();
    }
    return inspector.logicIsFrontmost();
}

void logAbandoned(const char* tag) {
    logTagged(tag,
              "Logic did not come to the front; the gesture was abandoned so that it cannot land elsewhere");
}

}  // namespace

// In PostToProcess mode the events go straight to the process: the pointer is not warped and no
// window is raised. Otherwise the pointer is moved to the point, clicks there and is put back.
void LogicInspector::mouseClickInLogic(Point point, ClickMode mode) {
    if (mode == ClickMode::PostToProcess) {
        auto logic = logicApplication();
        if (!logic) return;
        s_.events.postToPid(logic->pid, mouseEvent(EventType::MouseMoved, point));
        s_.clock.sleepSeconds(0.08);
        s_.events.postToPid(logic->pid, mouseEvent(EventType::LeftMouseDown, point));
        s_.clock.sleepSeconds(0.02);
        s_.events.postToPid(logic->pid, mouseEvent(EventType::LeftMouseUp, point));
        return;
    }

    // Lives until the function returns, so it spans the whole gesture and also ends on the early
    // return.
    MouseBlockingSuspension suspension(s_.shield);
    if (auto window = findMainWindow()) s_.ax.performAction(*window, "AXRaise");
    activateLogic();
    s_.clock.sleepSeconds(0.1);
    bool front = bringLogicForward(*this, s_.clock, 8);
    auto frontApp = s_.workspace.frontmostApplication();
    auto logic = logicApplication();
    logTagged("mouseClickInLogic",
              fmt::format("frontmost before click: {} (target={})",
                          frontApp ? frontApp->localizedName : "nil", logic ? logic->localizedName : "nil"));
    if (!front) {
        logAbandoned("mouseClickInLogic");
        return;
    }
    // Read before the warp, or the old position would be lost. If it cannot be read, the click
    // point takes its place and the pointer stays there.
    Point home = s_.events.pointerLocation().value_or(point);
    s_.events.warpPointer(point);
    s_.clock.sleepSeconds(0.25);
    s_.events.postToHIDSystem(mouseEvent(EventType::LeftMouseDown, point));
    s_.clock.sleepSeconds(0.03);
    s_.events.postToHIDSystem(mouseEvent(EventType::LeftMouseUp, point));
    s_.clock.sleepSeconds(0.05);
    s_.events.warpPointer(home);
}

// Glides from hoverStart to target before clicking, for controls that react to the pointer resting
// on them. Unlike the other pointer gestures, it leaves the pointer at the target.
void LogicInspector::hoverThenClickInLogic(Point hoverStart, Point target) {
    MouseBlockingSuspension suspension(s_.shield);
    if (auto window = findMainWindow()) s_.ax.performAction(*window, "AXRaise");
    activateLogic();
    if (!bringLogicForward(*this, s_.clock, 8)) {
        logAbandoned("hoverThenClickInLogic");
        return;
    }
    s_.events.warpPointer(hoverStart);
    s_.events.postToHIDSystem(mouseEvent(EventType::MouseMoved, hoverStart));
    s_.clock.sleepSeconds(0.45);
    // Going from x 100 to 200, the moves land on 125, 150, 175 and 200, so the last one is exactly
    // on the target.
    for (double t : {0.25, 0.5, 0.75, 1.0}) {
        s_.events.postToHIDSystem(mouseEvent(EventType::MouseMoved, lerp(hoverStart, target, t)));
        s_.clock.sleepSeconds(0.12);
    }
    s_.clock.sleepSeconds(0.5);
    s_.events.postToHIDSystem(mouseEvent(EventType::LeftMouseDown, target));
    s_.clock.sleepSeconds(0.06);
    s_.events.postToHIDSystem(mouseEvent(EventType::LeftMouseUp, target));
    s_.clock.sleepSeconds(0.1);
}

void LogicInspector::mouseDragInLogic(Point from, Point to, int steps) {
    // The step count is a divisor below, and with less than one step no drag event would reach the
    // target.
    if (steps < 1) steps = 1;
    MouseBlockingSuspension suspension(s_.shield);
    activateLogic();
    if (!bringLogicForward(*this, s_.clock, 10)) {
        logAbandoned("mouseDragInLogic");
        return;
    }
    s_.clock.sleepSeconds(0.1);
    Point home = s_.events.pointerLocation().value_or(from);

    // The pointer starts a little off and glides in with 14 moves; at i = 13 the fraction is 1, so
    // it stands exactly on the starting point before the press.
    Point approach{from.x - 30, from.y + 6};
    s_.events.warpPointer(approach);
    for (int i = 0; i <= 13; ++i) {
        s_.events.postToHIDSystem(mouseEvent(EventType::MouseMoved, lerp(approach, from, i / 13.0)));
        s_.clock.sleepSeconds(0.03);
    }
    s_.clock.sleepSeconds(0.15);

    // From here to the release there must be no early return, or the button would stay held down.
    s_.events.postToHIDSystem(mouseEvent(EventType::LeftMouseDown, from));
    s_.clock.sleepSeconds(0.3);

    // Past the drag threshold first, towards the target's height.
    Point nudged{from.x, from.y + (to.y >= from.y ? 3.0 : -3.0)};
    s_.events.postToHIDSystem(mouseEvent(EventType::LeftMouseDragged, nudged));
    s_.clock.sleepSeconds(0.05);
    // Counts from 1 and starts at the nudged point, so the pointer does not step back. With 4
    // steps the fractions are 0.25, 0.5, 0.75 and 1, and the last drag lands exactly on the target
    // where the button is released.
    for (int k = 1; k <= steps; ++k) {
        s_.events.postToHIDSystem(
            mouseEvent(EventType::LeftMouseDragged, lerp(nudged, to, static_cast<double>(k) / steps)));
        s_.clock.sleepSeconds(0.03);
    }
    s_.clock.sleepSeconds(0.5);

    s_.events.postToHIDSystem(mouseEvent(EventType::LeftMouseUp, to));
    s_.clock.sleepSeconds(0.1);
    s_.events.warpPointer(home);
}

}  // namespace velmora
