/*
 * Simulates a mixer window over the project's tracks: it builds the window's strips, the send menu
 * and the menu bar as accessibility nodes and answers reads, writes, presses and scrolling on
 * them. Opening, closing and menus that appear late are stored as points in time, and catchUp(),
 * which the attribute and action handlers and isOpen() call first, carries out what has come due.
 * contributeTopLevel() notes a text describing the time-dependent and scrolled state, and
 * catchUp() refreshes once that text no longer matches. Fader positions live in slider models
 * synced with the project's levels.
 */
#include "sim/logic/mixer/SimMixer.hpp"

#include <algorithm>
#include <cmath>

#include "base/Text.hpp"
#include "sim/logic/SimLogic.hpp"
#include "sim/logic/controls/SendKnobLaw.hpp"
#include "sim/logic/controls/SimMenuBar.hpp"
#include "sim/logic/plugins/SimPluginWindows.hpp"

namespace velmora::sim {

namespace {

constexpr double kTitleBar = 50;  // title bar and toolbar above the pane
constexpr double kMargin = 10;
constexpr int kSlots = 8;  // insert and send slots a strip shows
constexpr std::uint16_t kEscapeKey = 53;
// The output and master strips have no track, so their faders sit in the same map under negative
// ids, clear of track ids, which fader() takes to be above 0.
constexpr int kOutputFader = -1;
constexpr int kMasterFader = -2;
const raw::Range kFaderRange{0, 255};

// Logic's volume fader: +6 dB at the top, 40 dB per decade of travel below it, silence at 0.
SliderLaw faderLaw() {
    return SliderLaw([](double f) { return f <= 0 ? -INFINITY : 6.0 + 40.0 * std::log10(f); },
                     SliderLaw::fixed(1, "dB"))
        .withWord(0, 0, "-\u221E dB");
}

// Inverse of faderLaw() on the 0 to 255 scale: +6 dB gives 255, 0 dB gives 180.5 rounded to 181,
// and -74 dB gives 2.55 rounded to 3.
raw::Raw rawForDb(double db) {
    if (!std::isfinite(db) || db < -200) return 0;
    double r = 255.0 * std::pow(10.0, (db - 6.0) / 40.0);
    // The lower bound is 1 because 0 is kept for silence: -120 dB works out at about 0.2 and would
    // otherwise round to 0.
    return static_cast<raw::Raw>(std::clamp(std::lround(r), 1L, 255L));
}

std::string sendLevelText(double db) {
    return SendKnobLaw::displayText(db);
}

std::string panText(int pan) {
    return pan > 0 ? "+" + std::to_string(pan) : std::to_string(pan);
}

bool inside(double top, double height, Rect pane) {
    // Half a point of slack at both edges lets a control that lies exactly on the pane's border
    // count as inside despite rounding.
    return top >= pane.minY() - 0.5 && top + height <= pane.maxY() + 0.5;
}

// "mixer/strip/<id>/<control>[/<n>]" → its parts after "mixer/strip/".
std::vector<std::string> stripKeyParts(const std::string& key) {
    // Other keys give an empty list, so callers check the size before they index. The 12 below is
    // the length of the prefix.
    if (!text::startsWith(key, "mixer/strip/")) return {};
    return text::split(key.substr(12), "/");
}

}  // namespace

SimMixer::SimMixer(SimLogic& logic, SimMixerConfig config) : logic_(logic), config_(std::move(config)) {}

// --- model --------------------------------------------------------------------------------------

std::vector<SimMixer::Strip> SimMixer::strips() const {
    std::vector<Strip> out;
    auto& project = logic_.project();
    // Output tracks are left out here, as the output channel gets its own strip after the loop.
    // The order matters: a strip's place in this list sets its horizontal position in the pane.
    for (auto& t : project.tracks)
        if (t.kind != TrackKind::Output) out.push_back(Strip{std::to_string(t.id), t.name, &t});
    out.push_back(Strip{"out", project.outputName, nullptr});
    out.push_back(Strip{"master", "Master", nullptr});
    return out;
}

std::vector<std::string> SimMixer::stripNames() const {
    std::vector<std::string> names;
    for (const auto& s : strips()) names.push_back(s.name);
    return names;
}

SimSlider& SimMixer::fader(int id) {
    auto it = faders_.find(id);
    // For the output and master ids track stays null: their sliders start at 0 dB and are not
    // synced with a level in the project.
    SimTrack* track = id > 0 ? logic_.project().track(id) : nullptr;
    if (it == faders_.end()) {
        auto slider = std::make_unique<SimSlider>("volume", "volume fader", kFaderRange, faderLaw());
        slider->value = rawForDb(track ? track->volumeDb : 0.0);
        it = faders_.emplace(id, std::move(slider)).first;
        if (track) faderSyncedDb_[id] = track->volumeDb;
    } else if (track && faderSyncedDb_[id] != track->volumeDb) {
        // The level was changed elsewhere (the Inspector, a test): the fader follows it.
        it->second->value = rawForDb(track->volumeDb);
        faderSyncedDb_[id] = track->volumeDb;
    }
    // Set on each access, so sliders made earlier also follow the current settings.
    it->second->writes = config_.faderWrites;
    it->second->displayLag = config_.faderDisplayLag;
    return *it->second;
}

double SimMixer::sendLevelDb(int trackId, int bus) const {
    const SimTrack* track = logic_.project().track(trackId);
    if (!track) return 0.0;
    auto it = track->sendDb.find(bus);
    // A send with no stored level reads as 0 dB, and so does an unknown track.
    return it == track->sendDb.end() ? 0.0 : it->second;
}

void SimMixer::setSendLevelDb(int trackId, int bus, double db) {
    if (auto* track = logic_.project().track(trackId)) track->sendDb[bus] = db;
    logic_.refresh();
}

void SimMixer::setPluginBypassed(int trackId, std::size_t slot, bool bypassed) {
    logic_.pluginWindows().setBypassed(trackId, slot, bypassed);
    logic_.refresh();
}

std::string SimMixer::auxOfBus(int bus) const {
    const SimTrack* aux = logic_.project().auxOfBus(bus);
    return aux ? aux->name : std::string();
}

// --- window and pane ------------------------------------------------------------------------------

bool SimMixer::isOpen() {
    catchUp();
    return hasWindow();
}

bool SimMixer::hasWindow() const {
    for (const auto& w : logic_.state().windows)
        if (w.id == kWindowId) return true;
    return false;
}

std::optional<Rect> SimMixer::windowFrame() const {
    for (const auto& w : logic_.state().windows)
        if (w.id == kWindowId) return w.frame;
    return std::nullopt;
}

void SimMixer::openNow(Rect frame) {
    // An open window is left as it is, its frame included.
    if (hasWindow()) return;
    SimWindow w;
    w.id = kWindowId;
    w.title = logic_.project().name + " - Mixer";
    w.frame = frame;
    logic_.state().windows.insert(logic_.state().windows.begin(), w);
    // Cancels an opening still pending, which would otherwise come due later and take the focus.
    openAt_.reset();
    lastMotion_ = logic_.clock().now();
    // Has to follow the insert: the scroll limits come from paneFrame(), which finds the window in
    // the state's list.
    clampScroll();
    logic_.refresh();
}

Rect SimMixer::paneFrame() const {
    Rect w = windowFrame().value_or(Rect{});
    // A window of 720 by 520 at (160, 140) gives a pane at (170, 190) of 700 by 460, unless
    // paneMaxWidth narrows it. With no window the size comes out as zero, not negative.
    double width = std::max(0.0, w.size.width - 2 * kMargin);
    if (config_.paneMaxWidth > 0) width = std::min(width, config_.paneMaxWidth);
    return makeRect(w.minX() + kMargin, w.minY() + kTitleBar, width,
                    std::max(0.0, w.size.height - kTitleBar - kMargin));
}

double SimMixer::slotHeight() const {
    return config_.tallStrips ? 60 : 22;
}

double SimMixer::stripHeight() const {
    // Adds up the layout in stripView(): 50 points above the inserts, two blocks of eight slots
    // with a gap of 10 each, and 384 for the controls below. With 22-point slots that is 50 + 2 *
    // 186 + 384 = 806, with 60-point slots 1414. A change to the offsets there has to be matched
    // here.
    return 50 + 2 * (kSlots * slotHeight() + 10) + 384;
}

bool SimMixer::loadingInserts() const {
    // Time counts from the last opening or scroll, so each scroll that moves the view starts the
    // loading again.
    return logic_.clock().now() < lastMotion_ + config_.insertsLoadFor;
}

void SimMixer::setScrollX(double x) {
    // Unlike a wheel event this leaves lastMotion_ alone, so the inserts do not start loading
    // again.
    scrollX_ = x;
    clampScroll();
    logic_.refresh();
}

void SimMixer::clampScroll() {
    Rect pane = paneFrame();
    double content = static_cast<double>(strips().size()) * config_.stripWidth;
    // The limit is the content beyond the pane: strips 806 high in a pane of 460 scroll by at most
    // 346. Content smaller than the pane gives a limit of 0, which pins the offset there.
    scrollX_ = std::clamp(scrollX_, 0.0, std::max(0.0, content - pane.size.width));
    scrollY_ = std::clamp(scrollY_, 0.0, std::max(0.0, stripHeight() - pane.size.height));
}

// --- view ---------------------------------------------------------------------------------------

NodeSpec SimMixer::stripView(const Strip& strip, std::size_t index) const {
    // fader() creates models on first use and syncs them, so this const view needs a non-const
    // reference to call it.
    auto& self = const_cast<SimMixer&>(*this);
    const auto now = logic_.clock().now();
    const Rect pane = paneFrame();
    const std::string key = stripKey(strip.id);
    // Strips are placed by index and shifted by the scroll offset, so those scrolled out sideways
    // are still built, with frames outside the pane.
    const double left = pane.minX() + static_cast<double>(index) * config_.stripWidth - scrollX_;
    const double top = pane.minY() - scrollY_;
    const double width = config_.stripWidth - 2;
    const double slot = slotHeight();
    SimTrack* track = strip.track;
    const int trackId = track ? track->id : 0;

    NodeSpec node(key, "AXLayoutItem");
    node.set("AXDescription", strip.name).frame(makeRect(left, top, config_.stripWidth, stripHeight()));
    // A control is shown only where it lies inside the pane's height.
    auto control = [&](const std::string& id, const std::string& role, double y, double height, double x = 0,
                       double w = 0) {
        // A w of 0 means the rest of the strip to the right of x. The strip itself is two points
        // wider than width, which leaves one point free at either side.
        NodeSpec c(key + "/" + id, role);
        c.frame(makeRect(left + 1 + x, top + y, w > 0 ? w : width - x, height));
        return c;
    };
    auto add = [&](NodeSpec c) {
        auto* pos = c.attributes["AXPosition"].point();
        auto* size = c.attributes["AXSize"].size();
        // The frame is read back from the node and tested by height alone. A control cut by the
        // pane's edge is dropped whole, together with any children already added to it.
        if (pos && size && inside(pos->y, size->height, pane)) node.add(std::move(c));
    };

    if (track && track->kind == TrackKind::Folder) {
        auto triangle = control("stack", "AXDisclosureTriangle", 4, 14, 0, 14);
        triangle.set("AXValue", track->open ? 1 : 0).set("AXDescription", "disclosure triangle");
        add(std::move(triangle));
    }
    if (track) {
        auto input = control("input", "AXButton", 24, 20);
        input.set("AXDescription", track->input).set("AXHelp", "Input slot: choose the channel's input");
        input.actions = {"AXPress"};
        add(std::move(input));
    }
    // The output channel's inserts are those of its Arrange track, once it has one.
    const SimTrack* insertsOf = track;
    if (!insertsOf && strip.id == "out")
        for (const auto& t : logic_.project().tracks)
            if (t.kind == TrackKind::Output) insertsOf = &t;
    // The conditional yields a temporary, so this is a copy of the list whose life the reference
    // extends to the end of the function.
    const auto& plugins = insertsOf ? insertsOf->plugins : std::vector<std::string>{};
    const std::size_t shownPlugins =
        loadingInserts() ? std::min<std::size_t>(plugins.size(), 1) : plugins.size();
    for (std::size_t i = 0; i < shownPlugins && i < kSlots; ++i) {
        // The skipped slot keeps its row and number, so the plug-ins after it stay in place and
        // the index in their keys still names the real slot when bypass is pressed.
        if (plugins[i].empty()) continue;  // an empty slot left between plug-ins
        auto group =
            control("insert/" + std::to_string(i), "AXGroup", 50 + static_cast<double>(i) * slot, slot - 2);
        group.set("AXDescription", plugins[i]);
        NodeSpec open(group.key + "/open", "AXButton");
        open.set("AXDescription", "open");
        open.actions = {"AXPress"};
        NodeSpec bypass(group.key + "/bypass", "AXCheckBox");
        bypass.set("AXDescription", "bypass")
            .set("AXValue", logic_.pluginWindows().bypassed(trackId, i) ? 1 : 0);
        bypass.actions = {"AXPress"};
        group.add(std::move(open)).add(std::move(bypass));
        add(std::move(group));
    }
    // Follows the last stored slot, counted from the full list, so the empty row does not move
    // while the inserts load.
    if (track && plugins.size() < kSlots) {
        auto empty =
            control("insert/empty", "AXGroup", 50 + static_cast<double>(plugins.size()) * slot, slot - 2);
        empty.set("AXDescription", "Audio Plug-in");
        add(std::move(empty));
    }
    const double sendsTop = 50 + kSlots * slot + 10;
    const auto& sends = track ? track->sendBuses : std::vector<int>{};
    // Nodes are keyed by bus, so a bus listed twice would give two nodes one key. The first
    // mention sets the place: {3, 5, 3} shows as 3, 5.
    std::vector<int> shownSends;
    for (int bus : sends)
        if (std::find(shownSends.begin(), shownSends.end(), bus) == shownSends.end())
            shownSends.push_back(bus);
    for (std::size_t i = 0; i < shownSends.size() && i < kSlots; ++i) {
        const int bus = shownSends[i];
        const double y = sendsTop + static_cast<double>(i) * slot;
        // The row takes 65% of the width and the knob the last 30%, starting at 70%, so the two do
        // not overlap.
        auto row = control("send/" + std::to_string(bus), "AXGroup", y, slot - 2, 0, width * 0.65);
        row.set("AXDescription", (config_.stripWidth < 70 ? "B " : "Bus ") + std::to_string(bus));
        NodeSpec bypass(row.key + "/bypass", "AXCheckBox");
        bypass.set("AXDescription", "bypass").set("AXValue", bypassedSends_.count({trackId, bus}) ? 1 : 0);
        row.add(std::move(bypass));
        add(std::move(row));
        auto knob =
            control("sendknob/" + std::to_string(bus), "AXSlider", y + 1, slot - 4, width * 0.7, width * 0.3);
        double db = sendLevelDb(trackId, bus);
        knob.set("AXDescription", "send knob")
            .set("AXValue", static_cast<double>(SendKnobLaw::rawForDb(db)))
            .set("AXValueDescription", sendLevelText(db))
            .set("AXMinValue", 0.0)
            .set("AXMaxValue", static_cast<double>(SendKnobLaw::kMax));
        knob.settable = {"AXValue"};
        knob.actions = {"AXIncrement", "AXDecrement"};
        add(std::move(knob));
    }
    if (track && shownSends.size() < kSlots) {
        auto button = control("sendslot", "AXButton",
                              sendsTop + static_cast<double>(shownSends.size()) * slot, slot - 2);
        button.set("AXDescription", "send button");
        button.actions = {"AXPress"};
        add(std::move(button));
    }
    // The controls below hang from this line, which is 50 + 2 * (kSlots * slot + 10) from the
    // strip's top, the same sum stripHeight() uses.
    const double lower = sendsTop + kSlots * slot + 10;
    if (track) {
        auto output = control("output", "AXButton", lower, 20);
        output.set("AXDescription", track->output).set("AXHelp", "Output slot: choose the channel's output");
        output.actions = {"AXPress"};
        add(std::move(output));
    }
    auto automation = control("automation", "AXGroup", lower + 26, 20);
    automation.set("AXDescription", "Read");
    NodeSpec autoOpen(automation.key + "/open", "AXButton");
    autoOpen.set("AXDescription", "open");
    NodeSpec autoBypass(automation.key + "/bypass", "AXCheckBox");
    autoBypass.set("AXDescription", "bypass").set("AXValue", 0);
    automation.add(std::move(autoOpen)).add(std::move(autoBypass));
    add(std::move(automation));
    const int pan = track ? track->pan : 0;
    auto panKnob = control("pan", "AXSlider", lower + 52, 24);
    panKnob.set("AXDescription", "pan").set("AXValue", pan).set("AXValueDescription", panText(pan));
    if (track) panKnob.settable = {"AXValue"};
    add(std::move(panKnob));
    auto mode = control("mode", "AXButton", lower + 80, 18);
    mode.set("AXDescription", "channel mode").set("AXValue", "Stereo");
    add(std::move(mode));
    // The strip without a track is either the output or the master channel, told apart by its id
    // text.
    const int faderId = track ? track->id : (strip.id == "out" ? kOutputFader : kMasterFader);
    SimSlider& slider = self.fader(faderId);
    auto volume = control("volume", "AXSlider", lower + 104, 200);
    volume.set("AXDescription", "volume fader")
        .set("AXValue", static_cast<double>(slider.value))
        .set("AXValueDescription", slider.displayText(now));
    volume.settable = {"AXValue"};
    add(std::move(volume));
    auto mute = control("mute", "AXButton", lower + 310, 18, 0, width / 2);
    mute.set("AXDescription", "mute").set("AXValue", track && track->muted ? "on" : "off");
    mute.actions = {"AXPress"};
    add(std::move(mute));
    auto solo = control("solo", "AXButton", lower + 310, 18, width / 2, width / 2);
    solo.set("AXDescription", "solo").set("AXValue", track && track->soloed ? "on" : "off");
    solo.actions = {"AXPress"};
    add(std::move(solo));
    if (strip.id == "out") {
        auto bounce = control("bounce", "AXButton", lower + 334, 18);
        bounce.set("AXDescription", "bounce");
        bounce.actions = {"AXPress"};
        add(std::move(bounce));
    }
    // The name field stays at the foot of the pane however the strips are scrolled.
    NodeSpec name(key + "/name", "AXTextField");
    name.set("AXDescription", "name")
        .set("AXValue", strip.name)
        .frame(makeRect(left + 1, pane.maxY() - 22, width, 20));
    // Goes straight into the node, past the pane check in add(), because its frame is tied to the
    // pane and not to the scrolled strip.
    node.add(std::move(name));
    return node;
}

// Needs an open menu, as menu_ is read unchecked; decorateWindow() makes sure of that before
// calling.
NodeSpec SimMixer::sendMenuView() const {
    const auto now = logic_.clock().now();
    // The generation in the keys sets this menu's nodes apart from those of the one opened before.
    const std::string base = "mixer/sendmenu/" + std::to_string(menu_->generation);
    Rect pane = paneFrame();
    NodeSpec menu(base, "AXMenu");
    menu.frame(makeRect(pane.midX(), pane.minY() + 200, 220, 44));
    menu.actions = {"AXCancel"};
    NodeSpec none(base + "/nosend", "AXMenuItem");
    none.set("AXTitle", "No Send").frame(makeRect(pane.midX(), pane.minY() + 200, 220, 22));
    none.actions = {"AXPress", "AXCancel"};
    NodeSpec busItem(base + "/bus", "AXMenuItem");
    busItem.set("AXTitle", "Bus").frame(makeRect(pane.midX(), pane.minY() + 222, 220, 22));
    busItem.actions = {"AXPress", "AXCancel"};
    NodeSpec sub(base + "/bussub", "AXMenu");
    sub.frame(makeRect(pane.midX() + 220, pane.minY() + 222, 220, 22.0 * config_.busCount));
    sub.actions = {"AXCancel"};
    // A lazy submenu stays empty until the "Bus" item has been pressed and busSubmenuDelay has
    // passed; otherwise the items are there from the start.
    bool filled = !config_.busSubmenuLazy || (menu_->busFilledAt && !(now < *menu_->busFilledAt));
    if (filled) {
        for (int bus = 1; bus <= config_.busCount; ++bus) {
            std::string title = "Bus " + std::to_string(bus);
            if (auto aux = auxOfBus(bus); !aux.empty()) title += " \u2192 " + aux;
            NodeSpec item(base + "/bus/" + std::to_string(bus), "AXMenuItem");
            item.set("AXTitle", title)
                .frame(makeRect(pane.midX() + 220, pane.minY() + 222 + 22.0 * (bus - 1), 220, 22));
            item.actions = {"AXPress", "AXCancel"};
            sub.add(std::move(item));
        }
    }
    busItem.add(std::move(sub));
    menu.add(std::move(none)).add(std::move(busItem));
    return menu;
}

void SimMixer::decorateWindow(int windowId, NodeSpec& window) const {
    if (windowId != kWindowId) return;
    const auto now = logic_.clock().now();
    Rect w = windowFrame().value_or(Rect{});
    NodeSpec close("mixer/close", "AXButton");
    close.set("AXSubrole", "AXCloseButton").frame(makeRect(w.minX() + 8, w.minY() + 6, 14, 14));
    close.actions = {"AXPress"};
    window.add(std::move(close));
    if (config_.showsPane) {
        NodeSpec content("mixer/content", "AXGroup");
        content.set("AXDescription", "Mixer content").frame(paneFrame());
        NodeSpec pane(paneKey(), "AXLayoutArea");
        pane.set("AXDescription", "Mixer").frame(paneFrame());
        std::size_t index = 0;
        for (const auto& strip : strips()) pane.add(stripView(strip, index++));
        content.add(std::move(pane));
        window.add(std::move(content));
    }
    // The menu exists from the press on, but is drawn once sendMenuDelay has passed.
    if (menu_ && !(now < menu_->shownAt)) window.add(sendMenuView());
}

NodeSpec SimMixer::menuBarView() const {
    const auto& state = logic_.state();
    const std::string language = state.menuLanguage();
    const auto now = logic_.clock().now();
    NodeSpec bar("mixer/menubar", "AXMenuBar");
    NodeSpec apple("mixer/menubar/apple", "AXMenuBarItem");
    apple.set("AXTitle", "Apple").add(NodeSpec("mixer/menubar/apple/menu", "AXMenu"));
    bar.add(std::move(apple));
    auto item = [&](const std::string& key, const std::string& english) {
        NodeSpec n(key, "AXMenuItem");
        n.set("AXTitle", SimMenuBar::logicText(english, language)).set("AXEnabled", true);
        n.actions = {"AXPress"};
        return n;
    };
    for (const auto& name : SimMenuBar::menuNames()) {
        NodeSpec title(SimMenuBar::titleKey(name), "AXMenuBarItem");
        title.set("AXTitle", SimMenuBar::logicText(name, language)).set("AXEnabled", true);
        title.actions = {"AXPress", "AXCancel"};
        NodeSpec menu(SimMenuBar::menuKey(name), "AXMenu");
        // Only the commands the simulator carries out are listed; the Track menu's come from it.
        if (name == "Window") menu.add(item("mixer/menubar/open", "Open Mixer"));
        title.add(std::move(menu));
        bar.add(std::move(title));
    }
    // Has to come before the loop below, which empties late menus; commands added after it would
    // show too early.
    logic_.decorateMenuBar(bar);
    // Menus that fill late show their items only once opened and the delay has passed.
    for (const auto& name : SimMenuBar::menuNames()) {
        NodeSpec* menu = SimMenuBar::menu(bar, name);
        if (!menu) continue;
        const bool never = state.menusNeverFilled.count(name) > 0;
        auto opened = menuOpenedAt_.find(name);
        // A late menu that was not opened stays empty; once opened, it fills when menuLateBy has
        // passed since the press.
        const bool late = state.menusLate.count(name) > 0 &&
                          (opened == menuOpenedAt_.end() || now < opened->second + state.menuLateBy);
        if (never || late) menu->children.clear();
    }
    return bar;
}

void SimMixer::processEnded() {
    // Drops pending openings and closings and any open menu along with the process. The scroll
    // offsets and the fader models are kept.
    openAt_.reset();
    closeAt_.reset();
    menu_.reset();
    menuOpenedAt_.clear();
}

void SimMixer::contributeTopLevel(std::vector<NodeSpec>& topLevel) const {
    if (config_.providesMenuBar) topLevel.push_back(menuBarView());
    // Notes the state this tree was built from, which catchUp() compares with the current one. The
    // text is made before the lock is taken, so the mutex is held just for the move.
    auto shown = visibleState();
    std::lock_guard lock(shownMutex_);
    shownState_ = std::move(shown);
}

// --- behaviour ----------------------------------------------------------------------------------

std::string SimMixer::visibleState() const {
    const auto now = logic_.clock().now();
    std::string state = text::formatNumber(scrollX_) + "," + text::formatNumber(scrollY_);
    // A pending deadline adds "-" before its time and "+" from then on, so the text changes at the
    // moment something comes due, and that change is what asks for a new build.
    state += openAt_ ? (now < *openAt_ ? "o-" : "o+") : "o";
    state += closeAt_ ? (now < *closeAt_ ? "c-" : "c+") : "c";
    if (menu_) {
        state += "m" + std::to_string(menu_->generation) + (now < menu_->shownAt ? "-" : "+");
        if (menu_->busFilledAt) state += now < *menu_->busFilledAt ? "f-" : "f+";
    }
    // With a display lag the fader's text can change at any moment, so the time itself goes in and
    // the state differs whenever the clock has moved.
    if (config_.faderDisplayLag.count() > 0) state += std::to_string(now.time_since_epoch().count());
    // Loses its "L" when the loading time runs out, which brings in the remaining inserts.
    if (loadingInserts()) state += "L";
    return state;
}

void SimMixer::catchUp() {
    const auto now = logic_.clock().now();
    bool changed = false;
    // Each deadline is cleared as it is carried out, so it takes effect once. Opening is handled
    // before closing, so if both are due in one call the window ends up closed.
    if (openAt_ && !(now < *openAt_)) {
        openAt_.reset();
        SimWindow w;
        w.id = kWindowId;
        w.title = logic_.project().name + " - Mixer";
        w.frame = makeRect(160, 140, 720, 520);
        // The window may have been opened by openNow() in the meantime; then it is not added twice
        // but still gets the focus.
        if (!hasWindow()) logic_.state().windows.insert(logic_.state().windows.begin(), w);
        logic_.state().focusedWindowId = kWindowId;
        lastMotion_ = now;
        clampScroll();
        changed = true;
    }
    if (closeAt_ && !(now < *closeAt_)) {
        closeAt_.reset();
        // The send menu belongs to the window and goes with it.
        menu_.reset();
        std::erase_if(logic_.state().windows, [](const SimWindow& w) { return w.id == kWindowId; });
        // The focus is given up only if the mixer held it; a window focused since then keeps it.
        if (logic_.state().focusedWindowId == kWindowId) logic_.state().focusedWindowId = 0;
        changed = true;
    }
    const auto visible = visibleState();
    bool stale = false;
    {
        // The lock ends with this block, before refresh() is called, because contributeTopLevel()
        // takes the same mutex when a tree is built.
        std::lock_guard lock(shownMutex_);
        stale = visible != shownState_;
    }
    if (changed || stale) logic_.refresh();
}

bool SimMixer::owns(const std::string& nodeKey) const {
    // Covers the window node itself as well, since its key lies outside the "mixer/" names but its
    // close button is answered here.
    return text::startsWith(nodeKey, "mixer/") || nodeKey == SimLogic::windowKey(kWindowId);
}

SimSlider* SimMixer::faderOfKey(const std::string& key) {
    auto parts = stripKeyParts(key);
    if (parts.size() != 2 || parts[1] != "volume") return nullptr;
    if (parts[0] == "out") return &fader(kOutputFader);
    if (parts[0] == "master") return &fader(kMasterFader);
    auto id = text::parseInteger(parts[0]);
    // The upper bound keeps the cast to int in range for any number found in a key.
    if (!id || *id <= 0 || *id > 1'000'000) return nullptr;
    return &fader(static_cast<int>(*id));
}

std::optional<AXResult<AXValue>> SimMixer::readAttribute(SimNode& node, const std::string& attribute) {
    // Comes first so that the answer reflects everything due by now, even if nothing has touched
    // the mixer since.
    catchUp();
    auto elementOf = [&](const std::string& key) -> AXResult<AXValue> {
        auto n = logic_.accessibility().nodeByKey(logic_.pid(), key);
        // A node missing from the current tree, such as the close button while no window is open,
        // reads as having no value.
        if (!n || !n->valid) return AXResult<AXValue>::failure(AXError::NoValue);
        return {AXError::Success, AXValue(logic_.accessibility().elementFor(n))};
    };
    if (node.role() == "AXApplication") {
        if (attribute == "AXMenuBar" && config_.providesMenuBar) return elementOf("mixer/menubar");
        return std::nullopt;
    }
    if (node.key == SimLogic::windowKey(kWindowId) && attribute == "AXCloseButton")
        return elementOf("mixer/close");
    // Fader values come live from the model instead of the built node, so a lagging readout is
    // right for the moment of the read.
    if (auto* slider = faderOfKey(node.key)) {
        if (attribute == "AXValue")
            return AXResult<AXValue>{AXError::Success, AXValue(static_cast<double>(slider->value))};
        if (attribute == "AXValueDescription")
            return AXResult<AXValue>{AXError::Success, AXValue(slider->displayText(logic_.clock().now()))};
    }
    return std::nullopt;
}

std::optional<AXError> SimMixer::writeAttribute(SimNode& node, const std::string& attribute,
                                                const AXValue& value) {
    catchUp();
    // The send knobs get the first try; a result here means the key was theirs.
    if (auto e = writeSendKnob(node.key, attribute, value)) return e;
    if (auto parts = stripKeyParts(node.key);
        parts.size() == 2 && parts[1] == "pan" && attribute == "AXValue") {
        // The pan knob takes whole steps from -64 to +63, as Logic's does.
        const double* number = value.number();
        auto id = text::parseInteger(parts[0]);
        auto* track =
            id && *id > 0 && *id <= 1'000'000 ? logic_.project().track(static_cast<int>(*id)) : nullptr;
        // Rejects NaN and infinity before the rounding, whose result for them would be
        // unspecified.
        if (!number || !std::isfinite(*number) || !track) return AXError::IllegalArgument;
        // Out-of-range values are pulled in rather than refused: -100 becomes -64 and 80 becomes
        // 63, while 12.6 rounds to 13.
        track->pan = static_cast<int>(std::lround(std::clamp(*number, -64.0, 63.0)));
        logic_.refresh();
        return AXError::Success;
    }
    auto* slider = faderOfKey(node.key);
    if (!slider || attribute != "AXValue") return std::nullopt;
    AXError e = slider->write(value, logic_.clock().now());
    auto parts = stripKeyParts(node.key);
    // The fader keys of the output and master strips hold a word and not a number, so their level
    // stays in the slider alone.
    if (auto id = text::parseInteger(parts[0]); id && *id > 0 && *id <= 1'000'000) {
        if (auto* track = logic_.project().track(static_cast<int>(*id))) {
            double db = slider->law.valueAt(slider->value, slider->range);
            // The law gives minus infinity at raw 0; the track stores the finite -144 in its
            // place.
            track->volumeDb = std::isfinite(db) ? db : -144.0;
            // Without this the next fader() call would see an outside change and convert -144 dB
            // back to raw 1, so a fader just pulled to 0 would creep up a step.
            faderSyncedDb_[track->id] = track->volumeDb;
        }
    }
    logic_.refresh();
    return e;
}

void SimMixer::closeMenu() {
    if (!menu_) return;
    menu_.reset();
    logic_.refresh();
}

void SimMixer::pickBus(int bus) {
    // The strip is the one remembered when the menu opened, so the pick goes to that track
    // whatever is selected now.
    if (!menu_) return;
    auto id = text::parseInteger(menu_->stripId);
    if (id && *id > 0 && *id <= 1'000'000)
        if (auto* track = logic_.project().track(static_cast<int>(*id))) {
            if (std::find(track->sendBuses.begin(), track->sendBuses.end(), bus) == track->sendBuses.end())
                track->sendBuses.push_back(bus);
            track->sendDb[bus] = -INFINITY;  // a new send starts silent
            // A bus that no aux takes gets a new aux, as Logic adds one.
            if (!logic_.project().auxOfBus(bus)) logic_.project().addAuxForBus(bus);
        }
    // Also does the refresh that shows the new send, so there is none of its own above.
    closeMenu();
}

std::optional<AXError> SimMixer::performAction(SimNode& node, const std::string& action) {
    catchUp();
    const auto now = logic_.clock().now();
    const std::string& key = node.key;
    for (const auto& name : SimMenuBar::menuNames())
        if (key == SimMenuBar::titleKey(name)) {
            // Opening a menu of the bar; one that fills late shows its items a moment later.
            if (action != "AXPress") return AXError::Success;
            // menuBarView() measures the delay from this time, so pressing the title again starts
            // it afresh.
            menuOpenedAt_[name] = now;
            if (logic_.state().menusLate.count(name)) logic_.later(logic_.state().menuLateBy, [] {});
            return AXError::Success;
        }
    if (key == "mixer/menubar/open") {
        if (action != "AXPress") return AXError::Success;
        // Sets just the time; the window appears at the first catchUp() at or after it. With a
        // delay of zero that is still the next call, since this one has caught up already. A
        // second press while one is pending does not push the time back.
        if (config_.windowOpens && !hasWindow() && !openAt_) openAt_ = now + config_.openDelay;
        return AXError::Success;
    }
    if (key == "mixer/close") {
        // A repeated press keeps the first deadline.
        if (action == "AXPress" && !closeAt_) closeAt_ = now + config_.closeDelay;
        return AXError::Success;
    }
    if (text::startsWith(key, "mixer/sendmenu/")) {
        if (!menu_) return AXError::InvalidUIElement;
        if (action == "AXCancel") {
            closeMenu();
            return AXError::Success;
        }
        if (action != "AXPress") return AXError::Success;
        auto parts = text::split(key, "/");  // mixer, sendmenu, generation, item[, n]
        if (parts.size() == 4 && parts[3] == "nosend") closeMenu();
        // After "nosend" menu_ is empty, but the name test fails first, so menu_ is not read. A
        // second press on "Bus" does not restart the filling.
        if (parts.size() == 4 && parts[3] == "bus" && config_.busSubmenuLazy && !menu_->busFilledAt) {
            menu_->busFilledAt = now + config_.busSubmenuDelay;
            logic_.refresh();
        }
        if (parts.size() == 5 && parts[3] == "bus")
            if (auto bus = text::parseInteger(parts[4]); bus && *bus > 0 && *bus <= 999)
                pickBus(static_cast<int>(*bus));
        return AXError::Success;
    }
    auto parts = stripKeyParts(key);
    // The parts here are strip id, "sendknob" and bus number, as in {"7", "sendknob", "3"}.
    if (parts.size() == 3 && parts[1] == "sendknob" && (action == "AXIncrement" || action == "AXDecrement")) {
        nudgeSendKnob(key, action == "AXIncrement" ? 1 : -1);
        return AXError::Success;
    }
    // From here on the code deals with presses on strip controls alone; other actions are left
    // unanswered.
    if (parts.size() < 2 || action != "AXPress") return std::nullopt;
    auto id = text::parseInteger(parts[0]);
    // Null for the output and master strips, whose ids are words, and for ids the project does not
    // know; the branches below each ask for a track.
    SimTrack* track =
        id && *id > 0 && *id <= 1'000'000 ? logic_.project().track(static_cast<int>(*id)) : nullptr;
    if (parts[1] == "sendslot" && track) {
        // One send menu at a time: while it is open, a press on another strip's slot is accepted
        // but the menu stays with the first strip.
        if (menu_) return AXError::Success;
        menu_ = SendMenu{parts[0], ++menuGeneration_, now + config_.sendMenuDelay, std::nullopt};
        logic_.refresh();
        return AXError::Success;
    }
    if ((parts[1] == "mute" || parts[1] == "solo") && track) {
        (parts[1] == "mute" ? track->muted : track->soloed) ^= true;
        logic_.refresh();
        return AXError::Success;
    }
    if (parts[1] == "insert" && parts.size() == 4 && parts[3] == "bypass" && track) {
        auto slot = text::parseInteger(parts[2]);
        // The slot comes from the key and is held to 0 through 7, the rows a strip can show.
        if (slot && *slot >= 0 && *slot < kSlots) {
            auto entry = std::make_pair(track->id, static_cast<std::size_t>(*slot));
            setPluginBypassed(track->id, entry.second,
                              !logic_.pluginWindows().bypassed(track->id, entry.second));
        }
        return AXError::Success;
    }
    return std::nullopt;
}

bool SimMixer::handleEvent(const InputEvent& event) {
    // Escape is consumed while a send menu exists, which includes the time before it is drawn.
    if (event.type == EventType::KeyDown && event.keyCode == kEscapeKey && menu_) {
        closeMenu();
        return true;
    }
    // Wheel events outside the pane, or with no window open, are left for others.
    if (event.type != EventType::ScrollWheel || !hasWindow() || !paneFrame().contains(event.location))
        return false;
    // The view follows on the next look at it (a burst of wheel events rebuilds it once).
    const double x = scrollX_, y = scrollY_;
    // No refresh here: the offsets are part of visibleState(), so the next catchUp() sees the
    // difference and rebuilds once for all the events before it.
    scrollX_ -= event.scrollDeltaX;
    scrollY_ -= event.scrollDeltaY;
    clampScroll();
    // At the end of the range the clamp leaves the offsets unchanged, and such an event does not
    // start the inserts loading again, though it still counts as handled.
    if (x != scrollX_ || y != scrollY_) lastMotion_ = logic_.clock().now();
    return true;
}

}  // namespace velmora::sim
