/*
 * Opens the window of a plug-in slot in Logic Pro through accessibility, switches it between
 * Editor and Controls view, and reads its parameters. A read starts in readPlugin, which opens or
 * reuses the slot's window and then either reads the Editor view by a map and fills gaps from the
 * Controls view, or, without a map, reads the Controls view and may add text recognised on the
 * plug-in's face. The steps share the slot last opened, the window in hand, the cached view and,
 * during a switch, a watch on the windows listed before it. Opening must come first, because the
 * switches and reads work on the window it puts in hand. Elements can die when Logic redraws a
 * window, so the window is looked up again after a switch.
 */
#include "plugins/PluginInspector.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>

#include <fmt/format.h>
#include <re2/re2.h>

#include "base/Text.hpp"
#include "kernel/AXRead.hpp"
#include "logic/LogicInspector.hpp"
#include "platform/Log.hpp"
#include "platform/Workspace.hpp"
#include "plugins/ControlsViewFallback.hpp"
#include "plugins/EditorFace.hpp"
#include "plugins/LearnedRanges.hpp"
#include "plugins/MappedPluginReader.hpp"
#include "plugins/PluginMapStore.hpp"

namespace velmora {

// Goes before the recognised labels and values in the note that readControlsRoute builds; the tail
// below follows them.
const char* const PluginInspector::kKnobPositionNoteHead =
    "The values above are this plugin's raw 0 to 1 knob positions, not real units. The plugin's own window "
    "shows "
    "the real values; these are its labels and values, read off the screen:";
const char* const PluginInspector::kKnobPositionNoteTail =
    "Pair a parameter with its label by name (the window may shorten it: BassXover can appear as BassFreq, "
    "ModRate "
    "as Rate under MOD). Quote the window's values to the user, never the 0 to 1 positions. To set a real "
    "value, "
    "pass it with its unit as the value (Decay \"2.5 s\", HighCut \"6000 Hz\", Mix \"25 %\", BassMult \"1.00 "
    "X\"): "
    "Velmora moves the knob and re-reads the window until it shows that value. This takes a few seconds per "
    "parameter. A number with no unit is a knob position on this plugin, never a real value: \"1.00\" is the "
    "top "
    "of the knob's travel, whatever the window reads there.";
// A 1/16 is a quarter of a beat and a beat lasts 60000 / tempo ms, hence 15000 / tempo: 125 ms at
// 120 beats per minute.
const char* const PluginInspector::kDelayNote =
    "This delay's time is tempo-synced and has no millisecond control here. Set it with Note (values like "
    "1/4, 1/8, "
    "1/16, 1/32); Sync Time is the same setting as a fraction of a bar and does not take ms. For a time "
    "asked in "
    "ms, work out the nearest note at the project tempo (one 1/16 lasts 15000 / tempo ms), set that Note, "
    "and tell "
    "the user which note you chose and what it comes to in ms.";

namespace {

double millisecondsSince(Clock& clock, Clock::TimePoint start) {
    return std::chrono::duration<double, std::milli>(clock.now() - start).count();
}

namespace {
// Built as the program starts: RE2 does not survive memory running out while it builds a pattern.
const RE2 kInspectorWholeNumber(R"(^[+-]?\d+$)");
}  // namespace

// Tells raw values that can go through a map's law from the rest: "64" and "-3" pass, while "0.5",
// "64 %" and an empty text do not.
bool isWholeNumber(const std::string& s) {
    return RE2::FullMatch(s, kInspectorWholeNumber);
}

// Clears the plug-in being worked on when a read ends, however it ends.
struct CurrentPluginScope {
    explicit CurrentPluginScope(const std::string& name) { LearnedRanges::currentPlugin() = name; }
    ~CurrentPluginScope() { LearnedRanges::currentPlugin().reset(); }
    // A copy would clear the name when it went, while the read that set it was still running.
    CurrentPluginScope(const CurrentPluginScope&) = delete;
    CurrentPluginScope& operator=(const CurrentPluginScope&) = delete;
};

}  // namespace

// With the slot forgotten, the next ensurePluginWindowOpen cannot reuse a window: it closes what
// is open and presses the slot's button anew.
void PluginInspector::clearTurnState() {
    lastOpenedSlot_.reset();
    currentView.reset();
    cachedDepValues.clear();
    controlMemo_.clear();
}

// Looks the window up on each call, since a switch may have replaced its element. False means not
// confirmed: it also covers a window or view button that could not be found and a view that could
// not be read.
bool PluginInspector::probeConfirms(const AXElement& axApp, const AXElement& mainWindow,
                                    PluginViewPreference view) {
    auto window = windowAfterSwitch(axApp, mainWindow);
    if (!window) return false;
    auto button = logic_.viewMenuButton(*window);
    if (!button) return false;
    auto read = logic_.readCurrentPluginView(*button);
    return read && *read == view;
}

// The cheap check: the kept element must still answer with exactly the title stored for it. A
// changed title gives nothing here even if the window is open, and openedWindowRetitled then deals
// with that case.
std::optional<PluginInspector::StillOpen> PluginInspector::openedWindowIfStillOpen() {
    if (!lastOpenedSlot_) return std::nullopt;
    // The title, position and size at one moment, in one read.
    const auto values = ax::copyAttributes(logic_.services().ax, lastOpenedSlot_->window,
                                           {"AXTitle", "AXPosition", "AXSize"});
    if (!values[0] || !values[0]->text() || *values[0]->text() != lastOpenedSlot_->title) return std::nullopt;
    // The title alone decides; a position or size that cannot be read leaves its part of the frame
    // at the default.
    Rect frame;
    if (values[1] && values[1]->point()) frame.origin = *values[1]->point();
    if (values[2] && values[2]->size()) frame.size = *values[2]->size();
    return StillOpen{lastOpenedSlot_->window, frame};
}

// Guards the reuse of a window by comparing the plug-in name in its header with the one kept at
// opening. The header button is remembered between calls, so the usual check costs one read.
bool PluginInspector::keptWindowShowsItsPlugIn() {
    if (!lastOpenedSlot_) return false;
    AXBackend& ax = logic_.services().ax;
    auto& kept = *lastOpenedSlot_;
    auto shown = [&]() -> std::optional<std::string> {
        if (!kept.pluginButton) return std::nullopt;
        auto title = ax.copyAttributeValue(*kept.pluginButton, "AXTitle");
        if (!title.ok()) return std::nullopt;
        return text::trim(title.value.text() ? *title.value.text() : std::string());
    };
    auto name = shown();
    if (!name) {
        // Not looked for yet, or drawn anew since: found in the window once more.
        kept.pluginButton = logic_.pluginMenuButton(kept.window);
        name = shown();
    }
    // A header that gives no name is no evidence of another plug-in, so the window still counts as
    // the slot's.
    if (!name || name->empty()) return true;
    return namesKeptPlugIn(*name);
}

bool PluginInspector::namesKeptPlugIn(const std::string& shown) const {
    if (!lastOpenedSlot_) return false;
    // The header text seen at opening goes before the slot's name, because the window may spell
    // the plug-in differently from the strip.
    return text::equalsIgnoringCase(shown, lastOpenedSlot_->header.value_or(lastOpenedSlot_->name));
}

// An empty track puts no condition on the title. Otherwise the two must be equal but for
// surrounding spaces; case counts.
bool PluginInspector::titleNamesTrack(const std::string& title, const std::string& track) {
    return track.empty() || text::trim(title) == text::trim(track);
}

// Tries the single read of the kept element first and searches Logic's windows only when that
// fails.
std::optional<AXElement> PluginInspector::openedWindow(const AXElement& axApp, const AXElement& mainWindow) {
    if (!lastOpenedSlot_) return std::nullopt;
    if (auto open = openedWindowIfStillOpen()) return open->window;
    return openedWindowRetitled(axApp, mainWindow, lastOpenedSlot_->track);
}

std::optional<AXElement> PluginInspector::openedWindowRetitled(const AXElement& axApp,
                                                               const AXElement& mainWindow,
                                                               const std::string& track) {
    if (!lastOpenedSlot_) return std::nullopt;
    // Retitled since it was opened: still the slot's only when it is the very element that was opened
    // and its title still names the track.
    auto window = logic_.findPluginWindow(axApp, mainWindow);
    if (!window || *window != lastOpenedSlot_->window) return std::nullopt;
    std::string title = ax::string(logic_.services().ax, *window, "AXTitle");
    if (!titleNamesTrack(title, track)) return std::nullopt;
    // Storing the new title lets the next openedWindowIfStillOpen succeed without another search.
    lastOpenedSlot_->title = std::move(title);
    return window;
}

// The order matters: a window in hand is returned without a check, then the slot's own is looked
// for, then whichever one Logic shows.
std::optional<AXElement> PluginInspector::workingWindow(const AXElement& axApp, const AXElement& mainWindow) {
    if (windowInHand_) return windowInHand_;
    // Another plug-in window, even one of the same plug-in on the same track, never stands in for the
    // slot's own; only when no slot's window was opened here is the one Logic shows first taken.
    if (lastOpenedSlot_) return openedWindow(axApp, mainWindow);
    return logic_.findPluginWindow(axApp, mainWindow);
}

// Outside a switch this is workingWindow. During one, it first tests whether the old element still
// answers and, if not, looks for its successor using what switchWatch_ recorded. Nothing comes
// back while no successor is listed yet, so callers poll it.
std::optional<AXElement> PluginInspector::windowAfterSwitch(const AXElement& axApp,
                                                            const AXElement& mainWindow) {
    if (!switchWatch_) return workingWindow(axApp, mainWindow);
    AXBackend& ax = logic_.services().ax;
    if (windowInHand_) {
        // A dead element fails even this plain read. The check is needed here because
        // workingWindow would hand the window in hand back unchecked.
        if (ax.copyAttributeValue(*windowInHand_, "AXRole").ok()) return windowInHand_;
    } else if (auto window = workingWindow(axApp, mainWindow)) {
        return window;
    }
    // The element switched no longer reads: Logic drew the window anew. Its place is taken by a
    // window of the same title that was not there before the switch (one that was is another window,
    // never this one) and, where its header names the plug-in, shows the slot's.
    auto read = ax.copyAttributeValue(axApp, "AXWindows");
    if (!read.ok() || !read.value.list()) return std::nullopt;
    const auto& before = switchWatch_->listedBefore;
    for (const auto& v : *read.value.list()) {
        const AXElement* w = v.element();
        if (!w || *w == mainWindow || std::find(before.begin(), before.end(), *w) != before.end()) continue;
        if (logic_.windowTitle(*w) != switchWatch_->title) continue;
        // A candidate whose header gives no name is still accepted, on its title and on being new
        // to the list.
        if (lastOpenedSlot_)
            if (auto shows = logic_.pluginNameOfWindow(*w); shows && !namesKeptPlugIn(*shows)) continue;
        logTagged("switchAndReacquire", "the window was drawn anew by the switch; working in the new one");
        // Both places that hold the old element must move to the new one, or later steps would go
        // on talking to a dead window. One that was empty stays empty.
        if (windowInHand_) windowInHand_ = *w;
        if (lastOpenedSlot_) {
            lastOpenedSlot_->window = *w;
            lastOpenedSlot_->title = switchWatch_->title;
            // The header button belonged to the old window; keptWindowShowsItsPlugIn finds it
            // again when it needs it.
            lastOpenedSlot_->pluginButton.reset();
        }
        return *w;
    }
    return std::nullopt;
}

// Brings the working window to the given view and returns the element to use from then on, which
// may differ from the one the caller held. Nothing comes back when there is no window, when the
// view could not be reached, or when the window went during the switch.
std::optional<AXElement> PluginInspector::switchAndReacquire(const AXElement& axApp,
                                                             const AXElement& mainWindow,
                                                             PluginViewPreference view) {
    Clock& clock = logic_.services().clock;
    // Noted at entry because windowInHand_ is replaced at the end only for a call that started
    // with one.
    const bool inCall = windowInHand_.has_value();
    auto window = workingWindow(axApp, mainWindow);
    if (!window) return std::nullopt;
    // The cached view is taken without asking the window, so whatever changes the window must
    // reset currentView, as opening a new one and a failed switch do.
    if (currentView == view) {
        logTagged("switchAndReacquire", "cache hit, already at " + caseName(view));
        return window;
    }
    if (auto button = logic_.viewMenuButton(*window))
        if (auto shown = logic_.readCurrentPluginView(*button)) {
            // The view read is kept even when it is the wrong one, so the cache agrees with the
            // window before the switch starts.
            currentView = *shown;
            if (*shown == view) {
                logTagged("switchAndReacquire", "probe hit, already at " + caseName(view));
                return window;
            }
        }
    logTagged("switchAndReacquire", "switching to " + caseName(view));
    // Logic may draw the window anew on the switch: what is needed to know it again is kept first.
    struct WatchScope {
        // Puts the watch in place for the length of the switch and gives back the earlier value on
        // whichever return is taken. While it is set, windowAfterSwitch accepts a replacement
        // window.
        WatchScope(std::optional<SwitchWatch>& slot, SwitchWatch watch)
            : slot_(slot), saved_(std::move(slot)) {
            slot_ = std::move(watch);
        }
        ~WatchScope() { slot_ = std::move(saved_); }
        WatchScope(const WatchScope&) = delete;
        WatchScope& operator=(const WatchScope&) = delete;
        std::optional<SwitchWatch>& slot_;
        std::optional<SwitchWatch> saved_;
    };
    SwitchWatch watch;
    // For the slot's own window the stored title is used, which saves a read; a window taken
    // without a slot is asked for its title.
    watch.title = lastOpenedSlot_ && lastOpenedSlot_->window == *window ? lastOpenedSlot_->title
                                                                        : logic_.windowTitle(*window);
    if (auto listed = logic_.services().ax.copyAttributeValue(axApp, "AXWindows");
        listed.ok() && listed.value.list())
        for (const auto& v : *listed.value.list())
            if (const AXElement* w = v.element()) watch.listedBefore.push_back(*w);
    WatchScope watching(switchWatch_, std::move(watch));
    bool switched = logic_.switchPluginWindowView(*window, view);
    // A refused switch may mean the element has just died, so the second try goes to the window as
    // found now. After that, tries follow about every 0.15 s for up to 2.5 s.
    if (!switched)
        if (auto again = windowAfterSwitch(axApp, mainWindow))
            switched = logic_.switchPluginWindowView(*again, view);
    if (!switched) {
        const auto until = clock.now() + Clock::seconds(2.5);
        while (!switched && clock.now() < until) {
            clock.sleepSeconds(0.15);
            if (auto again = windowAfterSwitch(axApp, mainWindow))
                switched = logic_.switchPluginWindowView(*again, view);
        }
    }
    // A switch reported as done is believed: the probe gets 0.3 s and then up to 0.8 s more to
    // agree, but if it does not, the method goes on all the same.
    if (switched) {
        clock.sleepSeconds(0.3);
        if (!probeConfirms(axApp, mainWindow, view)) {
            const auto until = clock.now() + Clock::seconds(0.8);
            while (clock.now() < until) {
                clock.sleepSeconds(0.15);
                if (probeConfirms(axApp, mainWindow, view)) break;
            }
        }
    } else if (!probeConfirms(axApp, mainWindow, view)) {
        // A switch reported as failed may still have taken effect, so the probe decides here.
        // Without its agreement within about 0.3 s the call fails.
        bool confirmed = false;
        const auto until = clock.now() + Clock::seconds(0.3);
        while (!confirmed && clock.now() < until) {
            clock.sleepSeconds(0.05);
            confirmed = probeConfirms(axApp, mainWindow, view);
        }
        if (!confirmed) {
            logTagged("switchAndReacquire",
                      "could NOT switch to " + caseName(view) + " \u2014 view unknown, not cached");
            // Leaving the old values would let the next call hit the cache for a view that is not
            // known, or work in a window that may be gone.
            currentView.reset();
            windowInHand_.reset();
            return std::nullopt;
        }
    }
    currentView = view;
    // After the switch the window is looked at again: still the slot's own (found anew when Logic
    // drew it anew), it may have changed size. A window that went meanwhile (closed by the user or by
    // Logic) is not opened again: the caller reports it.
    auto now = windowAfterSwitch(axApp, mainWindow);
    if (!now) {
        windowInHand_.reset();
        return std::nullopt;
    }
    // The new view may have another size, so the window is placed again before a caller reads or
    // captures it.
    logic_.placePluginWindow(*now);
    if (inCall) windowInHand_ = now;
    return now;
}

// Closes the plug-in windows that windowIsOursToClose approves, one after another, and leaves the
// main window alone. Each is put into Editor view before it is closed. If the window list cannot
// be read, nothing is closed.
void PluginInspector::closeAllPluginWindows(const AXElement& axApp, const AXElement& mainWindow) {
    AXBackend& ax = logic_.services().ax;
    Clock& clock = logic_.services().clock;
    auto read = ax.copyAttributeValue(axApp, "AXWindows");
    if (!read.ok() || !read.value.list()) return;
    // The full list is gathered before the loop because windowIsOursToClose judges a window
    // against the others.
    std::vector<AXElement> all;
    for (const auto& v : *read.value.list())
        if (const AXElement* w = v.element()) all.push_back(*w);
    // Taken by value: the element may be exchanged for a redrawn one below, and the list must not
    // change with it.
    for (AXElement window : all) {
        if (window == mainWindow || !logic_.windowIsOursToClose(window, all)) continue;
        const std::string title = logic_.windowTitle(window);
        if (logic_.switchPluginWindowView(window, PluginViewPreference::editor)) {
            clock.sleepSeconds(0.15);
            // The switch to Editor view may have redrawn the window. If the old element no longer
            // gives a role, the first listed window with the same title takes its place, so that
            // the close reaches a live one.
            auto role = ax.copyAttributeValue(window, "AXRole");
            if (!role.ok() || !role.value.text() || role.value.text()->empty()) {
                auto again = ax.copyAttributeValue(axApp, "AXWindows");
                if (again.ok() && again.value.list())
                    for (const auto& v : *again.value.list())
                        if (const AXElement* w = v.element(); w && logic_.windowTitle(*w) == title) {
                            window = *w;
                            break;
                        }
            }
        }
        logic_.closePluginWindowProperly(window);
        // Closing takes effect with a delay, so the element is polled until it stops answering.
        // After 0.5 s the loop moves on to the next window regardless.
        if (ax.copyAttributeValue(window, "AXRole").ok()) {
            const auto until = clock.now() + Clock::seconds(0.5);
            while (clock.now() < until) {
                clock.sleepSeconds(0.04);
                if (!ax.copyAttributeValue(window, "AXRole").ok()) break;
            }
        }
    }
}

// On true, lastOpenedSlot_ and windowInHand_ both hold the slot's window; on false,
// lastOpenFailure_ holds the reason. A window opened earlier for the same slot is reused when it
// passes the checks on title and plug-in; otherwise the approved windows are closed and the slot's
// open button is pressed.
bool PluginInspector::ensurePluginWindowOpen(const PluginSlot& slot, const AXElement& axApp,
                                             const AXElement& mainWindow) {
    AXBackend& ax = logic_.services().ax;
    Clock& clock = logic_.services().clock;
    lastOpenFailure_.reset();
    // A window left in hand by earlier work would be returned unchecked by workingWindow, so it
    // goes before the search begins.
    windowInHand_.reset();
    if (lastOpenedSlot_ && lastOpenedSlot_->slotElement == slot.element &&
        lastOpenedSlot_->name == slot.name) {
        // Only the very window opened for this slot is reused, and only while its title names the
        // track asked for: the Inspector strip's slot is the same element whichever track it shows.
        // One read of its title tells whether it is still open as it was; only when it is not is it
        // looked for. Kept open since, it may have been moved off screen: it is placed as a found
        // window is.
        std::optional<AXElement> open;
        std::optional<Rect> frame;
        if (auto still = openedWindowIfStillOpen()) {
            if (titleNamesTrack(lastOpenedSlot_->title, slot.track)) {
                open = still->window;
                frame = still->frame;
            }
        } else {
            open = openedWindowRetitled(axApp, mainWindow, slot.track);
        }
        // A window that shows another plug-in now (opened into it by the user) is not the slot's.
        if (open && keptWindowShowsItsPlugIn()) {
            logic_.placePluginWindow(*open, frame);
            windowInHand_ = open;
            return true;
        }
    }
    closeAllPluginWindows(axApp, mainWindow);
    // The cached view, dependency values and controls describe the window just closed. Kept, the
    // cached view would make switchAndReacquire skip a switch the new window needs.
    currentView.reset();
    cachedDepValues.clear();
    controlMemo_.clear();
    auto open = logic_.findChildButton(slot.element, "open");
    if (!open) {
        lastOpenFailure_ =
            "the '" + slot.name + "' slot has no open button (the Inspector strip may have changed under us)";
        return false;
    }
    // A window still closing could be mistaken for the new one, so up to 1 s is allowed for it to
    // go. If it stays, the press goes ahead and the failure message mentions it.
    bool noneBefore = !logic_.findPluginWindow(axApp, mainWindow);
    if (!noneBefore) {
        const auto until = clock.now() + Clock::seconds(1.0);
        while (clock.now() < until) {
            clock.sleepSeconds(0.05);
            if (!logic_.findPluginWindow(axApp, mainWindow)) {
                noneBefore = true;
                break;
            }
        }
    }
    std::optional<AXElement> opened;
    // Presses the open button and polls up to 3 s for a window. Once one is there it waits 0.1 s
    // and looks again, so that opened holds the element as it is after that pause.
    auto pressAndWait = [&]() -> bool {
        ax.performAction(*open, "AXPress");
        if (!logic_.findPluginWindow(axApp, mainWindow)) {
            bool appeared = false;
            const auto until = clock.now() + Clock::seconds(3.0);
            while (clock.now() < until) {
                clock.sleepSeconds(0.05);
                if (logic_.findPluginWindow(axApp, mainWindow)) {
                    appeared = true;
                    break;
                }
            }
            if (!appeared) return false;
        }
        clock.sleepSeconds(0.1);
        opened = logic_.findPluginWindow(axApp, mainWindow);
        return opened.has_value();
    };
    // The second press happens only if the first brought no window. Two failures take about 6 s
    // and also drop the remembered slot.
    if (!pressAndWait() && !pressAndWait()) {
        lastOpenedSlot_.reset();
        lastOpenFailure_ = "no plugin window appeared after pressing open twice (3 s each) on '" + slot.name +
                           "' (" +
                           (noneBefore ? "no plugin window was open before the press"
                                       : "a plugin window was still open before the press") +
                           ")";
        return false;
    }
    OpenedSlot kept{slot.element, slot.name, *opened, ax::string(ax, *opened, "AXTitle"), {}, slot.track, {}};
    // The header as the press showed it names the slot's plug-in the way this window spells it.
    kept.pluginButton = logic_.pluginMenuButton(*opened);
    // An empty or unreadable header title is not kept, so namesKeptPlugIn falls back to the slot's
    // name.
    if (kept.pluginButton)
        if (auto title = ax.copyAttributeValue(*kept.pluginButton, "AXTitle");
            title.ok() && title.value.text())
            if (auto name = text::trim(*title.value.text()); !name.empty()) kept.header = std::move(name);
    lastOpenedSlot_ = std::move(kept);
    windowInHand_ = opened;
    return true;
}

// Serves the failure messages of readPlugin and readControlsRoute. A failed switch has emptied
// windowInHand_ by then, so the window is looked for afresh.
std::optional<std::string> PluginInspector::openPluginWindowTitle(const AXElement& axApp,
                                                                  const AXElement& mainWindow) {
    auto window = workingWindow(axApp, mainWindow);
    if (!window) return std::nullopt;
    auto title = logic_.services().ax.copyAttributeValue(*window, "AXTitle");
    if (!title.ok() || !title.value.text()) return std::nullopt;
    return *title.value.text();
}

// Takes a picture of the plug-in's own face, so it leaves the window in Editor view. A caller that
// was reading the Controls view has to switch back itself.
std::optional<WindowImage> PluginInspector::captureFace(const AXElement& axApp, const AXElement& mainWindow) {
    if (!face_) return std::nullopt;  // nothing here reads text: no need to show the face
    if (!switchAndReacquire(axApp, mainWindow, PluginViewPreference::editor)) return std::nullopt;
    auto app = logic_.logicApplication();
    if (!app) return std::nullopt;
    // The view can be confirmed before its contents are drawn, so the picture waits 0.35 s; the
    // window is then looked up again to get its current frame.
    logic_.services().clock.sleepSeconds(0.35);
    auto window = workingWindow(axApp, mainWindow);
    if (!window) return std::nullopt;
    return EditorFace::capture(logic_.services().windowServer, logic_.frameForElement(*window), app->pid);
}

// A failed capture and a picture without recognised parameters both come back as nothing. Using
// face_ unchecked is fine here, since captureFace gives no image without it.
std::optional<std::vector<RecognisedParameter>> PluginInspector::readFace(const AXElement& axApp,
                                                                          const AXElement& mainWindow) {
    auto image = captureFace(axApp, mainWindow);
    if (!image) return std::nullopt;
    auto texts = face_->recognise(*image);
    if (texts.empty()) return std::nullopt;
    return texts;
}

std::optional<std::vector<EditorFace::Text>> PluginInspector::readFaceTexts(const AXElement& axApp,
                                                                            const AXElement& mainWindow) {
    auto image = captureFace(axApp, mainWindow);
    if (!image) return std::nullopt;
    auto texts = face_->texts(*image);
    if (texts.empty()) return std::nullopt;
    return texts;
}

// Finds the Controls view row for a mapped parameter, ignoring case. An exact label on a row of a
// fitting type wins over a longer label, and among equals the first row wins.
std::optional<ParameterEntry> PluginInspector::bestControlsMatch(const std::string& name, ParameterType type,
                                                                 const std::vector<ParameterEntry>& rows) {
    auto accepts = [type](ParameterType row) {
        // The Controls view may show a control as another type than the map does: a discrete
        // parameter is matched to a continuous row, and a radio or selector may turn up as a
        // toggle.
        switch (type) {
            case ParameterType::continuous:
            case ParameterType::discrete:
                return row == ParameterType::continuous;
            case ParameterType::toggle:
                return row == ParameterType::toggle;
            case ParameterType::radio:
            case ParameterType::selector:
                return row == ParameterType::toggle || row == ParameterType::selector;
            case ParameterType::momentary:
            case ParameterType::text:
                return false;
        }
        return false;
    };
    const std::string wanted = text::lowercase(name);
    for (const auto& r : rows)
        if (accepts(r.def.type) && text::lowercase(r.def.label) == wanted) return r;
    // The added space keeps the match to whole words: "Attack" finds "Attack Time" but not
    // "Attacker".
    for (const auto& r : rows)
        if (accepts(r.def.type) && text::startsWith(text::lowercase(r.def.label), wanted + " ")) return r;
    return std::nullopt;
}

// Completes what the Editor view could not show. Entries that already have a display text are left
// as they are, and if the view cannot be switched the list comes back unchanged.
std::vector<ParameterEntry> PluginInspector::fillMissingStatesViaControlsView(
    std::vector<ParameterEntry> entries, const AXElement& axApp, const AXElement& mainWindow) {
    auto needs = [](const ParameterEntry& e) {
        return e.def.type != ParameterType::momentary && e.def.type != ParameterType::text &&
               !e.currentDisplay;
    };
    // Leaving here when nothing is missing spares the switch to Controls view, which can take
    // seconds. When the switch does happen, the window stays in Controls view afterwards.
    if (std::none_of(entries.begin(), entries.end(), needs)) return entries;
    Clock& clock = logic_.services().clock;
    const auto started = clock.now();
    auto window = switchAndReacquire(axApp, mainWindow, PluginViewPreference::controls);
    if (!window) return entries;
    const double swap = millisecondsSince(clock, started);
    const auto readStart = clock.now();
    const auto rows = ControlsViewFallback::read(logic_.services().ax, clock, *window);
    logTagged("controlsFill timing", fmt::format("swapToControls={:.0f}ms cvfRead={:.0f}ms", swap,
                                                 millisecondsSince(clock, readStart)));
    for (auto& e : entries) {
        if (!needs(e)) continue;
        // The map can name the row's label where the Controls view calls the parameter something
        // else; without that, the parameter's own label is used.
        auto row = bestControlsMatch(e.def.controlsLabel.value_or(e.def.label), e.def.type, rows);
        if (!row) continue;
        e.currentRaw = row->currentRaw;
        e.currentDisplay = row->currentDisplay;
        // A whole-number raw value goes through the map's law so that it shows the real unit. If
        // the raw value is no whole number or the law gives nothing, the row's own text stays.
        const bool numeric = e.def.type == ParameterType::continuous || e.def.type == ParameterType::discrete;
        if (numeric && row->currentRaw && isWholeNumber(*row->currentRaw))
            if (auto raw = text::parseInteger(*row->currentRaw))
                if (auto d = MappedPluginReader::rawToDisplay(*raw, e.def))
                    e.currentDisplay = MappedPluginReader::formatDisplay(*d, e.def.unit);
    }
    return entries;
}

// Reads a plug-in that has no map from the generic Controls view, then adds notes that help to
// interpret the rows. On failure, lastReadFailure_ tells why and nothing is returned.
std::optional<PluginReadResult> PluginInspector::readControlsRoute(const PluginSlot& slot,
                                                                   const AXElement& axApp,
                                                                   const AXElement& mainWindow,
                                                                   const std::string& trackName) {
    auto window = switchAndReacquire(axApp, mainWindow, PluginViewPreference::controls);
    if (!window) {
        lastReadFailure_ =
            "the plugin window opened but could not be switched to Controls view (window title: " +
            openPluginWindowTitle(axApp, mainWindow).value_or("none") + ")";
        return std::nullopt;
    }
    auto rows = ControlsViewFallback::read(logic_.services().ax, logic_.services().clock, *window);
    auto folded = ControlsViewFallback::foldingUnusedGroups(std::move(rows));
    // The rows are already in hand, so the result of switching back is not checked and a failure
    // here does not lose the read.
    switchAndReacquire(axApp, mainWindow, PluginViewPreference::editor);
    std::vector<std::string> notes;
    if (folded.note) notes.push_back(*folded.note);

    std::size_t continuous = 0, bare = 0;
    std::set<std::string> labels;
    for (const auto& e : folded.entries) {
        labels.insert(e.def.label);
        if (e.def.type != ParameterType::continuous) continue;
        ++continuous;
        if (EditorFace::isBarePosition(e.currentDisplay)) ++bare;
    }
    // The face is read only when at least 3 continuous rows exist and 60 % of them show a bare
    // position. With 5 such rows, 3 bare ones are enough (30 against 30) and 2 are not (20 against
    // 30).
    if (continuous >= 3 && bare * 10 >= continuous * 6)
        if (auto face = readFace(axApp, mainWindow)) {
            std::vector<std::string> lines;
            for (const auto& p : *face) lines.push_back(p.line.empty() ? p.label + ": " + p.value : p.line);
            if (!lines.empty())
                notes.push_back(std::string(kKnobPositionNoteHead) + "\n" + text::join(lines, "; ") + "\n" +
                                kKnobPositionNoteTail);
        }
    // The labels identify a tempo-synced delay: both sync rows are present and there is no
    // separate delay time to set.
    if (labels.count("Note") && labels.count("Sync Time") && !labels.count("Delay Time"))
        notes.push_back(kDelayNote);

    PluginReadResult result;
    result.pluginName = slot.name;
    result.trackName = trackName;
    result.viewUsed = PluginViewPreference::controls;
    result.mapApplied = false;
    result.parameters = std::move(folded.entries);
    if (!notes.empty()) result.notes = std::move(notes);
    return result;
}

// The entry for a full read. Nothing is returned when Logic is not running, the window does not
// open or a view cannot be reached, and lastReadFailure_ then gives the reason.
std::optional<PluginReadResult> PluginInspector::readPlugin(const PluginSlot& slot,
                                                            const AXElement& mainWindow,
                                                            const std::string& trackName) {
    lastReadFailure_.reset();
    auto app = logic_.logicApplication();
    if (!app) {
        lastReadFailure_ = "Logic Pro is not running";
        return std::nullopt;
    }
    CurrentPluginScope scope(slot.name);
    WindowInHandScope inHand(windowInHand_);
    const AXElement axApp = logic_.services().ax.applicationElement(app->pid);
    PluginSlot asked = slot;
    // The track is needed to judge whether an open window may be reused, so the caller's track
    // name fills in when the slot carries none.
    if (asked.track.empty()) asked.track = trackName;
    if (!ensurePluginWindowOpen(asked, axApp, mainWindow)) {
        lastReadFailure_ = lastOpenFailure_.value_or("the plugin window did not open");
        return std::nullopt;
    }
    // The plug-in's name is looked up in lower case, so the store's keys have to be lower case to
    // be found.
    auto mapIt = mapStore_.mapsByKey.find(text::lowercase(slot.name));
    if (mapIt == mapStore_.mapsByKey.end()) return readControlsRoute(slot, axApp, mainWindow, trackName);

    const PluginMap& map = mapIt->second;
    Clock& clock = logic_.services().clock;
    auto started = clock.now();
    auto window = switchAndReacquire(axApp, mainWindow, PluginViewPreference::editor);
    if (!window) {
        lastReadFailure_ =
            "the plugin window opened but could not be switched to Editor view (window title: " +
            openPluginWindowTitle(axApp, mainWindow).value_or("none") + ")";
        return std::nullopt;
    }
    const double switchMs = millisecondsSince(clock, started);
    started = clock.now();
    auto entries = MappedPluginReader::readAll(logic_, map, *window);
    const double readMs = millisecondsSince(clock, started);
    started = clock.now();
    // This step may switch views and have the window redrawn, so the element held in window must
    // not be used after it.
    entries = fillMissingStatesViaControlsView(std::move(entries), axApp, mainWindow);
    logTagged("readPlugin timing",
              fmt::format("editorSwitch={:.0f}ms editorRead={:.0f}ms controlsFill={:.0f}ms", switchMs, readMs,
                          millisecondsSince(clock, started)));
    PluginReadResult result;
    result.pluginName = slot.name;
    result.trackName = trackName;
    result.viewUsed = PluginViewPreference::editor;
    result.mapApplied = true;
    // Hidden parameters are dropped only now, so they have been read and filled like the others
    // but do not reach the caller.
    for (auto& e : entries)
        if (!e.def.isHidden()) result.parameters.push_back(std::move(e));
    return result;
}

}  // namespace velmora
