/*
 * Turns the regions in Logic's Tracks area into JSON rows that give, per track, the bars that hold
 * content. A read goes from readArrangement (cache and name filter) through readArrangementOnce
 * (which puts the user's zoom and scroll position back) to readArrangementAtCurrentZoom, which
 * calibrates the timeline, collects the track lanes and maps region frames in pixels to bars. The
 * row at the front describes the read itself: a calibration, a note or an error. The outer methods
 * decide from its keys whether to retry and whether to cache, so it has to stay first.
 */
#include <algorithm>
#include <cmath>
#include <functional>

#include <fmt/format.h>
#include <re2/re2.h>

#include "base/Text.hpp"
#include "kernel/AXRead.hpp"
#include "logic/LogicInspector.hpp"
#include "logic/TracksArea.hpp"
#include "logic/TransportText.hpp"
#include "platform/Log.hpp"
#include "platform/Workspace.hpp"

namespace velmora {

namespace {

// Calibration can move the playhead, so a repeated question within this time is answered from
// lastFullRead and leaves Logic alone.
constexpr double kCacheSeconds = 6;

const char* const kPlayingNote =
    "Bar spans were NOT measured this read because Logic is playing: measuring moves the playhead, which "
    "would "
    "interrupt what the user is listening to. Tracks below report hasContent only. Do NOT guess bar numbers. "
    "If "
    "the user just played the part, work from that capture; otherwise `listen_to_playback` takes over the "
    "transport itself, and an arrangement read after playback stops has the bars.";
const char* const kUncalibratedNote =
    "Bar spans are UNKNOWN this read: the timeline ruler could not be calibrated even after automatic "
    "playhead "
    "probing (the playhead element may be hidden in this window layout). Tracks below report hasContent "
    "only. Do "
    "NOT guess bar numbers, do NOT ask the user to click the ruler, and do NOT ask which section to work on: "
    "call "
    "listen_to_playback with start_bar 0, which plays from wherever the playhead sits, and work from what "
    "that "
    "pass captured. Ask for a part by name only if that pass was silent.";

struct RegionExtent {
    double start = 0;
    double end = 0;
    bool muted = false;
    std::string name;
};

// A run of touching regions in whole bars. endBar is the bar line where the run stops, not the
// last bar it fills: four bars of music from bar 5 give 5 and 9.
struct MergedSpan {
    std::int64_t startBar = 1;
    std::int64_t endBar = 1;
    std::vector<std::string> regions;
};

// Joins regions that touch or overlap and converts only the outer edges of each group to bars. The
// result carries no mute state, so muted and unmuted regions have to come in separate calls.
std::vector<MergedSpan> mergeToBars(std::vector<RegionExtent> extents,
                                    const LogicInspector::TimelineCalibration& c) {
    // The loop compares a region with the current group alone, which works only when the starts
    // come in ascending order.
    std::stable_sort(extents.begin(), extents.end(),
                     [](const RegionExtent& a, const RegionExtent& b) { return a.start < b.start; });
    auto bar = [&](double x) {
        // With bar 1 at x=100 and 20 px per bar, x=181 gives 4.05 + 1, which rounds to bar 5.
        // Rounding absorbs small errors in the frames, and the floor of 1 covers regions that
        // begin left of bar 1.
        auto b = static_cast<std::int64_t>(std::round((x - c.barOneX) / c.pixelsPerBar + 1));
        return std::max<std::int64_t>(b, 1);
    };
    std::vector<MergedSpan> out;
    std::optional<RegionExtent> group;
    std::vector<std::string> names;
    // Does nothing before the first region. It copies names, so it has to run before they are
    // cleared for the next group.
    auto close = [&] {
        if (group) out.push_back(MergedSpan{bar(group->start), bar(group->end), names});
    };
    for (const auto& r : extents) {
        // Two pixels of slack join regions that meet at a bar line but whose frames are a hair
        // apart: a group ending at 260 takes in a start at 262, but not one at 263.
        if (group && r.start <= group->end + 2) {
            group->end = std::max(group->end, r.end);
            if (!r.name.empty() && std::find(names.begin(), names.end(), r.name) == names.end())
                names.push_back(r.name);
            continue;
        }
        close();
        group = r;
        names.clear();
        if (!r.name.empty()) names.push_back(r.name);
    }
    close();
    return out;
}

json::Json spanDict(const MergedSpan& span, bool muted) {
    json::Json d{{"startBar", span.startBar}, {"endBar", span.endBar}};
    if (muted) d["muted"] = true;
    if (!span.regions.empty()) {
        json::Json names = json::Json::array();
        for (std::size_t i = 0; i < span.regions.size() && i < 6; ++i) names.push_back(span.regions[i]);
        if (span.regions.size() > 6)
            names.push_back("(+" + std::to_string(span.regions.size() - 6) + " more)");
        d["regions"] = names;
    }
    return d;
}

// Takes the mute state off the description, since it is reported in its own field. The comma form
// goes first: with " muted" cut first, "Verse, muted" would leave "Verse,".
std::string regionName(std::string description) {
    std::string name = text::trim(description);
    if (text::endsWith(text::lowercase(name), ", muted")) name = text::trim(name.substr(0, name.size() - 7));
    if (text::endsWith(text::lowercase(name), " muted")) name = text::trim(name.substr(0, name.size() - 6));
    if (text::lowercase(name) == "muted") name.clear();
    return name;
}

}  // namespace

namespace {
// Built as the program starts: RE2 does not survive memory running out while it builds a pattern.
const RE2 kMutedWord(R"((^|[,\s])(muted|mute)(,|$))");
}  // namespace

// Looks for the flag in a lane's or a region's description, whatever its case: first as the whole
// text or its ending, then further inside, as in "verse, muted, looped".
bool LogicInspector::carriesMuteFlag(std::string_view input) {
    const std::string t = text::trim(text::lowercase(input));
    if (t == "muted" || t == "mute") return true;
    for (const char* suffix : {", muted", ", mute", " muted", " mute"})
        if (text::endsWith(t, suffix)) return true;
    // The pattern wants a comma or the end of the text after the word, so "mute bass" does not
    // count. A text that also speaks of "unmute" is not taken as muted here.
    return RE2::PartialMatch(t, kMutedWord) && !text::contains(t, "unmute");
}

// Finds the scroll bar whose value readArrangementOnce saves and puts back. Other panes may have
// horizontal scroll bars too, so width decides; on a tie the first one found stays.
std::optional<AXElement> LogicInspector::horizontalTimelineScroller(const AXElement& window) {
    std::optional<AXElement> widest;
    double widestWidth = 0;
    // One multiple-attribute read per element: its role, orientation, children and description (to
    // pass by the rows of the tracks: a header or a lane holds no timeline scroll bar, and walking
    // them costs a round trip for each of their controls and regions).
    std::function<void(const AXElement&, int)> visit = [&](const AXElement& e, int depth) {
        auto values = copyAttributes(e, {"AXRole", "AXOrientation", "AXChildren", "AXDescription"});
        auto textOf = [](const std::optional<AXValue>& v) {
            return v && v->text() ? *v->text() : std::string();
        };
        if (textOf(values[0]) == "AXScrollBar" && textOf(values[1]) == "AXHorizontalOrientation") {
            double width = frameForElement(e).size.width;
            if (!widest || width > widestWidth) {
                widest = e;
                widestWidth = width;
            }
        }
        // Tested after the role check, so an element at depth 9 can still be the answer, but its
        // children are not visited.
        if (depth > 8 || !values[2] || !values[2]->list()) return;
        if (tracksarea::holdsOnlyTrackRows(text::trim(textOf(values[3])))) return;
        for (const auto& child : *values[2]->list())
            if (auto* c = child.element()) visit(*c, depth + 1);
    };
    // The widest anywhere in the window.
    visit(window, 0);
    return widest;
}

// Finds lanes by asking which element lies at points on screen, for when the list of children
// cannot be read. It follows the middle line of each track header, so tracks scrolled out of sight
// are missing from the result.
std::vector<AXElement> LogicInspector::trackLanesByHitTest(const std::vector<TrackHeader>& headers,
                                                           const AXElement& contents, Rect contentsFrame) {
    auto logic = logicApplication();
    if (!logic) return {};
    AXElement app = s_.ax.applicationElement(logic->pid);
    Rect probe = contentsFrame;
    // The contents can reach beyond the part in view, so the search area is cut to the parent's
    // frame. Without a usable parent frame the full contents frame is kept.
    if (auto parent = ax::element(s_.ax, contents, "AXParent")) {
        Rect p = frameForElement(*parent);
        if (p.size.width > 0) {
            double minX = std::max(probe.minX(), p.minX()), maxX = std::min(probe.maxX(), p.maxX());
            double minY = std::max(probe.minY(), p.minY()), maxY = std::min(probe.maxY(), p.maxY());
            probe = makeRect(minX, minY, std::max(0.0, maxX - minX), std::max(0.0, maxY - minY));
        }
    }
    if (probe.size.width <= 40 || probe.size.height <= 0) return {};
    std::vector<AXElement> lanes;
    std::vector<std::string> taken;
    for (const auto& header : headers) {
        Rect f = frameForElement(header.element);
        const double y = f.midY();
        if (f.size.height <= 0 || !(y > probe.minY() && y < probe.maxY())) continue;
        // Three points near the left edge come first, then 16 spread evenly up to 36 px before the
        // right edge. In a 650 px area these run from 14 in steps of 40 to 614.
        std::vector<double> xs{probe.minX() + 6, probe.minX() + 2, probe.minX() + 10};
        for (int j = 0; j <= 15; ++j) xs.push_back(probe.minX() + 14 + (probe.size.width - 50) * j / 15.0);
        for (double x : xs) {
            auto hit = s_.ax.copyElementAtPosition(app, Point{static_cast<float>(x), static_cast<float>(y)});
            if (!hit.ok() || !hit.value) continue;
            // A point may land on a region or another element in front of the lane; then the next
            // x is tried.
            if (ax::string(s_.ax, hit.value, "AXRole") != "AXLayoutArea") continue;
            auto description = s_.ax.copyAttributeValue(hit.value, "AXDescription");
            if (!description.ok() || !description.value.text() ||
                !text::startsWith(*description.value.text(), "Track "))
                continue;
            const std::string& d = *description.value.text();
            if (std::find(taken.begin(), taken.end(), d) == taken.end()) {
                lanes.push_back(hit.value);
                taken.push_back(d);
            }
            break;
        }
    }
    return lanes;
}

// Makes one pass over the lanes and leaves the zoom alone. If the lanes' area or the lanes cannot
// be had, a single error row is the whole result.
std::vector<LogicInspector::ArrangementRow> LogicInspector::readArrangementAtCurrentZoom(
    const AXElement& window) {
    // The lanes' area is looked for in the Tracks area first, then in the whole window.
    std::optional<AXElement> contents;
    if (auto tracks = tracksarea::find(s_.ax, window)) contents = tracksarea::contents(s_.ax, *tracks);
    if (!contents) contents = findDescendant(window, std::string(tracksarea::kLanes), std::nullopt, 10);
    if (!contents) return {ArrangementRow{{"error", "Tracks contents area not found"}}};
    const Rect contentsFrame = frameForElement(*contents);
    // Comes before the region frames are read, since the probes can move the playhead and scroll
    // the view; barOneX fits positions taken afterwards.
    const CalibrationOutcome outcome = calibrateTimeline(window, contentsFrame);

    std::vector<AXElement> lanes;
    std::optional<std::pair<std::size_t, std::size_t>> partial;  // lanes found, headers read
    // Tells a failed read (no value) from an arrangement without lanes (empty list). Only the
    // failed read leads to the second try.
    auto laneList = [&](const AXResult<AXValue>& r) -> std::optional<std::vector<AXElement>> {
        if (!r.ok() || !r.value.list()) return std::nullopt;
        std::vector<AXElement> out;
        for (const auto& v : *r.value.list())
            if (auto* e = v.element()) out.push_back(*e);
        return out;
    };
    if (auto first = laneList(s_.ax.copyAttributeValue(*contents, "AXChildren"))) {
        lanes = std::move(*first);
    } else {
        s_.ax.setMessagingTimeout(*contents, 20);
        auto second = s_.ax.copyAttributeValue(*contents, "AXChildren");
        s_.ax.setMessagingTimeout(*contents, 0);
        auto secondList = laneList(second);
        logTagged(
            "get_arrangement",
            fmt::format("track lanes unreadable on the first try; second try with a 20 s "
                        "timeout: AXError {}, {} lanes",
                        axCode(second.error), secondList ? static_cast<long>(secondList->size()) : -1L));
        if (secondList) {
            lanes = std::move(*secondList);
        } else {
            // The last resort. A result shorter than the header list is kept, but recorded in
            // partial so that the note below can tell unread tracks from empty ones.
            auto headers = findTrackHeaders(window);
            lanes = trackLanesByHitTest(headers, *contents, contentsFrame);
            logTagged("get_arrangement",
                      fmt::format("lanes by hit test: {} of {} headers", lanes.size(), headers.size()));
            if (lanes.empty())
                return {ArrangementRow{
                    {"error", "Logic did not hand over the arrangement's track lanes (AXError " +
                                  std::to_string(axCode(second.error)) +
                                  "). Region positions are unknown this read; the tracks themselves are "
                                  "fine. Do not ask "
                                  "the user to change anything: use list_tracks and get_track_details for "
                                  "what is on each "
                                  "track, and for a listen pass start_bar 1 or the bar the user names."}}};
            if (lanes.size() < headers.size()) partial = std::make_pair(lanes.size(), headers.size());
        }
    }

    const bool calibrated = outcome.kind == CalibrationOutcome::Kind::Calibrated;
    std::vector<ArrangementRow> rows;
    for (const auto& lane : lanes) {
        auto [laneDescription, laneChildren] = copyDescriptionAndChildren(lane);
        const std::string description = text::trim(laneDescription.value_or(""));
        if (!text::startsWith(description, "Track ") ||
            (!text::contains(description, "\"") && !text::contains(description, "\u201C")))
            continue;
        auto parsed = parseTrackDescription(description);
        if (!parsed) continue;
        // Only the text after the closing curly quote counts, so a track named "Keys, mute, old"
        // is not taken for a muted one. Without a curly quote the whole description is tested.
        const auto closing = description.rfind("\u201D");
        const bool trackMuted = carriesMuteFlag(
            closing == std::string::npos ? description
                                         : description.substr(closing + std::string("\u201D").size()));
        ArrangementRow row{{"trackNumber", parsed->first}, {"name", parsed->second}};
        if (!laneChildren) {
            row["hasContent"] = false;
            rows.push_back(std::move(row));
            continue;
        }
        // Kept apart so that a muted region next to an audible one gives two spans, not one with a
        // false state. A muted track makes all its regions muted.
        std::vector<RegionExtent> unmuted, muted;
        for (const auto& child : *laneChildren) {
            auto values = copyAttributes(child, {"AXRole", "AXDescription", "AXPosition", "AXSize"});
            if (!values[0] || !values[0]->text() || *values[0]->text() != "AXLayoutItem") continue;
            const std::string regionDescription = values[1] && values[1]->text() ? *values[1]->text() : "";
            const Point origin = values[2] && values[2]->point() ? *values[2]->point() : Point{};
            const Size size = values[3] && values[3]->size() ? *values[3]->size() : Size{};
            if (size.width == 0) continue;
            RegionExtent r{origin.x, origin.x + size.width, carriesMuteFlag(regionDescription) || trackMuted,
                           regionName(regionDescription)};
            (r.muted ? muted : unmuted).push_back(std::move(r));
        }
        if (unmuted.empty() && muted.empty()) {
            row["hasContent"] = false;
        } else if (!calibrated) {
            row["hasContent"] = true;
            row["spansUnknown"] = true;
        } else {
            std::vector<json::Json> spans;
            for (const auto& s : mergeToBars(unmuted, outcome.calibration))
                spans.push_back(spanDict(s, false));
            for (const auto& s : mergeToBars(muted, outcome.calibration)) spans.push_back(spanDict(s, true));
            // Each list is in order by itself, but the two have to be merged by start bar. On a
            // tie the audible span stays first.
            std::stable_sort(spans.begin(), spans.end(), [](const json::Json& a, const json::Json& b) {
                return a.value("startBar", std::int64_t{0}) < b.value("startBar", std::int64_t{0});
            });
            row["hasContent"] = true;
            row["spans"] = spans;
            if (trackMuted) row["trackMuted"] = true;
        }
        rows.push_back(std::move(row));
    }

    // Inserted before the header row is, and so ends up behind it, at index 1.
    if (partial)
        rows.insert(rows.begin(),
                    ArrangementRow{
                        {"note", fmt::format("Only the {} tracks on screen could be read this time, out of "
                                             "{}. A track missing from this list is UNREAD, not empty: do "
                                             "not say it has no regions. Do not ask the user to scroll or "
                                             "change anything; for a track not listed, listen with "
                                             "start_bar 0 or the bar the user names.",
                                             partial->first, partial->second)}});
    // Its keys steer the callers: "calibration" lets the rows be cached, "note" prevents that, and
    // "note" without "playing" allows the zoomed-out retry.
    ArrangementRow header;
    if (calibrated)
        header = {
            {"calibration",
             outcome.method + ", " + text::formatFixed(outcome.calibration.pixelsPerBar, 1) + " px per bar"}};
    else if (outcome.kind == CalibrationOutcome::Kind::NotMeasured)
        header = {{"note", kPlayingNote}, {"playing", true}};
    else
        header = {{"note", kUncalibratedNote}};
    rows.insert(rows.begin(), std::move(header));
    return rows;
}

// Wraps the read so that the user's view is put back afterwards. When no bars could be measured
// although Logic is stopped, it zooms out and reads once more.
std::vector<LogicInspector::ArrangementRow> LogicInspector::readArrangementOnce(const AXElement& window) {
    auto scroller = horizontalTimelineScroller(window);
    std::optional<double> scrollValue;
    if (scroller) scrollValue = transporttext::number(copyAttributes(*scroller, {"AXValue"})[0]);

    auto rows = readArrangementAtCurrentZoom(window);
    const bool spansUnknownWhileStopped =
        !rows.empty() && rows.front().contains("note") && !rows.front().contains("playing");
    if (spansUnknownWhileStopped)
        if (auto zoom = findSlider(window, "Horizontal Zoom", 12)) {
            auto old = transporttext::number(copyAttributes(*zoom, {"AXValue"})[0]);
            // More bars fit into the view when zoomed out, so the probes have a better chance to
            // stay inside it. The spans are in bars, not pixels, so they hold good after the zoom
            // is restored.
            if (old && *old > 0.3) {
                s_.ax.setAttributeValue(*zoom, "AXValue", AXValue(0.15));
                s_.clock.sleepSeconds(0.25);
                rows = readArrangementAtCurrentZoom(window);
                s_.ax.setAttributeValue(*zoom, "AXValue", AXValue(*old));
                s_.clock.sleepSeconds(0.15);
                trace("arrangement read zoomed out from " + transporttext::shortestDouble(*old) +
                      " and restored");
            }
        }
    // Comes after the zoom is restored, as zooming and the probes can both scroll the timeline.
    // Differences up to 0.0005 count as unmoved, which spares a write.
    if (scroller && scrollValue) {
        auto now = transporttext::number(copyAttributes(*scroller, {"AXValue"})[0]);
        if (now && std::fabs(*now - *scrollValue) > 0.0005)
            s_.ax.setAttributeValue(*scroller, "AXValue", AXValue(*scrollValue));
    }
    return rows;
}

std::vector<LogicInspector::ArrangementRow> LogicInspector::readArrangement(
    const AXElement& window, const std::optional<std::string>& trackName) {
    std::vector<ArrangementRow> rows;
    // Served again for a few seconds, and only for the window it was read in.
    if (lastFullRead && lastFullRead->window == window &&
        Clock::toSeconds(s_.clock.now() - lastFullRead->at) < kCacheSeconds) {
        rows = lastFullRead->rows;
    } else {
        rows = readArrangementOnce(window);
        // A read with a note or an error in front is not kept, so the next call tries again
        // instead of repeating the failure for six seconds.
        if (rows.empty() || (!rows.front().contains("note") && !rows.front().contains("error")))
            lastFullRead = ArrangementRead{window, s_.clock.now(), rows};
    }
    if (!trackName) return rows;
    const std::string query = text::lowercase(*trackName);
    std::vector<ArrangementRow> filtered;
    for (const auto& row : rows) {
        auto name = row.find("name");
        // Rows without a name are the header and notes, and they pass so that a filtered answer
        // still says how it was measured. The name match ignores case and accepts a part: "gui"
        // finds "Guitar".
        if (name == row.end() || !name->is_string() ||
            text::contains(text::lowercase(name->get<std::string>()), query))
            filtered.push_back(row);
    }
    return filtered;
}

}  // namespace velmora
