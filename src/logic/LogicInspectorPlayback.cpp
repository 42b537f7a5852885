/*
 * Starts or stops Logic's playback and checks that it really happened. setTransportPlaying works
 * through a ladder of button, keypad and Space, moving down when a step cannot be confirmed.
 * Evidence comes from the transport element's state, from the LCD position, where two differing
 * reads mean movement, and from plugins that report the song position. Space stands last because
 * it toggles: pressed on a wrong belief it would do the opposite. The steps leave timed notes that
 * end up in lastTransportTrace.
 */
#include <fmt/format.h>

#include "base/Text.hpp"
#include "kernel/AXRead.hpp"
#include "logic/LogicInspector.hpp"
#include "logic/PluginTransportWitness.hpp"
#include "platform/KeyCodes.hpp"
#include "platform/Log.hpp"
#include "platform/Workspace.hpp"

namespace velmora {

namespace {

using Note = std::function<void(const std::string&)>;
using Fingerprint = std::optional<std::vector<std::int64_t>>;

std::string listText(const Fingerprint& f) {
    if (!f) return "unreadable";
    std::vector<std::string> parts;
    for (auto v : *f) parts.push_back(std::to_string(v));
    return "[" + text::join(parts, ", ") + "]";
}

// "absent" means that no state could be read, which callers keep apart from "stopped".
std::string stateWord(std::optional<bool> state) {
    if (!state) return "absent";
    return *state ? "playing" : "stopped";
}

// False means no proven difference. An unreadable side gives false too, so this must not be used
// as a test for stillness.
bool differ(const Fingerprint& a, const Fingerprint& b) {
    return a && b && *a != *b;
}

}  // namespace

// A witness supplied with the services takes precedence over the shared one.
PluginTransportWitness& LogicInspector::transportWitness() const {
    return s_.transportWitness ? *s_.transportWitness : PluginTransportWitness::shared();
}

// Builds one line for the trace, for example frontmost=true win='Song' el=AXButton:'Play'. The
// focused element's description is cut to 40 characters to keep it short.
std::string LogicInspector::focusSummary() {
    auto logic = logicApplication();
    if (!logic) return "logic not running";
    AXElement app = s_.ax.applicationElement(logic->pid);
    std::string out = std::string("frontmost=") + (logicIsFrontmost() ? "true" : "false");
    auto window = ax::element(s_.ax, app, "AXFocusedWindow");
    if (!window) {
        out += " win=none";
    } else {
        auto title = s_.ax.copyAttributeValue(*window, "AXTitle");
        out += " win='" +
               (title.ok() && title.value.text() ? *title.value.text() : std::string("(untitled)")) + "'";
    }
    if (auto focused = ax::element(s_.ax, app, "AXFocusedUIElement")) {
        auto role = s_.ax.copyAttributeValue(*focused, "AXRole");
        out += " el=" + (role.ok() && role.value.text() ? *role.value.text() : std::string("?")) + ":'" +
               text::prefixCharacters(ax::string(s_.ax, *focused, "AXDescription"), 40) + "'";
    }
    return out;
}

// Polls until the wanted state is proven or the time is up, with at least one round however short
// the limit. Failure comes in two kinds: notVerified when the state or the LCD could be read at
// some point, unverifiable when neither could. The caller treats the second quite differently.
LogicInspector::TransportVerdict LogicInspector::verifyTransport(bool playing, const AXElement& window,
                                                                 double within, const Note& note) {
    const auto deadline = s_.clock.now() + Clock::seconds(within);
    Fingerprint previous = playheadFingerprint(window);
    int reads = 0, stillCount = 0;
    bool lcdSeen = previous.has_value(), stateSeen = false;
    // Movement shows in a single changed read, so starting is polled fast. Equal reads taken close
    // together say little, so stopping leaves more time between them.
    const double interval = playing ? 0.12 : 0.3;
    do {
        auto state = transportPlayingState(window);
        s_.clock.sleepSeconds(interval);
        Fingerprint current = playheadFingerprint(window);
        ++reads;
        if (current) lcdSeen = true;
        if (playing) {
            if (state == std::optional<bool>(true)) {
                note(fmt::format("verified: element reads playing after {} read(s)", reads));
                return TransportVerdict::verified;
            }
            // A moving LCD proves playback even while the element still reads stopped or is
            // absent.
            if (differ(previous, current)) {
                note(fmt::format("verified: LCD moving after {} read(s) (element {})", reads,
                                 state ? "stopped" : "absent"));
                return TransportVerdict::verified;
            }
        } else {
            // Counts equal neighbouring reads: three identical ones give 2, about 0.6 seconds of
            // stillness. A change sets it back to 0, and an unreadable read leaves it alone.
            if (previous && current) stillCount = *previous == *current ? stillCount + 1 : 0;
            bool verified = false;
            // An element that reads stopped is enough when the LCD cannot be compared; otherwise
            // the LCD must have held still as well. Without an element, stillness has to prove it
            // alone. While the element reads playing, a stop is not accepted here.
            if (state == std::optional<bool>(false)) verified = !current || !previous || stillCount >= 2;
            if (!state) verified = previous && current && stillCount >= 2;
            if (verified) {
                note(fmt::format("verified: stopped after {} read(s)", reads));
                return TransportVerdict::verified;
            }
        }
        // Keeps the last readable position, so the next good read after a gap still has something
        // to be compared with.
        if (current) previous = current;
        if (state) stateSeen = true;
    } while (s_.clock.now() < deadline);
    if (lcdSeen || stateSeen) {
        auto last = transportPlayingState(window);
        note("NOT " + stateWord(playing) + " after " + text::formatFixed(within, 1) + "s: element " +
             stateWord(last) + ", LCD " + listText(previous));
        return TransportVerdict::notVerified;
    }
    note("unverifiable: no state element, no readable LCD");
    return TransportVerdict::unverifiable;
}

// Relies on plugins reporting the song position, for windows where neither state nor LCD can be
// read. nullopt means that no plugin reports or that two presses brought no confirmation.
std::optional<LogicInspector::TransportResult> LogicInspector::setTransportByPluginWitness(bool playing,
                                                                                           const Note& note) {
    auto& witness = transportWitness();
    auto rolling = witness.rolling(s_.clock.now());
    if (!rolling) {
        note("no plugin is reporting the song position");
        return std::nullopt;
    }
    if (*rolling == playing) {
        note(std::string("plugins report ") + (playing ? "rolling" : "stopped") + " already");
        return TransportResult{true, "already-plugin"};
    }
    for (int attempt = 1; attempt <= 2; ++attempt) {
        pressKey(playing ? keycode::KeypadEnter : keycode::Keypad0);
        note(fmt::format("keypad {} attempt {}, watching the plugins", playing ? "Enter" : "0", attempt));
        // Stopping gets longer because it shows up late: playback counts as stopped only after 1.3
        // seconds without movement.
        const auto deadline = s_.clock.now() + Clock::seconds(playing ? 2.5 : 3.5);
        while (s_.clock.now() < deadline) {
            s_.clock.sleepSeconds(0.15);
            auto times = witness.times();
            const auto now = s_.clock.now();
            // Plugins that have sent nothing for 2 seconds prove nothing. Their silence must not
            // pass for a stopped transport, so the loop keeps waiting.
            if (!times.lastPushAt || Clock::toSeconds(now - *times.lastPushAt) >= 2.0) continue;
            // If the last movement came 0.1 seconds after the press, the plugins count as stopped
            // from 1.4 seconds on, as long as reports keep arriving.
            const bool seenRolling =
                times.lastMovementAt && Clock::toSeconds(now - *times.lastMovementAt) < 1.3;
            if (seenRolling == playing) {
                note(std::string("verified by the plugins: ") + (playing ? "rolling" : "stopped"));
                logTagged("transport", fmt::format("{} via keypad, verified by the plugins (attempt {})",
                                                   playing ? "started" : "stopped", attempt));
                return TransportResult{true, "keypad-plugin"};
            }
        }
    }
    note(std::string("plugins still report ") + (playing ? "stopped" : "rolling") + " after two presses");
    return std::nullopt;
}

// An element that reads playing is believed at once. Otherwise two LCD reads 0.45 seconds apart
// decide, overruling an element that reads stopped. If the LCD cannot be read twice, the element's
// state is returned, which may be empty.
std::optional<bool> LogicInspector::currentTransportPlaying(const AXElement& window) {
    auto state = transportPlayingState(window);
    if (state == std::optional<bool>(true)) return true;
    auto first = playheadFingerprint(window);
    if (!first) return state;
    s_.clock.sleepSeconds(0.45);
    auto second = playheadFingerprint(window);
    if (!second) return state;
    return *first != *second;
}

// The returned method names the step that settled the matter, such as "button" or "keypad-retry".
// Exits go through finish, which stores the trace, so a new return here should do the same.
LogicInspector::TransportResult LogicInspector::setTransportPlaying(bool playing, const AXElement& window) {
    const auto began = s_.clock.now();
    std::vector<std::string> entries;
    Note note = [&](const std::string& text) {
        entries.push_back(text::formatFixed(Clock::toSeconds(s_.clock.now() - began), 2) + "s " + text);
    };
    auto finish = [&](bool ok, const std::string& method) {
        lastTransportTrace = entries;
        return TransportResult{ok, method};
    };
    const std::string verb = playing ? "start" : "stop";
    const std::string buttonName = playing ? "Play" : "Stop";
    const std::string participle = playing ? "started" : "stopped";
    const std::string wantedWord = stateWord(playing);
    // Brings the Tracks window forward and gives it the focus, so that the next press or key is
    // meant for that window. The outcomes are not checked; the note that follows records where the
    // focus went.
    auto rekey = [&] {
        s_.ax.performAction(window, "AXRaise");
        s_.ax.setAttributeValue(window, "AXMain", AXValue(true));
        s_.ax.setAttributeValue(window, "AXFocused", AXValue(true));
    };

    // 1. Where the transport stands.
    auto state = transportPlayingState(window);
    note(verb + ": element " + stateWord(state) + ", " + focusSummary());

    // 2. Already there, unless the LCD says otherwise.
    if (state == std::optional<bool>(playing)) {
        auto first = playheadFingerprint(window);
        s_.clock.sleepSeconds(0.45);
        auto second = playheadFingerprint(window);
        // Empty when either read failed, so "not known" stays apart from "still".
        const std::optional<bool> moving =
            first && second ? std::optional<bool>(*first != *second) : std::optional<bool>();
        // An unreadable LCD does not contradict the element; just a proven standstill does.
        if (playing && moving != std::optional<bool>(false)) {
            note("already " + wantedWord);
            return finish(true, "already");
        }
        if (playing) {
            note("element reads playing but the LCD is still; pressing Play");
            if (!findAndClickButton(window, "Play", 0, 8)) {
                pressKey(keycode::KeypadEnter);
                note("no Play button; keypad Enter");
            }
            // The element already reads playing, so it cannot confirm anything here. Movement of
            // the LCD is the one accepted proof.
            const auto deadline = s_.clock.now() + Clock::seconds(2.5);
            while (s_.clock.now() < deadline) {
                auto a = playheadFingerprint(window);
                if (!a) continue;  // read again at once
                s_.clock.sleepSeconds(0.25);
                auto b = playheadFingerprint(window);
                if (differ(a, b)) {
                    note("verified: LCD moving");
                    return finish(true, "play-from-parked");
                }
            }
            note("FAILED: Play lit and the LCD never moved");
            return finish(false, "none");
        }
        // The mirror case for stopping: the element is believed unless the LCD provably moves, and
        // then the button step below takes over.
        if (moving != std::optional<bool>(true)) {
            note("already " + wantedWord);
            return finish(true, "already");
        }
        note("element reads stopped but the LCD is moving; stopping");
    }

    // 3. The button.
    {
        if (findAndClickButton(window, buttonName, 0, 8)) {
            note("pressed " + buttonName + " button");
            auto verdict = verifyTransport(playing, window, 2.0, note);
            if (verdict == TransportVerdict::verified) return finish(true, "button");
            if (verdict == TransportVerdict::unverifiable) {
                // Nothing can be read to say otherwise: the press counts as done.
                note("state unreadable \u2014 trusting the press");
                return finish(true, "button-unverified");
            } else {
                // Something was readable and the state is still wrong, so the press may have
                // missed its window. The focus is restored and the button pressed once more.
                rekey();
                s_.clock.sleepSeconds(0.15);
                note("re-keyed Tracks window: " + focusSummary());
                if (findAndClickButton(window, buttonName, 0, 8)) {
                    note("pressed " + buttonName + " button again");
                    if (verifyTransport(playing, window, 1.6, note) == TransportVerdict::verified)
                        return finish(true, "button-rekeyed");
                }
            }
        } else {
            note("no " + buttonName + " button in the AX tree (narrow window)");
            // Done even without a button, because the keypad step below needs the right window in
            // focus.
            rekey();
            note("re-keyed Tracks window: " + focusSummary());
        }
    }

    // 4. No key without a readable state.
    if (!transportPlayingState(window) && !playheadFingerprint(window)) {
        if (auto byPlugins = setTransportByPluginWitness(playing, note))
            return finish(byPlugins->ok, byPlugins->method);
        note("FAILED: no button, no state element, no readable playhead");
        logTagged("transport",
                  "FAILED to " + verb + " playback — no button, no state element, no readable playhead");
        return finish(false, "state-unknown");
    }

    // 5. The keypad.
    const std::uint16_t key = playing ? keycode::KeypadEnter : keycode::Keypad0;
    const std::string label = playing ? "Enter" : "0";
    // These keys ask for a fixed state, so a second press does not reverse a first one that landed
    // unseen.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        pressKey(key);
        note(fmt::format("keypad {} attempt {}", label, attempt));
        if (verifyTransport(playing, window, 1.6, note) == TransportVerdict::verified) {
            logTagged("transport", fmt::format("{} via keypad {} (attempt {})", participle, label, attempt));
            return finish(true, attempt == 1 ? "keypad" : "keypad-retry");
        }
    }
    // A stop can succeed while the element stays lit. Two equal LCD reads 0.6 seconds apart are
    // accepted as stopped, since going on to Space would start playback again.
    if (!playing) {
        auto a = playheadFingerprint(window);
        s_.clock.sleepSeconds(0.6);
        auto b = playheadFingerprint(window);
        if (a && b && *a == *b) {
            note(
                "element reads playing but the LCD held still through two Stop presses; stopped, not "
                "toggling "
                "with Space");
            logTagged("transport",
                      "stop: Play element still lit with a still LCD after keypad 0; treating as stopped");
            return finish(true, "keypad-lcd-still");
        }
    }
    // A last look before the toggle. Space is pressed only when the transport is known to be in
    // the opposite state; an unknown state ends the attempt.
    auto now = currentTransportPlaying(window);
    if (!now) {
        note("FAILED: keypad unverified and state unreadable; refusing blind Space toggle");
        logTagged("transport",
                  "FAILED to " + verb +
                      " playback — keypad unverified and state unreadable; refusing blind Space toggle");
        return finish(false, "state-unknown");
    }
    if (*now == playing) {
        note("keypad landed late — state reached " + wantedWord);
        return finish(true, "keypad-late");
    }

    // 6. Space, only with Logic frontmost.
    activateLogic();
    bool frontmost = false;
    // Activation takes effect with a delay, so it is checked up to twelve times, about 1.2
    // seconds. Without this wait the key could reach another application.
    for (int check = 0; check < 12; ++check) {
        auto logic = logicApplication();
        auto front = s_.workspace.frontmostApplication();
        if ((logic && front && front->pid == logic->pid) || (!front && !logic)) {
            frontmost = true;
            break;
        }
        s_.clock.sleepSeconds(0.1);
    }
    if (!frontmost) {
        note("FAILED: Logic never reached frontmost after activate — not pressing Space");
        logTagged("transport", "Logic never reached frontmost after activate — not pressing Space");
        return finish(false, "activate-timeout");
    }
    rekey();
    pressKey(keycode::Space);
    note("Space pressed with Logic frontmost: " + focusSummary());
    if (verifyTransport(playing, window, 1.6, note) == TransportVerdict::verified) {
        logTagged("transport", participle + " via Space fallback");
        return finish(true, "space-key");
    }
    // Space is not pressed twice, as a second press would undo one that landed late. The state is
    // read once more instead.
    if (currentTransportPlaying(window) == std::optional<bool>(playing)) {
        note("Space landed late — state reached " + wantedWord);
        return finish(true, "space-key-late");
    }
    note("FAILED: button, keypad and Space all unverified");
    logTagged("transport", "FAILED to " + verb + " playback — button, keypad and Space all unverified");
    return finish(false, "none");
}

}  // namespace velmora
