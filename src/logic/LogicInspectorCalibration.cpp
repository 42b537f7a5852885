/*
 * Works out how many pixels a bar takes and at which x bar 1 lies, so that region frames can be
 * turned into bar numbers. calibrateTimeline first tries the methods that only look: ruler markers
 * with a cross-check, then start marker and playhead. Only when these fail and Logic is stopped
 * does it move the playhead to known bars and measure where its thumb lands. The spacing that last
 * worked is kept in lastGoodSpacing and tried first next time.
 */
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/Text.hpp"
#include "kernel/AXRead.hpp"
#include "logic/LogicInspector.hpp"
#include "logic/TracksArea.hpp"
#include "logic/TransportText.hpp"

namespace velmora {

namespace {

using transporttext::shortestDouble;

// A text attribute's integers, when it speaks of bars.
std::optional<std::vector<std::int64_t>> barNumbers(AXBackend& ax, const AXElement& e,
                                                    const char* attribute) {
    auto value = ax.copyAttributeValue(e, attribute);
    if (!value.ok() || !value.value.text()) return std::nullopt;
    const std::string& text = *value.value.text();
    if (!text::contains(text::lowercase(text), "bar")) return std::nullopt;
    return transporttext::integerRuns(text);
}

bool withinWidth(const Rect& inner, const Rect& outer, double slack) {
    return inner.minX() >= outer.minX() - slack && inner.maxX() <= outer.maxX() + slack;
}

// One spacing to probe: mid and far each hold a bar offset from the anchor and a beat, and bars is
// the distance from the anchor to far. mid has to lie exactly halfway, because the linearity test
// relies on it.
struct ProbeEntry {
    std::pair<int, int> mid;
    std::pair<int, int> far;
    double bars;
};

}  // namespace

// Derives the scale from marker frames, but returns it only if something supports it: the cycle
// region, the playhead thumb, or a marker frame well beyond the ruler's edges.
std::optional<LogicInspector::TimelineCalibration> LogicInspector::rulerMarkerCalibration(
    const AXElement& window) {
    auto ruler = findDescendant(window, std::string(tracksarea::kRuler), std::nullopt, 10);
    if (!ruler) return std::nullopt;
    auto children = s_.ax.copyAttributeValue(*ruler, "AXChildren");
    if (!children.ok() || !children.value.list()) return std::nullopt;
    std::vector<AXElement> items;
    for (const auto& v : *children.value.list())
        if (auto* e = v.element()) items.push_back(*e);
    auto item = [&](const std::string& name) -> std::optional<AXElement> {
        for (const auto& e : items)
            if (text::trim(ax::string(s_.ax, e, "AXDescription")) == name) return e;
        return std::nullopt;
    };
    auto start = item("Start Marker"), end = item("End Marker");
    if (!start || !end) return std::nullopt;
    auto startBars = barNumbers(s_.ax, *start, "AXValueDescription");
    auto endBars = barNumbers(s_.ax, *end, "AXValueDescription");
    // The start marker's right edge is used as bar 1, which holds only while the marker stands at
    // bar 1.
    if (!startBars || *startBars != std::vector<std::int64_t>{1}) return std::nullopt;
    if (!endBars || endBars->size() != 1 || endBars->front() < 2) return std::nullopt;
    const double v = static_cast<double>(endBars->front());
    const Rect rulerFrame = frameForElement(*ruler), startFrame = frameForElement(*start),
               endFrame = frameForElement(*end);
    if (rulerFrame.size.width <= 0 || startFrame.size.width <= 0 || endFrame.size.width <= 0)
        return std::nullopt;
    TimelineCalibration c{(endFrame.maxX() - startFrame.maxX()) / v, startFrame.maxX()};
    if (c.pixelsPerBar < 1) return std::nullopt;
    const bool outside =
        startFrame.maxX() < rulerFrame.minX() - 20 || endFrame.minX() > rulerFrame.maxX() + 20;

    if (auto cycle = item("cycle region")) {
        auto sizes = barNumbers(s_.ax, *cycle, "AXSizeDescription");
        Rect frame = frameForElement(*cycle);
        // A cycle frame that runs past the ruler is not used for the check. Eight bars over 164 px
        // make 20.5 px per bar, which passes against 20, as 4 percent allows 0.8. A mismatch falls
        // through to the playhead check.
        if (sizes && sizes->size() == 1 && sizes->front() >= 4 && withinWidth(frame, rulerFrame, 1)) {
            const double bars = static_cast<double>(sizes->front());
            if (std::fabs(frame.size.width / bars - c.pixelsPerBar) <=
                std::max(0.04 * c.pixelsPerBar, 1.0 / bars))
                return c;
        }
    }
    const char* unchecked =
        "ruler markers not used: frames inside the view and nothing to check them against";
    if (auto thumb = item("Playhead thumb")) {
        auto numbers = barNumbers(s_.ax, *thumb, "AXValueDescription");
        Rect frame = frameForElement(*thumb);
        // Near bar 1 a wrong scale hardly moves the expected thumb position, so a playhead before
        // bar 9 proves little.
        if (numbers && !numbers->empty() && numbers->front() >= 9 && withinWidth(frame, rulerFrame, 1)) {
            const double fraction =
                numbers->size() == 1 ? 0 : std::min(static_cast<double>((*numbers)[1] - 1) * 0.25, 0.75);
            // Numbers 17 and 3, with bar 1 at x=100 and 20 px per bar, give 100 + 20 * 16.5 = 430;
            // the thumb may then be 12 px off.
            const double expected =
                c.barOneX + c.pixelsPerBar * (static_cast<double>(numbers->front()) - 1 + fraction);
            if (std::fabs(frame.midX() - expected) <= std::max(0.6 * c.pixelsPerBar, 4.0) || outside)
                return c;
            trace(unchecked);
            return std::nullopt;
        }
    }
    if (outside) return c;
    trace(unchecked);
    return std::nullopt;
}

LogicInspector::CalibrationOutcome LogicInspector::calibrateTimeline(const AXElement& window, Rect contents) {
    auto startFrame = findElementFrame(window, "Start Marker", 10);
    auto thumbFrame = findElementFrame(window, "Playhead thumb", 10);
    const double startMaxX = startFrame ? startFrame->maxX() : 0;
    const double thumbMidX = thumbFrame ? thumbFrame->midX() : 0;
    std::int64_t bar = 1;
    {
        auto groups = collectAllPlayheadGroups(window, 0, 8);
        std::optional<AXElement> lowest;
        double lowestY = 0;
        for (const auto& g : groups) {
            double y = frameForElement(g).minY();
            if (!lowest || y > lowestY) {
                lowest = g;
                lowestY = y;
            }
        }
        if (lowest)
            if (auto slider = findSlider(*lowest, "bar", 4))
                bar = transporttext::integer(copyAttributes(*slider, {"AXValue"})[0]).value_or(1);
    }
    const bool rolling = transportIsRolling(window);

    auto calibrated = [&](const std::string& method, TimelineCalibration c) {
        trace(fmt::format("arrangement calibration: {}, {} px/bar, bar 1 at x={}", method,
                          text::formatFixed(c.pixelsPerBar, 2), static_cast<std::int64_t>(c.barOneX)));
        return CalibrationOutcome{CalibrationOutcome::Kind::Calibrated, method, c};
    };

    if (auto c = rulerMarkerCalibration(window)) return calibrated("ruler markers", *c);

    // Moves nothing, so it also works during playback. From bar 17 on, at least 16 bars share the
    // error of a playhead that stands partway through its bar. Start marker at 100 and thumb at
    // 420 in bar 17 give 320 / 16 = 20 px per bar.
    if (startFrame && thumbFrame && contents.size.width > 0 && thumbFrame->minX() >= contents.minX() - 1 &&
        thumbFrame->minX() <= contents.maxX() + 1 && startFrame->minX() > contents.minX() + 4 &&
        startFrame->minX() < contents.maxX() - 4 && bar >= 17 && startMaxX < thumbMidX) {
        const double ppb = (thumbMidX - startMaxX) / static_cast<double>(bar - 1);
        if (ppb >= 1) return calibrated("start marker + playhead", {ppb, startMaxX});
    }

    // What follows moves the playhead, which would disturb playback.
    if (rolling) return {CalibrationOutcome::Kind::NotMeasured, "not measured (Logic is playing)", {}};

    // Playhead probes: move to known bars and see where the thumb lands; the playhead goes back.
    const std::int64_t anchor = bar > 1 ? bar : 9;
    const std::int64_t returnBar = bar > 1 ? bar : 1;
    long long beatsPerBar = 4;
    {
        auto reading = readTransport(window);
        if (reading.contains("timeSignature") && reading["timeSignature"].is_string()) {
            auto pieces = text::split(reading["timeSignature"].get<std::string>(), "/");
            if (!pieces.empty())
                if (auto n = text::parseInteger(pieces.front())) beatsPerBar = *n;
        }
    }
    // The widest spacing comes first because a pixel of error weighs least there. The narrower
    // ones suit views that cannot hold eight bars; the last needs a third beat, and in 4/4 it
    // spans 0.5 bars.
    std::vector<ProbeEntry> table{{{4, 1}, {8, 1}, 8.0}, {{1, 1}, {2, 1}, 2.0}};
    if (beatsPerBar >= 3) table.push_back({{0, 2}, {0, 3}, 2.0 / static_cast<double>(beatsPerBar)});
    // Brings the remembered entry to the front and keeps the order of the rest: index 2 gives 2,
    // 0, 1. The size check matters because the beat entry may be absent this time.
    if (lastGoodSpacing >= 1 && lastGoodSpacing < static_cast<int>(table.size()))
        std::rotate(table.begin(), table.begin() + lastGoodSpacing, table.begin() + lastGoodSpacing + 1);

    auto thumbAt = [&](std::int64_t b, std::int64_t beat) -> std::optional<double> {
        if (!movePlayhead(b, beat, window)) return std::nullopt;
        s_.clock.sleepSeconds(0.05);
        auto frame = findElementFrame(window, "Playhead thumb", 10);
        if (!frame) return std::nullopt;
        return frame->midX();
    };
    std::optional<TimelineCalibration> found;
    for (const auto& entry : table) {
        for (int attempt = 1; attempt <= 2 && !found; ++attempt) {
            if (attempt == 2) s_.clock.sleepSeconds(0.15);
            auto x1 = thumbAt(anchor, 1);
            auto xm = x1 ? thumbAt(anchor + entry.mid.first, entry.mid.second) : std::nullopt;
            auto x2 = xm ? thumbAt(anchor + entry.far.first, entry.far.second) : std::nullopt;
            if (!x2 || *x2 - *x1 <= 0.5) continue;
            const std::string points =
                "x1=" + shortestDouble(*x1) + " xm=" + shortestDouble(*xm) + " x2=" + shortestDouble(*x2);
            // If the view scrolled between probes, the middle thumb is not halfway. Thumbs at 500,
            // 580 and 660 over 8 bars from bar 9 give 20 px per bar and bar 1 at 500 - 20 * 8 =
            // 340.
            if (std::fabs(*xm - (*x1 + *x2) / 2) <= 2) {
                const double ppb = (*x2 - *x1) / entry.bars;
                if (ppb >= 1) {
                    lastGoodSpacing = entry.bars == 8.0 ? 0 : entry.bars == 2.0 ? 1 : 2;
                    found = TimelineCalibration{ppb, *x1 - ppb * static_cast<double>(anchor - 1)};
                } else {
                    trace("calibration probes pinned (" + shortestDouble(entry.bars) + " bars over " +
                          shortestDouble(*x2 - *x1) + " px): " + points);
                }
                break;
            }
            trace("calibration probe not linear (" + shortestDouble(entry.bars) + " bars): " + points +
                  " (view scrolled, or the probes do not fit in it)");
            // The same spacing gets a second try only if the last two thumbs are at least 3 px
            // apart; otherwise the next spacing follows.
            if (!(attempt == 1 && std::fabs(*x2 - *xm) >= 3)) break;
        }
        if (found) break;
    }
    // Runs before the check for failure, so that a failed calibration sends the playhead back too.
    auto back = thumbAt(returnBar, 1);
    if (!found) return {CalibrationOutcome::Kind::NotCalibrated, "", {}};
    if (back && *back > contents.minX() + 1 && *back < contents.maxX() - 1) {
        const double expected = found->barOneX + static_cast<double>(returnBar - 1) * found->pixelsPerBar;
        // Going back may scroll the view, and region frames are read after that, so bar 1 is moved
        // along while the scale stays. A thumb expected at 340 but found at 300 shifts bar 1 by 40
        // px to the left.
        if (std::fabs(*back - expected) > 2) {
            trace("view moved when the playhead went back: anchor shifted by " +
                  std::to_string(static_cast<std::int64_t>(*back - expected)) + " px");
            found->barOneX = *back - static_cast<double>(returnBar - 1) * found->pixelsPerBar;
        }
    }
    return calibrated("Playhead probe", *found);
}

}  // namespace velmora
