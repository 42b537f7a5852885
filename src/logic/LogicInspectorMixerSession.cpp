/*
 * Runs a counted session around Logic's Mixer: the outermost begin finds or opens a Mixer window
 * and fits it to the main window, inner begins just check that a pane is still there, and the last
 * end puts the window back. Opening and closing share two members, one telling whether the session
 * opened the window and one holding the frame it had before. A successful begin needs one matching
 * end, or the window is not put back and the depth stays up.
 */
#include "base/Text.hpp"
#include "kernel/AXLocator.hpp"
#include "kernel/AXRead.hpp"
#include "kernel/SettleWaiter.hpp"
#include "logic/LogicInspector.hpp"
#include "platform/Log.hpp"
#include "platform/Workspace.hpp"

namespace velmora {

namespace {

// Both limits are strict: a pane exactly 400 wide is passed over, and one exactly 700 high still
// counts as too short.
constexpr double kPaneMinWidth = 400;
constexpr double kPaneTallEnough = 700;
constexpr int kPaneSearchDepth = 14;

}  // namespace

// The first window with "Mixer" in its title wins; nullopt covers both no such window and Logic
// not running.
std::optional<AXElement> LogicInspector::floatingMixerWindow() const {
    auto logic = logicApplication();
    if (!logic) return std::nullopt;
    AXElement app = s_.ax.applicationElement(logic->pid);
    for (const auto& window : ax::elements(s_.ax, app, "AXWindows"))
        if (text::contains(ax::string(s_.ax, window, "AXTitle"), "Mixer")) return window;
    return std::nullopt;
}

std::optional<AXElement> LogicInspector::findMixerPaneArea(const AXElement& window) const {
    std::optional<AXElement> found;
    AXLocator::walkInternal(s_.ax, window, 0, kPaneSearchDepth, [&](const AXElement& e) {
        auto values = copyAttributes(e, {"AXRole", "AXDescription"});
        auto* role = values[0] ? values[0]->text() : nullptr;
        auto* description = values[1] ? values[1]->text() : nullptr;
        if (role && description && *role == "AXLayoutArea" && *description == "Mixer" &&
            frameForElement(e).size.width > kPaneMinWidth) {
            found = e;
            return false;  // the first wide one in walk order is the answer
        }
        return true;
    });
    return found;
}

// A floating Mixer whose pane is missing or too narrow does not end the search: the pane inside
// the main window is tried next.
std::optional<AXElement> LogicInspector::mixerPaneLookup() {
    if (auto mixer = floatingMixerWindow())
        if (auto pane = findMixerPaneArea(*mixer)) return pane;
    auto main = findMainWindow();
    if (!main) return std::nullopt;
    return findMixerPaneArea(*main);
}

bool LogicInspector::beginMixerSession() {
    // Two nested sessions take the depth through 1, 2, 1, 0, so the window is opened once and put
    // back once. mixerSessionsBegun rises for outermost begins alone, which lets keepMixerSnapshot
    // tell sessions apart.
    if (mixerSessionDepth < 1) {
        if (!openMixerSurface()) return false;
        // Without a pane the begin fails and the count stays 0; a Mixer opened here stays on screen
        // and the next begin finds it as an open one.
        if (!mixerPaneLookup()) return false;
        mixerSessionDepth = 1;
        ++mixerSessionsBegun;
        return true;
    }
    // A failed inner begin leaves the depth as it was, so the outer session's own end still brings
    // it to 0.
    if (!mixerPaneLookup()) return false;
    ++mixerSessionDepth;
    return true;
}

void LogicInspector::endMixerSession() noexcept {
    if (mixerSessionDepth <= 0) return;
    --mixerSessionDepth;
    if (mixerSessionDepth == 0) {
        // The session ends even when putting the window back fails (memory ran out): the depth is
        // down and the values are marked stale all the same.
        runContained("MixerSnapshot", "the Mixer window could not be put back",
                     [this] { closeMixerSurface(); });
        mixerSnapshotValuesDirty = true;
    }
}

std::optional<AXElement> LogicInspector::openMixerSurface() {
    if (auto existing = floatingMixerWindow()) {
        // A Mixer already on screen is put back where it was when the session ends, not closed.
        mixerWindowOpenedBySession = false;
        mixerWindowOriginalFrame = frameForElement(*existing);
        sizeMixerWindowToLogic(*existing);
        return existing;
    }
    auto logic = logicApplication();
    if (!logic) return std::nullopt;
    AXElement app = s_.ax.applicationElement(logic->pid);
    auto item = findMenuItemByTitle(app, "Open Mixer", 6);
    if (!item || s_.ax.performAction(*item, "AXPress") != AXError::Success) {
        logTagged("MixerSnapshot", "Window \u2192 Open Mixer not found");
        return std::nullopt;
    }
    std::optional<AXElement> window = floatingMixerWindow();
    if (!window) {
        // The press can return before the new window is listed, so it is looked for every 50 ms
        // for up to 3 s.
        const auto deadline = s_.clock.now() + Clock::seconds(3.0);
        while (!window) {
            if (!(s_.clock.now() < deadline)) return std::nullopt;
            s_.clock.sleepSeconds(0.05);
            window = floatingMixerWindow();
        }
    }
    mixerWindowOpenedBySession = true;
    mixerWindowOriginalFrame.reset();
    sizeMixerWindowToLogic(*window);
    return window;
}

void LogicInspector::sizeMixerWindowToLogic(const AXElement& mixerWindow) {
    auto main = findMainWindow();
    if (!main) return;
    Rect frame = frameForElement(*main);
    // The size is set on both sides of the move because macOS can limit a size to what fits at the
    // window's current place.
    s_.ax.setAttributeValue(mixerWindow, "AXSize", AXValue(frame.size));
    s_.ax.setAttributeValue(mixerWindow, "AXPosition", AXValue(frame.origin));
    s_.ax.setAttributeValue(mixerWindow, "AXSize", AXValue(frame.size));
    // The pane may follow the window's new size late. One that never gets tall enough costs the
    // full second, and the caller then goes on with it as it is.
    auto tallEnough = [&] {
        auto pane = findMixerPaneArea(mixerWindow);
        return pane && frameForElement(*pane).size.height > kPaneTallEnough;
    };
    if (tallEnough()) return;
    const auto deadline = s_.clock.now() + Clock::seconds(1.0);
    while (s_.clock.now() < deadline) {
        s_.clock.sleepSeconds(0.05);
        if (tallEnough()) return;
    }
}

void LogicInspector::closeMixerSurface() {
    // Looked up again, since the window may have gone during the session; then nothing is left to
    // put back.
    auto window = floatingMixerWindow();
    if (!window) return;
    if (mixerWindowOpenedBySession) {
        if (auto close = ax::element(s_.ax, *window, "AXCloseButton")) {
            s_.ax.performAction(*close, "AXPress");
            if (floatingMixerWindow())
                SettleWaiter::wait(s_.clock, 1.5, 0.05, [&] { return !floatingMixerWindow().has_value(); });
        }
    } else if (mixerWindowOriginalFrame) {
        s_.ax.setAttributeValue(*window, "AXSize", AXValue(mixerWindowOriginalFrame->size));
        s_.ax.setAttributeValue(*window, "AXPosition", AXValue(mixerWindowOriginalFrame->origin));
    }
    mixerWindowOpenedBySession = false;
    mixerWindowOriginalFrame.reset();
}

}  // namespace velmora
