/*
 * Picks the bars and length of a listen, plays them in Logic, and puts Cycle and solo back
 * afterwards. The three methods pass one ListenCall along: chooseListenWindow must run first,
 * because it fills in the start bar, the pass bar and duration, and the track spans that
 * startListenPlayback reads. startListenPlayback places the playhead, presses Play, checks that
 * playback really runs from the intended bar, and sleeps through the pass. Flags recorded on the
 * way, such as cycleSwitchedOff and soloSetByListen, tell restoreAfterListen what to undo. Waits
 * and key presses go through the shared clock and the Logic inspector.
 */
#include <fmt/format.h>

#include <cmath>

#include "audio/UnheardChanges.hpp"
#include "base/Text.hpp"
#include "capture/ActivityMapStore.hpp"
#include "capture/AudioSnapshotStore.hpp"
#include "chat/ChatToolExecutorListenCall.hpp"
#include "chat/ChatToolExecutorState.hpp"
#include "chat/ListenToolState.hpp"
#include "kernel/LogicAXError.hpp"
#include "kernel/SettleWaiter.hpp"
#include "logic/MasterTrackName.hpp"
#include "platform/KeyCodes.hpp"
#include "platform/Log.hpp"
#include "platform/Workspace.hpp"

namespace velmora {

namespace {

constexpr const char* kTool = "listen_to_playback";

// No value means the readout held no boolean for Cycle. Callers compare the result with true, so
// each decides for itself whether an unread state counts as on or off.
std::optional<bool> cycleReads(const json::Json& readout) {
    auto it = readout.find("cycleEnabled");
    if (it == readout.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

// Logic 12 and later show Cycle's state reliably enough to read it back after a press.
bool readsCycleBack(const LogicInspector& logic) {
    const auto major = logic.logicMajorVersion();
    return major && *major >= 12;
}

// Takes a number from the readout as a whole bar, dropping any fraction, so 8.9 becomes 8. A
// missing, non-numeric or absurdly large value gives no value.
std::optional<int> integerKey(const json::Json& readout, const char* key) {
    auto it = readout.find(key);
    if (it == readout.end() || !it->is_number()) return std::nullopt;
    const double v = it->get<double>();
    // Converting a NaN, an infinity or a number beyond the int range to int is undefined behaviour
    // in C++, so such values are turned away before the cast below.
    if (!std::isfinite(v) || std::abs(v) > 1e6) return std::nullopt;
    return static_cast<int>(v);
}

long roundedSeconds(double s) {
    return std::lround(s);
}

}  // namespace

// Settles where and how long to listen. The length is capped first, then the window is held inside
// the user's cycle, then it may move to where the named tracks play. Cycle is switched off last,
// because the earlier steps still need its locators. The outcome is left in passBar and
// passDuration.
void ChatToolExecutor::chooseListenWindow(ListenCall& call) {
    auto& logic = s_.logicInspector;
    const auto readout = logic.readTransport(call.mainWindow);
    call.secondsPerBar = secondsPerBar(readout, companionInstances());
    // Eight bars, but at least 16 s, at most the store's longest listen, and never more than the
    // asked duration. At 3 s per bar this aims for 24 s; at 1 s per bar it aims for 16 s; an asked
    // duration of 10 s stays 10 s.
    call.listenLength = std::min(call.duration, std::min(std::max(8 * call.secondsPerBar, 16.0),
                                                         AudioSnapshotStore::kLongestListenSeconds));
    // The length before any cut to fit the cycle, kept so that it can be given back if the window
    // later leaves the cycle.
    call.uncutListenLength = call.listenLength;
    // An unreadable state counts as off, so the Cycle key is not pressed on a guess.
    call.cycleOnAtStart = cycleReads(readout).value_or(false);
    // Kept even when Cycle reads off: startListenPlayback compares the playing position with it to
    // notice that Cycle was on after all.
    call.leftLocator = integerKey(readout, "cycleStartBar");
    if (call.cycleOnAtStart) {
        auto lower = integerKey(readout, "cycleStartBar");
        auto upper = integerKey(readout, "cycleEndBar");
        // The end bar is exclusive, which is why the notes print it minus one. Unreadable or
        // reversed locators leave the cycle unset, so the window is not fitted to it, yet Cycle is
        // still switched off below.
        if (lower && upper && *lower < *upper) call.cycle = std::pair{*lower, *upper};
    }

    // A listen asked inside or across the user's marked section stays inside it.
    if (call.startBarArgument >= 1 && call.cycle) {
        const auto [c0, c1] = *call.cycle;
        const auto s = call.startBar;
        // True when the asked window overlaps the cycle. With a cycle of 9 to 17 and 2 s per bar,
        // 16 s from bar 5 reaches bar 13 and overlaps; 8 s from bar 5 ends at bar 9 and does not.
        if (s<c1&& static_cast<double>(s) + call.listenLength / call.secondsPerBar> c0) {
            // Pulls the start to the nearest bar inside the cycle; the length is then cut to what
            // remains before its end, but not below one second. In a cycle of 9 to 17 at 2 s per
            // bar, a start at bar 5 becomes 9, and 16 s from bar 15 becomes 4 s.
            const std::int64_t s2 = std::min<std::int64_t>(std::max<std::int64_t>(s, c0), c1 - 1);
            const double l2 =
                std::max(1.0, std::min(call.listenLength, call.secondsPerBar * static_cast<double>(c1 - s2)));
            // A cut of half a second or less at an unchanged bar is applied without a note, since
            // there is nothing worth telling the user.
            if (s2 != s || l2 < call.listenLength - 0.5) {
                call.windowNote = "NOTE: the user's cycle marks bars " + std::to_string(c0) + " to " +
                                  std::to_string(c1 - 1) + ", so this listen stayed inside it: from bar " +
                                  std::to_string(s2) + " for " + std::to_string(roundedSeconds(l2)) +
                                  " s (asked: bar " + std::to_string(s) + " for " +
                                  std::to_string(roundedSeconds(call.listenLength)) +
                                  " s). Tell the user you stayed in their marked section.";
                logLine(fmt::format(
                    "[listen_to_playback] kept inside the cycle {}-{}: start {} -> {}, {:.0f} s -> "
                    "{:.0f} s",
                    c0, c1, s, s2, call.listenLength, l2));
            }
            call.startBar = s2;
            call.listenLength = l2;
        }
    }

    // Playback is stopped before the playhead or Cycle is touched. The short pause lets Logic
    // settle and is skipped when the transport was already stopped.
    auto stopped = logic.setTransportPlaying(false, call.mainWindow);
    if (stopped.ok && stopped.method != "already") s_.clock.sleep(Clock::seconds(0.15));

    // After a change, the listen hears the same bars as the capture from before it, so the two can
    // be compared.
    if (call.startBarArgument >= 1 && readTools.audioSnapshots && !state_.unheardChanges.isEmpty()) {
        const auto now = s_.clock.now();
        // The output as Logic names it now: the track loop may have just put a strip on it.
        const std::string outputNow = logic.outputTrackName(call.mainWindow);
        std::vector<std::string> names = call.references;
        // The output goes last, so a change recorded on it can hold the bar too, even when the
        // call did not name it.
        names.push_back(outputNow);
        for (const auto& name : names) {
            if (call.keepBar) break;
            const std::string canonical = call.displayName(name);
            const bool output =
                isMasterTrackName(canonical) || LogicInspector::sameTrackName(canonical, outputNow);
            std::optional<UnheardChanges::Entry> entry;
            // Looks the change up under the reference as given and then under its displayed name,
            // both normalised and lowercased; the first entry found is used.
            for (const auto& candidate : {name, canonical}) {
                entry = state_.unheardChanges.entry(
                    text::lowercase(LogicInspector::normalizeTrackRef(candidate)), output, now);
                if (entry) break;
            }
            if (!entry) continue;
            for (const auto& snapshot : readTools.audioSnapshots->snapshots(canonical)) {
                // Snapshots made by listens carry the bar their pass started at, so the comparison
                // uses the start bar after it was fitted to the cycle. The snapshot must also
                // predate the change, otherwise there is no "before" to compare with.
                if (snapshot.origin == SnapshotOrigin::Listen && snapshot.bar == call.startBar &&
                    snapshot.capturedAt < entry->since) {
                    call.keepBar = true;
                    break;
                }
            }
        }
    }
    // A sound change made during this turn holds the asked bar as well, even when no earlier
    // capture exists there.
    if (call.startBarArgument >= 1 && !call.keepBar && state_.lastSoundChangeAt &&
        *state_.lastSoundChangeAt >= state_.turnStartedAt)
        call.keepBar = true;
    // Taken after the cycle fit but before the choice below moves the start. It is where the
    // playhead is sent back to when its former position could not be read.
    call.startBarBeforeChoice = call.startBar;

    // Rounded up so that a part-played last bar counts: 15 s at 2 s per bar is 7.5 bars and
    // becomes 8.
    const int windowBars = std::max(1, static_cast<int>(std::ceil(call.listenLength / call.secondsPerBar)));
    // Where each named track plays, as spans [first, end): its regions, else the bars where it has
    // sounded this session. A copy of a shared name is looked at by its number and its own instance.
    auto heardSpans = [](const std::vector<ActivityMapStore::BarRange>& ranges) {
        std::vector<std::vector<int>> spans;
        // The map's end bar is inclusive while spans end exclusively, so bars 5 to 8 become {5,
        // 9}.
        for (const auto& r : ranges) spans.push_back({r.startBar, r.endBar + 1});
        return spans;
    };
    for (const auto& reference : call.references) {
        // A stopped turn ends the search early; the spans found so far are kept.
        if (isCancelled()) break;
        const std::string name = call.displayName(reference);
        const auto lower = text::lowercase(name);
        // The output carries the whole mix rather than regions of its own, so it must not pull the
        // window anywhere.
        if (lower.empty() || lower == "stereo out" || lower == "master") continue;
        if (auto shared = sharedNameRef(reference)) {
            auto spans =
                ListenPieces::wellFormedSpans(regionSpansWithMembers(shared->number, call.mainWindow));
            // Without regions of its own, the copy is placed by the bars its own instance has heard.
            if (spans.empty() && readTools.instanceForTrack && readTools.activityMap)
                if (auto instance = readTools.instanceForTrack(shared->number, shared->name))
                    spans = heardSpans(readTools.activityMap->audibleRangesForInstance(*instance));
            // The number in the label keeps copies of one name apart, both in the notes and when
            // the aim's covered tracks are matched against this list.
            if (!spans.empty())
                call.spansByTrack.emplace_back("#" + std::to_string(shared->number) + " " + shared->name,
                                               spans);
            continue;
        }
        // A bare name that several tracks carry cannot be tied to one track's regions, so it gives
        // the aim nothing.
        if (logic.resolveTrack(name).duplicate) continue;
        // The sources are tried in order of weight: regions from the pruning step, regions read
        // for the listen, then bars heard this session. Pruning has to come before the map is
        // asked, or bars of regions that have since moved could still be offered.
        auto spans = ListenPieces::wellFormedSpans(pruneActivityMap(name, call.mainWindow));
        if (spans.empty()) spans = regionSpansForListen(name, call.mainWindow);
        if (spans.empty() && readTools.activityMap)
            spans = heardSpans(readTools.activityMap->audibleRanges(name));
        if (!spans.empty()) call.spansByTrack.emplace_back(name, spans);
    }
    // The first bar at which a named track is known to play. startListenPlayback falls back to it
    // when Logic will not play from the playhead.
    for (const auto& [name, spans] : call.spansByTrack)
        for (const auto& s : spans)
            if (!s.empty() && (!call.earliestSpanStart || s[0] < *call.earliestSpanStart))
                call.earliestSpanStart = s[0];

    // The window stays put when the bar must be kept for a comparison, and when listening from a
    // playhead whose bar is unknown, since startBar then does not say where playback will begin.
    const bool choose = !call.keepBar && !(call.startBarArgument < 1 && call.playheadUnknown);
    if (choose) {
        const int asked = static_cast<int>(call.startBar);
        auto aim = ListenPieces::listenAim(asked, windowBars, call.spansByTrack, call.cycle);
        // No aim, or an aim at the asked bar, leaves the start, the length and the note as they
        // are.
        if (aim && aim->bar != asked) {
            std::vector<std::string> entries;
            for (const auto& [name, spans] : call.spansByTrack)
                entries.push_back("'" + name + "' (plays bars " + ListenPieces::aimSpansText(spans) + ")");
            const std::string list = text::join(entries, ", ");
            const bool askedInside = call.cycle && call.cycle->first <= asked && asked < call.cycle->second;
            std::string note;
            if (askedInside && !aim->insideCycle) {
                note =
                    "NOTE: the user's cycle marks bars " + std::to_string(call.cycle->first) + " to " +
                    std::to_string(call.cycle->second - 1) + ", and " + list +
                    " is not playing there, so the listen was moved out of the cycle to bar " +
                    std::to_string(aim->bar) +
                    ", where it plays. The cycle is back as the user left it. Say in your reply that this "
                    "part "
                    "does not play in the section they have marked and which bars you listened to instead.";
                // The length may have been cut to fit the cycle. Outside it that limit no longer
                // applies, so the full length comes back.
                call.listenLength = call.uncutListenLength;
            } else {
                note = "NOTE: " + list + " is not playing at bars " + std::to_string(asked) + " to " +
                       std::to_string(asked + windowBars - 1) + ", so the listen was moved to bar " +
                       std::to_string(aim->bar) + " before playing.";
            }
            std::vector<std::string> outside;
            // Names the tracks that the chosen window still misses, so that their silence in this
            // capture is not read as a finding.
            for (const auto& [name, spans] : call.spansByTrack)
                if (std::find(aim->covered.begin(), aim->covered.end(), name) == aim->covered.end())
                    outside.push_back(name);
            if (!outside.empty())
                note += " No single window holds every named track; still outside it: " +
                        text::join(outside, ", ") + ". Listen to those separately.";
            logLine(fmt::format(
                "[listen_to_playback] window moved {} -> {} (named tracks were not playing there; "
                "inside cycle: {})",
                asked, aim->bar, aim->insideCycle ? "yes" : "no"));
            call.startBar = aim->bar;
            // Without this flag a listen from the playhead would not move it, and the newly chosen
            // bar would not be the one played.
            call.movedByBarChoice = true;
            listenState_.lastListenAimNote = std::pair{note, s_.clock.now()};
            // Replaces a cycle note written earlier, because the start bar that note names has
            // just changed.
            call.windowNote = note;
        }
    }

    if (call.cycleOnAtStart) {
        // The key toggles Cycle and goes to Logic, so Logic is brought forward first and given a
        // moment. Because it is a toggle, an extra press would undo the one before.
        auto pressCycle = [&] {
            logic.activateLogic();
            s_.clock.sleep(Clock::seconds(0.05));
            logic.pressKey(keycode::C);
            s_.clock.sleep(Clock::seconds(0.2));
        };
        pressCycle();
        // Tells restoreAfterListen that it owes the user a press to turn Cycle back on.
        call.cycleSwitchedOff = true;
        logLine("[listen_to_playback] Disabled Cycle to listen at bar " +
                std::to_string(call.startBarBeforeChoice));
        // Older or unknown versions are pressed once and trusted.
        const bool off = !readsCycleBack(logic) || SettleWaiter::wait(s_.clock, 1.0, 0.15, [&] {
            // A readout without a Cycle state counts as off here, so the second press happens only
            // if Cycle still plainly reads on when the wait runs out.
            return cycleReads(logic.readTransport(call.mainWindow)) != std::optional<bool>(true);
        });
        if (!off) {
            logLine("[listen_to_playback] Cycle still reads on after the press; pressing again");
            pressCycle();
        }
    }
    // The pass values begin as copies of the listen's own. A re-listen changes them while startBar
    // and listenLength keep describing the listen as chosen.
    call.passBar = call.startBar;
    call.passDuration = call.listenLength;
}

// Plays one pass. No value means the pass was played or the turn was stopped; an error payload
// means Logic would not play. For a re-listen, endListenPass sets passBar and passDuration before
// calling with relisten true.
std::optional<AgentToolOutputPayload> ChatToolExecutor::startListenPlayback(ListenCall& call, bool relisten) {
    auto& logic = s_.logicInspector;
    const AXElement& window = call.mainWindow;
    const bool givenBar = call.startBarArgument >= 1;
    // The pass bar is the bar this pass starts at: the listen's start bar, or a re-listen's own bar.
    // `parkedBar` is the bar the note and the log name as where the playhead stood.
    auto leaveProjectEnd = [&](bool playRefused, std::int64_t parkedBar) {
        // The first bar where a named track is known to play, or bar 1 when no spans were found.
        const std::int64_t newBar = call.earliestSpanStart.value_or(1);
        logLine(fmt::format(
            "[listen_to_playback] playhead at bar {} {}; listening from bar {} instead", parkedBar,
            playRefused ? "is a place Logic would not play from" : "is the end of the project", newBar));
        call.windowNote =
            playRefused ? "NOTE: Logic would not start playback from where the playhead was parked (bar " +
                              std::to_string(parkedBar) + "), so the listen ran from bar " +
                              std::to_string(newBar) + " instead."
                        : "NOTE: the playhead was parked at the end of the project (bar " +
                              std::to_string(parkedBar) +
                              "), where Logic does not play, so the "
                              "listen ran from bar " +
                              std::to_string(newBar) + " instead.";
        call.startBar = newBar;
        call.passBar = newBar;
        // The callers below test this flag first, so the escape to another bar happens at most
        // once per listen. The helper changes the bars but not the playhead; moving that is left
        // to the code after it.
        call.leftProjectEnd = true;
    };

    if (!relisten) {
        // With a bar given, or a playhead unread earlier, the position is read now. Otherwise the
        // position read at the start of the call is used.
        if (givenBar || call.playheadUnknown) {
            call.playheadBefore = logic.currentPlayheadBar(window);
        } else {
            call.playheadBefore = call.playheadAtStart;
            // The bar choice may already have moved the start bar away from the end; the note names
            // where the playhead really stood, as the result's playhead line does.
            if (!isCancelled() && logic.playheadIsAtProjectEnd(window) == std::optional<bool>(true))
                leaveProjectEnd(false, call.playheadAtStart.value_or(call.passBar));
        }
        // A plain listen from the playhead leaves it where it stands. An unreadable playhead is
        // not moved on a first pass either, because there would be no bar to return it to.
        if (givenBar || (!call.playheadUnknown && (call.movedByBarChoice || call.leftProjectEnd))) {
            logic.movePlayhead(call.startBar, 1, window);
            call.playheadMoved = true;
        }
    } else if (givenBar || call.playheadAtStart) {
        // A re-listen goes to its own pass bar. It is skipped when no bar was given and the
        // starting position is unknown.
        logic.movePlayhead(call.passBar, 1, window);
        call.playheadMoved = true;
    }

    auto undoMove = [&] {
        if (!call.playheadMoved) return;
        if (call.playheadBefore) {
            logic.movePlayhead(*call.playheadBefore, 1, window);
        } else {
            logic.movePlayhead(call.startBarBeforeChoice, 1, window);
        }
    };
    s_.clock.sleep(Clock::seconds(0.2));
    auto played = logic.setTransportPlaying(true, window);
    // The trace of this attempt is copied now so that it can be joined with the retry's below.
    call.transportTrace = logic.lastTransportTrace;
    const std::string transportHidden =
        "Logic's transport controls aren't visible to Velmora right now, so playback can't be started safely "
        "(blindly toggling could stop something the user is playing). No audio was captured. Tell the user, "
        "in "
        "plain words: Velmora needs Logic's Play/Stop buttons visible to run listens \u2014 make the Logic "
        "window "
        "wider, or right-click Logic's control bar \u2192 Customize Control Bar and Display and enable the "
        "Transport buttons \u2014 then ask again.";
    const std::string neverStarted =
        "Playback never started: Logic ignored the play command twice (verified via transport state). No "
        "audio was "
        "captured. This is on Velmora's side, not the user's key commands. Tell the user plainly that the "
        "listen "
        "could not start, ask them to press Play in Logic once themselves to see that it runs (Logic also "
        "refuses "
        "Play while it waits on a dialog or an external sync source), and try again next turn. Do not ask "
        "about "
        "their Space key.";
    auto failureA = [&](const std::string& method) {
        // Play never ran here, so there is nothing to stop. The playhead goes back only if its
        // former bar is known.
        if (call.playheadMoved && call.playheadBefore) logic.movePlayhead(*call.playheadBefore, 1, window);
        // Logic that quit since the window was found refuses Play for that reason, not for its
        // transport controls or its own state: say so, as the window check does.
        if (!logic.logicApplication())
            return makeToolError(call.callID, kTool, LogicAXError::logicNotRunning().message(), std::nullopt,
                                 *call.toolsUsed);
        return makeToolError(call.callID, kTool, method == "state-unknown" ? transportHidden : neverStarted,
                             std::nullopt, *call.toolsUsed);
    };
    // For a Play press that was accepted without the playhead moving: the transport is stopped
    // before the playhead is put back, and an open dialog is quoted as the likely cause.
    auto failureB = [&]() {
        logic.setTransportPlaying(false, window);
        undoMove();
        std::string message;
        if (auto dialog = logic.openDialogText()) {
            message =
                "Logic took the Play press but the playhead did not move, so nothing was captured. Logic is "
                "showing a dialog: \"" +
                *dialog +
                "\". Playback will not run until it is dismissed. Tell the user exactly that, ask them to "
                "close it in Logic, and listen again next turn.";
        } else {
            message =
                "Logic took the Play press but the playhead did not move, so nothing was captured. Logic is "
                "usually waiting on something of its own when this happens (a count-in, an external sync "
                "source, or a dialog). Tell the user plainly that the listen could not start, ask them to "
                "press Play in Logic once to see that it runs, and try again next turn.";
        }
        return makeToolError(call.callID, kTool, message, std::nullopt, *call.toolsUsed);
    };

    if (!played.ok) {
        // An unreadable transport is not retried, because Play acts as a toggle and a blind press
        // could stop what the user is playing.
        if (played.method == "state-unknown") return failureA(played.method);
        s_.clock.sleep(Clock::seconds(0.4));
        logic.activateLogic();
        // When the listen started from the user's own playhead, that position itself may be what
        // Logic refuses, so the retry also changes the bar.
        if (!givenBar && call.playheadAtStart && !call.leftProjectEnd && !isCancelled()) {
            leaveProjectEnd(true, call.passBar);
            logic.movePlayhead(call.passBar, 1, window);
            s_.clock.sleep(Clock::seconds(0.2));
            call.playheadMoved = true;
        }
        auto trace = call.transportTrace;
        played = logic.setTransportPlaying(true, window);
        // Both attempts are kept in order, with this separator between them.
        trace.push_back("--- retry with Logic activated ---");
        trace.insert(trace.end(), logic.lastTransportTrace.begin(), logic.lastTransportTrace.end());
        // The inspector's trace is what a failure report's diagnostics show: it holds both attempts.
        logic.lastTransportTrace = trace;
        call.transportTrace = std::move(trace);
        if (!played.ok) return failureA(played.method);
    }
    call.playStarted = true;

    // Checking needs a known bar, either to compare the position with or to restart from, so a
    // listen from an unreadable playhead goes unchecked.
    const bool verify = !(call.startBarArgument < 1 && call.playheadUnknown);
    if (verify) {
        // Only a definite "not rolling" counts as a failure. An unreadable answer lets the pass go
        // on.
        if (logic.playbackIsRolling(window) == std::optional<bool>(false)) {
            logic.setTransportPlaying(false, window);
            // One restart from another bar is tried, unless the listen has already left its parked
            // position. If playback still does not roll, failureB ends the call.
            if (!call.leftProjectEnd) {
                leaveProjectEnd(false, call.passBar);
                logic.movePlayhead(call.passBar, 1, window);
                call.playheadMoved = true;
                s_.clock.sleep(Clock::seconds(0.2));
                if (!logic.setTransportPlaying(true, window).ok) return failureB();
            }
            if (logic.playbackIsRolling(window) == std::optional<bool>(false)) return failureB();
        }
        // A first pass is checked when the playhead was sent to a chosen or given bar. A re-listen
        // is checked unless Cycle was already pressed during this listen.
        const bool checkCycle =
            relisten ? !call.cyclePressedDuringPlayback : (call.movedByBarChoice || givenBar);
        if (checkCycle) {
            const auto left = call.leftLocator;
            auto now = left ? logic.currentPlayheadBar(window) : std::nullopt;
            // With Cycle on, Logic starts at the left locator instead of the playhead. For locator
            // 9 and pass bar 25, a reading of 10 is 1 bar from the locator and 15 from the pass
            // bar, so Cycle is on. For pass bar 11 a reading of 11 is where it should be, and
            // nothing is pressed.
            if (left && now && std::abs(*now - *left) <= 2 && std::abs(*now - call.passBar) >= 3) {
                logLine(fmt::format(
                    "[listen_to_playback] playback began at bar {} (left locator {}), not bar {}: "
                    "Cycle is still on",
                    *now, *left, call.passBar));
                logic.setTransportPlaying(false, window);
                auto pressCycle = [&] {
                    logic.activateLogic();
                    s_.clock.sleep(Clock::seconds(0.05));
                    logic.pressKey(keycode::C);
                    s_.clock.sleep(Clock::seconds(0.2));
                };
                pressCycle();
                const bool off = SettleWaiter::wait(s_.clock, 1.0, 0.15, [&] {
                    return cycleReads(logic.readTransport(window)) != std::optional<bool>(true);
                });
                if (off) {
                    // Playback restarts from the pass bar, as what has played so far came from the
                    // wrong place, and restoreAfterListen now has Cycle to turn back on.
                    call.cycleSwitchedOff = true;
                    logic.movePlayhead(call.passBar, 1, window);
                    s_.clock.sleep(Clock::seconds(0.2));
                    logic.setTransportPlaying(true, window);
                    call.playheadMoved = true;
                } else {
                    // Cycle still reads on, so a second press reverses the first, and
                    // cycleSwitchedOff keeps the value it had. The pass is then started again
                    // regardless.
                    pressCycle();
                    logic.movePlayhead(call.passBar, 1, window);
                    s_.clock.sleep(Clock::seconds(0.2));
                    logic.setTransportPlaying(true, window);
                }
                call.cyclePressedDuringPlayback = true;
            }
        }
    }
    // The window is waited out in short steps so that a stopped turn stops the listen at once.
    const auto waitEnd = s_.clock.now() + Clock::seconds(call.passDuration);
    // The deadline was taken after the checks above, so the time they cost does not shorten the
    // pass.
    while (!isCancelled()) {
        const auto left = waitEnd - s_.clock.now();
        if (left <= Clock::Duration::zero()) break;
        // The last step is cut to what is left: with 0.04 s remaining it sleeps 0.04 s, not 0.1 s.
        s_.clock.sleep(std::min<Clock::Duration>(left, Clock::seconds(0.1)));
    }
    // A stopped turn ends here just like a finished pass. endListenPass checks for cancellation
    // first and stops playback.
    return std::nullopt;
}

// Undoes what the listen changed in the user's project, Cycle first and then solo. Each flag is
// cleared once handled, so calling this again does nothing. Failures are logged rather than
// returned.
void ChatToolExecutor::restoreAfterListen(ListenCall& call) {
    auto& logic = s_.logicInspector;
    if (call.cycleSwitchedOff) {
        // Here an unreadable state counts as not on, the opposite of the check made when switching
        // Cycle off.
        auto cycleOn = [&] {
            return cycleReads(logic.readTransport(call.mainWindow)) == std::optional<bool>(true);
        };
        auto pressCycle = [&] {
            logic.activateLogic();
            s_.clock.sleep(Clock::seconds(0.05));
            logic.pressKey(keycode::C);
            s_.clock.sleep(Clock::seconds(0.2));
        };
        pressCycle();
        logLine("[listen_to_playback] Re-enabled Cycle on the way out");
        // Logic 12 and later show whether the press took; it is pressed at most twice more.
        if (readsCycleBack(logic) && !cycleOn()) {
            for (int attempt = 1; attempt <= 2; ++attempt) {
                bool on = false;
                // The readout can lag behind the press, so it is polled for up to 1.5 s before
                // pressing again; a hasty extra press would toggle Cycle back off.
                const auto until = s_.clock.now() + Clock::seconds(1.5);
                while (!on && s_.clock.now() < until) {
                    s_.clock.sleep(Clock::seconds(0.15));
                    on = cycleOn();
                }
                if (on) break;
                logLine(
                    "[listen_to_playback] Cycle still reads off after the restore press; pressing again (" +
                    std::to_string(attempt) + ")");
                pressCycle();
                // After the first extra press a quick read can end the loop early. After the
                // second there is no further attempt to save, so it is not read.
                if (attempt < 2 && cycleOn()) break;
            }
        }
        call.cycleSwitchedOff = false;
    }
    if (call.soloEngaged && call.soloSetByListen) {
        // Only the solo this listen engaged is released, and the header is read back to confirm it.
        const std::string reference = "#" + std::to_string(call.soloTrackNumber);
        auto selected = logic.selectTrack(reference);
        if (!selected) {
            logLine("[listen_to_playback] FAILED to un-solo '" + reference +
                    "' \u2014 track not re-selectable");
        } else {
            auto released =
                logic.clickTrackHeaderButton(selected->header, "solo", false, selected->mainWindow);
            if (!released.success())
                logLine("[listen_to_playback] solo on '" + reference + "' still reads on after the release");
        }
        // Cleared even when the release failed, so the release is not attempted a second time.
        call.soloSetByListen = false;
    }
}

}  // namespace velmora
