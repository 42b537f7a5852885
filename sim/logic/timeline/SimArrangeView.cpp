/*
 * Turns the timeline's state into the accessibility elements of the main window's Tracks area and
 * answers reads and writes on them. decorateWindow() lays out the ruler, zoom slider, scroll bar
 * and a lane per shown track; readAttribute() supplies at the moment of asking what must be live,
 * the playhead thumb and the cycle handles. Writes to zoom and scroll change the shared
 * SimTimeline, from which positions are computed, and then refresh the simulation. barX() and
 * barAt() are the two directions of one mapping between bars and screen x, so elements and point
 * queries agree.
 */
#include "sim/logic/timeline/SimArrangeView.hpp"

#include "base/Text.hpp"

#include <algorithm>
#include <cmath>

#include "sim/logic/SimLogic.hpp"
#include "sim/logic/timeline/SimNodeSearch.hpp"
#include "sim/logic/timeline/SimTimeline.hpp"

namespace velmora::sim {

namespace {

constexpr double kMarkerWidth = 8;
constexpr double kThumbWidth = 10;
constexpr double kScrollBarHeight = 14;
constexpr double kBarsBeyondEnd = 4;  // the view reaches a little past the project's end
// Wider than a marker, so the Start Marker, whose right edge is at bar 1, stays inside the ruler
// when the view is scrolled fully left.
constexpr double kLeadIn = 16;        // room left of bar 1, where the Start Marker sits

std::string barText(int bar) {
    return "Bar " + std::to_string(bar);
}

}  // namespace

SimTimeline& SimArrangeView::timeline() const {
    return logic_.timeline();
}

// Searching backwards from position 0 can match only at the very start, so this is a prefix test.
// An element added here needs a key under "arrange/" to count as this component's.
bool SimArrangeView::owns(const std::string& nodeKey) const {
    return nodeKey.rfind("arrange/", 0) == 0;
}

// Stands on the top edge of the lanes' area and shares its left edge and width, so a bar has the
// same x in the ruler and in the lanes.
Rect SimArrangeView::rulerFrame() const {
    Rect contents = logic_.tracksContentsFrame();
    return makeRect(contents.minX(), contents.minY() - kRulerHeight, contents.size.width, kRulerHeight);
}

// Turns the scroll fraction into pixels hidden on the left. With an end bar of 32 and 40 pixels
// per bar the total is 16 + 36 * 40 = 1456; if 1000 are visible, scroll 0.5 hides 228. A project
// narrower than the view never scrolls.
double SimArrangeView::scrollPixels() const {
    const SimTimeline& t = timeline();
    const double total = kLeadIn + (t.projectEndBar + kBarsBeyondEnd) * t.pixelsPerBar();
    const double visible = logic_.tracksContentsFrame().size.width;
    return std::clamp(t.scroll, 0.0, 1.0) * std::max(0.0, total - visible);
}

// Bars count from 1 and may be fractional. With the area starting at 300, no scroll and 40 pixels
// per bar, bar 3 is at 300 + 16 + 80 = 396.
double SimArrangeView::barX(double bar) const {
    return logic_.tracksContentsFrame().minX() + kLeadIn - scrollPixels() +
           (bar - 1) * timeline().pixelsPerBar();
}

// The exact inverse of barX(), so a change to one needs the same change in the other: 396 in that
// example gives 80 / 40 + 1 = 3.
double SimArrangeView::barAt(double x) const {
    return (x - logic_.tracksContentsFrame().minX() - kLeadIn + scrollPixels()) / timeline().pixelsPerBar() +
           1;
}

void SimArrangeView::decorateWindow(int windowId, NodeSpec& window) const {
    if (windowId != 0) return;
    NodeSpec* tracks = findSpec(window, "main/tracks");
    NodeSpec* contents = findSpec(window, "main/tracks/contents");
    // Both nodes must be there before anything is added, so a window without them is left
    // untouched.
    if (!tracks || !contents) return;
    const SimTimeline& t = timeline();
    const Rect ruler = rulerFrame();
    // Computed before the inserts into the Tracks node, since those can leave the contents pointer
    // dangling.
    const Rect area = contents->attributes.count("AXPosition") ? logic_.tracksContentsFrame() : Rect{};

    NodeSpec rulerNode(rulerKey(), "AXRuler");
    rulerNode.set("AXDescription", "Tracks time ruler").frame(ruler);
    const std::string startText = t.rulerUnreadable ? "" : barText(1);
    const std::string endText = t.rulerUnreadable ? "" : barText(t.projectEndBar);
    NodeSpec start("arrange/ruler/start", "AXValueIndicator");
    start.set("AXDescription", "Start Marker")
        .set("AXValueDescription", startText)
        .frame(makeRect(barX(1) - kMarkerWidth, ruler.minY(), kMarkerWidth, kRulerHeight));
    // The right edge is where the bar after the last would start, while the text names the last
    // bar itself: with an end bar of 32 the marker ends at barX(33).
    NodeSpec end("arrange/ruler/end", "AXValueIndicator");
    end.set("AXDescription", "End Marker")
        .set("AXValueDescription", endText)
        .frame(makeRect(barX(t.projectEndBar + 1) - kMarkerWidth, ruler.minY(), kMarkerWidth, kRulerHeight));
    rulerNode.add(std::move(start)).add(std::move(end));
    if (t.cycle) {
        const double left = barX(t.cycleStartBar), right = barX(t.cycleEndBar);
        NodeSpec region("arrange/ruler/cycle", "AXLayoutItem");
        // The end bar is exclusive: a cycle from 5 to 9 spans 4 bars and its right edge is the
        // start of bar 9.
        const int bars = t.cycleEndBar - t.cycleStartBar;
        // The handle list is only a placeholder here; readAttribute() fills it from the node's
        // children when asked.
        region.set("AXDescription", "cycle region")
            .set("AXSizeDescription", std::to_string(bars) + (bars == 1 ? " bar" : " bars"))
            .set("AXHandles", AXValueList{})
            .frame(makeRect(left, ruler.minY(), right - left, kRulerHeight));
        NodeSpec leftHandle("arrange/ruler/cycle/left", "AXHandle");
        leftHandle.frame(makeRect(left, ruler.minY(), 4, kRulerHeight));
        NodeSpec rightHandle("arrange/ruler/cycle/right", "AXHandle");
        rightHandle.frame(makeRect(right - 4, ruler.minY(), 4, kRulerHeight));
        // The left handle goes first, and the order matters because AXHandles lists the children
        // in this order.
        region.add(std::move(leftHandle)).add(std::move(rightHandle));
        rulerNode.add(std::move(region));
    }
    NodeSpec thumb(thumbKey(), "AXValueIndicator");
    thumb.set("AXDescription", "Playhead thumb").set("AXValueDescription", "");
    thumb.frame(makeRect(0, ruler.minY(), kThumbWidth, kRulerHeight));  // live: see readAttribute
    rulerNode.add(std::move(thumb));
    // The ruler sits above the lanes, first in the Tracks area.
    tracks->children.insert(tracks->children.begin(), std::move(rulerNode));

    NodeSpec zoom(zoomKey(), "AXSlider");
    zoom.set("AXDescription", "Horizontal Zoom")
        .set("AXValue", t.zoom)
        .set("AXMinValue", 0.0)
        .set("AXMaxValue", 1.0)
        .frame(makeRect(area.maxX() - 120, ruler.minY() - 20, 100, 16));
    // Marks the value as writable; writeAttribute() takes the new zoom.
    zoom.settable.insert("AXValue");
    tracks->add(std::move(zoom));
    contents = findSpec(*tracks, "main/tracks/contents");  // the adds above may have moved it

    NodeSpec scrollBar(scrollBarKey(), "AXScrollBar");
    scrollBar.set("AXOrientation", "AXHorizontalOrientation")
        .set("AXValue", t.scroll)
        .frame(makeRect(area.minX(), area.maxY() - kScrollBarHeight, area.size.width, kScrollBarHeight));
    scrollBar.settable.insert("AXValue");

    const auto& project = logic_.project();
    // Counts shown tracks from 1, so the number in a description is the track's place on screen.
    // The lane's key uses the track's id instead, which does not shift when other tracks are shown
    // or hidden.
    int number = 0;
    for (const auto* track : project.shownTracks()) {
        ++number;
        Rect row = logic_.headerFrame(number, 0);
        std::string description = "Track " + std::to_string(number) + " \u201C" + track->name + "\u201D";
        if (track->muted) description += ", muted";
        NodeSpec lane(laneKey(track->id), "AXLayoutArea");
        lane.set("AXDescription", description)
            .frame(makeRect(area.minX(), row.minY(), area.size.width, row.size.height));
        auto it = t.regions.find(track->id);
        int index = 0;
        // A track without an entry has no regions. The conditional yields a temporary copy of the
        // list, which the loop keeps alive until it ends.
        for (const auto& r : it == t.regions.end() ? std::vector<SimRegion>{} : it->second) {
            const double left = barX(r.startBar), right = barX(r.endBar);
            // The key holds the region's place in the track's list, so reordering that list
            // changes which region a key means.
            NodeSpec region(laneKey(track->id) + "/region/" + std::to_string(index++), "AXLayoutItem");
            std::string name = r.name;
            // A muted region called Verse reads "Verse, muted" and one without a name just
            // "muted"; the help text below keeps the plain name.
            if (r.muted) name = name.empty() ? "muted" : name + ", muted";
            // The help text gives the bar span the way Logic words it.
            region.set("AXDescription", name)
                .set("AXSelected", r.selected)
                .set("AXHelp", "\u201C" + r.name + "\u201D from " + text::formatNumber(r.startBar) +
                                   " bars to " + text::formatNumber(r.endBar) + " bars")
                .frame(makeRect(left, row.minY() + 2, right - left, row.size.height - 4));
            lane.add(std::move(region));
        }
        // Automation takes a strip of 6 at the bottom of the row and overlaps the regions, which
        // reach to 2 above the row's end.
        if (t.automationShown) {
            NodeSpec automation(laneKey(track->id) + "/automation", "AXGroup");
            automation.set("AXDescription", "Automation")
                .frame(makeRect(area.minX(), row.maxY() - 6, area.size.width, 6));
            lane.add(std::move(automation));
        }
        contents->add(std::move(lane));
    }
    contents->add(std::move(scrollBar));
}

// Answers only what the static spec cannot hold; an empty optional means that this component has
// no live answer for the attribute.
std::optional<AXResult<AXValue>> SimArrangeView::readAttribute(SimNode& node, const std::string& attribute) {
    const SimTimeline& t = timeline();
    if (node.key == thumbKey()) {
        // The thumb follows the live playhead; outside the visible ruler it has no frame.
        const auto now = logic_.clock().now();
        // Computed from the clock on each read, so the thumb moves between refreshes. A position
        // exactly on either edge of the ruler still counts as visible.
        const double x = barX(t.barsOfBeats(t.beatsAt(now)));
        const Rect ruler = rulerFrame();
        const bool visible = x >= ruler.minX() && x <= ruler.maxX();
        if (attribute == "AXPosition") {
            if (!visible) return AXResult<AXValue>::failure(AXError::NoValue);
            // Centred on the playhead: with the playhead at 396 and a thumb 10 wide, the frame
            // starts at 391.
            return AXResult<AXValue>{AXError::Success, AXValue(Point{x - kThumbWidth / 2, ruler.minY()})};
        }
        if (attribute == "AXSize") {
            if (!visible) return AXResult<AXValue>::failure(AXError::NoValue);
            return AXResult<AXValue>{AXError::Success, AXValue(Size{kThumbWidth, kRulerHeight})};
        }
        if (attribute == "AXValueDescription") {
            // An unreadable ruler still answers with success, but with no text. The description
            // does not depend on visibility, so a thumb scrolled out of view keeps telling its
            // position.
            if (t.rulerUnreadable) return AXResult<AXValue>{AXError::Success, AXValue(std::string())};
            auto p = t.positionAt(now);
            return AXResult<AXValue>{
                AXError::Success,
                AXValue("Bar " + std::to_string(p.bar) + ", Beat " + std::to_string(p.beat) + ", Division " +
                        std::to_string(p.division) + ", Tick " + std::to_string(p.tick))};
        }
        return std::nullopt;
    }
    if (node.key == "arrange/ruler/cycle" && attribute == "AXHandles") {
        AXValueList handles;
        for (const auto& child : node.children)
            handles.emplace_back(logic_.accessibility().elementFor(child));
        return AXResult<AXValue>{AXError::Success, AXValue(std::move(handles))};
    }
    return std::nullopt;
}

std::optional<AXError> SimArrangeView::writeAttribute(SimNode& node, const std::string& attribute,
                                                      const AXValue& value) {
    if (attribute != "AXValue" || (node.key != zoomKey() && node.key != scrollBarKey())) return std::nullopt;
    // Checked before any state changes. NaN has to be refused here because clamp would let it
    // through.
    if (!value.number() || !std::isfinite(*value.number())) return AXError::IllegalArgument;
    SimTimeline& t = timeline();
    // Out-of-range numbers are accepted and limited: 1.4 is stored as 1.
    const double v = std::clamp(*value.number(), 0.0, 1.0);
    if (node.key == zoomKey()) {
        // Must come before the new zoom is stored, since it compares with the old one. Writing the
        // same zoom again leaves the scroll position alone.
        if (v != t.zoom && t.zoomResetsScroll) t.scroll = 0;
        t.zoom = v;
    } else {
        t.scroll = v;
    }
    // Comes after the store, so the refresh works from the new value.
    logic_.refresh();
    return AXError::Success;
}

// Tells which bar lies under a screen point, for the ruler only. Just the point's x is used; its
// height is not checked.
std::optional<AXResult<AXValue>> SimArrangeView::parameterizedAttribute(SimNode& node,
                                                                        const std::string& attribute,
                                                                        const AXValue& parameter) {
    if (node.key != rulerKey() || attribute != "AXValueDescriptionForScreenPoint")
        return AXResult<AXValue>::failure(AXError::ParameterizedAttributeUnsupported);
    if (!parameter.point() || timeline().rulerUnreadable) return AXResult<AXValue>::failure(AXError::NoValue);
    // Rounds down, so a point anywhere inside bar 3, such as 3.99, gives "Bar 3".
    const int bar = static_cast<int>(std::floor(barAt(parameter.point()->x)));
    // The lead-in lies before bar 1: at 40 pixels per bar, a point 8 left of bar 1 is at 0.8,
    // which rounds down to 0 and has no value.
    if (bar < 1) return AXResult<AXValue>::failure(AXError::NoValue);
    return AXResult<AXValue>{AXError::Success, AXValue(barText(bar))};
}

}  // namespace velmora::sim
