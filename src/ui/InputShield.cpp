/*
 * Keeps the user's mouse and keyboard input away from Logic while operations run, using overlay
 * panels over its windows and a keyboard tap. Public calls go through onMain to the main thread,
 * where raise sets opsActive_ and starts the observer, timers, panels and tap, and lower undoes
 * this. App activations and a repeating timer both lead to reconcilePanels, which fits panels_ to
 * the windows found through accessibility. The tap's callback can run on another thread, so it
 * enters under the tapEntry_ lock and reads the atomic opsActive_, while tapMutex_ guards the tap
 * itself.
 */
#include "ui/InputShield.hpp"

#include <fmt/format.h>

#include "kernel/AXRead.hpp"
#include "logic/LogicInspector.hpp"
#include "logic/LogicModels.hpp"
#include "platform/KeyCodes.hpp"
#include "platform/Log.hpp"

namespace velmora {

namespace {

// The shield knows Logic by this one identifier: another build or a look-alike is not covered.
constexpr const char* kLogicBundleIdentifier = "com.apple.logic10";

}  // namespace

InputShield::InputShield(Services services) : s_(services) {}

InputShield::~InputShield() {
    {
        // Waits for a callback already inside the shield; none enters after this.
        std::lock_guard lock(tapEntry_->mutex);
        tapEntry_->open = false;
    }
    *alive_ = false;
    // Callbacks test alive_ before touching the shield, so one that still runs after this point
    // does nothing.
    if (frameFollowTimer_) frameFollowTimer_->cancel();
    if (watchdogTimer_) watchdogTimer_->cancel();
    activationObserver_.cancel();
    {
        std::lock_guard lock(tapMutex_);
        eventTap_.reset();
    }
    for (const auto& p : panels_) s_.overlays.close(p.id);
}

// A queued task holds only a weak reference to alive_, so it neither keeps the shield's state
// going nor runs once the destructor has cleared the flag. On the main thread the task runs
// directly, with no queueing or waiting.
void InputShield::onMain(MainExecutor::Task task, bool wait) {
    if (s_.main.isMainThread()) {
        task();
        return;
    }
    std::weak_ptr<std::atomic<bool>> alive = alive_;
    auto guarded = [alive, task = std::move(task)] {
        if (auto a = alive.lock(); a && *a) task();
    };
    if (wait) {
        s_.main.runSync(guarded);
    } else {
        s_.main.post(guarded);
    }
}

void InputShield::beginLogicOps() {
    onMain([this] { raise(); }, false);
}

void InputShield::endLogicOps() {
    onMain([this] { lower(); }, false);
}

// Waits, so that the panels have been told to let the mouse through before the caller makes its
// gesture.
void InputShield::suspendMouseBlocking() {
    onMain([this] { setMouseBlocking(false); }, true);
}

void InputShield::resumeMouseBlocking() {
    onMain(
        [this] {
            // The shield may have been lowered during the suspension, by the watchdog for example;
            // then there is nothing to block again.
            if (opsActive_) setMouseBlocking(true);
        },
        true);
}

// opsActive_ is set first because reconcilePanels closes every panel while it is false, and the
// tap lets every key through. A second raise restarts both timers but keeps the observer and the
// tap.
void InputShield::raise() {
    opsActive_ = true;
    startObservingFrontmostApp();
    startWatchdog(kWatchdogSeconds);
    reconcilePanels();
    startFrameFollow();
    enableKeyboardTap();
    if (onRaisedChanged) onRaisedChanged(true);
}

void InputShield::lower() {
    // Each step is taken whatever the one before it threw: the shield is never left half lowered.
    opsActive_ = false;
    runContained("InputShield", "stopping the shield's observers failed", [this] {
        activationObserver_.cancel();
        if (frameFollowTimer_) frameFollowTimer_->cancel();
        frameFollowTimer_.reset();
    });
    runContained("InputShield", "stopping the watchdog failed", [this] {
        if (watchdogTimer_) watchdogTimer_->cancel();
        watchdogTimer_.reset();
    });
    runContained("InputShield", "turning the keyboard tap off failed", [this] {
        std::lock_guard lock(tapMutex_);
        // The tap is only switched off here, not destroyed, so the next raise can switch the same
        // one on again.
        if (eventTap_) eventTap_->setEnabled(false);
    });
    dismissAllPanels();
    runContained("InputShield", "telling that the shield is down failed", [this] {
        if (onRaisedChanged) onRaisedChanged(false);
    });
}

void InputShield::startObservingFrontmostApp() {
    if (activationObserver_) return;
    std::weak_ptr<std::atomic<bool>> alive = alive_;
    activationObserver_ = s_.workspace.observeActivation([this, alive](const RunningApplication&) {
        if (auto a = alive.lock(); a && *a) reconcilePanels();
    });
}

// Each raise replaces the running timer, so the time counts from the latest one: raises at 0 s and
// 100 s with a 120 s timeout lower the shield at 220 s, not at 120 s.
void InputShield::startWatchdog(double timeout) {
    if (watchdogTimer_) watchdogTimer_->cancel();
    std::weak_ptr<std::atomic<bool>> alive = alive_;
    watchdogTimer_ = s_.main.schedule(Clock::seconds(timeout), false, [this, alive, timeout] {
        if (auto a = alive.lock(); !a || !*a) return;
        logTaggedIfPossible("InputShield", [&] {
            return fmt::format("Watchdog fired \u2014 auto-hiding after {:.0f}s", timeout);
        });
        lower();
    });
}

void InputShield::startFrameFollow() {
    if (frameFollowTimer_) frameFollowTimer_->cancel();
    std::weak_ptr<std::atomic<bool>> alive = alive_;
    frameFollowTimer_ = s_.main.schedule(Clock::seconds(kFrameFollowSeconds), true, [this, alive] {
        if (auto a = alive.lock(); a && *a) reconcilePanels();
    });
}

// Creates the tap on the first raise and reuses it afterwards. The callback shares ownership of
// the entry, so its mutex and flag still exist if an event arrives after the shield is gone.
void InputShield::enableKeyboardTap() {
    std::lock_guard lock(tapMutex_);
    if (!eventTap_) {
        eventTap_ = s_.eventTap.createKeyboardTap([this, entry = tapEntry_](const InputEvent& event) {
            std::lock_guard lock(entry->mutex);
            if (!entry->open) return true;
            return handleTappedEvent(event);
        });
        // The panels still block the mouse without a tap, and as eventTap_ stays null, the next
        // raise tries to create it again.
        if (!eventTap_) {
            logTagged("InputShield", "keyboard tap creation FAILED \u2014 mouse-only blocking");
            return;
        }
    }
    eventTap_->setEnabled(true);
}

// Returns true to let the event through and false to drop it. The system can switch a tap off by
// itself, which arrives here as an event; the tap is then switched on again, but only while the
// shield is up.
bool InputShield::handleTappedEvent(const InputEvent& event) {
    if (event.type == EventType::TapDisabledByTimeout || event.type == EventType::TapDisabledByUserInput) {
        std::lock_guard lock(tapMutex_);
        if (eventTap_ && opsActive_) eventTap_->setEnabled(true);
        return true;
    }
    // Events carrying the marker pass, so keys posted with it still reach Logic while the user's
    // own are held back.
    if (!opsActive_ || event.userData == kPostedEventMarker || !logicIsFrontmost()) return true;
    // Tested before the Command rule, so Escape cancels with or without Command. The notification
    // is posted from the main thread rather than from inside the tap's callback.
    if (event.keyCode == keycode::Escape && event.type == EventType::KeyDown) {
        std::weak_ptr<std::atomic<bool>> alive = alive_;
        s_.main.post([this, alive] {
            if (auto a = alive.lock(); a && *a) s_.notifications.post(kCancelNotification);
        });
        return false;
    }
    return (event.flags & EventFlags::Command) != 0;
}

bool InputShield::logicIsFrontmost() const {
    auto front = s_.workspace.frontmostApplication();
    return front && front->bundleIdentifier == kLogicBundleIdentifier;
}

// Takes the screen at the origin, then the one flagged main, then the first listed, and gives 0
// when there are none.
double InputShield::primaryScreenHeight() const {
    auto screens = s_.windowServer.screens();
    for (const auto& s : screens)
        if (s.frame.origin.x == 0 && s.frame.origin.y == 0) return s.frame.size.height;
    for (const auto& s : screens)
        if (s.isMain) return s.frame.size.height;
    return screens.empty() ? 0 : screens.front().frame.size.height;
}

std::optional<Rect> InputShield::frameFor(const AXElement& window) const {
    auto position = s_.ax.copyAttributeValue(window, "AXPosition");
    auto size = s_.ax.copyAttributeValue(window, "AXSize");
    if (!position.ok() || !size.ok()) return std::nullopt;
    Point p = position.value.point() ? *position.value.point() : Point{};
    Size z = size.value.size() ? *size.value.size() : Size{};
    // Accessibility measures y downwards from the top of the primary screen, the overlays upwards
    // from its bottom. With a screen height of 1080, a window at y 100 and 600 high gets 1080 -
    // 100 - 600 = 380.
    return makeRect(p.x, primaryScreenHeight() - p.y - z.height, z.width, z.height);
}

std::vector<InputShield::DiscoveredWindow> InputShield::discoverLogicWindows() const {
    std::vector<DiscoveredWindow> found;
    std::optional<RunningApplication> logic;
    for (const auto& app : s_.workspace.runningApplications())
        if (app.bundleIdentifier == kLogicBundleIdentifier) {
            logic = app;
            break;
        }
    if (!logic) return found;
    auto app = s_.ax.applicationElement(logic->pid);
    for (const auto& window : ax::elements(s_.ax, app, "AXWindows")) {
        auto frame = frameFor(window);
        // Skips windows under 80 wide or 60 high; this also drops a window whose size value could
        // not be read as a size, since it counts as zero.
        if (!frame || frame->size.width < 80 || frame->size.height < 60) continue;
        found.push_back({window, *frame});
    }
    return found;
}

void InputShield::dismissAllPanels() {
    for (const auto& p : panels_)
        runContained("InputShield", "closing a shield panel failed", [&] { s_.overlays.close(p.id); });
    panels_.clear();
    panelCount_ = 0;
}

// Matches panels to windows by accessibility element, so a moved window keeps its panel. Logic
// being behind another app counts as having no windows, which closes all panels.
void InputShield::reconcilePanels() {
    if (!opsActive_) {
        dismissAllPanels();
        return;
    }
    auto windows = logicIsFrontmost() ? discoverLogicWindows() : std::vector<DiscoveredWindow>{};
    if (windows.empty()) {
        dismissAllPanels();
        return;
    }
    auto isDiscovered = [&](const AXElement& e) {
        return std::any_of(windows.begin(), windows.end(),
                           [&](const DiscoveredWindow& w) { return w.element == e; });
    };
    std::vector<Panel> kept;
    for (auto& p : panels_) {
        if (isDiscovered(p.logicWindow)) {
            kept.push_back(std::move(p));
        } else {
            s_.overlays.close(p.id);
        }
    }
    panels_ = std::move(kept);

    // Work on copies of the specs and tell the host only about what changed.
    std::vector<OverlayWindowSpec> before;
    // Taken after the stale panels are gone and before new ones are appended, so before[i] and
    // panels_[i] are the same panel wherever isNew[i] is false.
    for (const auto& p : panels_) before.push_back(p.overlay);
    std::vector<bool> isNew(panels_.size(), false);
    for (const auto& w : windows) {
        auto it = std::find_if(panels_.begin(), panels_.end(),
                               [&](const Panel& p) { return p.logicWindow == w.element; });
        if (it != panels_.end()) {
            it->overlay.frame = w.frame;
            continue;
        }
        Panel panel;
        panel.logicWindow = w.element;
        panel.overlay.frame = w.frame;
        panel.overlay.level = kOverlayLevel;
        panel.overlay.ignoresMouseEvents = false;  // a new panel catches the mouse even during a suspension
        panels_.push_back(std::move(panel));
        isNew.push_back(true);
    }
    for (auto& p : panels_) {
        // A smaller Logic window over this one shows undimmed through it (its own panel dims it once).
        std::vector<Rect> holes;
        for (const auto& w : windows) {
            if (w.element == p.logicWindow) continue;
            // Only a strictly smaller window cuts a hole, so two of equal size cut none in each
            // other. Holes are relative to the panel's own corner: a panel at (100, 100) under a
            // window at (300, 250) gets a hole at (200, 150).
            if (w.frame.area() < p.overlay.frame.area() && w.frame.intersects(p.overlay.frame))
                holes.push_back(makeRect(w.frame.minX() - p.overlay.frame.minX(),
                                         w.frame.minY() - p.overlay.frame.minY(), w.frame.size.width,
                                         w.frame.size.height));
        }
        p.overlay.holes = std::move(holes);
        p.overlay.label = kLabel;
    }
    for (std::size_t i = 0; i < panels_.size(); ++i) {
        if (isNew[i]) {
            panels_[i].id = s_.overlays.open(panels_[i].overlay);
        } else if (!(panels_[i].overlay.frame == before[i].frame &&
                     panels_[i].overlay.holes == before[i].holes &&
                     panels_[i].overlay.label == before[i].label)) {
            s_.overlays.update(panels_[i].id, panels_[i].overlay);
        }
    }
    panelCount_ = panels_.size();
}

void InputShield::setMouseBlocking(bool blocking) {
    for (auto& p : panels_) {
        // Panels already in the wanted state are skipped, so repeated calls send the host nothing.
        if (p.overlay.ignoresMouseEvents == !blocking) continue;
        p.overlay.ignoresMouseEvents = !blocking;
        s_.overlays.update(p.id, p.overlay);
    }
}

}  // namespace velmora
