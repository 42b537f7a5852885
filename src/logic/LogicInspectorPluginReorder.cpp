/*
 * Moves a plug-in within a channel strip by a simulated mouse drag and judges the outcome from
 * fresh readings of the chain. An attempt works out the expected order, the grab point and the
 * drop point, checks both points against the visible strip, drags, and polls for a verdict. If the
 * plug-in has not arrived, it closes stray plug-in windows, finds the plug-in again and drags once
 * more. Slot numbers start at 0, and the destination is the position wanted after the move.
 */
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/Text.hpp"
#include "kernel/AXRead.hpp"
#include "kernel/SettleWaiter.hpp"
#include "logic/LogicInspector.hpp"
#include "platform/Log.hpp"

namespace velmora {

namespace {

std::vector<std::string> namesOf(const std::vector<PluginSlot>& chain) {
    std::vector<std::string> out;
    for (const auto& s : chain) out.push_back(s.name);
    return out;
}

}  // namespace

// Gives one of three answers from a new reading of the chain. Nullopt means the plug-in is not at
// its target, so the caller may wait or retry. Success means the whole chain matches, and failure
// means the plug-in arrived but the rest of the chain is wrong.
std::optional<LogicInspector::ChainEditResult> LogicInspector::verifyAndMaybeSummarize(
    const AXElement& window, const std::string& movingPluginName, int toIndex,
    const std::vector<std::string>& expectedChain) {
    const auto names = namesOf(findTrackPluginSlots(window));
    // A destination equal to the chain size means the last slot: with 4 plug-ins, 4 becomes 3. An
    // empty expected chain gives -1, which the next test turns away before it can be used as an
    // index.
    const int target = std::min<int>(toIndex, static_cast<int>(expectedChain.size()) - 1);
    if (target < 0 || target >= static_cast<int>(names.size()) ||
        names[static_cast<std::size_t>(target)] != movingPluginName)
        return std::nullopt;
    if (names == expectedChain)
        return ChainEditResult{true, fmt::format("Moved {} to slot {}. Chain: {}", movingPluginName, target,
                                                 text::join(names, ", "))};
    // Names the first wrong slot other than the target. If A was to move last in [A, B, C], [B, C,
    // A] is expected; a swap gives [C, B, A], reported as slot 0 is C, expected B. The default
    // text stays when only the lengths differ.
    std::string detail = "the order differs";
    for (std::size_t i = 0; i < std::min(names.size(), expectedChain.size()); ++i) {
        if (static_cast<int>(i) == target || names[i] == expectedChain[i]) continue;
        detail = fmt::format("slot {} is {}, expected {}", i, names[i], expectedChain[i]);
        break;
    }
    return ChainEditResult{
        false,
        fmt::format(
            "{} is at slot {}, but the drop landed as a SWAP, not an insert: {}. The chain is NOT what "
            "was asked for. Chain now: {}. Tell the user, and put the displaced plugin back with one "
            "reorder_plugin before anything else.",
            movingPluginName, target, detail, text::join(names, ", "))};
}

LogicInspector::ChainEditResult LogicInspector::reorderPluginAttempt(const AXElement& window,
                                                                     std::int64_t fromAsked,
                                                                     std::int64_t toAsked, bool madeRoom) {
    if (!firstMixerStrip(window)) return {false, "Mixer area not found"};
    auto chain = findTrackPluginSlots(window);
    const auto names = namesOf(chain);
    const int count = static_cast<int>(chain.size());
    logTagged("reorderPlugin", fmt::format("chain has {} slots: {}", count, text::join(names, ", ")));
    // Ranges are checked on the 64-bit values, before narrowing to int, so a huge index cannot
    // wrap round into a valid one. The source must be an existing slot, while the destination may
    // also equal the count, meaning the end.
    if (fromAsked < 0 || fromAsked >= count)
        return {false, fmt::format("fromIndex {} out of range (chain size {})", fromAsked, count)};
    if (toAsked < 0 || toAsked > count)
        return {false, fmt::format("toIndex {} out of range (0..{})", toAsked, count)};
    // Both are chain positions from here on.
    const int fromIndex = static_cast<int>(fromAsked);
    const int toIndex = static_cast<int>(toAsked);
    if (fromIndex == toIndex) return {true, "No move needed."};

    const std::string moving = names[static_cast<std::size_t>(fromIndex)];
    // Erase first, then insert, so the target is a final position. Moving slot 0 to 2 in [A, B, C,
    // D] leaves [B, C, D] and then gives [B, C, A, D]. The clamp keeps the insert position within
    // the shortened list.
    const int target = std::min(toIndex, count - 1);
    std::vector<std::string> expected = names;
    expected.erase(expected.begin() + fromIndex);
    expected.insert(expected.begin() + target, moving);

    const Rect source = frameForElement(chain[static_cast<std::size_t>(fromIndex)].element);
    const Point sourcePoint{source.minX() + 24, source.midY()};
    logTagged("reorderPlugin",
              fmt::format(
                  "src slot[{}]={} frame=(x={:.0f}, y={:.0f}, w={:.0f}, h={:.0f}) srcPoint=({:.1f}, {:.1f})",
                  fromIndex, moving, source.minX(), source.minY(), source.size.width, source.size.height,
                  sourcePoint.x, sourcePoint.y));

    // The drop goes above this row. Moving down, the source's own row closes up, so the gap lies
    // one row further: 0 to 2 drops above row 3. Moving up needs no shift: 3 to 1 drops above row
    // 1.
    const int destinationRow = fromIndex < toIndex ? toIndex + 1 : toIndex;
    double destinationY = 0;
    // No row follows the last slot, so the drop point is just below its bottom edge.
    if (destinationRow >= count) {
        destinationY = frameForElement(chain.back().element).maxY() + 4;
    } else {
        const double slotTop =
            frameForElement(chain[static_cast<std::size_t>(destinationRow)].element).minY();
        // Just inside the slot's top edge is the fallback, used when no insert bar fits.
        destinationY = slotTop + 1;
        std::vector<InsertBar> bars;
        if (auto strip = firstMixerStrip(window)) findInsertBars(*strip, bars, 0, 10);
        for (const auto& bar : bars) {
            const Rect f = frameForElement(bar.element);
            // Accepts a bar that ends at the destination slot's top edge and aims for its middle.
            // With the slot top at 400, a bar from 382 to 399 is 17 high and 1 away, so the drop
            // is at 390.5.
            if (f.size.height >= 15 && std::abs(f.maxY() - slotTop) <= 3) {
                destinationY = f.midY();
                break;
            }
        }
    }
    const Point destination{sourcePoint.x, destinationY};

    if (auto area = inspectorMixerArea(window)) {
        const Rect visible = frameForElement(*area);
        if (visible.size.height > 0) {
            const double top = visible.minY() + 2, bottom = visible.maxY() - 2;
            auto outside = [&](double y) { return y < top || y > bottom; };
            // Both ends of the drag must be on the visible strip, as the mouse can only act on
            // what is shown there. When the area is not found or has no height, this check is
            // skipped.
            if (outside(sourcePoint.y) || outside(destination.y)) {
                // Collapsing the boxes shifts the strip, so the attempt starts again with new
                // frames. Passing true for madeRoom limits this to one restart.
                if (!madeRoom && collapseInspectorBoxes(window))
                    return reorderPluginAttempt(window, fromIndex, toIndex, true);
                logTagged(
                    "reorderPlugin",
                    fmt::format("drag endpoints y={:.0f}/{:.0f} outside the visible strip y={:.0f}…{:.0f}",
                                sourcePoint.y, destination.y, visible.minY(), visible.maxY()));
                int hidden = 0;
                for (const auto& slot : chain)
                    if (frameForElement(slot.element).minY() < top) ++hidden;
                return {false, fmt::format(
                                   "Slot {} of this {}-plugin chain is above the visible part of Logic's "
                                   "channel strip at this window height (the top {} slot{} are cut off, and "
                                   "Logic does not scroll the strip), so {} cannot be dragged there. Nothing "
                                   "was moved. Ask the user to make the Logic window taller or shorten the "
                                   "chain, or leave {} where it is and say where it sits.",
                                   toIndex, count, hidden, hidden == 1 ? "" : "s", moving, moving)};
            }
        }
    }

    logTagged("reorderPlugin",
              fmt::format("dragging ({:.1f}, {:.1f}) → ({:.1f}, {:.1f}) to={}", sourcePoint.x, sourcePoint.y,
                          destination.x, destination.y, toIndex));
    mouseDragInLogic(sourcePoint, destination, 24);
    if (s_.activateApplication) s_.activateApplication();

    // Checks at once, then polls, then reads one last time to catch a change that lands as the
    // wait runs out. A failure verdict ends the wait too, so a swapped chain is reported and never
    // dragged a second time.
    auto settle = [&]() -> std::optional<ChainEditResult> {
        std::optional<ChainEditResult> verdict = verifyAndMaybeSummarize(window, moving, toIndex, expected);
        if (!verdict)
            SettleWaiter::wait(s_.clock, 1.0, 0.08, [&] {
                verdict = verifyAndMaybeSummarize(window, moving, toIndex, expected);
                return verdict.has_value();
            });
        if (verdict) return verdict;
        return verifyAndMaybeSummarize(window, moving, toIndex, expected);
    };
    if (auto verdict = settle()) return *verdict;

    logTagged("reorderPlugin", "first drag missed — closing stray plugin window and retrying");
    // A window opened by the missed drag could cover the strip and catch the next one, so it is
    // closed and waited for before the slots are read again.
    closeOpenPluginAndRestoreEditorView();
    if (auto axApp = logicApplicationElement(); axApp && findPluginWindow(*axApp, window))
        SettleWaiter::wait(s_.clock, 0.5, 0.05,
                           [&] { return !findPluginWindow(*axApp, window).has_value(); });

    chain = findTrackPluginSlots(window);
    std::optional<std::size_t> pick;
    double bestDistance = 0;
    int matching = 0;
    // When several slots carry the name, the one nearest the original height is taken. From a
    // source at 300, matches at 260 and 305 are 40 and 5 away, so the second wins. On a tie the
    // earlier slot stays.
    for (std::size_t i = 0; i < chain.size(); ++i) {
        if (chain[i].name != moving) continue;
        ++matching;
        const double distance = std::abs(frameForElement(chain[i].element).minY() - source.minY());
        if (!pick || distance < bestDistance) {
            pick = i;
            bestDistance = distance;
        }
    }
    if (!pick)
        return {false, "Plugin '" + moving + "' no longer visible in chain after failed drag. Chain: " +
                           text::join(namesOf(chain), ", ")};
    const Rect retry = frameForElement(chain[*pick].element);
    if (matching > 1)
        logTagged("reorderPlugin",
                  fmt::format("retry: {} slots match '{}'; picked the one at y={:.0f} closest to "
                              "original src y={:.0f}",
                              matching, moving, retry.minY(), source.minY()));
    const Point retryPoint{retry.minX() + 24, retry.midY()};
    logTagged("reorderPlugin", fmt::format("retry drag from slot {} ({:.1f}, {:.1f}) → ({:.1f}, {:.1f})",
                                           *pick, retryPoint.x, retryPoint.y, destination.x, destination.y));
    // Only the grab point is worked out anew; the drop point and expected order are still those of
    // the first drag.
    mouseDragInLogic(retryPoint, destination, 24);
    if (auto verdict = settle()) return *verdict;

    closeOpenPluginAndRestoreEditorView();
    const auto now = namesOf(findTrackPluginSlots(window));
    auto at = std::find(now.begin(), now.end(), moving);
    return {false,
            fmt::format("Reorder failed twice: wanted {} at slot {}, it's at slot {}. Chain: {}", moving,
                        toIndex, at == now.end() ? std::string("missing") : std::to_string(at - now.begin()),
                        text::join(now, ", "))};
}

}  // namespace velmora
