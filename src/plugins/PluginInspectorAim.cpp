/*
 * Sets a knob whose Controls view row shows nothing but a bare 0 to 1 position, by moving it there
 * and reading the resulting value off the plug-in's Editor face. The search first finds the
 * readout that belongs to the knob, from a remembered point or by a probing move, then closes in
 * on the target by interpolating or extrapolating. Positions are whole hundredths and key two
 * maps: samples may hold values remembered from earlier calls, while texts holds only what was
 * read in this one. Each step goes through both views, Controls to move and Editor to read. A
 * finished search is remembered and seeds the next one for that control.
 */
#include <algorithm>
#include <cmath>
#include <map>

#include "base/Text.hpp"
#include "kernel/RawValue.hpp"
#include "logic/LogicInspector.hpp"
#include "plugins/ControlsViewFallback.hpp"
#include "plugins/EditorFace.hpp"
#include "plugins/LearnedRanges.hpp"
#include "plugins/PluginInspector.hpp"

namespace velmora {

namespace {

// Bounds the search loop only; the probing move before it and the final return to the best
// position come on top.
constexpr int kMaxMoves = 9;

Point centre(const Rect& r) {
    return Point{r.minX() + r.size.width / 2, r.minY() + r.size.height / 2};
}

// The clamp keeps the cast to int in range, and a value that raw::rounded gives no result for
// becomes 0.
int roundedPosition(double d) {
    return static_cast<int>(raw::rounded(std::clamp(d, -1000.0, 1000.0)).value_or(0));
}

}  // namespace

// An empty result means this route does not apply and the knob was not moved, though the window
// may already be in its Controls view. Once the row has passed its checks, every outcome is a
// PluginWriteResult.
std::optional<PluginWriteResult> PluginInspector::writeByFace(const std::string& parameterName,
                                                              const std::string& target,
                                                              const AXElement& axApp,
                                                              const AXElement& mainWindow) {
    Clock& clock = logic_.services().clock;
    auto goal = EditorFace::reading(target);
    if (!goal) return std::nullopt;
    const double T = goal->value;
    const std::string U = goal->unit;
    // Half a percent of the target, so 2000 accepts 1990 to 2010; the floor keeps a target of 0
    // from demanding an exact match.
    const double tolerance = std::max(std::fabs(T) * 0.005, 1e-6);

    auto window = switchAndReacquire(axApp, mainWindow, PluginViewPreference::controls);
    if (!window) return std::nullopt;
    const auto rows = ControlsViewFallback::read(logic_.services().ax, clock, *window);
    std::size_t continuous = 0, bare = 0;
    for (const auto& r : rows) {
        if (r.def.type != ParameterType::continuous) continue;
        ++continuous;
        if (EditorFace::isBarePosition(r.currentDisplay)) ++bare;
    }
    // Needs at least three continuous rows with 60 percent of them bare positions. With five rows,
    // three bare ones pass (30 against 30) and two do not (20 against 30).
    if (continuous < 3 || bare * 10 < continuous * 6) return std::nullopt;
    const ParameterEntry* row = nullptr;
    for (const auto& r : rows)
        if (text::equalsIgnoringCase(r.def.label, parameterName)) {
            row = &r;
            break;
        }
    if (!row) return std::nullopt;
    // A range reaching outside 0 to 1, or a display that is more than a bare position, means the
    // row's number is not a position to aim with.
    if ((row->def.displayMax && *row->def.displayMax > 1) ||
        (row->def.displayMin && *row->def.displayMin < 0) || !EditorFace::isBarePosition(row->currentDisplay))
        return std::nullopt;
    auto startReading = EditorFace::reading(*row->currentDisplay);
    if (!startReading) return std::nullopt;
    const double start = startReading->value;
    // A display of 0.43 becomes position 43, the scale used by every map key and move below.
    const int P0 = roundedPosition(start * 100);

    // Moves the knob through the Controls view to a position in hundredths; the position it reached,
    // or nothing when the move was not taken. A write there lands once the readout is within a
    // hundredth or so of the asked value, so the position is read back from the row: what the face
    // shows next belongs to where the knob stands, not to where it was asked to go.
    auto move = [&](int position) -> std::optional<int> {
        auto controls = switchAndReacquire(axApp, mainWindow, PluginViewPreference::controls);
        if (!controls) return std::nullopt;
        if (!controlsWrite(parameterName, text::formatFixed(position / 100.0, 2), *controls, axApp).success)
            return std::nullopt;
        for (const auto& r : ControlsViewFallback::read(logic_.services().ax, clock, *controls))
            if (text::equalsIgnoringCase(r.def.label, parameterName)) {
                if (!EditorFace::isBarePosition(r.currentDisplay)) break;
                if (auto now = EditorFace::reading(*r.currentDisplay))
                    return roundedPosition(now->value * 100);
                break;
            }
        // The write succeeded but the row could not be read back as a position, so the asked
        // position stands in for it.
        return position;
    };
    // Puts the knob back to its starting position before reporting, and leaves the window in its
    // Editor view as a successful write does.
    auto fail = [&](const std::string& reason) {
        move(P0);
        switchAndReacquire(axApp, mainWindow, PluginViewPreference::editor);
        return PluginWriteResult{
            false,
            parameterName + " was NOT changed: " + reason + " It reads as a 0 to 1 position (now " +
                text::formatFixed(start, 2) +
                "); pass a position between 0 and 1 to move it, and tell the user the value is "
                "approximate.",
            row->currentDisplay, std::nullopt};
    };

    // Must be read before any move: it supplies the value at P0 and is what the probe's effect is
    // compared with.
    auto before = readFaceTexts(axApp, mainWindow);
    if (!before)
        return fail("the plugin's window could not be read off the screen to aim at " + target + ".");

    std::map<int, double> samples;
    std::map<int, std::string> texts;
    Point point;
    int last = P0;
    const std::string key =
        LearnedRanges::currentPlugin().value_or("?") + "|" + text::lowercase(parameterName);
    bool learnedStart = false;
    if (auto known = EditorFace::learned().find(key); known != EditorFace::learned().end()) {
        const EditorFace::Learned& record = known->second;
        // A remembered point counts only if a reading in the same unit is still there. Its old
        // samples guide the search, but P0 gets the fresh value and texts starts with P0 alone, so
        // an old sample is never reported as a result.
        if (auto t = EditorFace::text(Point{record.x, record.y}, *before))
            if (auto r = EditorFace::reading(t->string); r && r->unit == record.unit) {
                samples = record.samples;
                samples[P0] = r->value;
                texts = {{P0, t->string}};
                point = Point{record.x, record.y};
                learnedStart = true;
            }
    }
    if (!learnedStart) {
        // The direction keeps the probe within 0 to 100: 85 goes up to 95, 86 goes down to 76.
        const auto moved = move(P0 < 86 ? P0 + 10 : P0 - 10);
        if (!moved) return fail("the control did not accept a move.");
        const int probe = *moved;
        auto after = readFaceTexts(axApp, mainWindow).value_or(std::vector<EditorFace::Text>{});
        auto changed = EditorFace::changedReadouts(*before, after);
        // A face that shows no change yet gets one second look after a short wait.
        if (changed.empty()) {
            clock.sleepSeconds(0.4);
            after = readFaceTexts(axApp, mainWindow).value_or(std::vector<EditorFace::Text>{});
            changed = EditorFace::changedReadouts(*before, after);
        }
        const std::string nothing =
            "moving it changed no number on the plugin's window, so there is nothing to aim by.";
        if (changed.empty()) return fail(nothing);
        const EditorFace::Text* readout = &changed.front();
        // Several numbers may change with one knob; the first in the target's unit is preferred,
        // otherwise the first that changed.
        if (!U.empty())
            for (const auto& c : changed)
                if (auto r = EditorFace::reading(c.string); r && r->unit == U) {
                    readout = &c;
                    break;
                }
        auto r1 = EditorFace::reading(readout->string);
        auto t0 = EditorFace::text(centre(readout->box), *before);
        auto r0 = t0 ? EditorFace::reading(t0->string) : std::nullopt;
        if (!r1 || !t0 || !r0) return fail(nothing);
        samples = {{P0, r0->value}, {probe, r1->value}};
        texts = {{P0, t0->string}, {probe, readout->string}};
        point = centre(readout->box);
        last = probe;
    }

    std::string readoutUnit;
    if (auto it = texts.find(P0); it != texts.end())
        if (auto r = EditorFace::reading(it->second)) readoutUnit = r->unit;
    // Compared only when both sides carry a unit, so a plain number is taken in the readout's own
    // unit.
    if (!U.empty() && !readoutUnit.empty() && U != readoutUnit) {
        auto it = texts.find(P0);
        return fail("the plugin shows this control as " +
                    (it != texts.end() ? it->second : std::string("?")) + ", which is not the unit of " +
                    target + ".");
    }

    // Considers only positions read in this call; on a tie the lower position wins, since the map
    // runs upwards and the comparison is strict.
    auto best = [&] {
        int b = P0;
        double distance = INFINITY;
        for (const auto& [position, shown] : texts) {
            auto s = samples.find(position);
            if (s == samples.end()) continue;
            const double d = std::fabs(s->second - T);
            if (d < distance) {
                distance = d;
                b = position;
            }
        }
        return b;
    };

    for (int moves = 0; moves < kMaxMoves; ++moves) {
        if (std::fabs(samples[best()] - T) <= tolerance) break;
        std::vector<std::pair<int, double>> sorted(samples.begin(), samples.end());
        std::optional<int> next;
        bool bracketed = false;
        for (std::size_t k = 1; k < sorted.size() && !bracketed; ++k) {
            const auto [A, vA] = sorted[k - 1];
            const auto [B, vB] = sorted[k];
            // Requiring different values at the two ends also keeps the division below from being
            // by zero.
            if (!(std::min(vA, vB) <= T && T <= std::max(vA, vB) && std::min(vA, vB) < std::max(vA, vB)))
                continue;
            bracketed = true;
            if (B - A >= 2) {
                // With 100 at position 40 and 200 at 50, a target of 130 gives 40 + 3 = 43. The
                // clamp keeps the result strictly between the two, so the bracket shrinks.
                next = std::clamp(A + roundedPosition((T - vA) / (vB - vA) * (B - A)), A + 1, B - 1);
            } else {
                // No whole position lies between neighbours, so the nearer one is tried if it is
                // known only from remembered samples.
                const int nearer = std::fabs(vB - T) < std::fabs(vA - T) ? B : A;
                if (!texts.count(nearer))
                    next = nearer;
                else
                    bracketed = false;  // as if nothing bracketed the target
                break;
            }
        }
        if (!next) {
            if (sorted.size() < 2) break;
            const auto first = sorted.front(), lastSample = sorted.back();
            if (lastSample.second == first.second) break;
            const bool rising = first.second < lastSample.second;
            std::pair<int, double> anchor, other;
            int step = 0;
            // The target lies beyond one end, so the line through the two outermost samples there
            // is extended. With 100 at 43 and 200 at 53, a target of 260 gives 53 + 6 = 59.
            if (rising ? T > lastSample.second : T < lastSample.second) {
                anchor = lastSample;
                other = sorted[sorted.size() - 2];
                step = 1;
            } else if (rising ? T < first.second : T > first.second) {
                anchor = first;
                other = sorted[1];
                step = -1;
            } else {
                break;
            }
            const double slope = (anchor.second - other.second) / (anchor.first - other.first);
            int candidate = anchor.first + step;
            if (slope != 0 && std::isfinite(slope)) {
                candidate = anchor.first + roundedPosition((T - anchor.second) / slope);
                if (candidate == anchor.first) candidate = anchor.first + step;
            }
            // Limits one extrapolated jump to 33 hundredths, as a curved scale can make the slope
            // misleading far out; the next clamp keeps to the knob's travel.
            candidate = std::clamp(candidate, anchor.first - 33, anchor.first + 33);
            candidate = std::clamp(candidate, 0, 100);
            if (candidate == anchor.first) break;
            next = candidate;
        }
        // Already read in this call, so going there again would bring nothing new.
        if (texts.count(*next)) break;
        const auto reached = move(*next);
        if (!reached) break;
        std::optional<std::string> previous;
        if (auto it = texts.find(last); it != texts.end()) previous = it->second;
        // Files the reading under where the knob came to rest: asked for 59 but resting at 58, the
        // value belongs to 58. The previous text must be fetched before this overwrites last.
        last = *next = *reached;
        auto face = readFaceTexts(axApp, mainWindow);
        if (!face) break;
        auto t = EditorFace::text(point, *face);
        if (!t) break;
        auto r = EditorFace::reading(t->string);
        if (!r) break;
        // An unchanged text may mean the face has not been redrawn yet, so it is read once more
        // and the later reading counts.
        if (previous && *previous == t->string) {
            clock.sleepSeconds(0.45);
            if (auto again = readFaceTexts(axApp, mainWindow))
                if (auto t2 = EditorFace::text(point, *again))
                    if (auto r2 = EditorFace::reading(t2->string)) {
                        t = t2;
                        r = r2;
                    }
        }
        samples[*next] = r->value;
        texts[*next] = t->string;
    }

    int b = best();
    // The knob must end where the answer says: when the nearest position cannot be written back, the
    // answer is what the knob shows where it stands.
    if (b != last) {
        const auto reached = move(b);
        if (!reached) {
            b = last;
        } else if (*reached != b) {
            // It came to rest beside the nearest position: the answer is what the face shows there.
            b = *reached;
            if (auto face = readFaceTexts(axApp, mainWindow))
                if (auto t = EditorFace::text(point, *face))
                    if (auto r = EditorFace::reading(t->string)) {
                        samples[b] = r->value;
                        texts[b] = t->string;
                    }
        }
    }
    switchAndReacquire(axApp, mainWindow, PluginViewPreference::editor);
    // Keeps all samples, old and new, so a later call for this control can skip the probe and
    // start from a closer guess.
    EditorFace::Learned record;
    record.x = point.x;
    record.y = point.y;
    record.unit = readoutUnit;
    record.samples = samples;
    EditorFace::remember(key, record);
    EditorFace::saveLearned();

    auto textAt = [&](int position) {
        auto it = texts.find(position);
        return it != texts.end() ? it->second : std::string("?");
    };
    std::string message = "Set " + parameterName + " to " + textAt(b) + " on the plugin's own display (was " +
                          textAt(P0) + ").";
    auto reached = samples.find(b);
    // Missing the tolerance still counts as success; the difference is told in the message alone.
    if (reached == samples.end() || std::fabs(reached->second - T) > tolerance)
        message += " Asked for " + target + "; " + textAt(b) + " is the nearest this knob offers.";
    std::optional<std::string> was;
    if (auto it = texts.find(P0); it != texts.end()) was = it->second;
    return PluginWriteResult{true, message, was, std::nullopt};
}

}  // namespace velmora
