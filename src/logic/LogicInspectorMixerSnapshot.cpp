/*
 * Reads the strips of Logic's Mixer pane into a snapshot by scrolling through it with wheel
 * events. readMixerSnapshot holds a session open while readAllStripsPaging goes to the first
 * strip, pages right, and parses what is in view until two looks agree; tall strips are read in
 * two halves that mergeStrip joins. Strips are known by their index among the pane's children
 * throughout. The result is kept with its time, so cachedMixerSnapshot can serve it until it is
 * too old or marked dirty. Scrolling moves the real pointer and puts it back afterwards.
 */
#include <algorithm>
#include <cmath>
#include <map>

#include <fmt/format.h>
#include <re2/re2.h>

#include "base/ScopeExit.hpp"
#include "base/Text.hpp"
#include "kernel/AXRead.hpp"
#include "logic/LogicInspector.hpp"
#include "logic/MixerSessionEnd.hpp"
#include "logic/MixerSnapshot.hpp"
#include "logic/MouseBlockingSuspension.hpp"
#include "platform/EventPoster.hpp"
#include "platform/Events.hpp"
#include "platform/Log.hpp"
#include "platform/Workspace.hpp"

namespace velmora {

namespace {

constexpr double kEdgeSlack = 4;
constexpr int kMaxScrollBacks = 3;
constexpr int kMaxPages = 12;
constexpr double kSettleDeadline = 2.0;
constexpr double kSettlePoll = 0.1;
constexpr double kWheelStep = 10;
// More wheel events than this for one scroll means the frames read were nonsense.
constexpr double kMaxWheelEvents = 2000;

using Table = std::map<std::size_t, MixerStripSnapshot>;

// Two looks at the same strips are equal when these texts are. A strip named Kick with plugins
// Comp and EQ, a send to Bus 3 and a display of -6.0 gives "Kick|Comp,EQ|Bus 3|-6.0"; one that was
// not parsed gives "|||". Mute, solo, pan and send levels are left out, so a change in them does
// not prolong the settling.
std::string fingerprint(const std::set<std::size_t>& indices, const Table& parsed) {
    std::vector<std::string> parts;
    for (auto i : indices) {
        auto it = parsed.find(i);
        if (it == parsed.end()) {
            parts.emplace_back("|||");
            continue;
        }
        const auto& s = it->second;
        std::vector<std::string> plugins, sends;
        for (const auto& p : s.plugins) plugins.push_back(p.name);
        for (const auto& x : s.sends) sends.push_back(x.bus);
        parts.push_back(s.name + "|" + text::join(plugins, ",") + "|" + text::join(sends, ",") + "|" +
                        s.volumeDisplay.value_or(""));
    }
    return text::join(parts, ";");
}

// An element's frame as `frameForElement` reads it, or nothing when its position or size cannot be
// read.
std::optional<Rect> readableFrame(AXBackend& ax, const AXElement& element) {
    const auto origin = ax::point(ax, element, "AXPosition");
    const auto size = ax::size(ax, element, "AXSize");
    if (!origin || !size) return std::nullopt;
    return Rect{*origin, *size};
}

}  // namespace

// Joins two reads of one strip, usually its top and bottom halves. What the earlier read already
// has wins, and the newer one fills gaps; mute and solo are on if either read saw them on.
MixerStripSnapshot LogicInspector::mergeStrip(const MixerStripSnapshot& existing,
                                              const MixerStripSnapshot& newer) {
    MixerStripSnapshot m = existing;
    if (!m.stackExpanded) m.stackExpanded = newer.stackExpanded;
    m.isMuted = existing.isMuted || newer.isMuted;
    m.isSoloed = existing.isSoloed || newer.isSoloed;
    auto fill = [](std::optional<std::string>& mine, const std::optional<std::string>& theirs) {
        if (!mine) mine = theirs;
    };
    fill(m.volumeRaw, newer.volumeRaw);
    fill(m.volumeDisplay, newer.volumeDisplay);
    fill(m.panRaw, newer.panRaw);
    fill(m.panDisplay, newer.panDisplay);
    fill(m.channelMode, newer.channelMode);
    fill(m.output, newer.output);
    fill(m.inputBus, newer.inputBus);
    for (const auto& send : newer.sends) {
        // Sends are matched by bus label alone, so a newer one to a bus already held adds nothing,
        // even with another level.
        bool known = std::any_of(m.sends.begin(), m.sends.end(),
                                 [&](const MixerStripSnapshot::Send& s) { return s.bus == send.bus; });
        if (!known) m.sends.push_back(send);
    }
    for (const auto& plugin : newer.plugins) {
        bool known =
            std::any_of(m.plugins.begin(), m.plugins.end(),
                        [&](const MixerStripSnapshot::Plugin& p) { return std::fabs(p.y - plugin.y) < 4; });
        if (!known) m.plugins.push_back(plugin);
    }
    std::stable_sort(
        m.plugins.begin(), m.plugins.end(),
        [](const MixerStripSnapshot::Plugin& a, const MixerStripSnapshot::Plugin& b) { return a.y < b.y; });
    // Both reads numbered their plugins from 0, so the joined list is numbered again from top to
    // bottom.
    for (std::size_t i = 0; i < m.plugins.size(); ++i) m.plugins[i].index = static_cast<int>(i);
    return m;
}

std::optional<MixerSnapshot> LogicInspector::readMixerSnapshot() {
    MixerSessionEnd session{*this, beginMixerSession()};
    if (!session.began()) return std::nullopt;
    std::optional<AXElement> area;
    if (auto mixer = floatingMixerWindow()) area = findMixerPaneArea(*mixer);
    if (!area)
        if (auto main = findMainWindow()) area = findMixerPaneArea(*main);
    if (!area) return std::nullopt;
    auto strips = readAllStripsPaging(*area);
    // The opened-by-session flag has to be read before the session ends, because closeMixerSurface
    // resets it.
    MixerSnapshot snapshot = keepMixerSnapshot(std::move(strips), !mixerWindowOpenedBySession);
    session.end();
    // The end of an outermost session marks the values dirty, so this has to come after it; the
    // other way round, the fresh snapshot would be stale at once.
    mixerSnapshotValuesDirty = false;
    return snapshot;
}

// Stores the strips as the latest snapshot and returns a reference to the stored one, which the
// next call replaces. A caller that needs it longer has to copy it, as readMixerSnapshot does.
const MixerSnapshot& LogicInspector::keepMixerSnapshot(std::vector<MixerStripSnapshot> strips,
                                                       bool paneWasOpen) {
    MixerSnapshot snapshot;
    snapshot.strips = std::move(strips);
    snapshot.takenAt = s_.clock.wallNow();
    snapshot.readAt = s_.clock.now();
    snapshot.paneWasOpen = paneWasOpen;
    lastMixerSnapshot = std::move(snapshot);
    // Ties the snapshot to the running session by its number; 0 stands for one stored outside a
    // session.
    lastMixerSnapshotSession = mixerSessionDepth > 0 ? mixerSessionsBegun : 0;
    return *lastMixerSnapshot;
}

std::optional<double> LogicInspector::mixerSnapshotAge() const {
    if (!lastMixerSnapshot || !lastMixerSnapshot->readAt) return std::nullopt;
    return Clock::toSeconds(s_.clock.now() - *lastMixerSnapshot->readAt);
}

// maxAge is in seconds and inclusive: with 5, a snapshot aged 5.0 is served and one aged 5.1 is
// read anew. If that read fails the answer is nullopt, though the old snapshot stays stored.
std::optional<MixerSnapshot> LogicInspector::cachedMixerSnapshot(double maxAge) {
    auto age = mixerSnapshotAge();
    if (!mixerSnapshotValuesDirty && age && *age <= maxAge) return lastMixerSnapshot;
    return readMixerSnapshot();
}

// A strip is in view when its whole width lies in the pane, give or take 4 points; its height is
// not looked at. In a pane from 100 to 900, a strip from 96 to 176 counts and one from 95 to 175
// does not.
std::set<std::size_t> LogicInspector::visibleStripIndices(const AXElement& area,
                                                          const std::vector<AXElement>& strips) const {
    // A frame whose position or size cannot be read is nowhere on screen: a pane without one has no
    // strip in view, and a strip without one is not in view (Logic gone answers no frame at all).
    std::set<std::size_t> visible;
    const auto pane = readableFrame(s_.ax, area);
    if (!pane) return visible;
    for (std::size_t i = 0; i < strips.size(); ++i) {
        auto values = copyAttributes(strips[i], {"AXPosition", "AXSize"});
        std::optional<Rect> f;
        if (values[0] && values[0]->point() && values[1] && values[1]->size())
            f = Rect{*values[0]->point(), *values[1]->size()};
        if (f && f->minX() >= pane->minX() - kEdgeSlack && f->maxX() <= pane->maxX() + kEdgeSlack)
            visible.insert(i);
    }
    return visible;
}

namespace {
// Built as the program starts: RE2 does not survive memory running out while it builds a pattern.
const RE2 kDigitRuns("^\\d+ \\d+ \\d+$");
}  // namespace

// Returns the strips it could parse in the order of the pane's children. Those it could not parse
// are left out, so a place in the result can differ from the strip's index in the pane.
std::vector<MixerStripSnapshot> LogicInspector::readAllStripsPaging(const AXElement& area) {
    std::vector<AXElement> elements = ax::children(s_.ax, area);
    if (elements.empty()) return {};
    const Rect pane = frameForElement(area);
    Table table;

    auto refreshElements = [&] {
        auto fresh = ax::children(s_.ax, area);
        // A list of another length would make the indices in table and shapes point at other
        // strips, so the old elements are kept then.
        if (fresh.size() == elements.size()) elements = std::move(fresh);
    };
    auto firstLeft = [&] { return frameForElement(elements.front()).minX(); };

    std::map<std::size_t, MixerStripShape> shapes;
    auto parseOne = [&](std::size_t i, Table& into) {
        MixerStripShape shape;
        auto strip = parseMixerStrip(elements[i], &shape);
        // The shape is stored even when the parse gives no strip; confirm also asks for an entry
        // in the first parse before it relies on one.
        shapes[i] = std::move(shape);
        // A strip named with three runs of digits, such as "1 2 3", is treated as not parsed.
        if (!strip || RE2::FullMatch(strip->name, kDigitRuns)) return;
        into.emplace(i, std::move(*strip));
    };
    auto parse = [&](const std::set<std::size_t>& indices) {
        Table parsed;
        for (auto i : indices)
            if (i < elements.size()) parseOne(i, parsed);
        return parsed;
    };
    // The second look of a settle: a strip whose children, name, group descriptions and fader
    // display are all as the first parse saw them is that parse again; any other is parsed anew.
    auto confirm = [&](const std::set<std::size_t>& indices, const Table& first) {
        Table parsed;
        for (auto i : indices) {
            if (i >= elements.size()) continue;
            auto seen = first.find(i);
            auto shape = shapes.find(i);
            // shapes holds the latest parse of a strip, so confirm has to run directly after the
            // parse that produced first.
            if (seen != first.end() && shape != shapes.end() &&
                mixerStripUnchanged(elements[i], shape->second)) {
                parsed.emplace(i, seen->second);
            } else {
                parseOne(i, parsed);
            }
        }
        return parsed;
    };
    // Two looks that both miss a strip have equal fingerprints, so agreement alone does not prove
    // that the strips were read.
    auto complete = [&](const std::set<std::size_t>& indices, const Table& parsed) {
        return std::all_of(indices.begin(), indices.end(),
                           [&](std::size_t i) { return parsed.count(i) > 0; });
    };
    // Parses until two looks in a row agree and no strip is missing, then adds the result to
    // table. A pane already at rest passes on the cheap second look without a sleep; otherwise
    // full parses follow every 0.1 s for up to 2 s. After that the last look is taken as it is,
    // even if incomplete.
    auto settledParse = [&](const std::set<std::size_t>& indices) {
        Table previous = parse(indices);
        Table last = confirm(indices, previous);
        if (!(fingerprint(indices, previous) == fingerprint(indices, last) && complete(indices, last))) {
            const auto deadline = s_.clock.now() + Clock::seconds(kSettleDeadline);
            while (s_.clock.now() < deadline) {
                s_.clock.sleepSeconds(kSettlePoll);
                previous = std::move(last);
                last = parse(indices);
                if (fingerprint(indices, previous) == fingerprint(indices, last) && complete(indices, last))
                    break;
            }
        }
        for (auto& [i, strip] : last) {
            auto it = table.find(i);
            if (it == table.end()) {
                table.emplace(i, std::move(strip));
            } else {
                // The strip already in the table goes first, so values from the top half win over
                // those from the bottom half.
                it->second = mergeStrip(it->second, strip);
            }
        }
    };
    // Logic can quit in the middle of the read: a scroll that finds the pane's frame unreadable posts
    // nothing (the wheel events would land in whatever window is left), and the read stops there.
    bool stopped = false;
    auto scroll = [&](double dx, double dy) {
        // Once set, stopped stays set, so no later scroll of this read posts events, the final one
        // that restores the position included.
        if (!stopped && !scrollMixerPane(dx, dy, area)) stopped = true;
        return !stopped;
    };
    auto readVisibleBothHalves = [&](const std::set<std::size_t>& indices) {
        // 2000 points up is meant to reach the top from wherever the pane stood; the pane simply
        // stops there.
        if (indices.empty() || !scroll(0, -2000)) return;
        refreshElements();
        settledParse(indices);
        std::size_t probe = *indices.begin();
        // The lowest index stands for the whole group. In a pane 600 high, a strip of 900 gets a
        // second look 560 points further down, which overlaps the first by 40; a strip of 605 gets
        // none.
        if (probe < elements.size() && frameForElement(elements[probe]).size.height > pane.size.height + 8) {
            const double down = pane.size.height - 40;
            if (!scroll(0, down)) return;
            refreshElements();
            settledParse(indices);
            scroll(0, -down);
        }
    };

    const double start = firstLeft();
    int scrollBacks = 0;
    while (scrollBacks < kMaxScrollBacks) {
        // A first strip whose frame cannot be read tells no distance to scroll.
        const auto first = readableFrame(s_.ax, elements.front());
        if (!first || first->minX() >= pane.minX() - kEdgeSlack) break;
        // A negative distance scrolls left, with 8 points to spare. With the pane at x 100 and the
        // first strip at -500 it is -608. The strip is then measured again, as one scroll may not
        // get all the way.
        if (!scroll(first->minX() - pane.minX() - 8, 0)) break;
        ++scrollBacks;
        s_.clock.sleepSeconds(0.15);
        refreshElements();
    }
    if (scrollBacks >= 2)
        logTagged("MixerSnapshot",
                  fmt::format("scroll-back took {} attempts (first strip x={:.0f}, pane x={:.0f})",
                              scrollBacks, firstLeft(), pane.minX()));

    readVisibleBothHalves(visibleStripIndices(area, elements));
    // Pages overlap by 80 points, so a strip cut off at the right edge can be whole on the next
    // one. A pane 1000 wide moves by 920, and a narrow one by at least 200.
    const double step = std::max(pane.size.width - 80, 200.0);
    for (int page = 0; page < kMaxPages && !stopped; ++page) {
        if (table.size() >= elements.size()) break;
        if (!scroll(step, 0)) break;
        refreshElements();
        // Only strips not read yet matter, so only their frames are looked at.
        std::vector<AXElement> unread;
        std::vector<std::size_t> unreadIndex;
        for (std::size_t i = 0; i < elements.size(); ++i)
            if (!table.count(i)) {
                unread.push_back(elements[i]);
                unreadIndex.push_back(i);
            }
        std::set<std::size_t> fresh;
        // The indices returned count within unread, so they are mapped back: with strips 5, 6 and
        // 7 unread, an answer of 0 and 1 means strips 5 and 6.
        for (auto k : visibleStripIndices(area, unread)) fresh.insert(unreadIndex[k]);
        // No new strip in view after a scroll means the end of the pane was reached or its frame
        // is gone.
        if (fresh.empty()) break;
        readVisibleBothHalves(fresh);
    }

    // Put back only a position that can be read: a strip with no frame (Logic gone) tells none, and
    // a scroll then would land on whatever window is left under the pointer.
    if (auto first = readableFrame(s_.ax, elements.front()))
        if (std::fabs(first->minX() - start) > kEdgeSlack) scroll(first->minX() - start, 0);

    std::vector<MixerStripSnapshot> out;
    for (std::size_t i = 0; i < elements.size(); ++i)
        if (auto it = table.find(i); it != table.end()) out.push_back(std::move(it->second));
    return out;
}

// Picks a point in the pane that no other Logic window covers, since wheel events go to the window
// under the pointer. Places 40 points in from the edges are tried before the centre, which is also
// the answer when nothing better is found.
Point LogicInspector::mixerScrollPoint(Rect pane) const {
    const Point centre{pane.midX(), pane.midY()};
    auto logic = logicApplication();
    if (!logic) return centre;
    AXElement app = s_.ax.applicationElement(logic->pid);
    std::vector<Rect> covering;
    for (const auto& window : ax::elements(s_.ax, app, "AXWindows")) {
        auto title = ax::string(s_.ax, window, "AXTitle");
        // These windows can hold the pane themselves, so they do not count as covering it.
        if (text::contains(title, "Mixer") || text::endsWith(title, "- Tracks")) continue;
        Rect frame = frameForElement(window);
        if (frame.size.width <= 0 || frame.size.height <= 0) continue;
        covering.push_back(frame);
    }
    if (covering.empty()) return centre;
    const Point candidates[] = {
        {pane.minX() + 40, pane.minY() + 40},
        {pane.maxX() - 40, pane.minY() + 40},
        {pane.minX() + 40, pane.maxY() - 40},
        {pane.maxX() - 40, pane.maxY() - 40},
        {pane.midX(), pane.minY() + 40},
        {pane.midX(), pane.maxY() - 40},
        centre,
    };
    for (const auto& p : candidates)
        if (std::none_of(covering.begin(), covering.end(), [&](const Rect& r) { return r.contains(p); }))
            return p;
    logTagged(
        "MixerSnapshot",
        "every scroll point in the Mixer pane is covered by another Logic window; scrolling at the centre");
    return centre;
}

// Positive distances move the view right or down. False means that Logic or the pane's frame is
// gone and the caller should stop; a zero or refused distance answers true, so a read in progress
// goes on.
bool LogicInspector::scrollMixerPane(double dx, double dy, const AXElement& area) {
    if (dx == 0 && dy == 0) return true;
    // Distances come from frames Logic reports; a non-finite or absurd one scrolls nothing.
    const double longer = std::max(std::fabs(dx), std::fabs(dy));
    if (!std::isfinite(longer) || longer / kWheelStep > kMaxWheelEvents) {
        logTagged("MixerSnapshot", "refused a scroll of an unreadable distance");
        return true;
    }
    const auto pane = readableFrame(s_.ax, area);
    if (!pane) return false;
    const Point point = mixerScrollPoint(*pane);
    // Declared before pointerBack because locals are destroyed in reverse order: the pointer is
    // put back while the mouse is still free.
    MouseBlockingSuspension suspension(s_.shield);
    activateLogic();
    if (auto mixer = floatingMixerWindow()) {
        s_.ax.performAction(*mixer, "AXRaise");
        s_.clock.sleepSeconds(0.08);
    }
    const Point saved = s_.events.pointerLocation().value_or(point);
    // However the scroll ends, a throw included, the pointer goes back to where the user left it
    // before the shield blocks the mouse again.
    ScopeExit pointerBack([&] {
        runContained("MixerSnapshot", "Putting the pointer back failed",
                     [&] { s_.events.warpPointer(saved); });
    });
    s_.events.warpPointer(point);
    s_.clock.sleepSeconds(0.08);
    // Logic may have quit during the waits above.
    const auto logic = logicApplication();
    if (!logic || !readableFrame(s_.ax, area)) return false;
    // The longer distance sets the number of events, and a rest under 10 points is dropped: 608
    // gives 60 events. A scroll of 2000 gives 200, about 0.8 s with the pauses.
    const auto count = static_cast<int>(longer / kWheelStep);
    InputEvent wheel;
    wheel.type = EventType::ScrollWheel;
    wheel.location = point;
    // The wheel's sign runs against the distance: moving the view right or down takes a negative
    // delta.
    wheel.scrollDeltaY = dy > 0 ? -10 : (dy < 0 ? 10 : 0);
    wheel.scrollDeltaX = dx > 0 ? -10 : (dx < 0 ? 10 : 0);
    for (int i = 0; i < count; ++i) {
        // Logic may quit between two turns of the wheel: the rest would land in whatever window is
        // left under the pointer.
        if (i > 0) {
            const auto running = logicApplication();
            // A Logic started anew has another process id, and its windows are not the ones this
            // scroll was aimed at.
            if (!running || running->terminated || running->pid != logic->pid) return false;
        }
        s_.events.postToHIDSystem(wheel);
        s_.clock.sleepSeconds(0.004);
    }
    s_.clock.sleepSeconds(0.2);
    return true;
}

// Scrolls sideways if the strip sticks out of the pane and returns its element, or nullopt for an
// index past the end. The element comes back even if the scroll did not bring it into view.
std::optional<AXElement> LogicInspector::ensureStripVisible(std::size_t index, const AXElement& area) {
    auto elements = ax::children(s_.ax, area);
    if (index >= elements.size()) return std::nullopt;
    Rect pane = frameForElement(area);
    Rect strip = frameForElement(elements[index]);
    double dx = 0;
    if (strip.maxX() > pane.maxX()) {
        // The extra 40 points leave a margin. In a pane ending at 1000, a strip ending at 1130
        // gives 170, which puts its right edge at 960.
        dx = strip.maxX() - pane.maxX() + 40;
    } else if (strip.minX() < pane.minX()) {
        dx = strip.minX() - pane.minX() - 40;
    }
    if (dx != 0) {
        scrollMixerPane(dx, 0, area);
        auto fresh = ax::children(s_.ax, area);
        if (fresh.size() == elements.size()) elements = std::move(fresh);
    }
    return elements[index];
}

}  // namespace velmora
