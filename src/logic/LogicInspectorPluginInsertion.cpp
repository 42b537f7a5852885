/*
 * Adds a plug-in to the channel strip at a requested slot or at the end, and confirms the result
 * by comparing the chain's names before and after. It measures the slots and insert bars on
 * screen, then picks a place to click: a free slot where possible, else the thin line between two
 * plug-ins, else another free slot, followed in some cases by a drag. Positions come from screen
 * coordinates, so the frames must be measured again whenever the layout changes.
 */
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/Text.hpp"
#include "kernel/AXRead.hpp"
#include "kernel/SettleWaiter.hpp"
#include "logic/LogicInspector.hpp"
#include "platform/KeyCodes.hpp"
#include "platform/Log.hpp"
#include "support/CompanionPluginNames.hpp"

namespace velmora {

namespace {

// A chain of this length is refused before anything is clicked.
constexpr int kMaxInsertSlots = 15;
// Compared with the message installPluginViaSearchPicker returns, so both texts must stay equal;
// otherwise the menu fallback and the retreat from the insert line would never run.
constexpr const char* kPickerNotDetected = "logic12-picker-not-detected";
// Returned as the message when positionedOnly rules out the fallbacks, so a caller can recognise
// this case.
constexpr const char* kInsertLineUnavailable = "insert-line-unavailable";

std::vector<std::string> namesOf(const std::vector<PluginSlot>& chain) {
    std::vector<std::string> out;
    for (const auto& s : chain) out.push_back(s.name);
    return out;
}

// One insert bar of the strip with what the insertion needs of it.
struct Bar {
    AXElement element;
    Rect frame;
    // Trimmed, because the bars are sorted into kinds by exact comparison with this text.
    std::string description;
};

// What the chain shows after an insertion: the slot that came in and where it sits.
struct Landed {
    std::string name;
    // Zero-based index in the chain as it reads after the insertion.
    int position = 0;
    int length = 0;
};

}  // namespace

// Only a known major version below 12 is refused; when the version can't be read, the insertion
// goes ahead.
std::optional<std::string> LogicInspector::addPluginVersionRefusal() const {
    auto major = logicMajorVersion();
    if (!major || *major >= 12) return std::nullopt;
    return "add_plugin requires Logic Pro 12 or newer (you're on Logic " +
           logicAppVersion().value_or("your version") +
           "). Older Logic doesn't render all installed plugins through Accessibility, so the agent can't "
           "reliably find "
           "them. Tell the user plainly that Velmora needs Logic Pro 12 to add plugins and to listen to "
           "individual "
           "tracks on this version of Logic, and that updating Logic Pro in the Mac App Store fixes it. "
           "Until then, ask "
           "them to insert plugins by hand (including Velmora on the tracks to hear) and say that this is "
           "why.";
}

std::string LogicInspector::insertSlotsFullMessage(const std::string& pluginName,
                                                   const std::vector<std::string>& chain) {
    return fmt::format(
        "Nothing was added. This track already uses all {} of Logic's insert slots ({}), so there is no "
        "room for {}. A plugin has to come out first: tell the user the strip is full, name the one you "
        "would remove (a bypassed plugin is the natural candidate) and ask for their yes. Do not tell "
        "them to open the Inspector; that is not the cause.",
        kMaxInsertSlots, text::join(chain, ", "), pluginName);
}

// An absent slotIndex or -1 appends, 0 asks for the first slot, and the chain length means after
// the last plug-in. With positionedOnly, a numbered request fails instead of using the fallbacks.
// madeRoom is set when the method calls itself, so the Inspector boxes are collapsed at most once.
LogicInspector::ChainEditResult LogicInspector::addPlugin(const AXElement& window,
                                                          const std::string& pluginName,
                                                          std::optional<int> slotIndex, bool positionedOnly,
                                                          bool madeRoom) {
    if (auto refusal = addPluginVersionRefusal()) return {false, *refusal};
    auto strip = firstMixerStrip(window);
    if (!strip) return {false, "Mixer area not found"};

    const auto chain = findTrackPluginSlots(window);
    const auto chainNames = namesOf(chain);
    std::vector<InsertBar> found;
    findInsertBars(*strip, found, 0, 10);
    // Finding neither plug-ins nor bars may just mean the strip isn't drawn yet, so it is looked
    // up once more after a pause.
    if (chain.empty() && found.empty()) {
        s_.clock.sleepSeconds(0.8);
        if (auto again = firstMixerStrip(window)) findInsertBars(*again, found, 0, 10);
    }
    // Tested before the missing-bars case: a full strip may have no bars either, and would then be
    // blamed on a closed Inspector.
    if (static_cast<int>(chain.size()) >= kMaxInsertSlots)
        return {false, insertSlotsFullMessage(pluginName, chainNames)};
    if (found.empty())
        return {false,
                "Could not find insert slots on this track. Make sure Logic's Inspector is open (shortcut I) "
                "so the "
                "channel strip is visible."};

    std::vector<Bar> bars;
    for (const auto& b : found)
        bars.push_back({b.element, frameForElement(b.element),
                        text::trim(ax::string(s_.ax, b.element, "AXDescription"))});
    // Top to bottom. The code below relies on this order: front() is the highest bar, back() the
    // lowest, and the first match in a loop is the topmost one.
    std::stable_sort(bars.begin(), bars.end(),
                     [](const Bar& a, const Bar& b) { return a.frame.minY() < b.frame.minY(); });
    std::vector<Rect> slotFrames;
    // Runs parallel to chain, so top(i) is the upper edge of chain[i].
    for (const auto& s : chain) slotFrames.push_back(frameForElement(s.element));
    auto top = [&](std::size_t i) { return slotFrames[i].minY(); };

    std::optional<Rect> visible;
    if (auto area = inspectorMixerArea(window)) {
        const Rect f = frameForElement(*area);
        if (f.size.height > 0) visible = f;
    }
    const int index = slotIndex.value_or(-1);
    if (visible && !madeRoom && index >= 0) {
        // A requested position needs true slot coordinates in view. If a slot starts above the
        // visible area, collapsing boxes makes room, and the method starts over because every
        // frame measured so far is then out of date.
        const bool cutOff = std::any_of(slotFrames.begin(), slotFrames.end(),
                                        [&](const Rect& f) { return f.minY() < visible->minY() + 2; });
        if (cutOff && collapseInspectorBoxes(window))
            return addPlugin(window, pluginName, slotIndex, positionedOnly, true);
    }

    // Both lists point into bars, which must not be changed or re-sorted from here on. An insert
    // bar 2 points high and 80 wide is a line only; one 20 points high is pressable only.
    std::vector<const Bar*> pressable, lines;
    for (const auto& b : bars) {
        if ((b.description == "audio plug-in" && b.frame.size.height >= 1) ||
            (b.description != "audio plug-in" && b.frame.size.height > 5))
            pressable.push_back(&b);
        if (b.description == "insert bar" && b.frame.size.height <= 3 && b.frame.size.width > 10)
            lines.push_back(&b);
    }
    const int n = static_cast<int>(chain.size());
    // True when no free plug-in slot lies below the last plug-in. An insertion further up would
    // then have nowhere to push the rest of the chain.
    bool bottomOccupied = false;
    if (n > 0) {
        const Bar* lowestEmpty = nullptr;
        // The list is sorted, so the last match is the lowest one.
        for (const auto& b : bars)
            if (b.description == "audio plug-in") lowestEmpty = &b;
        bottomOccupied = !lowestEmpty || lowestEmpty->frame.minY() < top(static_cast<std::size_t>(n - 1));
    }
    // The first pressable bar below the last plug-in, or failing that the lowest one anywhere. It
    // stays null only when nothing is pressable.
    const Bar* defaultEnd = nullptr;
    for (const Bar* b : pressable)
        if (n == 0 || b->frame.minY() > top(static_cast<std::size_t>(n - 1))) {
            defaultEnd = b;
            break;
        }
    if (!defaultEnd && !pressable.empty()) defaultEnd = pressable.back();

    // The companion's slot: the shared slot-name rule on the untrimmed lower-cased name, with the
    // ten-character label prefix taken anywhere in the name.
    const std::string display = text::lowercase(CompanionPluginNames::kDisplayName);
    const std::string oneWord = text::replaceAll(display, " ", "");
    auto companionSlot = [&](const std::string& slotName) {
        const std::string n = text::lowercase(slotName);
        return text::contains(n, CompanionPluginNames::kProjectFragment) || text::contains(n, oneWord) ||
               text::contains(n, display) || text::contains(n, display.substr(0, 10)) ||
               (text::characterCount(n) <= 10 && text::startsWith(n, display.substr(0, 8)));
    };
    // Indices of the slots that aren't the companion's. Only the first companion slot is
    // remembered; a second one would appear in neither variable.
    std::vector<std::size_t> others;
    std::optional<std::size_t> companion;
    for (std::size_t i = 0; i < chain.size(); ++i) {
        if (companionSlot(chain[i].name)) {
            if (!companion) companion = i;
        } else {
            others.push_back(i);
        }
    }

    // What the chain shows once the chosen entry went in: exactly one slot more, the others in order.
    auto confirmInsertion = [&](std::string& failure) -> std::optional<Landed> {
        auto differs = [&] { return namesOf(findTrackPluginSlots(window)) != chainNames; };
        // Waits for the first change, up to 2 seconds; the read after it then waits for the chain
        // to settle, so a half-updated list isn't judged.
        if (!differs()) SettleWaiter::wait(s_.clock, 2.0, 0.1, differs);
        const auto after = namesOf(findTrackPluginSlotsSettled(window, 2.0));
        if (after == chainNames) {
            failure = "Logic did not add " + pluginName + ": the chain still reads " +
                      (after.empty() ? std::string("(empty)") : text::join(after, ", ")) +
                      ". Nothing was inserted.";
            return std::nullopt;
        }
        if (after.size() == chainNames.size() + 1) {
            // Finds the first difference, removes that entry and expects the old chain back. From
            // [EQ, Comp] to [EQ, Limiter, Comp], i is 1 and the result is Limiter at 1 of 3. For a
            // second copy beside an equal name, i points to the lower of the two.
            std::size_t i = 0;
            while (i < chainNames.size() && after[i] == chainNames[i]) ++i;
            auto without = after;
            without.erase(without.begin() + static_cast<std::ptrdiff_t>(i));
            if (without == chainNames)
                return Landed{after[i], static_cast<int>(i), static_cast<int>(after.size())};
        }
        failure = "The chain changed in an unexpected way while adding " + pluginName +
                  " (now: " + text::join(after, ", ") +
                  "); tell the user to check the strip before anything else is changed.";
        return std::nullopt;
    };

    // A picker failure that came after an entry was chosen may still have put the plug-in in: the
    // chain decides, so that a plug-in that went in is never reported as missing (a retry would add
    // it a second time).
    auto chainChanged = [&] { return namesOf(findTrackPluginSlotsSettled(window, 2.0)) != chainNames; };

    // Closes the window Logic may open for the new plug-in. clickTarget calls this before its
    // drag, so the drag starts once the window has gone or the wait has run out.
    auto closeFreshPluginWindow = [&] {
        auto axApp = logicApplicationElement();
        if (!axApp) return;
        std::optional<AXElement> fresh = findPluginWindow(*axApp, window);
        if (!fresh)
            SettleWaiter::wait(s_.clock, 1.5, 0.1, [&] {
                fresh = findPluginWindow(*axApp, window);
                return fresh.has_value();
            });
        if (!fresh) return;
        closePluginWindowProperly(*fresh);
        SettleWaiter::wait(s_.clock, 1.0, 0.05,
                           [&] { return !findPluginWindow(*axApp, window).has_value(); });
    };

    // Opens the picker (or the menus) at a pressable bar; with a drag, moves the new plug-in from
    // `drag->first` (the end of the chain when -1) to `drag->second` (0 for negative) afterwards.
    auto clickTarget = [&](const Bar& target, std::optional<std::pair<int, int>> drag) -> ChainEditResult {
        auto picked = installPluginViaSearchPicker(target.element, pluginName, 1.5, 0, nullptr);
        // Only an undetected picker leads to the menus. Any other failure is returned if the chain
        // is unchanged, and goes on to the confirmation if it isn't.
        if (!picked.success && picked.message == kPickerNotDetected) {
            s_.ax.performAction(target.element, "AXPress");
            s_.clock.sleepSeconds(0.2);
            if (!navigatePluginMenu(pluginName)) {
                pressKey(keycode::Escape);
                pressKey(keycode::Escape);
                return {false,
                        "Could not find '" + pluginName + "' in the plugin menu (Logic " +
                            logicAppVersion().value_or("unknown") +
                            "). Use the exact name as it appears in Logic (e.g. 'Compressor', 'Channel EQ', "
                            "'Limiter')."};
            }
            s_.clock.sleepSeconds(0.4);
        } else if (!picked.success && !chainChanged()) {
            return picked;
        }
        std::string failure;
        auto landed = confirmInsertion(failure);
        if (!landed) return {false, failure};
        closeFreshPluginWindow();
        if (!drag) return {true, "Added " + pluginName + " to the channel strip"};
        // The drag starts where the confirmed chain shows the plug-in; of the pair, only the
        // second value is read here.
        const int source = landed->position;
        // Clamped to the new chain: a target of 4 in a chain of 4 becomes 3, the last index.
        const int targetPosition = drag->second < 0 ? 0 : std::min(landed->length - 1, drag->second);
        if (source == targetPosition) return {true, "Added " + pluginName + " to the channel strip"};
        auto moved = reorderPluginAttempt(window, source, targetPosition, false);
        if (moved.success) return {true, "Added " + pluginName + " to the channel strip"};
        // Still a success, because the plug-in is in the chain; the message tells the caller that
        // only its position is wrong.
        return {true, "Added " + pluginName +
                          " at the end of the chain. Reorder via drag failed: " + moved.message};
    };

    auto installAboveSlot = [&](std::size_t slot,
                                const std::string& label) -> std::optional<ChainEditResult> {
        // Inserts at the thin line above a slot by hovering and clicking. Nullopt means nothing
        // went in and the caller may try another way; a value, even a failure, is final. The chain
        // must not be empty, since the last slot's top is read.
        if (bottomOccupied) {
            logTagged("addPlugin", "the strip's bottom slot is occupied; not using the insert line above " +
                                       label + " (it would push the last plugin off the strip)");
            return std::nullopt;
        }
        const double slotTop = top(slot), lastTop = top(static_cast<std::size_t>(n - 1));
        if (std::any_of(pressable.begin(), pressable.end(), [&](const Bar* b) {
                return b->frame.minY() > slotTop && b->frame.minY() < lastTop;
            })) {
            logTagged("addPlugin",
                      "empty slots below " + label +
                          "; not using the insert line (it would push the rest of the chain down)");
            return std::nullopt;
        }
        const Bar* line = nullptr;
        for (const Bar* l : lines)
            if (!line || std::abs(l->frame.minY() - slotTop) < std::abs(line->frame.minY() - slotTop))
                line = l;
        // The nearest line must lie within 3 points of the slot's top. For a top at 200, a line at
        // 199 is used, while one at 178 belongs to another slot.
        if (!line || std::abs(line->frame.minY() - slotTop) > 3) return std::nullopt;
        const Rect& f = slotFrames[slot];
        const Point hover{f.midX(), f.midY()};
        // The line is at most 3 points high, so the click aims just below its top edge rather than
        // at the slot underneath.
        const Point click{line->frame.midX(), line->frame.minY() + 0.6};
        if (visible) {
            const double marginTop = visible->minY() + 2, marginBottom = visible->maxY() - 2;
            if (hover.y < marginTop || hover.y > marginBottom || click.y < marginTop) {
                logTagged("addPlugin",
                          "the insert line above " + label + " is off the visible strip; falling back");
                return std::nullopt;
            }
        }
        logTagged("addPlugin",
                  fmt::format("inserting {} at the line above {} (hover {:.0f},{:.0f} → click {:.1f},{:.1f})",
                              pluginName, label, hover.x, hover.y, click.x, click.y));
        // The callback replaces the usual way of opening the picker: the pointer rests on the slot
        // first, then clicks the line.
        auto picked = installPluginViaSearchPicker(line->element, pluginName, 1.5, 0,
                                                   [&] { hoverThenClickInLogic(hover, click); });
        if (!picked.success && picked.message == kPickerNotDetected) {
            logTagged("addPlugin", "the insert line did not open the picker; falling back");
            return std::nullopt;
        }
        if (!picked.success && !chainChanged()) return picked;
        std::string failure;
        auto landed = confirmInsertion(failure);
        if (!landed) return ChainEditResult{false, failure};
        closeFreshPluginWindow();
        // The label also selects the wording, so this literal must match the one the append path
        // passes in.
        const std::string where =
            label == "the end (above Velmora)" ? " to the channel strip" : " at " + label;
        return ChainEditResult{true, "Added " + pluginName + where};
    };

    auto firstPressable = [&](auto&& condition) -> const Bar* {
        for (const Bar* b : pressable)
            if (condition(*b)) return b;
        return nullptr;
    };
    auto fallbackToZero = [&]() -> ChainEditResult {
        // Falling back means inserting elsewhere and dragging, which a positionedOnly caller has
        // ruled out.
        if (positionedOnly) return {false, kInsertLineUnavailable};
        if (!defaultEnd) return {false, "No pressable insert slot found."};
        return clickTarget(*defaultEnd, std::make_pair(-1, 0));
    };
    // Here j is the slot the new plug-in must come below, and k the drag target, used only when no
    // pressable bar lies below j.
    auto fallbackAfter = [&](int j, int k) -> ChainEditResult {
        if (positionedOnly) return {false, kInsertLineUnavailable};
        if (const Bar* b = firstPressable(
                [&](const Bar& b) { return b.frame.minY() > top(static_cast<std::size_t>(j)); }))
            return clickTarget(*b, std::nullopt);
        if (!defaultEnd) return {false, "No empty slot at the end of the chain."};
        return clickTarget(*defaultEnd, std::make_pair(-1, k));
    };

    if (index == 0 && n == 0) {
        if (pressable.empty())
            return {false, positionedOnly ? std::string(kInsertLineUnavailable)
                                          : std::string("No pressable insert slot found.")};
        return clickTarget(*pressable.front(), std::nullopt);
    }
    if (index == 0) {
        const Bar* above = nullptr;
        // The last match wins, which is the free bar closest above the first plug-in; whatever
        // goes in there becomes slot 0.
        for (const Bar* b : pressable)
            if (b->frame.minY() < top(0)) above = b;
        if (above) return clickTarget(*above, std::nullopt);
        if (auto r = installAboveSlot(0, "slot 0")) return *r;
        return fallbackToZero();
    }
    if (index >= 1 && index < n) {
        const auto k = static_cast<std::size_t>(index);
        // A free bar between the neighbours gives the requested index without moving anything: for
        // index 2 it must lie between slots 1 and 2.
        if (const Bar* b = firstPressable(
                [&](const Bar& b) { return b.frame.minY() > top(k - 1) && b.frame.minY() < top(k); }))
            return clickTarget(*b, std::nullopt);
        if (auto r = installAboveSlot(k, "slot " + std::to_string(index))) return *r;
        return fallbackAfter(index - 1, index);
    }
    // Goes below the last slot even if that holds the companion, which is where this differs from
    // -1.
    if (index == n && n >= 1) return fallbackAfter(n - 1, n);
    // Catches indices past the end and negative ones other than -1.
    if (index != -1)
        return {
            false,
            fmt::format("Slot index {} is beyond the current chain ({} plugins). Use -1 to append at the end "
                        "or 0 for the first slot.",
                        index, n)};

    // Appending keeps the companion last: the new plug-in goes directly above it.
    if (others.empty()) {
        if (pressable.empty()) return {false, "No pressable insert slot found."};
        return clickTarget(*pressable.front(), std::nullopt);
    }
    // Chosen by screen position, not by order in the list.
    std::size_t lastOther = others.front();
    for (auto i : others)
        if (top(i) > top(lastOther)) lastOther = i;
    const double lastOtherTop = top(lastOther);
    if (const Bar* b = firstPressable([&](const Bar& b) {
            return b.frame.minY() > lastOtherTop && (!companion || b.frame.minY() <= top(*companion));
        }))
        return clickTarget(*b, std::nullopt);
    if (companion)
        if (auto r = installAboveSlot(*companion, "the end (above Velmora)")) return *r;
    // The lowest free bar above the last other plug-in. What goes in there lands mid-chain and has
    // to be dragged down.
    const Bar* gap = nullptr;
    for (const Bar* b : pressable)
        if (b->frame.minY() < lastOtherTop) gap = b;
    if (gap) {
        const int source =
            static_cast<int>(std::count_if(slotFrames.begin(), slotFrames.end(),
                                           [&](const Rect& f) { return f.minY() < gap->frame.minY(); }));
        // With three others this is 3: the last index of the new four-entry chain, or, with the
        // companion last, the place directly above it.
        const int target = static_cast<int>(others.size());
        logTagged("addPlugin",
                  fmt::format("append via mid-chain gap — will drag from index {} to end (index {})", source,
                              target));
        return clickTarget(*gap, std::make_pair(source, target));
    }
    // Only reached with a match when a companion exists, since without one the first search would
    // have found the same bar. The plug-in then goes below the companion as a last resort.
    if (const Bar* b = firstPressable([&](const Bar& b) {
            return b.frame.minY() > lastOtherTop && (!companion || b.frame.minY() > top(*companion));
        }))
        return clickTarget(*b, std::nullopt);
    return {false, "No empty slot at the end of the chain. The strip may be packed with hidden slots only."};
}

}  // namespace velmora
