/*
 * Simulates a Logic process behind the accessibility layer: project, windows and timeline are
 * plain state, and refresh() builds a whole view from them and syncs it under the current pid.
 * Reads, writes, actions and input events go to the components in the order they were added, and
 * what they leave unanswered is handled here. Changes made here alter the state first and call
 * refresh() after. Delayed reactions wait on the virtual clock and belong to the process that
 * scheduled them, so quit() voids those still pending. launch() is needed before there is a view
 * to sync, and a later launch() gets a new pid but keeps the project.
 */
#include "sim/logic/SimLogic.hpp"

#include <algorithm>

#include "platform/KeyCodes.hpp"
#include "sim/logic/arrange/SimTrackMenu.hpp"
#include "sim/logic/inspector/SimHeaderButtons.hpp"
#include "sim/logic/inspector/SimInspector.hpp"
#include "sim/logic/inspector/SimInspectorSliders.hpp"
#include "sim/logic/mixer/SimMixer.hpp"
#include "sim/logic/plugins/SimInsertChain.hpp"
#include "sim/logic/plugins/SimPluginWindows.hpp"
#include "sim/logic/timeline/SimArrangeView.hpp"
#include "sim/logic/timeline/SimControlBar.hpp"

namespace velmora::sim {

namespace {
// The main window's layout in points. The frame functions and the view share these values, so
// headers, contents and groups stay aligned when one changes.
constexpr double kControlBarHeight = 60;
constexpr double kInspectorWidth = 300;
constexpr double kHeaderWidth = 260;
constexpr double kRowHeight = 40;
constexpr double kIndent = 12;  // Logic indents folder contents 12 points a level
}  // namespace

// Builds the components and enters the application on the desktop; starting it is left to
// launch(). The order of the push_back calls matters, because the first component that answers for
// a node, or consumes an event, ends the search.
SimLogic::SimLogic(SimAccessibility& ax, SimDesktop& desktop, VirtualClock& clock, Scenario scenario)
    : ax_(ax),
      desktop_(desktop),
      clock_(clock),
      project_(std::move(scenario.project)),
      state_(std::move(scenario.logic)),
      timeline_(std::move(scenario.timeline)) {
    // The Inspector, the control bar and the arrangement belong to every project window.
    components_.push_back(std::make_shared<SimInspector>(*this));
    components_.push_back(std::make_shared<SimControlBar>(*this));
    components_.push_back(std::make_shared<SimArrangeView>(*this));
    // The Inspector strip's fader, pan knob and buttons, the headers' buttons, the insert slots and
    // plug-in windows.
    components_.push_back(std::make_shared<SimInspectorSliders>(*this));
    components_.push_back(std::make_shared<SimHeaderButtons>(*this));
    // Also kept under its own type, because windowImage() asks it to draw.
    pluginWindows_ = std::make_shared<SimPluginWindows>(*this);
    components_.push_back(pluginWindows_);
    // The chain editing: the search picker, insert and slot menus, slot drags.
    components_.push_back(std::make_shared<SimInsertChain>(*this));
    // The Mixer window (with the menu bar's Window menu) and the Track menu.
    mixer_ = std::make_shared<SimMixer>(*this);
    components_.push_back(mixer_);
    trackMenu_ = std::make_shared<SimTrackMenu>(*this);
    components_.push_back(trackMenu_);
    // Marks where the built-in components end. Whatever addComponent() appends later has an index
    // from here on, which is how readAttribute() tells the two groups apart.
    builtIns_ = components_.size();
    installOnDesktop();
}

// launch() hands out raw pointers to this object, to the desktop and to the accessibility layer;
// quitting takes the process out of both before the members are destroyed.
SimLogic::~SimLogic() {
    quit();
}

// Mirrors state_.installed and state_.version onto the desktop. It runs again on each refresh(),
// so a change to either shows up without a separate call.
void SimLogic::installOnDesktop() {
    if (!state_.installed) {
        desktop_.uninstallApplication(kBundleIdentifier);
        return;
    }
    desktop_.installApplication(
        {kBundleIdentifier, kBundlePath, {{"CFBundleShortVersionString", state_.version}}});
}

void SimLogic::launch() {
    if (running_) return;
    running_ = true;
    // A launch implies an installation. Without this, a scenario that starts as not installed
    // would have the refresh() below uninstall the application it has just started.
    state_.installed = true;
    // The counter is read before it is raised: at 0 this is a first launch, which keeps the pid
    // already held, and at 1 or more it is a relaunch, which needs a new one.
    const bool relaunch = launches_++ > 0;
    if (relaunch) pid_ = desktop_.newPid();
    state_.running = true;
    loadedAt_.reset();
    // Loading time applies to relaunches; on a first launch the project is there at once. With
    // projectLoad at 2 s and the clock at 10 s, loading() holds until 12 s, and the refresh()
    // scheduled for that moment brings the windows in.
    if (relaunch && state_.timing.projectLoad > Clock::Duration::zero()) {
        loadedAt_ = clock_.now() + state_.timing.projectLoad;
        scheduleForProcess(*loadedAt_, [this] { refresh(); });
    }
    // The process and its accessibility registration come before the first refresh(), which
    // addresses both by pid_.
    SimProcess p;
    p.pid = pid_;
    p.bundleIdentifier = kBundleIdentifier;
    p.name = kName;
    p.bundlePath = kBundlePath;
    p.bundleInfo["CFBundleShortVersionString"] = state_.version;
    p.app = this;
    desktop_.addProcess(p);
    ax_.registerApplication(pid_, this, kName);
    refresh();
    desktop_.setFrontmost(pid_);
}

void SimLogic::quit() {
    if (!running_) return;
    auto turn = ax_.exclusive();
    running_ = false;
    state_.running = false;
    // Reactions remember the process number they were scheduled under, so raising it turns those
    // still waiting into no-ops, even if the application is launched again before they fall due.
    ++process_;
    // The windows close with the process, with everything open in them; the transport stops; the
    // project reopens on the main window.
    state_.windows.clear();
    // Id 0 stands for the main window; with mainWindowId empty, the main window is whichever one
    // has the focus.
    state_.focusedWindowId = 0;
    state_.mainWindowId.reset();
    timeline_.stopPlaying(clock_.now());
    // Otherwise the first key of the next process could be held back behind a reaction of this
    // one.
    lastKeyReaction_ = {};
    for (const auto& c : components_) c->processEnded();
    ax_.unregisterApplication(pid_);
    desktop_.removeProcess(pid_);
}

bool SimLogic::loading() const {
    return running_ && loadedAt_ && clock_.now() < *loadedAt_;
}

// Call this after changing state_, project_ or timeline_. The desktop entry is updated even when
// the application is not running; the bundle info and the view need a live process.
void SimLogic::refresh() {
    installOnDesktop();
    if (!running_) return;
    desktop_.setBundleInfo(pid_, "CFBundleShortVersionString", state_.version);
    ax_.sync(pid_, buildView());
}

// --- layout -----------------------------------------------------------------------------------

Rect SimLogic::tracksAreaFrame() const {
    // The area starts right of the Inspector, if shown, and below the control bar. A 1200 by 800
    // window at (0, 0) with the Inspector gives (300, 60) and 900 by 740; without it the area
    // starts at x 0 and is 1200 wide.
    const Rect& w = state_.mainWindowFrame;
    double left = w.minX() + (state_.inspectorShown ? kInspectorWidth : 0);
    double top = w.minY() + kControlBarHeight;
    return makeRect(left, top, w.maxX() - left, w.maxY() - top);
}

// Gives the Inspector's place whether or not it is shown, so a caller has to look at
// inspectorShown itself.
Rect SimLogic::inspectorFrame() const {
    const Rect& w = state_.mainWindowFrame;
    return makeRect(w.minX(), w.minY() + kControlBarHeight, kInspectorWidth,
                    w.size.height - kControlBarHeight);
}

// Track numbers count from 1. The indent is taken off the width, so right edges line up at any
// depth: with the area at (300, 60), track 3 at depth 2 gets x 324, y 140 and width 236, ending at
// 560 as a track at depth 0 does.
Rect SimLogic::headerFrame(int trackNumber, int depth) const {
    Rect area = tracksAreaFrame();
    double x = area.minX() + depth * kIndent;
    return makeRect(x, area.minY() + (trackNumber - 1) * kRowHeight, kHeaderWidth - depth * kIndent,
                    kRowHeight);
}

Rect SimLogic::tracksContentsFrame() const {
    Rect area = tracksAreaFrame();
    return makeRect(area.minX() + kHeaderWidth, area.minY(), area.size.width - kHeaderWidth,
                    area.size.height);
}

// --- view -------------------------------------------------------------------------------------

void SimLogic::addComponent(std::shared_ptr<SimComponent> component) {
    // Appended last, so for ordinary nodes and events the built-in components are still asked
    // first.
    components_.push_back(std::move(component));
    refresh();
}

// The order of the result carries meaning: windows in front of the main one, the main window, then
// those behind it. AXWindows reports its list in this order. While the project loads the view is
// empty, and components add nothing either.
std::vector<NodeSpec> SimLogic::buildView() const {
    std::vector<NodeSpec> windows;
    if (loading()) return windows;
    for (const auto& w : state_.windows)
        if (w.inFrontOfMain && w.inAccessibility) windows.push_back(windowView(w));
    if (state_.mainWindowInAccessibility) windows.push_back(mainWindowView());
    for (const auto& w : state_.windows)
        if (!w.inFrontOfMain && w.inAccessibility) windows.push_back(windowView(w));
    for (const auto& c : components_) c->contributeTopLevel(windows);
    return windows;
}

NodeSpec SimLogic::trackHeaderView(const SimTrack& track, int number) const {
    std::string description = "Track " + std::to_string(number) + " \u201C" + track.name + "\u201D";
    if (track.muted) description += ", muted";
    // The key comes from the track's id, not its number, so a header keeps its key when rows above
    // it appear or vanish.
    std::string key = headerKey(track.id);
    NodeSpec header(key, "AXLayoutItem");
    header.set("AXDescription", description)
        .set("AXSelected", project_.selectedTrackId == track.id)
        .frame(headerFrame(number, project_.depth(track)));
    header.settable.insert("AXSelected");
    Rect f = headerFrame(number, project_.depth(track));
    const bool folder = track.kind == TrackKind::Folder;
    // Built for any kind of track but added for folders alone. The header shape decides whether it
    // comes before or after the other controls among the children; its frame is the same either
    // way.
    NodeSpec triangle("track/" + std::to_string(track.id) + "/disclosure", "AXDisclosureTriangle");
    triangle.set("AXValue", track.open ? 1 : 0)
        .set("AXDescription", "disclosure triangle")
        .frame(makeRect(f.minX() + 2, f.minY() + 12, 14, 14));
    triangle.actions = {"AXPress"};
    const bool triangleLast = state_.headerShape.triangleAfterControls;
    if (folder && !triangleLast) header.add(std::move(triangle));
    NodeSpec mute("track/" + std::to_string(track.id) + "/mute", "AXCheckBox");
    mute.set("AXDescription", "Mute")
        .set("AXValue", track.muted ? 1 : 0)
        .frame(makeRect(f.minX() + 150, f.minY() + 10, 20, 20));
    mute.actions = {"AXPress"};
    NodeSpec solo("track/" + std::to_string(track.id) + "/solo", "AXCheckBox");
    solo.set("AXDescription", "Solo")
        .set("AXValue", track.soloed ? 1 : 0)
        .frame(makeRect(f.minX() + 175, f.minY() + 10, 20, 20));
    solo.actions = {"AXPress"};
    NodeSpec name("track/" + std::to_string(track.id) + "/name", "AXTextField");
    name.set("AXValue", track.name)
        .set("AXDescription", "Track Name")
        .frame(makeRect(f.minX() + 20, f.minY() + 10, 120, 20));
    header.add(std::move(mute)).add(std::move(solo)).add(std::move(name));
    if (folder && triangleLast) header.add(std::move(triangle));
    return header;
}

NodeSpec SimLogic::mainWindowView() const {
    const Rect& w = state_.mainWindowFrame;
    NodeSpec window(mainWindowKey(), "AXWindow");
    window.set("AXTitle", mainWindowTitle())
        .set("AXSubrole", state_.mainWindowSubrole)
        .set("AXMain", state_.mainWindowId.value_or(state_.focusedWindowId) == 0)
        .set("AXFocused", state_.focusedWindowId == 0)
        .set("AXModal", false)
        .frame(w);
    if (state_.mainWindowShowsDocument) window.set("AXDocument", "file://" + project_.document());
    window.settable = {"AXPosition", "AXSize", "AXMain", "AXFocused"};
    window.actions = {"AXRaise"};

    NodeSpec controlBar("main/controlbar", "AXGroup");
    controlBar.set("AXDescription", "Control Bar")
        .frame(makeRect(w.minX(), w.minY(), w.size.width, kControlBarHeight));
    window.add(std::move(controlBar));

    Rect area = tracksAreaFrame();
    NodeSpec tracks("main/tracks", "AXGroup");
    tracks.set("AXDescription", "Tracks").frame(area);
    NodeSpec header("main/tracks/header", "AXGroup");
    header.set("AXDescription", "Tracks header")
        .frame(makeRect(area.minX(), area.minY(), kHeaderWidth, area.size.height));
    // Headers the shape puts elsewhere: a group after the header group, or the Inspector (drawn there
    // by the Inspector's own view).
    NodeSpec more("main/tracks/more", "AXGroup");
    // Counted before the header is placed, so a track shown elsewhere still uses up its number and
    // row. If the second of three tracks is in the Inspector, the header group holds Track 1 and
    // Track 3, with an empty row between them.
    int number = 0;
    for (const auto* t : project_.shownTracks()) {
        ++number;
        if (state_.headerShape.inInspector.count(t->id)) continue;
        (state_.headerShape.afterGroup.count(t->id) ? more : header).add(trackHeaderView(*t, number));
    }
    NodeSpec contents("main/tracks/contents", "AXGroup");
    contents.set("AXDescription", "Tracks contents").frame(tracksContentsFrame());
    tracks.add(std::move(header));
    // The extra group appears when some header was put in it; an ordinary layout has no trace of
    // it.
    if (!more.children.empty()) tracks.add(std::move(more));
    tracks.add(std::move(contents));
    window.add(std::move(tracks));
    // Comes last, so that components find the finished groups and can add to them.
    for (const auto& c : components_) c->decorateWindow(0, window);
    return window;
}

NodeSpec SimLogic::windowView(const SimWindow& w) const {
    NodeSpec window(windowKey(w.id), w.role);
    window.set("AXTitle", w.title)
        .set("AXSubrole", w.subrole)
        .set("AXModal", w.modal)
        .set("AXMain", state_.mainWindowId.value_or(state_.focusedWindowId) == w.id)
        .set("AXFocused", state_.focusedWindowId == w.id)
        .frame(w.frame);
    if (!w.document.empty()) window.set("AXDocument", w.document);
    window.settable = {"AXPosition", "AXSize", "AXMain", "AXFocused"};
    window.actions = {"AXRaise"};
    // The window's own content goes in first; the components then add to it or change it.
    window.children = w.content;
    for (const auto& c : components_) c->decorateWindow(w.id, window);
    return window;
}

// Lists the windows front to back, as buildView() does, but by being on screen instead of being in
// accessibility, so a window can appear in one list and not in the other. Window numbers are 5000
// plus the id: the main window is 5000, window 3 is 5003.
std::vector<WindowInfo> SimLogic::windowServerEntries() const {
    std::vector<WindowInfo> out;
    if (loading()) return out;
    auto entry = [](std::int64_t number, const std::string& title, Rect frame, int layer, bool onScreen) {
        WindowInfo info;
        info.windowNumber = number;
        info.name = title;
        info.bounds = frame;
        info.layer = layer;
        info.onScreen = onScreen;
        return info;
    };
    // Windows off screen (minimised, on another Space) stay in the window server's list, behind
    // the ones on screen.
    for (const auto& w : state_.windows)
        if (w.inFrontOfMain && w.onScreen) out.push_back(entry(5000 + w.id, w.title, w.frame, w.layer, true));
    if (state_.mainWindowOnScreen)
        out.push_back(entry(5000, mainWindowTitle(), state_.mainWindowFrame, 0, true));
    for (const auto& w : state_.windows)
        if (!w.inFrontOfMain && w.onScreen)
            out.push_back(entry(5000 + w.id, w.title, w.frame, w.layer, true));
    if (!state_.mainWindowOnScreen)
        out.push_back(entry(5000, mainWindowTitle(), state_.mainWindowFrame, 0, false));
    for (const auto& w : state_.windows)
        if (!w.onScreen) out.push_back(entry(5000 + w.id, w.title, w.frame, w.layer, false));
    return out;
}

// Reverses the numbering of windowServerEntries(): 5003 leads to window 3. The main window (5000),
// lower numbers and windows that are gone give no image.
std::optional<WindowImage> SimLogic::windowImage(std::int64_t windowNumber) {
    const auto id = windowNumber - 5000;
    if (id <= 0) return std::nullopt;
    auto* w = window(static_cast<int>(id));
    if (!w) return std::nullopt;
    return pluginWindows_->draw(w->id, w->frame);
}

// --- behaviours ---------------------------------------------------------------------------------

SimWindow* SimLogic::window(int id) {
    // The pointer goes into state_.windows, so it must not be kept across anything that adds,
    // removes or reorders windows.
    for (auto& w : state_.windows)
        if (w.id == id) return &w;
    return nullptr;
}

// Gives 0 for the main window, 7 for "window/7" and -1 for keys that name no window. std::stoi
// throws when no number follows the prefix, and that also becomes -1.
int SimLogic::windowIdOfKey(const std::string& key) const {
    if (key == mainWindowKey()) return 0;
    if (key.rfind("window/", 0) == 0) {
        try {
            return std::stoi(key.substr(7));
        } catch (...) {
            return -1;
        }
    }
    return -1;
}

std::optional<AXResult<AXValue>> SimLogic::readAttribute(SimNode& node, const std::string& attribute) {
    // Several components may build nodes under one key prefix (the Inspector strip and the controls
    // on it): the first owner that answers decides.
    for (const auto& c : components_)
        if (c->owns(node.key))
            if (auto v = c->readAttribute(node, attribute)) return v;
    // The answers below concern the application as a whole; for other nodes, nothing tells the
    // caller that there is no special answer.
    if (node.role() != "AXApplication") return std::nullopt;
    // Components may answer application-wide attributes (the menu bar, a focused menu). A test's own
    // parts stand in front of the built-in ones: its menu bar replaces Logic's.
    for (std::size_t i = builtIns_; i < components_.size(); ++i)
        if (auto v = components_[i]->readAttribute(node, attribute)) return v;
    for (std::size_t i = 0; i < builtIns_ && i < components_.size(); ++i)
        if (auto v = components_[i]->readAttribute(node, attribute)) return v;
    // A window can exist in the state without a node, for example while the project loads or when
    // it is kept out of accessibility. That is reported as NoValue.
    auto windowElement = [&](int id) -> AXResult<AXValue> {
        auto n = ax_.nodeByKey(pid_, id == 0 ? mainWindowKey() : windowKey(id));
        if (!n || !n->valid) return AXResult<AXValue>::failure(AXError::NoValue);
        return {AXError::Success, AXValue(ax_.elementFor(n))};
    };
    if (attribute == "AXFocusedWindow" || attribute == "AXMainWindow") {
        int id = attribute == "AXMainWindow" ? state_.mainWindowId.value_or(state_.focusedWindowId)
                                             : state_.focusedWindowId;
        // A negative id means that no window has the focus.
        if (id < 0) return AXResult<AXValue>::failure(AXError::NoValue);
        return windowElement(id);
    }
    if (attribute == "AXWindows") {
        // The windows in front-to-back order, less those a stale list leaves out.
        AXValueList list;
        for (const auto& child : node.children) {
            auto role = child->role();
            if (role != "AXWindow" && role != "AXSheet") continue;
            int id = windowIdOfKey(child->key);
            // An unlisted window is left out here although its node stays in the tree and can
            // still be reached as a child of the application.
            if (id == 0 && !state_.mainWindowListed) continue;
            if (id > 0)
                if (auto* w = window(id); w && !w->listed) continue;
            list.emplace_back(ax_.elementFor(child));
        }
        return AXResult<AXValue>{AXError::Success, AXValue(std::move(list))};
    }
    if (attribute == "AXPreferredLanguage")
        return AXResult<AXValue>{AXError::Success, AXValue(state_.language)};
    return std::nullopt;
}

AXError SimLogic::writeAttribute(SimNode& node, const std::string& attribute, const AXValue& value) {
    for (const auto& c : components_)
        if (c->owns(node.key))
            if (auto e = c->writeAttribute(node, attribute, value)) return *e;
    int id = windowIdOfKey(node.key);
    if (id >= 0) {
        // The caller may still hold the node of a window that has closed since.
        if (id > 0 && !window(id)) return AXError::InvalidUIElement;
        if (attribute == "AXPosition" || attribute == "AXSize") {
            // The value's type is checked before anything is scheduled, because moveWindow()
            // dereferences it without another check.
            if (attribute == "AXPosition" ? !value.point() : !value.size()) return AXError::IllegalArgument;
            // Success is returned at once, while the move waits for timing.windowMove. With a
            // delay set, a read straight after this still gives the old frame.
            moveWindow(id, attribute, value);
            return AXError::Success;
        }
        if (attribute == "AXMain" || attribute == "AXFocused") {
            // Writing false is accepted but leaves the focus where it is; focus leaves a window by
            // going to another.
            if (value.boolean() && *value.boolean()) state_.focusedWindowId = id;
        }
        refresh();
        return AXError::Success;
    }
    return SimAppBehaviour::writeAttribute(node, attribute, value);
}

AXError SimLogic::performAction(SimNode& node, const std::string& action) {
    for (const auto& c : components_)
        if (c->owns(node.key))
            if (auto e = c->performAction(node, action)) return *e;
    int id = windowIdOfKey(node.key);
    if (action == "AXRaise" && id >= 0) {
        // Raising also moves the focus. The main window has no place in state_.windows, so each
        // window's order is its position there plus its inFrontOfMain flag.
        state_.focusedWindowId = id;
        if (id > 0) {
            auto it = std::find_if(state_.windows.begin(), state_.windows.end(),
                                   [&](const SimWindow& w) { return w.id == id; });
            if (it != state_.windows.end()) {
                it->inFrontOfMain = true;
                // Moves this window to the front and keeps the order of the rest: raising C in A,
                // B, C gives C, A, B.
                std::rotate(state_.windows.begin(), it, it + 1);
            }
        } else {
            // Raising the main window puts the others behind it without changing their order among
            // themselves.
            for (auto& w : state_.windows) w.inFrontOfMain = false;
        }
        refresh();
        return AXError::Success;
    }
    return SimAppBehaviour::performAction(node, action);
}

std::optional<AXResult<AXValue>> SimLogic::parameterizedAttribute(SimNode& node, const std::string& attribute,
                                                                  const AXValue& parameter) {
    // Unlike reads, writes and actions, the first owner settles this even when it has no answer;
    // later owners of the same key are not asked.
    for (const auto& c : components_)
        if (c->owns(node.key)) return c->parameterizedAttribute(node, attribute, parameter);
    return std::nullopt;
}

void SimLogic::moveWindow(int id, const std::string& attribute, const AXValue& value) {
    // Captures the id and not a pointer, since the window list may change before the move takes
    // place.
    auto apply = [this, id, attribute, value] {
        Rect* frame = id == 0 ? &state_.mainWindowFrame : (window(id) ? &window(id)->frame : nullptr);
        if (!frame) return;  // closed meanwhile
        if (attribute == "AXPosition") {
            frame->origin = *value.point();
        } else {
            frame->size = *value.size();
        }
        refresh();
    };
    react(state_.timing.windowMove, apply);
}

void SimLogic::handleEvent(const InputEvent& event) {
    // Logic takes in an event between two accessibility answers, never in the middle of one.
    auto turn = ax_.exclusive();
    received_.push_back(event);
    // Trimming waits until the log is over twice the limit, so that not every event shifts the
    // whole list. With a limit of 100 it grows to 200, and event 201 cuts it back to the newest
    // 100.
    if (keptReceived_ && received_.size() > 2 * *keptReceived_)
        received_.erase(received_.begin(), received_.end() - static_cast<std::ptrdiff_t>(*keptReceived_));
    for (const auto& c : components_)
        if (c->handleEvent(event)) return;
    if (event.type != EventType::KeyDown) return;
    const KeyCommand command = keyCommand(event);
    if (command == KeyCommand::None) return;
    if (command == KeyCommand::Quit) {
        // Command-Q reaches the application whichever of its windows has the keys; a sheet or a
        // modal window (the question whether to save) holds the quit back.
        for (const auto& w : state_.windows)
            if (w.inAccessibility && (w.role == "AXSheet" || w.modal)) return;
        // Goes through react() and not reactToKey(), so the quit does not queue behind slower
        // keys; key reactions still pending when it happens are dropped.
        react(state_.timing.quit, [this] { quit(); });
        return;
    }
    // The delay is fixed now, but handleKey() looks at focus, windows and selection when the
    // reaction runs, so a sheet that opens in between still stops the key.
    reactToKey(reactionTime(command), [this, event] {
        if (handleKey(event)) refresh();
    });
}

// With no delay the reaction runs before this returns, often inside a turn the caller already
// holds, as in handleEvent(). Turns therefore have to nest.
void SimLogic::react(Clock::Duration delay, std::function<void()> reaction) {
    if (delay <= Clock::Duration::zero()) {
        auto turn = ax_.exclusive();
        reaction();
        return;
    }
    scheduleForProcess(clock_.now() + delay, std::move(reaction));
}

void SimLogic::scheduleForProcess(Clock::TimePoint at, std::function<void()> reaction) {
    // Two guards cover two endings: alive_ tells whether this object still exists, and the process
    // number whether the same process is still running.
    std::weak_ptr<bool> alive = alive_;
    std::uint64_t process = 0;
    {
        auto turn = ax_.exclusive();
        process = process_;
    }
    clock_.schedule(at, [this, alive, process, reaction = std::move(reaction)] {
        // Has to come first, since the lines after it use members of this object.
        if (!alive.lock()) return;
        auto turn = ax_.exclusive();
        if (process != process_) return;
        reaction();
    });
}

// The change and its refresh() run as one reaction, within one turn, so no reader sees the new
// state with the old view.
void SimLogic::later(Clock::Duration delay, std::function<void()> change) {
    react(delay, [this, change = std::move(change)] {
        change();
        refresh();
    });
}

void SimLogic::reactToKey(Clock::Duration delay, std::function<void()> reaction) {
    const auto now = clock_.now();
    // Keeps keys in order although their delays differ. If a key at 0 ms reacts at 300 ms, a key
    // without delay at 100 ms is moved to 300 ms and does not overtake it.
    const auto at = std::max(now + delay, lastKeyReaction_);
    lastKeyReaction_ = at;
    if (at <= now) {
        auto turn = ax_.exclusive();
        reaction();
        return;
    }
    scheduleForProcess(at, std::move(reaction));
}

namespace {
constexpr std::uint16_t kLeft = keycode::LeftArrow, kRight = keycode::RightArrow, kDown = keycode::DownArrow,
                        kUp = keycode::UpArrow, kI = keycode::I;
constexpr std::uint64_t kCommandControl = EventFlags::Command | EventFlags::Control;

// Drops other flag bits, so that the exact comparisons in keyCommand() do not fail because of
// them.
std::uint64_t modifiers(const InputEvent& event) {
    return event.flags & (kCommandControl | EventFlags::Option | EventFlags::Shift);
}
}  // namespace

SimLogic::KeyCommand SimLogic::keyCommand(const InputEvent& event) {
    const std::uint64_t mods = modifiers(event);
    // Modifiers must match exactly: Command with Shift and Q is no quit.
    if (mods == EventFlags::Command && event.keyCode == keycode::Q) return KeyCommand::Quit;
    if (mods == kCommandControl && (event.keyCode == kLeft || event.keyCode == kRight))
        return KeyCommand::Fold;
    if (mods != 0) return KeyCommand::None;
    if (event.keyCode == kI && event.unicode.empty()) return KeyCommand::ToggleInspector;
    if (event.keyCode == kDown || event.keyCode == kUp) return KeyCommand::MoveSelection;
    if (event.keyCode == keycode::Return) return KeyCommand::GoToBeginning;
    if (event.keyCode == keycode::C && event.unicode.empty()) return KeyCommand::ToggleCycle;
    return KeyCommand::None;
}

Clock::Duration SimLogic::reactionTime(KeyCommand command) const {
    switch (command) {
        case KeyCommand::Fold:
            return state_.timing.folderKey;
        case KeyCommand::ToggleInspector:
            return state_.timing.inspectorKey;
        case KeyCommand::MoveSelection:
            return state_.timing.selectionKey;
        case KeyCommand::GoToBeginning:
        case KeyCommand::ToggleCycle:
            return Clock::Duration::zero();
        case KeyCommand::Quit:
            return state_.timing.quit;
        case KeyCommand::None:
            break;
    }
    return Clock::Duration::zero();
}

// A sheet or modal window takes the keyboard even while the focus is on the main window, but one
// kept out of accessibility does not count here.
bool SimLogic::keyboardGoesToProject() const {
    if (state_.focusedWindowId != 0) return false;
    for (const auto& w : state_.windows)
        if (w.inAccessibility && (w.role == "AXSheet" || w.modal)) return false;
    return true;
}

// Returns whether the view needs a refresh(), which the caller then does.
bool SimLogic::handleKey(const InputEvent& event) {
    if (!running_ || !keyboardGoesToProject()) return false;
    const KeyCommand command = keyCommand(event);
    if (command == KeyCommand::Fold) {
        auto* folder = project_.track(project_.selectedTrackId);
        if (!folder || folder->kind != TrackKind::Folder || state_.ignoresFolderKeys) return false;
        // Sets the state instead of flipping it, so pressing Right on an open folder leaves it
        // open.
        folder->open = event.keyCode == kRight;
        return true;
    }
    if (command == KeyCommand::ToggleInspector) {
        state_.inspectorShown = !state_.inspectorShown;
        return true;
    }
    if (command == KeyCommand::ToggleCycle) {
        // Swallows a set number of presses: at 2, the first two leave the cycle as it was and the
        // third switches it.
        if (timeline_.cycleKeysToIgnore > 0) {
            --timeline_.cycleKeysToIgnore;
            return true;
        }
        timeline_.cycle = !timeline_.cycle;
        return true;
    }
    if (command == KeyCommand::GoToBeginning) {
        if (timeline_.returnIgnored) return false;
        timeline_.setBeats(0, clock_.now());
        return true;
    }
    if (command == KeyCommand::MoveSelection) {
        auto shown = project_.shownTracks();
        if (shown.empty()) return false;
        auto it = std::find_if(shown.begin(), shown.end(),
                               [&](const SimTrack* t) { return t->id == project_.selectedTrackId; });
        // The selected track may be out of view or there may be none; either arrow then selects
        // the first row. At the top and bottom rows the selection stays put and does not wrap.
        if (it == shown.end()) {
            project_.selectedTrackId = shown.front()->id;
        } else if (event.keyCode == kDown && it + 1 != shown.end()) {
            project_.selectedTrackId = (*(it + 1))->id;
        } else if (event.keyCode == kUp && it != shown.begin()) {
            project_.selectedTrackId = (*(it - 1))->id;
        }
        return true;
    }
    return false;
}

}  // namespace velmora::sim
